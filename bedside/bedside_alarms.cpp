/*
 * Decides which alarms are active from beats, signal quality and the passing of time. Each input
 * first moves the clock through advance, which raises what has fallen due, and is then judged
 * itself. Beats fill a ring of intervals whose median is the rate; a rate beyond a limit marks the
 * beat it began at, and check_holds raises the alarm once the hold has run out. Changes of state
 * go through start and end, which queue the events that take_events hands over. A start is dated
 * when its wait ran out, even if the call comes later.
 */
#include "bedside_alarms.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr AlarmPriority priority_of(AlarmKind alarm) {
    switch (alarm) {
    case AlarmKind::Asystole:
        return AlarmPriority::High;
    case AlarmKind::RateHigh:
    case AlarmKind::RateLow:
        return AlarmPriority::Medium;
    case AlarmKind::Technical:
        return AlarmPriority::Low;
    }
    return AlarmPriority::None;
}

// The most urgent first: the order of the title and of the sound.
constexpr AlarmKind by_urgency[] = {AlarmKind::Asystole, AlarmKind::RateHigh, AlarmKind::RateLow,
                                    AlarmKind::Technical};

} // namespace

std::string quality_text(SignalState quality) {
    switch (quality) {
    case SignalState::LeadsOff:
        return "LEADS OFF";
    case SignalState::Stuck:
        return "SIGNAL STUCK";
    case SignalState::Noise:
        return "NOISE";
    case SignalState::NoSignal:
        return "NO SIGNAL";
    case SignalState::Learning:
    case SignalState::Good:
        break;
    }
    return "";
}

BedsideAlarms::BedsideAlarms(AlarmLimits limits_, AlarmHolds holds_)
    : limits(limits_), holds(holds_) {}

// Does not test whether the alarm is already active: callers must, or it would be told twice.
void BedsideAlarms::start(AlarmKind alarm, std::int64_t sample, std::string detail) {
    shown[index(alarm)] = true;
    started[index(alarm)] = sample;
    events.push_back({sample, alarm, true, "ALARM", std::move(detail)});
}

void BedsideAlarms::end(AlarmKind alarm, std::int64_t sample) {
    // Callers may end an alarm without knowing whether it is active; nothing is queued then.
    if (!shown[index(alarm)]) {
        return;
    }
    shown[index(alarm)] = false;
    // A beat is told about half a second after its R peak: the one that ends an alarm may have its
    // peak before the alarm started (its hold ran out, or its 4 s, while the beat was undecided).
    // The end is then dated at the start, never before it.
    sample = std::max(sample, started[index(alarm)]);
    std::string detail = alarm == AlarmKind::Asystole   ? "ASYSTOLE"
                         : alarm == AlarmKind::RateHigh ? "RATE HIGH"
                         : alarm == AlarmKind::RateLow  ? "RATE LOW"
                                                        : technical_detail;
    events.push_back({sample, alarm, false, "ALARM END", std::move(detail)});
}

void BedsideAlarms::forget_rate() {
    // The old intervals may stay in the ring: with the count at 0, five new ones replace them
    // before a rate is worked out again.
    interval_count = 0;
    interval_next = 0;
    rate.reset();
    high_since.reset();
    low_since.reset();
}

void BedsideAlarms::set_quality(SignalState quality, std::int64_t sample) {
    // The time up to the change is judged under the old quality, so an alarm due before it is
    // still raised.
    advance(sample);
    if (quality == signal) {
        return;
    }
    const std::int64_t at = std::max(sample, now);
    // Also ends when one bad quality follows another: the new one needs its own 5 s. This must
    // come before check_technical, which overwrites the words the end event uses.
    end(AlarmKind::Technical, at);
    signal = quality;
    if (quality != SignalState::Good) {
        end(AlarmKind::Asystole, at);
        end(AlarmKind::RateHigh, at);
        end(AlarmKind::RateLow, at);
        forget_rate();
        last_beat.reset();
    } else {
        // No beat is remembered at this point, so the wait for asystole counts from here.
        good_since = at;
    }
    quality_since = at;
    check_technical();
}

void BedsideAlarms::check_technical() {
    if (active(AlarmKind::Technical) || quality_text(signal).empty() ||
        now - quality_since < technical_hold_samples) {
        return;
    }
    technical_detail = quality_text(signal);
    // With the quality changed at 1000 and the next call at 6000, the alarm is dated 1000 + 4800 =
    // 5800.
    start(AlarmKind::Technical, quality_since + technical_hold_samples, technical_detail);
}

void BedsideAlarms::advance(std::int64_t sample) {
    // The clock never runs back. A beat's sample may lie behind it, since beats are told late.
    if (sample <= now) {
        return;
    }
    now = sample;
    if (signal != SignalState::Good) {
        check_technical();
        return;
    }
    // Comes before the asystole test, so that a rate alarm whose hold ran out before the pause is
    // still told, and then ended.
    check_holds();
    const std::int64_t since = last_beat ? *last_beat : good_since;
    // With the last beat at 9600, asystole is raised at 9600 + 3840 + 720 = 14160.
    const std::int64_t raised = since + asystole_samples + told_late_samples;
    if (!active(AlarmKind::Asystole) && now >= raised) {
        // The rate of the beats before the pause says nothing of it.
        end(AlarmKind::RateHigh, raised);
        end(AlarmKind::RateLow, raised);
        forget_rate();
        start(AlarmKind::Asystole, raised, "ASYSTOLE");
    }
}

