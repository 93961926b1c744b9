/*
 * Encodes what the live stream sends: JSON text for the hello, samples, silence, events and
 * status, and a packed little-endian message for screen frames, which it can also decode back into
 * a picture. The JSON is built by appending to a string, and outside text goes through json_string
 * so that quotes, control characters and broken UTF-8 cannot spoil it. The encoder and decoder of
 * frames share one byte layout and must change together. Nothing is kept between calls: sequence
 * numbers, times and the picture are the caller's.
 */
#include "stream_messages.h"

#include <charconv>
#include <cstring>

namespace {

void append_number(std::string& out, std::int64_t value) {
    // An int64_t needs at most 20 characters with its sign, so 24 are enough and the error code of
    // to_chars needs no test. No terminating zero is written; end marks the length.
    char text[24];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    out.append(text, end);
}

void append_unsigned(std::string& out, std::uint64_t value) {
    char text[24];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    out.append(text, end);
}

// Three decimals are more than the figures mean; null when there is none.
void append_figure(std::string& out, const std::optional<double>& value) {
    if (!value) {
        out += "null";
        return;
    }
    char text[32];
    // Fixed notation without an exponent: 71.4286 becomes 71.429 and 800 becomes 800.000.
    const auto end =
        std::to_chars(text, text + sizeof text, *value, std::chars_format::fixed, 3).ptr;
    out.append(text, end);
}

// Ports count from 0 here and from 1 in the message: 0 gives "COM1". A negative port means none
// and gives null without quotes.
void append_port(std::string& out, int port) {
    if (port < 0) {
        out += "null";
    } else {
        out += "\"COM";
        append_number(out, port + 1);
        out += '"';
    }
}

// The length of the UTF-8 sequence at the front of text, 0 when it is not one.
std::size_t utf8_length(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    // The first byte is read at once, so text must not be empty.
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    std::uint32_t code = 0;
    // C0 and C1 could only start overlong forms, and F5 upwards only codes beyond U+10FFFF, so
    // they fall to the last branch together with stray continuation bytes, 80 to BF.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07u;
    } else {
        return 0;
    }
    if (text.size() < length) {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) {
            return 0;
        }
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        code = (code << 6) | (byte(i) & 0x3Fu);
    }
    // Overlong forms, surrogates and beyond U+10FFFF are not UTF-8.
    constexpr std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    // least is indexed by length and holds the smallest code that needs that many bytes: E0 80 80
    // gives 0, below 0x800, and is refused.
    if (code < least[length] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) {
        return 0;
    }
    return length;
}

// The low byte goes first whatever the machine's own order, and bits above 16 are dropped. out
// must already have the room, as nothing is appended.
void put_u16(std::string& out, std::size_t at, std::uint32_t value) {
    out[at] = static_cast<char>(value & 0xFF);
    out[at + 1] = static_cast<char>((value >> 8) & 0xFF);
}

void put_u64(std::string& out, std::size_t at, std::uint64_t value) {
    for (int i = 0; i < 8; ++i) {
        out[at + static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
    }
}

std::uint64_t get_le(std::span<const std::uint8_t> bytes, std::size_t at, int count) {
    std::uint64_t value = 0;
    // Runs from the last byte to the first, so 34 12 gives 0x12 and then 0x1234. The caller makes
    // sure that the count bytes from at lie inside bytes.
    for (int i = count - 1; i >= 0; --i) {
        value = (value << 8) | bytes[at + static_cast<std::size_t>(i)];
    }
    return value;
}

} // namespace

std::string json_string(std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out = "\"";
    while (!text.empty()) {
        const unsigned char c = static_cast<unsigned char>(text.front());
        if (c >= 0x80) {
            const std::size_t length = utf8_length(text);
            if (length == 0) {
                out += "\\ufffd";
                text.remove_prefix(1);
            } else {
                out.append(text.substr(0, length));
                text.remove_prefix(length);
            }
            continue;
        }
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7F) {
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
        text.remove_prefix(1);
    }
    out += '"';
    return out;
}

