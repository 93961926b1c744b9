/*
 * Turns beat positions, counted in samples, into intervals and rates, and keeps the totals from
 * which a session's closing lines are written. A beat is measured against the previous one: an
 * interval of up to 3 s enters both a ring of 12 and the session statistics, a longer one empties
 * the ring. A pause or a restart clears only this short-term state, while the session totals last
 * as long as the object. summary reads the totals without changing them, and summary_lines puts
 * them into text.
 */
#include "heart_rate.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

double ms_of(std::int64_t samples) {
    return static_cast<double>(samples) * 1000.0 / samples_per_second;
}

std::string figure(const std::optional<double>& value, const char* unit) {
    if (!value) {
        return "none";
    }
    char text[64];
    std::snprintf(text, sizeof text, "%.1f%s", *value, unit);
    return text;
}

// The session's line and the figures' two lines; on names the port in them (" on COM1"), or
// is empty for a session's one sensor.
std::vector<std::string> lines_of(const SessionSummary& s, const std::string& on) {
    char duration[96];
    std::snprintf(duration, sizeof duration, " %.3f s (%lld samples); %lld beats",
                  static_cast<double>(s.samples) / samples_per_second,
                  static_cast<long long>(s.samples), static_cast<long long>(s.beats));
    return {
        "session" + on + duration,
        "heart rate" + on + " as the mean of the last 12 intervals: last " +
            figure(s.last_mean_rate_bpm, "") + "; mean " + figure(s.mean_of_mean_rate_bpm, "") +
            "; lowest " + figure(s.min_mean_rate_bpm, "") + "; highest " +
            figure(s.max_mean_rate_bpm, "") + " beats a minute",
        "beat-to-beat intervals" + on + ": SDNN " + figure(s.sdnn_ms, " ms") + "; RMSSD " +
            figure(s.rmssd_ms, " ms"),
    };
}

} // namespace

BeatFigures HeartRate::beat(std::int64_t sample) {
    ++beats;
    BeatFigures figures;
    if (previous_beat) {
        const std::int64_t interval = sample - *previous_beat;
        figures.interval_ms = ms_of(interval);
        // 768 samples are 800 ms, which gives 75 beats a minute.
        figures.rate_bpm = 60'000.0 / *figures.interval_ms;
        // Exactly 3 s (2880 samples) still counts as an interval. The beat after a longer one is
        // measured from this beat, as previous_beat is set either way.
        if (interval > longest_interval_samples) {
            clear_average();
        } else {
            add_interval(interval);
        }
    }
    previous_beat = sample;
    // The ring is empty at a first beat and just after a pause, so such a beat gets no mean rate
    // and leaves the totals below alone.
    if (recent_count > 0) {
        const double mean_ms = ms_of(recent_sum) / recent_count;
        const double rate = 60'000.0 / mean_ms;
        figures.mean_rate_bpm = rate;
        // The first rate seeds both extremes; compared with the initial 0, the minimum would stay
        // 0.
        min_mean_rate = mean_rates == 0 ? rate : std::min(min_mean_rate, rate);
        max_mean_rate = mean_rates == 0 ? rate : std::max(max_mean_rate, rate);
        mean_rate_sum += rate;
        last_mean_rate = rate;
        ++mean_rates;
    }
    return figures;
}

void HeartRate::add_interval(std::int64_t interval_samples) {
    if (recent_count == averaged_intervals) {
        // In a full ring recent_next stands at the oldest interval, which must leave the sum
        // before it is overwritten below. The sum is in whole samples, so it gathers no rounding
        // error.
        recent_sum -= recent[static_cast<std::size_t>(recent_next)];
    } else {
        ++recent_count;
    }
    recent[static_cast<std::size_t>(recent_next)] = interval_samples;
    recent_next = (recent_next + 1) % averaged_intervals;
    recent_sum += interval_samples;

    const double ms = ms_of(interval_samples);
    ++intervals;
    const double delta = ms - interval_mean_ms;
    interval_mean_ms += delta / static_cast<double>(intervals);
    // One factor uses the mean before this interval, the other the mean after it. For 800 and then
    // 900 ms the mean goes from 800 to 850 and this adds 100 x 50 = 5000, so SDNN is the root of
    // 5000 / 1, about 70.7 ms.
    interval_m2 += delta * (ms - interval_mean_ms);
    if (previous_interval_ms) {
        const double difference = ms - *previous_interval_ms;
        difference_square_sum += difference * difference;
        ++differences;
    }
    previous_interval_ms = ms;
}

void HeartRate::clear_average() {
    // With the count at 0 the old ring entries need no wiping: each is overwritten before it could
    // be subtracted.
    recent_count = 0;
    recent_next = 0;
    recent_sum = 0;
    previous_interval_ms.reset();
}

void HeartRate::restart() {
    // Without this the time across the gap would be reported as an interval.
    previous_beat.reset();
    clear_average();
}

SessionSummary HeartRate::summary(std::int64_t samples) const {
    SessionSummary s;
    s.samples = samples;
    s.beats = beats;
    if (mean_rates > 0) {
        s.last_mean_rate_bpm = last_mean_rate;
        s.mean_of_mean_rate_bpm = mean_rate_sum / static_cast<double>(mean_rates);
        s.min_mean_rate_bpm = min_mean_rate;
        s.max_mean_rate_bpm = max_mean_rate;
    }
    // The divisor is one less than the count, so a single interval leaves SDNN empty, printed as
    // "none".
    if (intervals >= 2) {
        s.sdnn_ms = std::sqrt(interval_m2 / static_cast<double>(intervals - 1));
    }
    if (differences >= 1) {
        s.rmssd_ms = std::sqrt(difference_square_sum / static_cast<double>(differences));
    }
    return s;
}

std::vector<std::string> summary_lines(const SessionSummary& s) {
    return lines_of(s, "");
}

std::vector<std::string> summary_lines(const SessionSummary& session,
                                       const std::vector<PortSummary>& ports) {
    std::vector<std::string> lines{lines_of(session, "").front()};
    for (const PortSummary& port : ports) {
        const std::vector<std::string> own = lines_of(port.figures, " on " + port.port);
        lines.insert(lines.end(), own.begin(), own.end());
    }
    return lines;
}
