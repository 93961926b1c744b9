#include "fuzz_inputs.h"
#include "text_input.h"
#include "text_lines.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The input is what a port sends, read as an Arduino sketch's text lines. Its first byte sets
// the reads: bits 0-5 how many bytes each read takes (1-64), bit 6 the baud (9600 or 115200),
// bit 7 whether the reads come at the line's pace or all at once. A read that starts with 0xFE
// comes after a second's silence. Every line the reader finds must be what the bytes between
// its start and end say, a Sample only for a number alone from 0 to 4095, and the text input
// must make nothing but the zero level of a stream with no reading in it, and no more than
// half a second of samples of a line.

namespace {

[[noreturn]] void broken(const char* what, const std::string& detail) {
    std::fprintf(stderr, "text line invariant broken: %s (%s)\n", what, detail.c_str());
    std::abort();
}

std::string_view without_line_end(std::string_view text) {
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) {
        text.remove_suffix(1);
    }
    return text;
}

void check_line(const TextLine& line, std::span<const std::uint8_t> stream,
                std::uint64_t previous_end) {
    if (line.end_byte <= previous_end || line.start_byte >= line.end_byte ||
        line.end_byte > stream.size()) {
        broken("line bounds",
               std::to_string(line.start_byte) + ".." + std::to_string(line.end_byte));
    }
    const std::string_view text =
        without_line_end({reinterpret_cast<const char*>(stream.data()) + line.start_byte,
                          static_cast<std::size_t>(line.end_byte - line.start_byte)});
    if (text.find_first_of("\r\n") != std::string_view::npos) {
        broken("a line end inside a line", std::string(text));
    }
    if (text.size() > LineReader::longest_line) {
        if (line.kind != LineKind::Garbled) {
            broken("a long line that is not garbled", std::string(text));
        }
        return;
    }
    int value = 0;
    if (classify_line(text, value) != line.kind ||
        (line.kind == LineKind::Sample && value != line.value)) {
        broken("a line read as something else", std::string(text));
    }
    if (line.kind == LineKind::Sample && (line.value < 0 || line.value > 4095)) {
        broken("a sample out of range", std::to_string(line.value));
    }
}

} // namespace

void run_text_lines_input(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return;
    }
    const std::size_t chunk = (data[0] & 63u) + 1;
    const int baud = (data[0] & 64u) != 0 ? 115200 : 9600;
    const bool paced = (data[0] & 128u) != 0;
    const std::span<const std::uint8_t> stream(data + 1, size - 1);

    LineReader reader;
    TextInput input(baud);
    std::vector<TextLine> lines;
    std::vector<std::uint8_t> out;
    std::uint64_t previous_end = 0;
    bool any_reading = false;
    double arrival_s = 100;
    for (std::size_t at = 0; at < stream.size(); at += chunk) {
        const std::span<const std::uint8_t> read =
            stream.subspan(at, std::min(chunk, stream.size() - at));
        arrival_s += (read.front() == 0xFE ? 1.0 : 0.0) +
                     (paced ? static_cast<double>(read.size()) * 10 / baud : 0.0);
        lines.clear();
        reader.take(read, lines);
        for (const TextLine& line : lines) {
            check_line(line, stream, previous_end);
            previous_end = line.end_byte;
            any_reading = any_reading || line.kind == LineKind::Sample;
        }
        const std::size_t before = out.size();
        input.decode(read, arrival_s, out);
        // The lines waiting for the clock's first fit come out together: all of them.
        if (out.size() - before > 480 * (input.lines() + 1)) {
            broken("more than half a second a line", std::to_string(out.size() - before));
        }
    }
    if (!any_reading &&
        std::any_of(out.begin(), out.end(), [](std::uint8_t b) { return b != 127; })) {
        broken("a signal made of no reading", std::to_string(out.size()) + " bytes");
    }
}