std::string hello_message(const HelloFacts& facts) {
    std::string out = "{\"type\":\"hello\",\"seq\":";
    append_unsigned(out, facts.next_seq);
    out += ",\"version\":";
    append_number(out, stream_version);
    out += ",\"program\":" + json_string(facts.program);
    out +=
        ",\"samples_per_second\":960,\"screen\":{\"width\":640,\"height\":350,\"aspect\":\"4:3\"}";
    out += ",\"next_sample\":";
    append_number(out, facts.next_sample);
    out += ",\"port\":";
    append_port(out, facts.port);
    out += ",\"frames\":";
    out += facts.frames ? "true" : "false";
    out += ",\"status\":{\"title\":" + json_string(facts.title) +
           ",\"problem\":" + json_string(facts.problem) + "}}";
    return out;
}

std::string samples_message(std::uint64_t seq, int port, std::int64_t first_sample,
                            std::span<const std::uint8_t> bytes, std::int64_t received_us) {
    std::string out;
    // A value takes at most three digits and a comma, hence four characters each; the 96 are for
    // the fields around them.
    out.reserve(96 + bytes.size() * 4);
    out = "{\"type\":\"samples\",\"seq\":";
    append_unsigned(out, seq);
    out += ",\"port\":";
    append_port(out, port);
    out += ",\"first\":";
    append_number(out, first_sample);
    out += ",\"received_us\":";
    append_number(out, received_us);
    out += ",\"values\":[";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0) {
            out += ',';
        }
        append_number(out, bytes[i]);
    }
    out += "]}";
    return out;
}

std::string silence_message(std::uint64_t seq, std::int64_t first_sample, std::int64_t count) {
    std::string out = "{\"type\":\"silence\",\"seq\":";
    append_unsigned(out, seq);
    out += ",\"first\":";
    append_number(out, first_sample);
    out += ",\"count\":";
    append_number(out, count);
    out += '}';
    return out;
}

std::string event_message(std::uint64_t seq, const SessionEvent& event) {
    std::string out = "{\"type\":\"event\",\"seq\":";
    append_unsigned(out, seq);
    out += ",\"sample\":";
    append_number(out, event.sample);
    out += ",\"kind\":" + json_string(event.kind);
    out += ",\"detail\":" + json_string(event.detail);
    // For other kinds the three keys are absent, whereas a BEAT that lacks a figure keeps the key
    // with null.
    if (event.kind == "BEAT") {
        out += ",\"interval_ms\":";
        append_figure(out, event.figures.interval_ms);
        out += ",\"rate_bpm\":";
        append_figure(out, event.figures.rate_bpm);
        out += ",\"mean_rate_bpm\":";
        append_figure(out, event.figures.mean_rate_bpm);
    }
    out += '}';
    return out;
}

std::string status_message(std::uint64_t seq, std::string_view title, std::string_view problem) {
    std::string out = "{\"type\":\"status\",\"seq\":";
    append_unsigned(out, seq);
    out += ",\"title\":" + json_string(title) + ",\"problem\":" + json_string(problem) + "}";
    return out;
}

