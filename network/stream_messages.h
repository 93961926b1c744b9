#pragma once

#include "event_log.h"
#include "framebuffer.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// The messages of the live stream (docs/stream.md): JSON text messages for the timeline and the
// status, binary messages for the screen. Every text message has "type" and "seq", a number that
// grows by one a message; a client ignores types and fields it does not know.

inline constexpr int stream_version = 1;

// What a client gets first: the stream's facts and the state of the session when it joined.
struct HelloFacts {
    std::string program;        // "heartmon 0.1.0"
    std::uint64_t next_seq = 0; // the seq of the next text message
    std::int64_t next_sample = 0;
    int port = -1; // 0: COM1, 1: COM2; -1: none yet
    std::string title;
    std::string problem;
    bool frames = true; // whether screen frames follow
};

std::string hello_message(const HelloFacts& facts);
// received_us: when heartmon read the bytes, microseconds since the Unix epoch.
std::string samples_message(std::uint64_t seq, int port, std::int64_t first_sample,
                            std::span<const std::uint8_t> bytes, std::int64_t received_us);
std::string silence_message(std::uint64_t seq, std::int64_t first_sample, std::int64_t count);
std::string event_message(std::uint64_t seq, const SessionEvent& event);
// The window's title and what is wrong with the port in use (empty: nothing).
std::string status_message(std::uint64_t seq, std::string_view title, std::string_view problem);

// A string as JSON, quoted; bytes that are not UTF-8 become U+FFFD.
std::string json_string(std::string_view text);

// A binary screen frame, little-endian:
//   0   u8   1 (a frame)
//   1   u8   flags: bit 0 set when the rectangles cover the whole screen (a key frame)
//   2   u16  number of rectangles
//   4   u32  frame number: the window's frames presented, from 1 (wraps)
//   8   i64  next sample: the timeline's length when the frame was presented
//   16  i64  when heartmon read the oldest byte first shown by this frame, microseconds since
//            the Unix epoch; 0: none
//   24  48   the 16 colours as shown, R G B each (colour 0 is the background)
//   72       the rectangles: u16 x, y, width, height, then width x height colour numbers 0-15,
//            row by row
struct FrameHeader {
    bool key_frame = false;
    std::uint32_t frame = 0;
    std::int64_t next_sample = 0;
    std::int64_t oldest_byte_us = 0;
    std::array<Rgb, 16> palette{};
};
inline constexpr std::size_t frame_header_bytes = 72;

// pixels: the screen's 640 x 350 colour numbers, row by row; rects inside it.
std::string frame_message(const FrameHeader& header, std::span<const PixelRect> rects,
                          const std::uint8_t* pixels);

// The screen as a client keeps it: colour numbers and the colours they are shown as.
struct ScreenPicture {
    std::array<std::uint8_t, screen_width_px * screen_height_px> pixels{};
    std::array<Rgb, 16> palette{};
    Rgb rgb(int x_px, int y_px) const {
        return palette[pixels[static_cast<std::size_t>(y_px * screen_width_px + x_px)] & 15];
    }
};

// Applies a frame message to picture: its header, or nothing when the message is not a whole,
// well-formed frame (the picture may then be partly changed).
std::optional<FrameHeader> apply_frame_message(std::span<const std::uint8_t> message,
                                               ScreenPicture& picture);
