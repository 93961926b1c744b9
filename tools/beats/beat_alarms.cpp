#include "beat_alarms.h"

#include "detector_quality.h"
#include "qrs_detector.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

constexpr double samples_per_second = BedsideAlarms::samples_per_second;

// Starts and ends paired into spans, in the order they started.
void take_spans(BedsideAlarms& alarms, std::vector<AlarmSpan>& spans,
                std::vector<std::size_t>& open) {
    for (const AlarmEvent& event : alarms.take_events()) {
        const auto kind = static_cast<std::size_t>(event.alarm);
        if (event.starts) {
            open[kind] = spans.size();
            spans.push_back({event.alarm, event.sample, -1, event.detail});
        } else if (open[kind] < spans.size()) {
            // A rate alarm ends at the first beat inside the limit, whose R peak may lie before
            // the moment its hold ran out when the beat was decided after that: no time shown.
            spans[open[kind]].end = std::max(event.sample, spans[open[kind]].start);
            open[kind] = SIZE_MAX;
        }
    }
}

void close_spans(std::vector<AlarmSpan>& spans, std::int64_t end_sample) {
    for (AlarmSpan& span : spans) {
        if (span.end < 0) {
            span.end = end_sample;
        }
    }
}

std::int64_t at_960(std::int64_t sample, double record_rate_hz) {
    return static_cast<std::int64_t>(
        std::nearbyint(static_cast<double>(sample) * samples_per_second / record_rate_hz));
}

} // namespace

AlarmRun run_alarms(std::span<const std::uint8_t> bytes, const AlarmLimits& limits) {
    AlarmRun run;
    QrsDetector detector;
    BedsideAlarms alarms(limits);
    SignalState state = SignalState::Learning;
    std::vector<std::size_t> open(4, SIZE_MAX);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto sample = static_cast<std::int64_t>(i);
        const QrsStep step = detector.step(bytes[i]);
        if (step.quality_changed && bedside_state(step.quality_change.quality) != state) {
            state = bedside_state(step.quality_change.quality);
            alarms.set_quality(state, step.quality_change.sample);
        }
        const bool learnt =
            step.quality_changed && step.quality_change.quality == SignalQuality::Good;
        if (!learnt && detector.quality() == SignalQuality::Good) {
            for (const QrsBeat& beat : step.beats) {
                alarms.beat(beat.sample);
                run.told.push_back({beat.sample, sample});
            }
        }
        alarms.advance(sample + 1);
        take_spans(alarms, run.alarms, open);
    }
    close_spans(run.alarms, static_cast<std::int64_t>(bytes.size()));
    return run;
}

std::vector<AlarmSpan> reference_alarms(std::span<const MitAnnotation> annotations,
                                        double record_rate_hz, std::int64_t end_sample,
                                        const AlarmLimits& limits) {
    std::vector<AlarmSpan> spans;
    std::vector<std::size_t> open(4, SIZE_MAX);
    BedsideAlarms alarms(limits);
    alarms.set_quality(SignalState::Good, 0);
    for (const MitAnnotation& annotation : annotations) {
        if (is_beat_code(annotation.code)) {
            alarms.beat(at_960(annotation.sample, record_rate_hz));
            take_spans(alarms, spans, open);
        }
    }
    alarms.advance(end_sample);
    take_spans(alarms, spans, open);
    close_spans(spans, end_sample);
    return spans;
}

bool explained_by(const AlarmSpan& detected, std::span<const AlarmSpan> reference) {
    for (const AlarmSpan& span : reference) {
        if (span.alarm == detected.alarm && detected.start <= span.end + alarm_match_samples &&
            span.start <= detected.end + alarm_match_samples) {
            return true;
        }
    }
    return false;
}

std::vector<double> decision_delays_ms(std::span<const ToldBeat> told,
                                       std::span<const MitAnnotation> annotations,
                                       double record_rate_hz) {
    constexpr std::int64_t window = static_cast<std::int64_t>(0.150 * samples_per_second);
    std::vector<double> delays;
    std::size_t t = 0;
    for (const MitAnnotation& annotation : annotations) {
        if (!is_beat_code(annotation.code)) {
            continue;
        }
        const std::int64_t peak = at_960(annotation.sample, record_rate_hz);
        while (t < told.size() && told[t].sample < peak - window) {
            ++t;
        }
        // The nearer of the two told beats around the peak, each used once.
        std::size_t best = told.size();
        for (std::size_t k = t; k < told.size() && told[k].sample <= peak + window; ++k) {
            if (best == told.size() ||
                std::llabs(told[k].sample - peak) < std::llabs(told[best].sample - peak)) {
                best = k;
            }
        }
        if (best < told.size()) {
            delays.push_back(static_cast<double>(told[best].decided - peak) * 1000.0 /
                             samples_per_second);
            t = best + 1;
        }
    }
    return delays;
}