// The caller passes rectangles that lie inside the screen, at most 65535 of them since the count
// has 16 bits. pixels is the whole screen, one byte a pixel, row after row.
std::string frame_message(const FrameHeader& header, std::span<const PixelRect> rects,
                          const std::uint8_t* pixels) {
    std::size_t size = frame_header_bytes;
    for (const PixelRect& rect : rects) {
        // A rectangle costs 8 bytes for its place and size and one per pixel: 10 by 4 adds 48. The
        // total is needed first because the writes below go into place and do not grow out.
        size +=
            8 + static_cast<std::size_t>(rect.width_px) * static_cast<std::size_t>(rect.height_px);
    }
    std::string out(size, '\0');
    out[0] = 1;
    out[1] = header.key_frame ? 1 : 0;
    put_u16(out, 2, static_cast<std::uint32_t>(rects.size()));
    // Two halves, low one first, make a single 32-bit little-endian number: 0x00012345 becomes 45
    // 23 01 00, which apply_frame_message reads as four bytes.
    put_u16(out, 4, header.frame & 0xFFFF);
    put_u16(out, 6, header.frame >> 16);
    put_u64(out, 8, static_cast<std::uint64_t>(header.next_sample));
    put_u64(out, 16, static_cast<std::uint64_t>(header.oldest_byte_us));
    for (std::size_t c = 0; c < 16; ++c) {
        // Three bytes a colour: the last starts at 24 + 45 = 69 and ends at 71, so
        // frame_header_bytes must be at least 72.
        out[24 + 3 * c] = static_cast<char>(header.palette[c].r);
        out[24 + 3 * c + 1] = static_cast<char>(header.palette[c].g);
        out[24 + 3 * c + 2] = static_cast<char>(header.palette[c].b);
    }
    std::size_t at = frame_header_bytes;
    for (const PixelRect& rect : rects) {
        put_u16(out, at, static_cast<std::uint32_t>(rect.x_px));
        put_u16(out, at + 2, static_cast<std::uint32_t>(rect.y_px));
        put_u16(out, at + 4, static_cast<std::uint32_t>(rect.width_px));
        put_u16(out, at + 6, static_cast<std::uint32_t>(rect.height_px));
        at += 8;
        const auto width = static_cast<std::size_t>(rect.width_px);
        // The rows of a rectangle lie a screen width apart in pixels but back to back in the
        // message, hence one copy per row.
        for (int y = rect.y_px; y < rect.y_px + rect.height_px; ++y) {
            std::memcpy(out.data() + at,
                        pixels + static_cast<std::size_t>(y * screen_width_px + rect.x_px), width);
            at += width;
        }
    }
    return out;
}

// Only the rectangles sent are overwritten, so picture must already hold the previous frame unless
// they cover the screen. Pixels are copied as each rectangle passes its checks, so picture may be
// partly changed when nothing is returned; the palette is set only on success.
std::optional<FrameHeader> apply_frame_message(std::span<const std::uint8_t> message,
                                               ScreenPicture& picture) {
    if (message.size() < frame_header_bytes || message[0] != 1) {
        return std::nullopt;
    }
    FrameHeader header;
    header.key_frame = (message[1] & 1) != 0;
    const auto rect_count = static_cast<std::size_t>(get_le(message, 2, 2));
    header.frame = static_cast<std::uint32_t>(get_le(message, 4, 4));
    header.next_sample = static_cast<std::int64_t>(get_le(message, 8, 8));
    header.oldest_byte_us = static_cast<std::int64_t>(get_le(message, 16, 8));
    for (std::size_t c = 0; c < 16; ++c) {
        header.palette[c] = Rgb{message[24 + 3 * c], message[25 + 3 * c], message[26 + 3 * c]};
    }
    std::size_t at = frame_header_bytes;
    for (std::size_t r = 0; r < rect_count; ++r) {
        // at never passes message.size(), since the header's length was checked and each step
        // forward follows a check of its own, so this unsigned subtraction cannot wrap around.
        if (message.size() - at < 8) {
            return std::nullopt;
        }
        const auto x = static_cast<int>(get_le(message, at, 2));
        const auto y = static_cast<int>(get_le(message, at + 2, 2));
        const auto width = static_cast<int>(get_le(message, at + 4, 2));
        const auto height = static_cast<int>(get_le(message, at + 6, 2));
        at += 8;
        // Each number comes from 16 unsigned bits, so none is negative and the sums, at most
        // 131070, fit an int. A rectangle that just touches the right or bottom edge passes.
        if (x + width > screen_width_px || y + height > screen_height_px) {
            return std::nullopt;
        }
        const auto length = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
        if (message.size() - at < length) {
            return std::nullopt;
        }
        for (int row = 0; row < height; ++row) {
            std::memcpy(picture.pixels.data() +
                            static_cast<std::size_t>((y + row) * screen_width_px + x),
                        message.data() + at, static_cast<std::size_t>(width));
            at += static_cast<std::size_t>(width);
        }
    }
    // Bytes left over mean that the rectangle count and the data disagree, so the message is
    // refused.
    if (at != message.size()) {
        return std::nullopt;
    }
    picture.palette = header.palette;
    return header;
}
