#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// What one line of an Arduino sketch's output is.
enum class LineKind {
    Sample,     // one whole number 0-4095: an ADC reading
    LeadsOff,   // "!": the sketch says a lead is off
    Labelled,   // a number with words or other numbers beside it ("ECG: 512", "512,498")
    OutOfRange, // one whole number, but not 0-4095 ("5000", "-3")
    Garbled,    // anything else: no number, bytes that are not text, a line too long
};

struct TextLine {
    LineKind kind = LineKind::Garbled;
    int value = 0;                // Sample: the reading
    std::uint64_t start_byte = 0; // bytes of the stream before this line's first
    std::uint64_t end_byte = 0;   // bytes of the stream up to and including this line's end
};

// What a line says; value is set for Sample and OutOfRange (clamped to the int range).
LineKind classify_line(std::string_view line, int& value);

// Splits a byte stream into lines at CR, LF or CR LF, in any mixture; empty lines are no lines,
// so a CR LF pair ends one line. A line longer than longest_line is Garbled, however it goes on.
class LineReader final {
  public:
    static constexpr std::size_t longest_line = 24;

    // Appends the lines that bytes complete.
    void take(std::span<const std::uint8_t> bytes, std::vector<TextLine>& lines);
    // A new stream: a line half read is dropped, the byte count goes on.
    void restart();
    std::uint64_t bytes_read() const { return bytes; }

  private:
    std::string pending;
    bool overlong = false;
    std::uint64_t bytes = 0;
    std::uint64_t start = 0; // of the line being read
};
