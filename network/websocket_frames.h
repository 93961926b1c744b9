#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The stream's WebSocket framing (RFC 6455) once Beast has answered the handshake: heartmon
// writes its messages as ready-made frames, several in one gathered write, and reads what a
// client sends with ClientFrameReader. No extension is agreed, so every reserved bit is 0.

enum class FrameOpcode : std::uint8_t {
    Continuation = 0,
    Text = 1,
    Binary = 2,
    Close = 8,
    Ping = 9,
    Pong = 10,
};

// The header of a whole, unmasked server frame (FIN set) carrying payload_bytes: 2, 4 or 10
// bytes, the shortest length form, into head; returns how many.
std::size_t server_frame_header(FrameOpcode opcode, std::uint64_t payload_bytes,
                                std::array<std::uint8_t, 10>& head);
// A whole server frame: header and payload.
std::string server_frame(FrameOpcode opcode, std::span<const std::uint8_t> payload);

// What a client's bytes call for.
struct ClientFrameEvent {
    enum class Kind {
        Ping,  // answer with a pong carrying payload
        Close, // the client closes: answer with a close frame carrying payload (its code, or
               // nothing when it sent none), then end the connection
        Fault, // a protocol error: send a close frame with code, then end the connection
    };
    Kind kind = Kind::Ping;
    std::uint16_t code = 0; // Fault: 1002 protocol error, 1007 text not UTF-8, 1009 too big
    std::string payload;    // Ping, Close
};

// Reads a client's frames as they come, in pieces of any size. Data messages are checked
// (masked, known opcode, in order, UTF-8 for text, at most max_message_bytes) and dropped: the
// stream is read-only. Pongs are dropped. After a Close or a Fault it reads nothing more.
class ClientFrameReader {
  public:
    explicit ClientFrameReader(std::size_t max_message_bytes) : max_message(max_message_bytes) {}

    // Appends to events what bytes complete, in order.
    void take(std::span<const std::uint8_t> bytes, std::vector<ClientFrameEvent>& events);
    // True after a Close or a Fault.
    bool done() const { return finished; }

  private:
    void fault(std::uint16_t code, std::vector<ClientFrameEvent>& events);
    // The header is in: checks it; false after a fault.
    bool header_done(std::vector<ClientFrameEvent>& events);
    // The whole frame is in.
    void frame_done(std::vector<ClientFrameEvent>& events);

    std::size_t max_message;
    bool finished = false;
    // The frame being read: its header bytes until they are all in, then its payload.
    std::vector<std::uint8_t> head;
    std::size_t head_needed = 2;
    bool in_payload = false;
    std::uint8_t opcode = 0;
    bool fin = false;
    std::array<std::uint8_t, 4> mask{};
    std::uint64_t payload_left = 0;
    std::uint64_t payload_at = 0; // payload bytes read, for the mask's phase
    std::string control;          // a control frame's payload (at most 125 bytes)
    // A data message in pieces: what it is, how long so far, and its text to check as UTF-8.
    bool in_message = false;
    bool message_is_text = false;
    std::uint64_t message_bytes = 0;
    std::string message_text;
};

// Whether bytes are well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool is_utf8(std::string_view bytes);
