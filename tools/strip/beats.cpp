#include "beats.h"

#include "heart_rate.h"
#include "qrs_detector.h"
#include "recording.h"

#include <algorithm>
#include <cmath>

std::vector<double> sensor_beat_times(const std::vector<std::int32_t>& bytes, double rate_hz) {
    std::vector<double> times;
    QrsDetector detector;
    for (const std::int32_t byte : bytes) {
        for (const QrsBeat& beat :
             detector.step(static_cast<std::uint8_t>(std::clamp(byte, 0, 255))).beats) {
            times.push_back(static_cast<double>(beat.sample) / rate_hz);
        }
    }
    return times;
}

bool restarts_average(const std::string& event_text) {
    return event_text.rfind("PORT ", 0) == 0 || event_text == "SENSOR SILENT";
}

std::vector<BeatRate> twelve_interval_rates(const std::vector<double>& beat_times_s,
                                            const std::vector<double>& restart_times_s,
                                            double rate_hz) {
    // The session's own rate, on the samples the times stand for: a file keeps times to a
    // tenth of a millisecond, and the rate printed must be the one the session logged.
    HeartRate rate(rate_hz);
    std::vector<BeatRate> rates;
    auto restart = restart_times_s.begin();
    for (const double time_s : beat_times_s) {
        for (; restart != restart_times_s.end() && *restart <= time_s; ++restart) {
            rate.restart();
        }
        const auto sample = static_cast<std::int64_t>(std::nearbyint(time_s * rate_hz));
        rates.push_back({time_s, rate.beat(sample).mean_rate_bpm});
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

std::vector<BeatRate> beat_rates(const Recording& recording) {
    const std::vector<double> beats = recording.beats_annotated ? recording.beat_times_s
                                      : recording.sensor_bytes
                                          ? sensor_beat_times(recording.digital, recording.rate_hz)
                                          : std::vector<double>{};
    std::vector<double> restarts;
    for (const RecordingEvent& event : recording.events) {
        if (restarts_average(event.text)) {
            restarts.push_back(event.time_s);
        }
    }
    return twelve_interval_rates(beats, restarts, recording.rate_hz);
}
