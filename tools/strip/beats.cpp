/*
 * Turns sensor bytes into beat times, beat times into a running rate for each beat, and those
 * rates into figures for a part of the recording. The times of the events that restarts_average
 * accepts serve as the restart list of twelve_interval_rates.
 */
#include "beats.h"

#include <algorithm>
#include <deque>
#include <numeric>

namespace {

constexpr int high_byte = 199;
constexpr int low_byte = 55;
constexpr std::size_t averaged_intervals = 12;
constexpr double longest_interval_s = 3;

} // namespace

std::vector<double> sensor_beat_times(const std::vector<std::int32_t>& bytes, double rate_hz) {
    std::vector<double> times;
    int polarity = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Bytes from 56 to 198 keep the polarity, so 200, 150, 210 is one beat; a second needs a
        // byte of 55 or less in between. The start value 0 lets the first high byte count.
        const int next = bytes[i] >= high_byte ? -1 : bytes[i] <= low_byte ? 1 : polarity;
        if (next == -1 && polarity != -1) {
            times.push_back(static_cast<double>(i) / rate_hz);
        }
        polarity = next;
    }
    return times;
}

bool restarts_average(const std::string& event_text) {
    return event_text.rfind("PORT ", 0) == 0 || event_text == "SENSOR SILENT";
}

std::vector<BeatRate> twelve_interval_rates(const std::vector<double>& beat_times_s,
                                            const std::vector<double>& restart_times_s) {
    std::vector<BeatRate> rates;
    std::deque<double> intervals;
    auto restart = restart_times_s.begin();
    for (std::size_t i = 0; i < beat_times_s.size(); ++i) {
        const double time_s = beat_times_s[i];
        bool fresh = i == 0;
        // Each restart is used up by the first beat at or after it, so it clears the average once.
        // One at exactly a beat's time makes that beat the fresh one.
        while (restart != restart_times_s.end() && *restart <= time_s) {
            fresh = fresh || (i > 0 && *restart > beat_times_s[i - 1]);
            ++restart;
        }
        if (!fresh && time_s - beat_times_s[i - 1] > longest_interval_s) {
            fresh = true;
        }
        BeatRate beat{time_s, std::nullopt};
        if (fresh) {
            intervals.clear();
        } else {
            // Beats at 0, 1 and 1.5 s give no rate, then 60, then 60 / 0.75 = 80.
            intervals.push_back(time_s - beat_times_s[i - 1]);
            if (intervals.size() > averaged_intervals) {
                intervals.pop_front();
            }
            const double mean_s =
                std::accumulate(intervals.begin(), intervals.end(), 0.0) / intervals.size();
            beat.rate_per_min = 60 / mean_s;
        }
        rates.push_back(beat);
    }
    return rates;
}

RateSummary summarise(const std::vector<BeatRate>& rates, double from_s, double to_s) {
    RateSummary summary;
    double sum = 0;
    int rated = 0;
    for (const BeatRate& beat : rates) {
        if (beat.time_s < from_s || beat.time_s >= to_s) {
            continue;
        }
        ++summary.beats;
        // A beat without a rate is counted in beats but left out of the mean and the extremes.
        if (beat.rate_per_min) {
            const double rate = *beat.rate_per_min;
            sum += rate;
            ++rated;
            summary.lowest_per_min = std::min(summary.lowest_per_min.value_or(rate), rate);
            summary.highest_per_min = std::max(summary.highest_per_min.value_or(rate), rate);
        }
    }
    if (rated > 0) {
        summary.mean_per_min = sum / rated;
    }
    return summary;
}
