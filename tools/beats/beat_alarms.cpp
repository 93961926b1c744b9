/*
 * Runs the bedside alarms over the beats detected in sensor bytes and over a record's annotated
 * beats, and judges the first by the second. run_alarms() gives the detected side;
 * reference_alarms(), reference_runs() and flutter_episodes() give the reference, with annotation
 * positions scaled to the alarms' sample rate so that the two can be compared. judge_alarm() takes
 * the first verdict that fits, and decision_delays_ms() measures how long after the annotated
 * peaks the beats were told.
 */
#include "beat_alarms.h"

#include "detector_quality.h"
#include "qrs_detector.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>

namespace {

constexpr double samples_per_second = BedsideAlarms::samples_per_second;

// Starts and ends paired into spans, in the order they started.
void take_spans(BedsideAlarms& alarms, std::vector<AlarmSpan>& spans,
                std::vector<std::size_t>& open) {
    for (const AlarmEvent& event : alarms.take_events()) {
        const auto kind = static_cast<std::size_t>(event.alarm);
        if (event.starts) {
            // open holds the index of each kind's unended span, or SIZE_MAX for none. As SIZE_MAX
            // is never below spans.size(), an end without a start is passed over.
            open[kind] = spans.size();
            spans.push_back({event.alarm, event.sample, -1, event.detail});
        } else if (open[kind] < spans.size()) {
            spans[open[kind]].end = event.sample;
            open[kind] = SIZE_MAX;
        }
    }
}

void close_spans(std::vector<AlarmSpan>& spans, std::int64_t end_sample) {
    for (AlarmSpan& span : spans) {
        // Still -1 means no end event came: the alarm lasted to the end of the data.
        if (span.end < 0) {
            span.end = end_sample;
        }
    }
}

std::int64_t at_960(std::int64_t sample, double record_rate_hz) {
    // At 960 a second, sample 100 of a 360 Hz record is 266.67, so 267.
    return static_cast<std::int64_t>(
        std::nearbyint(static_cast<double>(sample) * samples_per_second / record_rate_hz));
}

} // namespace

AlarmRun run_alarms(std::span<const std::uint8_t> bytes, const AlarmLimits& limits) {
    AlarmRun run;
    QrsDetector detector;
    BedsideAlarms alarms(limits);
    SignalState state = SignalState::Learning;
    // take_spans() indexes this by the alarm kind's value, so the size must stay above the largest
    // one.
    std::vector<std::size_t> open(4, SIZE_MAX);
    // The last early beat's byte, and whether a beat told has taken it: the detector tells a
    // beat's early beat before the beat, and the next one's only once the beat is decided.
    std::int64_t early_at = -1;
    bool early_taken = true;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto sample = static_cast<std::int64_t>(i);
        const QrsStep step = detector.step(bytes[i]);
        // Several qualities can map to one bedside state, and the alarms hear only of a change of
        // state. They hear of it before this step's beats.
        if (step.quality_changed && bedside_state(step.quality_change.quality) != state) {
            state = bedside_state(step.quality_change.quality);
            alarms.set_quality(state, step.quality_change.sample);
        }
        // Beats that come in the very step that turns the quality Good are left out, of the alarms
        // and of run.told alike.
        const bool learnt =
            step.quality_changed && step.quality_change.quality == SignalQuality::Good;
        if (!learnt && detector.quality() == SignalQuality::Good) {
            for (const QrsBeat& beat : step.beats) {
                alarms.beat(beat.sample);
                // Keeps the beat's place in the signal, the byte at which it was decided and the
                // byte of its early beat, -1 without one.
                run.told.push_back({beat.sample, sample, beat.early ? early_at : -1});
                early_taken = early_taken || beat.early;
            }
        }
        // This comes after the step's beats, so that a beat told above takes its own early beat
        // and not the one arriving now. If the previous early beat is still untaken here, no beat
        // confirmed it.
        if (step.early_beat) {
            run.unconfirmed += early_taken ? 0 : 1;
            ++run.tones;
            early_at = sample;
            early_taken = false;
        }
        alarms.advance(sample + 1);
        take_spans(alarms, run.alarms, open);
    }
    close_spans(run.alarms, static_cast<std::int64_t>(bytes.size()));
    // The last early beat has no successor to count it, so it is checked here.
    run.unconfirmed += early_taken ? 0 : 1;
    return run;
}

std::vector<AlarmSpan> reference_alarms(std::span<const MitAnnotation> annotations,
                                        double record_rate_hz, std::int64_t end_sample,
                                        const AlarmLimits& limits) {
    std::vector<AlarmSpan> spans;
    std::vector<std::size_t> open(4, SIZE_MAX);
    BedsideAlarms alarms(limits, reference_holds);
    // Annotations carry no signal quality here, so it is Good from the first sample on.
    alarms.set_quality(SignalState::Good, 0);
    for (const MitAnnotation& annotation : annotations) {
        if (is_beat_code(annotation.code)) {
            alarms.beat(at_960(annotation.sample, record_rate_hz));
            take_spans(alarms, spans, open);
        }
    }
    // The last beat may lie well before the end, and the alarms must also run over the time left.
    alarms.advance(end_sample);
    take_spans(alarms, spans, open);
    close_spans(spans, end_sample);
    return spans;
}

