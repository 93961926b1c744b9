#pragma once

#include "ecg_conditioning.h"
#include "line_clock.h"
#include "port_decoder.h"
#include "text_lines.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The usual AD8232 Arduino sketch on a port, read as if it were a sensor unit: its lines of
// analogRead numbers timed by LineClock, resampled to 960 a second (linearly: the sketch's
// signal is well inside half its own rate), then through the sensor unit's conditioning
// (ConditioningChain, as heartmon-sim streams a recording) into the bytes the monitor reads.
//
// The readings are taken for the AD8232 board's gain of 1100 on an ADC of 5 V over 10 bits or,
// once a reading above 1023 shows a 12-bit board, 3.3 V over 12 bits. The gain of the bytes is
// the sensor unit's until 10 s of signal have come, then the one heartmon-sim's gain rule finds
// in those 10 s. A line that is not a reading ("!", or refused) is a lead off: the zero level,
// and the chain starts afresh on the next reading, as the sensor unit does.
class TextInput final : public PortDecoder {
  public:
    // Told once of each kind of line refused, in words for a user: "lines with words beside
    // the number ("ECG: 512"): ...".
    using Tell = std::function<void(const std::string& words)>;

    TextInput(int baud, Tell tell = {});

    void decode(std::span<const std::uint8_t> bytes, double arrival_s,
                std::vector<std::uint8_t>& out) override;
    // Told each line's time as it is given one (seconds, on the arrivals' clock): for measuring.
    using TimeWatch = std::function<void(const TextLine& line, double time_s)>;
    void watch_times(TimeWatch watch) { time_watch = std::move(watch); }
    void restart() override;

    // Lines of each kind so far.
    std::uint64_t line_count(LineKind kind) const { return kinds[static_cast<std::size_t>(kind)]; }
    std::uint64_t lines() const;
    // The sketch's lines a second as measured; 0 before it is.
    double lines_per_s() const { return clock.lines_per_s(); }
    // Whether the sketch's bytes pace it (else its own delay), as measured.
    bool byte_paced() const { return clock.byte_paced(); }
    double gain_counts_per_mv_per_s() const { return gain; }
    // The first sensor byte's place on the arrivals' clock, in samples (n / 960 s).
    std::int64_t first_output_sample() const { return first_output; }
    // "text input, 9600 baud, 192.1 lines/s": where the recording's samples came from.
    std::string description() const;

  private:
    void place(const TextLine& line, double time_s, std::vector<std::uint8_t>& out);
    std::uint8_t byte_of(double reading);
    void lead_off();

    int baud;
    Tell tell;
    LineReader reader;
    LineClock clock;
    std::vector<TextLine> lines_read;
    std::vector<TextLine> waiting;                    // read, not yet timed
    std::uint64_t readings_seen = 0, others_seen = 0; // since the stream started
    TimeWatch time_watch;
    std::array<std::uint64_t, 5> kinds{};
    // The line before, and the next output sample's number (n / 960 s).
    bool have_previous = false;
    TextLine previous;
    double previous_s = 0;
    std::int64_t next_output = 0;
    std::int64_t first_output = -1;
    bool twelve_bit = false;
    ConditioningChain chain;
    double gain = default_gain_counts_per_mv_per_s;
    std::vector<double> calibration; // the first 10 s of conditioned signal
    bool calibrated = false;
};

// The words for a kind of line refused; empty for Sample and LeadsOff.
std::string refused_line_words(LineKind kind, int baud);
