/*
 * Builds the headers of outgoing frames and takes a client's byte stream apart into the few events
 * the connection must act on. The reader is a state machine driven by take: it gathers header
 * bytes until header_done can judge them, unmasks the payload, then lets frame_done act on the
 * whole frame and reset for the next header. Control frames may arrive between the pieces of a
 * data message, so their payload and the message's running state are kept apart. Once a close or a
 * fault has set finished, the remaining bytes are ignored.
 */
#include "websocket_frames.h"

#include <algorithm>

namespace {

constexpr std::uint16_t protocol_error = 1002;
constexpr std::uint16_t not_utf8 = 1007;
constexpr std::uint16_t too_big = 1009;
constexpr std::uint64_t longest_control_payload = 125;

// The top bit of the four-bit opcode divides them: 0 to 7 carry data, 8 to 15 control.
bool is_control(std::uint8_t opcode) {
    return (opcode & 0x08) != 0;
}

bool is_known(std::uint8_t opcode) {
    return opcode <= 2 || (opcode >= 8 && opcode <= 10);
}

// A close code a peer may send (RFC 6455 7.4 and the IANA registry): 1004-1006 and 1015 are
// never sent, 1016-2999 are not assigned.
bool is_sendable_close_code(unsigned code) {
    return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014) ||
           (code >= 3000 && code <= 4999);
}

} // namespace

// Lengths go out high byte first. A text payload of 300 bytes (0x012C) gets the header 81 7E 01
// 2C, where 7E is 126, the mark for a two-byte length.
std::size_t server_frame_header(FrameOpcode opcode, std::uint64_t payload_bytes,
                                std::array<std::uint8_t, 10>& head) {
    head[0] = static_cast<std::uint8_t>(0x80 | static_cast<unsigned>(opcode));
    if (payload_bytes < 126) {
        head[1] = static_cast<std::uint8_t>(payload_bytes);
        return 2;
    }
    if (payload_bytes < 65536) {
        head[1] = 126;
        head[2] = static_cast<std::uint8_t>(payload_bytes >> 8);
        head[3] = static_cast<std::uint8_t>(payload_bytes);
        return 4;
    }
    head[1] = 127;
    for (int i = 0; i < 8; ++i) {
        head[static_cast<std::size_t>(2 + i)] =
            static_cast<std::uint8_t>(payload_bytes >> (8 * (7 - i)));
    }
    return 10;
}

std::string server_frame(FrameOpcode opcode, std::span<const std::uint8_t> payload) {
    std::array<std::uint8_t, 10> head{};
    const std::size_t head_bytes = server_frame_header(opcode, payload.size(), head);
    std::string frame(reinterpret_cast<const char*>(head.data()), head_bytes);
    frame.append(reinterpret_cast<const char*>(payload.data()), payload.size());
    return frame;
}

// Callers must leave the frame at once after this, as the reader's other fields are not reset.
void ClientFrameReader::fault(std::uint16_t code, std::vector<ClientFrameEvent>& events) {
    finished = true;
    events.push_back({ClientFrameEvent::Kind::Fault, code, {}});
}

// Runs once per frame, when head holds head_needed bytes, so the length bytes read here are
// present. Message state changes only after the checks on the header's form have passed.
bool ClientFrameReader::header_done(std::vector<ClientFrameEvent>& events) {
    const std::uint8_t first = head[0];
    const std::uint8_t second = head[1];
    fin = (first & 0x80) != 0;
    opcode = first & 0x0F;
    const bool masked = (second & 0x80) != 0;
    const unsigned length_code = second & 0x7Fu;
    std::uint64_t length = length_code;
    std::size_t at = 2;
    if (length_code == 126) {
        length = static_cast<std::uint64_t>(head[2]) << 8 | head[3];
        at = 4;
    } else if (length_code == 127) {
        length = 0;
        for (std::size_t i = 2; i < 10; ++i) {
            length = length << 8 | head[i];
        }
        at = 10;
    }
    // Extensions' bits (none agreed), opcodes RFC 6455 reserves, a client's frame unmasked,
    // a length not in its shortest form or past 2^63: each a protocol error.
    const bool short_form = length_code < 126 || (length_code == 126 && length >= 126) ||
                            (length_code == 127 && length >= 65536 && (length >> 63) == 0);
    // An unmasked header must be refused before the mask is copied below: its head ends without
    // those four bytes, and the copy would run past it.
    if ((first & 0x70) != 0 || !is_known(opcode) || !masked || !short_form) {
        fault(protocol_error, events);
        return false;
    }
    // This branch leaves the message fields alone, so a ping between two pieces of a text does not
    // disturb it.
    if (is_control(opcode)) {
        if (!fin || length > longest_control_payload) {
            fault(protocol_error, events);
            return false;
        }
    } else {
        const bool continuation = opcode == static_cast<std::uint8_t>(FrameOpcode::Continuation);
        if (continuation != in_message) {
            fault(protocol_error, events); // a piece of no message, or a message inside one
            return false;
        }
        if (!continuation) {
            in_message = true;
            message_is_text = opcode == static_cast<std::uint8_t>(FrameOpcode::Text);
            message_bytes = 0;
            message_text.clear();
        }
        // Written as a subtraction so that a huge length cannot overflow a sum; message_bytes
        // never passes max_message, so the difference cannot wrap. With a limit of 1000 and 600
        // bytes so far, 400 more pass and 401 fault, before any of that payload is read.
        if (length > max_message - message_bytes) {
            fault(too_big, events);
            return false;
        }
        message_bytes += length;
    }
    std::copy_n(head.begin() + static_cast<std::ptrdiff_t>(at), 4, mask.begin());
    payload_left = length;
    // The mask starts over at its first byte in every frame, including continuations.
    payload_at = 0;
    control.clear();
    return true;
}