// Rates single intervals and keeps one open run for each limit. An interval beyond the limit
// lengthens its run; any other closes it, and close() makes it a span if it is long enough.
std::vector<AlarmSpan> reference_runs(std::span<const MitAnnotation> annotations,
                                      double record_rate_hz, const AlarmLimits& limits) {
    std::vector<AlarmSpan> spans;
    // The run open for each limit: its first beat, its last so far, how many intervals, and the
    // fastest or slowest of them.
    struct Run {
        std::int64_t first = 0;
        std::int64_t last = 0;
        int intervals = 0;
        int bpm = 0;
    };
    struct Limit {
        AlarmKind alarm;
        std::int64_t hold;
        const char* words;
        Run run;
    };
    Limit high{AlarmKind::RateHigh, reference_holds.high_samples, "RATE HIGH ", {}};
    Limit low{AlarmKind::RateLow, reference_holds.low_samples, "RATE LOW ", {}};
    const auto close = [&](Limit& limit) {
        // One interval is no run, however long it is: it takes two, and the hold from the first
        // beat to the last.
        if (limit.run.intervals >= 2 && limit.run.last - limit.run.first >= limit.hold) {
            spans.push_back({limit.alarm, limit.run.first, limit.run.last,
                             limit.words + std::to_string(limit.run.bpm)});
        }
        limit.run = {};
    };
    const auto extend = [&](Limit& limit, bool beyond, std::int64_t from, std::int64_t to,
                            int bpm) {
        if (!beyond) {
            close(limit);
            return;
        }
        Run& run = limit.run;
        // The run starts at the beat that opens its first interval. bpm must be set here too, or
        // its initial 0 would win every min of a slow run.
        if (run.intervals == 0) {
            run.first = from;
            run.bpm = bpm;
        }
        run.last = to;
        ++run.intervals;
        run.bpm =
            limit.alarm == AlarmKind::RateHigh ? std::max(run.bpm, bpm) : std::min(run.bpm, bpm);
    };
    std::optional<std::int64_t> last;
    int known = 0; // intervals since the first beat or the last pause, as the rules count them
    for (const MitAnnotation& annotation : annotations) {
        if (!is_beat_code(annotation.code)) {
            continue;
        }
        const std::int64_t at = at_960(annotation.sample, record_rate_hz);
        // Two annotations can scale to the same sample, and an interval of 0 would have no rate.
        if (last && at > *last) {
            const std::int64_t interval = at - *last;
            // A pause is itself unrated, so it closes both runs, and the interval after it counts
            // as 1. A very short interval still counts in known but closes the runs as well.
            known = interval > BedsideAlarms::longest_interval_samples ? 0 : known + 1;
            // Only where the rules' median has no rate: from the 5th interval on it rates them.
            const bool unrated = known > 0 && known < BedsideAlarms::averaged_intervals &&
                                 interval >= BedsideAlarms::shortest_rate_interval_samples;
            // At 960 samples a second, an interval of 480 gives 57600 / 480 = 120 bpm.
            const int bpm = static_cast<int>(
                std::nearbyint(60.0 * samples_per_second / static_cast<double>(interval)));
            extend(high, unrated && limits.high_bpm && bpm >= *limits.high_bpm, *last, at, bpm);
            extend(low, unrated && limits.low_bpm && bpm <= *limits.low_bpm, *last, at, bpm);
        }
        last = at;
    }
    close(high);
    close(low);
    // Spans were added as their runs closed, which need not be the order of their starts.
    std::sort(spans.begin(), spans.end(),
              [](const AlarmSpan& a, const AlarmSpan& b) { return a.start < b.start; });
    return spans;
}

// Spans of the same kind match when they overlap or lie no more than the tolerance apart, on
// either side. With a tolerance of 100, a detected span from 1000 matches a reference span ending
// at 900, but not one ending at 899.
bool explained_by(const AlarmSpan& detected, std::span<const AlarmSpan> reference) {
    for (const AlarmSpan& span : reference) {
        if (span.alarm == detected.alarm && detected.start <= span.end + alarm_match_samples &&
            span.start <= detected.end + alarm_match_samples) {
            return true;
        }
    }
    return false;
}

// Moves the limits towards each other, so that rates just short of the real ones count as beyond
// them. With a margin of 5, limits of 120 and 50 become 115 and 55; a limit not set stays unset.
AlarmLimits near_limits(const AlarmLimits& limits) {
    AlarmLimits near = limits;
    if (near.high_bpm) {
        *near.high_bpm -= near_limit_bpm;
    }
    if (near.low_bpm) {
        *near.low_bpm += near_limit_bpm;
    }
    return near;
}