void BedsideAlarms::check_holds() {
    // high_since and low_since are set only while there is a rate, and forget_rate and judge_rate
    // clear them when it goes; reading *rate relies on this.
    if (high_since && !active(AlarmKind::RateHigh) && now - *high_since >= holds.high_samples) {
        start(AlarmKind::RateHigh, *high_since + holds.high_samples,
              "RATE HIGH " + std::to_string(*rate));
    }
    if (low_since && !active(AlarmKind::RateLow) && now - *low_since >= holds.low_samples) {
        start(AlarmKind::RateLow, *low_since + holds.low_samples,
              "RATE LOW " + std::to_string(*rate));
    }
}

void BedsideAlarms::beat(std::int64_t sample) {
    // A beat that comes after too long a pause therefore first raises asystole here and then ends
    // it below, and both events are told.
    advance(sample);
    if (signal != SignalState::Good) {
        return;
    }
    end(AlarmKind::Asystole, sample);
    if (last_beat) {
        const std::int64_t interval = sample - *last_beat;
        // forget_rate leaves active rate alarms shown; judge_rate below finds no rate and ends
        // them.
        if (interval > longest_interval_samples) {
            forget_rate();
        } else if (interval > 0) {
            intervals[static_cast<std::size_t>(interval_next)] = interval;
            interval_next = (interval_next + 1) % averaged_intervals;
            interval_count = std::min(interval_count + 1, averaged_intervals);
        }
    }
    last_beat = sample;
    judge_rate(sample);
}

void BedsideAlarms::judge_rate(std::int64_t sample) {
    rate.reset();
    if (interval_count == averaged_intervals) {
        // A copy, because nth_element reorders its input and the ring must keep its order of
        // arrival to overwrite the oldest interval.
        std::array<std::int64_t, averaged_intervals> sorted = intervals;
        std::nth_element(sorted.begin(), sorted.begin() + averaged_intervals / 2, sorted.end());
        const std::int64_t median = sorted[averaged_intervals / 2];
        if (median >= shortest_rate_interval_samples) {
            // Intervals of 480, 240, 480, 240 and 480 have the median 480: 57600 / 480 = 120,
            // which already meets a high limit of 120.
            rate = static_cast<int>(
                std::nearbyint(60.0 * samples_per_second / static_cast<double>(median)));
        }
    }
    const bool high = rate && limits.high_bpm && *rate >= *limits.high_bpm;
    const bool low = rate && limits.low_bpm && *rate <= *limits.low_bpm;
    // Having no rate counts as being inside both limits. One beat inside clears the mark, so the
    // hold must run unbroken from its first beat.
    if (!high) {
        high_since.reset();
        end(AlarmKind::RateHigh, sample);
    } else if (!high_since) {
        high_since = sample;
    }
    if (!low) {
        low_since.reset();
        end(AlarmKind::RateLow, sample);
    } else if (!low_since) {
        low_since = sample;
    }
    // With a hold of 0 the alarm starts on this same beat.
    check_holds();
}

void BedsideAlarms::silence(std::int64_t sample) {
    advance(sample);
    // Silencing again starts a new 2 minutes from the later call.
    silenced_until = std::max(sample, now) + silence_samples;
}

std::vector<AlarmEvent> BedsideAlarms::take_events() {
    std::vector<AlarmEvent> taken;
    taken.swap(events);
    return taken;
}

std::string BedsideAlarms::title_text() const {
    std::string text;
    for (const AlarmKind alarm : by_urgency) {
        if (!active(alarm)) {
            continue;
        }
        std::string detail = alarm == AlarmKind::Asystole ? "ASYSTOLE"
                             : alarm == AlarmKind::Technical
                                 ? technical_detail
                                 : (alarm == AlarmKind::RateHigh ? "RATE HIGH " : "RATE LOW ") +
                                       (rate ? std::to_string(*rate) : std::string("?"));
        text += (text.empty() ? "ALARM " : ", ") + detail;
    }
    if (!text.empty() && is_silenced()) {
        text += " SILENCED";
    }
    return text;
}

AlarmPriority BedsideAlarms::sounding() const {
    // Silencing covers all alarms, including one that starts during the 2 minutes, asystole too.
    if (is_silenced()) {
        return AlarmPriority::None;
    }
    // Returns at the first active alarm, so by_urgency must never list a lower priority ahead of a
    // higher one.
    for (const AlarmKind alarm : by_urgency) {
        if (active(alarm)) {
            return priority_of(alarm);
        }
    }
    return AlarmPriority::None;
}