// Readies the reader for the next header first; opcode, fin and control still describe the frame
// just ended.
void ClientFrameReader::frame_done(std::vector<ClientFrameEvent>& events) {
    head.clear();
    head_needed = 2;
    in_payload = false;
    switch (static_cast<FrameOpcode>(opcode)) {
    case FrameOpcode::Ping:
        events.push_back({ClientFrameEvent::Kind::Ping, 0, control});
        return;
    case FrameOpcode::Pong:
        return;
    case FrameOpcode::Close: {
        if (control.empty()) {
            finished = true;
            events.push_back({ClientFrameEvent::Kind::Close, 0, {}});
            return;
        }
        if (control.size() < 2) {
            fault(protocol_error, events);
            return;
        }
        // The code is sent high byte first: 03 E8 is 1000. The inner casts keep a byte of 0x80 or
        // more from being sign-extended where char is signed.
        const unsigned code = static_cast<unsigned>(static_cast<std::uint8_t>(control[0])) << 8 |
                              static_cast<std::uint8_t>(control[1]);
        if (!is_sendable_close_code(code)) {
            fault(protocol_error, events);
            return;
        }
        if (!is_utf8(std::string_view(control).substr(2))) {
            fault(not_utf8, events);
            return;
        }
        finished = true;
        // Only the two code bytes are passed on for the answer; the reason text is checked, then
        // dropped.
        events.push_back({ClientFrameEvent::Kind::Close, 0, control.substr(0, 2)});
        return;
    }
    default:
        // Text is checked only when the last piece is in, as a character may be split between two
        // frames.
        if (fin) {
            in_message = false;
            if (message_is_text && !is_utf8(message_text)) {
                fault(not_utf8, events);
            }
        }
        return;
    }
}

void ClientFrameReader::take(std::span<const std::uint8_t> bytes,
                             std::vector<ClientFrameEvent>& events) {
    std::size_t at = 0;
    while (at < bytes.size() && !finished) {
        if (!in_payload) {
            // Never takes more than the header still needs, so head stops at exactly two bytes
            // first, and the full size is worked out once. A second byte of FE (masked, 126) makes
            // it 2 + 2 + 4 = 8.
            const std::size_t n = std::min(head_needed - head.size(), bytes.size() - at);
            head.insert(head.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at),
                        bytes.begin() + static_cast<std::ptrdiff_t>(at + n));
            at += n;
            if (head.size() == 2) {
                const unsigned length_code = head[1] & 0x7Fu;
                // Without the mask's 4 bytes when unmasked: header_done refuses it.
                head_needed = 2 +
                              (length_code == 126   ? 2
                               : length_code == 127 ? 8
                                                    : 0) +
                              ((head[1] & 0x80) != 0 ? 4 : 0);
            }
            if (head.size() < head_needed) {
                continue;
            }
            if (!header_done(events)) {
                return;
            }
            in_payload = true;
            // An empty frame must end here, or a ping without payload would wait for the client's
            // next bytes.
            if (payload_left == 0) {
                frame_done(events);
            }
            continue;
        }
        const std::size_t n =
            static_cast<std::size_t>(std::min<std::uint64_t>(payload_left, bytes.size() - at));
        // Binary payload is counted but not stored.
        const bool keep = is_control(opcode) || message_is_text;
        std::string& into = is_control(opcode) ? control : message_text;
        if (keep) {
            for (std::size_t i = 0; i < n; ++i) {
                // payload_at carries the mask's phase over calls: after a piece of 5 bytes the
                // next byte uses mask[1].
                into.push_back(static_cast<char>(bytes[at + i] ^ mask[(payload_at + i) % 4]));
            }
        }
        at += n;
        payload_at += n;
        payload_left -= n;
        if (payload_left == 0) {
            frame_done(events);
        }
    }
}

// Each lead byte gives the number of bytes to follow, its own value bits and the least value that
// length may encode. E2 82 AC yields 0x20AC, above its least of 0x800. Empty input passes, so a
// close code without a reason is accepted.
bool is_utf8(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        std::size_t extra = 0;
        unsigned value = 0;
        unsigned least = 0;
        if ((lead & 0xE0) == 0xC0) {
            extra = 1;
            value = lead & 0x1Fu;
            least = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            extra = 2;
            value = lead & 0x0Fu;
            least = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            extra = 3;
            value = lead & 0x07u;
            least = 0x10000;
        } else {
            return false;
        }
        // A sequence cut off by the end of the input fails here, before the loop could read past
        // it.
        if (bytes.size() - i <= extra) {
            return false;
        }
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(bytes[i + k]);
            if ((next & 0xC0) != 0x80) {
                return false;
            }
            value = value << 6 | (next & 0x3Fu);
        }
        // C0 AF decodes to 0x2F, below the least of 0x80 for two bytes, so it is refused as
        // overlong.
        if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
            return false;
        }
        i += extra + 1;
    }
    return true;
}