std::vector<FlutterEpisode> flutter_episodes(std::span<const MitAnnotation> annotations,
                                             double record_rate_hz, std::int64_t end_sample) {
    std::vector<FlutterEpisode> episodes;
    // An open episode's start; a plain pair, not an optional, which GCC 12's release build
    // takes for uninitialised here.
    bool open = false;
    std::int64_t since = 0;
    const auto close = [&](std::int64_t at) {
        if (open) {
            episodes.push_back({since, at});
            open = false;
        }
    };
    for (const MitAnnotation& annotation : annotations) {
        const std::int64_t at = at_960(annotation.sample, record_rate_hz);
        // The aux text of a rhythm change is "(VFL" with a NUL after it in MIT-BIH.
        const std::string rhythm = annotation.aux.substr(0, annotation.aux.find('\0'));
        if (annotation.code == mit_code::flutter_on) {
            // A second start inside an open episode keeps the first one's time.
            if (!open) {
                open = true;
                since = at;
            }
        } else if (annotation.code == mit_code::flutter_off) {
            close(at);
        } else if (annotation.code == mit_code::rhythm) {
            // Any rhythm change ends the open episode, even one that a flutter_on began. Two
            // "(VFL" in a row thus give two adjoining episodes.
            close(at);
            if (rhythm == "(VFL" || rhythm == "(VF") {
                open = true;
                since = at;
            }
        }
    }
    close(end_sample);
    return episodes;
}

AlarmVerdict judge_alarm(const AlarmSpan& detected, const ReferenceAlarms& reference) {
    if (detected.alarm == AlarmKind::Technical) {
        return AlarmVerdict::Technical;
    }
    if (explained_by(detected, reference.at_limits) ||
        (detected.alarm != AlarmKind::Asystole && explained_by(detected, reference.runs))) {
        return AlarmVerdict::Explained;
    }
    // Near limits differ from the real ones only in the rates, so they are no ground for an
    // asystole.
    if (detected.alarm != AlarmKind::Asystole && explained_by(detected, reference.near_limits)) {
        return AlarmVerdict::AtTheLimit;
    }
    for (const FlutterEpisode& episode : reference.flutter) {
        // Only the alarm's start counts, with the tolerance at both ends: one that began well
        // before the episode and lasts into it is not put down to flutter.
        if (detected.start + alarm_match_samples >= episode.start &&
            detected.start <= episode.end + alarm_match_samples) {
            return AlarmVerdict::InFlutter;
        }
    }
    return AlarmVerdict::False;
}

const char* verdict_text(AlarmVerdict verdict) {
    switch (verdict) {
    case AlarmVerdict::Explained:
        return "explained";
    case AlarmVerdict::AtTheLimit:
        return "at-limit";
    case AlarmVerdict::InFlutter:
        return "flutter";
    case AlarmVerdict::False:
        return "false";
    case AlarmVerdict::Technical:
        return "technical";
    }
    return "";
}

DecisionDelays decision_delays_ms(std::span<const ToldBeat> told,
                                  std::span<const MitAnnotation> annotations,
                                  double record_rate_hz) {
    // 150 ms to each side of the peak, which at 960 a second is 144 samples.
    constexpr std::int64_t window = static_cast<std::int64_t>(0.150 * samples_per_second);
    const auto ms = [](std::int64_t samples) {
        return static_cast<double>(samples) * 1000.0 / samples_per_second;
    };
    DecisionDelays delays;
    std::size_t t = 0;
    for (const MitAnnotation& annotation : annotations) {
        if (!is_beat_code(annotation.code)) {
            continue;
        }
        const std::int64_t peak = at_960(annotation.sample, record_rate_hz);
        // A told beat before this window is too early for all later peaks as well, so t only moves
        // forward. This needs both lists in time order.
        while (t < told.size() && told[t].sample < peak - window) {
            ++t;
        }
        // The nearer of the two told beats around the peak, each used once.
        std::size_t best = told.size();
        for (std::size_t k = t; k < told.size() && told[k].sample <= peak + window; ++k) {
            // best at told.size() means none found yet. For a peak at 1000 and told beats at 950
            // and 1030, the second is nearer, 30 against 50; on a tie the earlier stays.
            if (best == told.size() ||
                std::llabs(told[k].sample - peak) < std::llabs(told[best].sample - peak)) {
                best = k;
            }
        }
        if (best < told.size()) {
            delays.decided_ms.push_back(ms(told[best].decided - peak));
            // A beat without an early beat adds no tone delay, so the two lists can differ in
            // length and do not pair up by index.
            if (told[best].toned >= 0) {
                delays.toned_ms.push_back(ms(told[best].toned - peak));
            }
            // Told beats passed over on the way to the best one are dropped too, not left for the
            // next peak.
            t = best + 1;
        }
    }
    return delays;
}
