/*
 * Cuts a byte stream into lines and says what each one holds. LineReader::take() gathers bytes in
 * pending, across calls if need be, and at a line end hands them to classify_line(), unless the
 * line ran too long. The byte count survives restart(), so line positions keep rising from one
 * stream to the next.
 */
#include "text_lines.h"

#include <limits>

namespace {

constexpr int largest_reading = 4095;

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && is_blank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

} // namespace

LineKind classify_line(std::string_view line, int& value) {
    const std::string_view text = trimmed(line);
    value = 0;
    if (text == "!") {
        return LineKind::LeadsOff;
    }
    const bool negative = !text.empty() && text.front() == '-';
    const std::string_view digits = negative ? text.substr(1) : text;
    // An empty text or a lone "-" has no digits, and the loop alone would let it pass as a number.
    bool all_digits = !digits.empty();
    for (const char c : digits) {
        all_digits = all_digits && is_digit(c);
    }
    if (all_digits) {
        long long number = 0;
        for (const char c : digits) {
            // Clamping at each digit keeps a long run of digits from overflowing.
            number = std::min<long long>(number * 10 + (c - '0'), std::numeric_limits<int>::max());
        }
        value = static_cast<int>(negative ? -number : number);
        return value >= 0 && value <= largest_reading ? LineKind::Sample : LineKind::OutOfRange;
    }
    // Printable text with a digit in it: a label, a unit or a second column beside the number.
    bool printable = true;
    bool has_digit = false;
    for (const char c : text) {
        printable = printable && ((c >= ' ' && c <= '~') || c == '\t');
        has_digit = has_digit || is_digit(c);
    }
    return printable && has_digit ? LineKind::Labelled : LineKind::Garbled;
}

void LineReader::take(std::span<const std::uint8_t> input, std::vector<TextLine>& lines) {
    for (const std::uint8_t byte : input) {
        ++bytes;
        if (byte != '\r' && byte != '\n') {
            if (pending.empty() && !overlong) {
                // The count already includes this byte, hence the 1 off. In "512\r\n7\r\n" the
                // first line has start 0 and end 4, and the second starts at 5, after the skipped
                // LF.
                start = bytes - 1;
            }
            if (pending.size() < longest_line) {
                pending.push_back(static_cast<char>(byte));
            } else {
                overlong = true;
            }
            continue;
        }
        if (pending.empty() && !overlong) {
            continue; // the LF of a CR LF, or a blank line
        }
        TextLine line;
        line.start_byte = start;
        line.end_byte = bytes;
        line.kind = overlong ? LineKind::Garbled : classify_line(pending, line.value);
        lines.push_back(line);
        pending.clear();
        overlong = false;
    }
}

void LineReader::restart() {
    pending.clear();
    overlong = false;
}
