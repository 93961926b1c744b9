/*
 * Looks for an unbroken run of short lines of digits and "!", which must reach both a count and a
 * duration before take() answers true.
 */
#include "text_watch.h"

bool TextLineWatch::take(std::span<const std::uint8_t> bytes, double now_s) {
    if (told) {
        return false;
    }
    for (const std::uint8_t byte : bytes) {
        const bool line_end = byte == '\r' || byte == '\n';
        const bool text = line_end || byte == '!' || (byte >= '0' && byte <= '9');
        if (!text || (!line_end && line_length >= longest_line)) {
            // Not a sketch's line: the evidence starts again after it.
            running = false;
            lines = 0;
            // At this length further digits are refused as well, so a new run can begin only at
            // the next line end, not in the middle of a line.
            line_length = longest_line;
            continue;
        }
        if (!running) {
            running = true;
            start_s = now_s;
        }
        if (line_end) {
            // A CR LF pair is one line end.
            lines += line_length > 0 ? 1 : 0;
            line_length = 0;
        } else {
            ++line_length;
        }
    }
    if (running && lines >= least_lines && now_s - start_s >= least_span_s) {
        told = true;
        return true;
    }
    return false;
}

void TextLineWatch::restart() {
    running = false;
    lines = 0;
    line_length = 0;
}
