#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The time of every beat in a recording of the sensor's bytes, by the ten-line view's detector:
// the polarity turns -1 at a byte of 199 or more and +1 at a byte of 55 or less; a beat is a
// change to -1 (the R upstroke comes first from this sensor), at the byte that makes it.
std::vector<double> sensor_beat_times(const std::vector<std::int32_t>& bytes, double rate_hz);

// A beat and the rate printed over it.
struct BeatRate {
    double time_s = 0;
    // The mean of the last 12 beat-to-beat intervals (fewer after a fresh start) in beats a
    // minute; none for the first beat after a start.
    std::optional<double> rate_per_min;
};

// An interval over 3 s or a restart (a change of port) between two beats starts the average
// afresh. Both lists ascending.
std::vector<BeatRate> twelve_interval_rates(const std::vector<double>& beat_times_s,
                                            const std::vector<double>& restart_times_s);

// Whether a recording's event starts the average afresh: a change of port or a silence, as the
// monitor's own rate starts afresh.
bool restarts_average(const std::string& event_text);

struct RateSummary {
    int beats = 0;
    std::optional<double> mean_per_min; // the mean of the rates printed
    std::optional<double> lowest_per_min;
    std::optional<double> highest_per_min;
};

// The beats from from_s (inclusive) to to_s (exclusive) and their rates.
RateSummary summarise(const std::vector<BeatRate>& rates, double from_s, double to_s);
