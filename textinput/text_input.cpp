/*
 * Turns a sketch's text lines into sensor bytes at a fixed rate. decode() has the port's bytes cut
 * into lines, tells the clock when they arrived, and keeps them in waiting until the clock can
 * time them. Each timed line goes to place(), which fills in the output samples since the line
 * before, with byte_of() for signal and lead_off() where either line is no reading. The clock must
 * hear of an arrival before it is asked for the times of its lines.
 */
#include "text_input.h"

#include <cmath>
#include <cstdio>

namespace {

constexpr double board_gain = 1100;
// Millivolts at the electrodes for one ADC step: 5000 / 1024 is 4.88 mV at the pin, and over the
// gain about 0.0044 mV.
constexpr double ten_bit_mv_per_step = 5000.0 / 1024 / board_gain;
constexpr double twelve_bit_mv_per_step = 3300.0 / 4096 / board_gain;
constexpr std::uint8_t zero_level = 127;

} // namespace

std::string refused_line_words(LineKind kind, int baud) {
    switch (kind) {
    case LineKind::Labelled:
        return "lines with words beside the number (\"ECG: 512\"): print the number alone, "
               "Serial.println(analogRead(A0))";
    case LineKind::OutOfRange:
        return "numbers outside 0-4095 in the lines: not taken as samples";
    case LineKind::Garbled:
        return "garbled lines: is the sketch sending at " + std::to_string(baud) +
               " baud? (--baud)";
    case LineKind::Sample:
    case LineKind::LeadsOff:
        break;
    }
    return "";
}

TextInput::TextInput(int baud_, Tell tell_) : baud(baud_), tell(std::move(tell_)) {}

std::uint64_t TextInput::lines() const {
    std::uint64_t total = 0;
    for (const std::uint64_t count : kinds) {
        total += count;
    }
    return total;
}

std::string TextInput::description() const {
    char rate[32];
    std::snprintf(rate, sizeof rate, "%.1f", lines_per_s());
    return "text input, " + std::to_string(baud) + " baud, " + rate + " lines/s";
}

void TextInput::decode(std::span<const std::uint8_t> bytes, double arrival_s,
                       std::vector<std::uint8_t>& out) {
    lines_read.clear();
    reader.take(bytes, lines_read);
    // Bytes that complete no line tell the clock nothing, and back() below needs a line to be
    // there.
    if (lines_read.empty()) {
        return;
    }
    for (const TextLine& line : lines_read) {
        ++(line.kind == LineKind::Sample ? readings_seen : others_seen);
        const auto kind = static_cast<std::size_t>(line.kind);
        // The count before this line is tested, so only the first of a kind is told. restart()
        // leaves kinds as they are, so a new stream does not tell it again.
        if (kinds[kind]++ == 0 && tell) {
            if (const std::string words = refused_line_words(line.kind, baud); !words.empty()) {
                tell(words);
            }
        }
    }
    clock.arrived(readings_seen, others_seen, lines_read.back().end_byte, arrival_s);
    if (clock.gap_seen()) {
        // Nothing is drawn across a gap: the signal starts again after it.
        have_previous = false;
    }
    waiting.insert(waiting.end(), lines_read.begin(), lines_read.end());
    if (!clock.ready()) {
        return;
    }
    for (const TextLine& line : waiting) {
        const double time_s = clock.place(line.start_byte, line.kind == LineKind::Sample);
        if (time_watch) {
            time_watch(line, time_s);
        }
        place(line, time_s, out);
    }
    waiting.clear();
}

void TextInput::restart() {
    reader.restart();
    clock.restart();
    waiting.clear();
    readings_seen = others_seen = 0;
    have_previous = false;
}

void TextInput::place(const TextLine& line, double time_s, std::vector<std::uint8_t>& out) {
    const bool reading = line.kind == LineKind::Sample;
    if (reading && line.value > 1023 && !twelve_bit) {
        twelve_bit = true;
        chain = ConditioningChain{}; // another scale: no step from the old one
    }
    // The first line after a start or a gap puts out nothing, it only sets where output begins:
    // 2.0005 s at 960 a second is 1920.48, so sample 1921.
    if (!have_previous) {
        next_output = static_cast<std::int64_t>(std::ceil(time_s * sensor_rate_hz));
        if (first_output < 0) {
            first_output = next_output;
        }
        if (!reading) {
            lead_off();
        }
    }
    // Puts out the samples up to this line's time. With lines at 1.000 s and 1.005 s, sample 960
    // went out with the first, and 961 to 964 go out now.
    for (; have_previous && static_cast<double>(next_output) / sensor_rate_hz <= time_s;
         ++next_output) {
        if (!reading || previous.kind != LineKind::Sample) {
            lead_off();
            out.push_back(zero_level);
            continue;
        }
        const double t = static_cast<double>(next_output) / sensor_rate_hz;
        const double share = (t - previous_s) / (time_s - previous_s);
        out.push_back(byte_of(previous.value + share * (line.value - previous.value)));
    }
    have_previous = true;
    previous = line;
    previous_s = time_s;
}

std::uint8_t TextInput::byte_of(double reading) {
    const double y =
        chain.step(reading * (twelve_bit ? twelve_bit_mv_per_step : ten_bit_mv_per_step));
    if (!calibrated) {
        calibration.push_back(y);
        if (calibration.size() >= static_cast<std::size_t>(calibration_span_s * sensor_rate_hz)) {
            if (const double found = calibrate_gain(calibration); found > 0) {
                gain = found;
            }
            calibrated = true;
            calibration = {};
        }
    }
    return sensor_byte(y, gain);
}

// Each call adds a zero to the calibration, so time with a lead off counts towards its span.
void TextInput::lead_off() {
    chain = ConditioningChain{};
    if (!calibrated) {
        calibration.push_back(0);
    }
}
