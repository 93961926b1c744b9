#include "beat_scoring.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <numeric>

namespace {

constexpr std::int64_t end_of_stream = std::numeric_limits<std::int64_t>::max() / 4;

// What a stream offers at a time: a beat, nothing (an unmatched beat of the other stream is
// paired with this), a beat not to be counted (inside reference flutter), or none yet.
enum class Label { Nothing, Beat, Absent, Uncounted };

// Both streams on one integer clock: exact when both rates are whole numbers of samples a
// second, microseconds otherwise.
struct Timebase {
    std::int64_t ticks_per_s = 1'000'000;
    double reference_rate_hz = 0;
    double detected_rate_hz = 0;
    bool exact = false;
    std::int64_t reference_tick_step = 0;
    std::int64_t detected_tick_step = 0;

    Timebase(double reference_hz, double detected_hz)
        : reference_rate_hz(reference_hz), detected_rate_hz(detected_hz) {
        const auto whole = [](double hz) { return hz >= 1 && hz <= 1e6 && hz == std::floor(hz); };
        if (whole(reference_hz) && whole(detected_hz)) {
            const auto r = static_cast<std::int64_t>(reference_hz);
            const auto d = static_cast<std::int64_t>(detected_hz);
            ticks_per_s = std::lcm(r, d);
            reference_tick_step = ticks_per_s / r;
            detected_tick_step = ticks_per_s / d;
            exact = true;
        }
    }
    std::int64_t reference_ticks(std::int64_t sample) const {
        return exact ? sample * reference_tick_step
                     : static_cast<std::int64_t>(
                           std::nearbyint(static_cast<double>(sample) / reference_rate_hz * 1e6));
    }
    std::int64_t detected_ticks(std::int64_t sample) const {
        return exact ? sample * detected_tick_step
                     : static_cast<std::int64_t>(
                           std::nearbyint(static_cast<double>(sample) / detected_rate_hz * 1e6));
    }
    // A span of time as the reference's own clock holds it (whole samples), in ticks.
    std::int64_t reference_span(double seconds) const {
        return reference_ticks(
            static_cast<std::int64_t>(std::nearbyint(seconds * reference_rate_hz)));
    }
};

// The reference beats in order, with the episodes of ventricular flutter, inside which every
// annotation is passed over: the current one and the one before are kept, as a detected beat is
// only ever looked at against those.
class ReferenceStream {
  public:
    ReferenceStream(std::span<const MitAnnotation> annotations_, const Timebase& timebase_)
        : annotations(annotations_), timebase(timebase_) {}

    // The next beat's time, or end_of_stream.
    std::int64_t next_beat() {
        while (at < annotations.size()) {
            const MitAnnotation& a = annotations[at++];
            if (is_beat_code(a.code)) {
                return timebase.reference_ticks(a.sample);
            }
            if (a.code == mit_code::flutter_on) {
                previous_flutter_on = flutter_on;
                previous_flutter_off = flutter_off;
                flutter_on = timebase.reference_ticks(a.sample);
                for (;;) {
                    if (at == annotations.size()) {
                        return end_of_stream; // flutter to the end: its end stays unknown
                    }
                    const MitAnnotation& b = annotations[at++];
                    if (b.code == mit_code::flutter_off) {
                        flutter_off = timebase.reference_ticks(b.sample);
                        break;
                    }
                }
            }
        }
        return end_of_stream;
    }

    // What an unmatched detected beat at time t is paired with.
    Label label_for_detected(std::int64_t t) const {
        const bool in_flutter =
            (flutter_on != -1 && flutter_on <= t && (t <= flutter_off || flutter_off == -1)) ||
            (previous_flutter_on != -1 && previous_flutter_on <= t && t <= previous_flutter_off);
        return in_flutter ? Label::Uncounted : Label::Absent;
    }

  private:
    std::span<const MitAnnotation> annotations;
    const Timebase& timebase;
    std::size_t at = 0;
    std::int64_t flutter_on = -1;
    std::int64_t flutter_off = -1;
    std::int64_t previous_flutter_on = -1;
    std::int64_t previous_flutter_off = -1;
};

class Scoring {
  public:
    Scoring(std::span<const MitAnnotation> reference, std::span<const std::int64_t> detected_,
            const Timebase& timebase_)
        : reference_stream(reference, timebase_), detected(detected_), timebase(timebase_) {}

    BeatScore run(std::int64_t start, std::int64_t end_time, std::int64_t window);

  private:
    void next_reference() {
        T = T_next;
        A = A_next;
        T_next = reference_stream.next_beat();
        A_next = T_next == end_of_stream ? Label::Uncounted : Label::Beat;
    }
    void next_detected() {
        t = t_next;
        a = a_next;
        if (detected_at < detected.size()) {
            t_next = timebase.detected_ticks(detected[detected_at++]);
            a_next = Label::Beat;
        } else {
            t_next = end_of_stream;
            a_next = Label::Uncounted;
        }
    }
    void pair(Label reference, Label test, std::int64_t reference_time, std::int64_t test_time) {
        if (reference == Label::Beat && test == Label::Beat) {
            ++score.true_positives;
            score.timing_errors_ms.push_back(
                static_cast<double>(std::llabs(test_time - reference_time)) * 1000.0 /
                static_cast<double>(timebase.ticks_per_s));
        } else if (reference == Label::Beat && test == Label::Absent) {
            ++score.false_negatives;
        } else if (reference == Label::Absent && test == Label::Beat) {
            ++score.false_positives;
        }
    }

    ReferenceStream reference_stream;
    std::span<const std::int64_t> detected;
    const Timebase& timebase;
    std::size_t detected_at = 0;
    BeatScore score;
    // The current and the next beat of each stream: T and A of the reference, t and a detected.
    std::int64_t T = 0, T_next = 0, t = 0, t_next = 0;
    Label A = Label::Nothing, A_next = Label::Nothing, a = Label::Nothing, a_next = Label::Nothing;
};

BeatScore Scoring::run(std::int64_t start, std::int64_t end_time, std::int64_t window) {
    // The first reference beat of the scored time, and the last detected beat before it.
    do {
        next_reference();
    } while (T < start);
    do {
        next_detected();
    } while (t_next < start);
    if (T - t < std::llabs(T - t_next) && T - t <= window) {
        // A beat detected just before the start matches the first reference beat.
        if (A != Label::Nothing || a != Label::Nothing) {
            pair(A, a, T, t);
        }
        next_reference();
        next_detected();
    } else {
        next_detected();
        // A detected beat just after the start that is no match is not counted.
        if (t - start <= window && std::llabs(T - t_next) < std::llabs(T - t)) {
            next_detected();
        }
    }
    const auto going = [&] {
        if (end_time > 0) {
            return T <= end_time || t <= end_time;
        }
        return T != end_of_stream;
    };
    while (going()) {
        if (t < T) {
            // The detected beat comes first: a match if it is in the window and nearer than the
            // next detected beat, or that one pairs better with the next reference beat.
            if (T - t <= window && (T - t < std::llabs(T - t_next) ||
                                    std::llabs(T_next - t_next) < std::llabs(T - t_next))) {
                pair(A, a, T, t);
                next_reference();
                next_detected();
            } else {
                pair(reference_stream.label_for_detected(t), a, T, t);
                next_detected();
            }
        } else {
            if (t - T <= window && (t - T < std::llabs(t - T_next) ||
                                    std::llabs(t_next - T_next) < std::llabs(t - T_next))) {
                pair(A, a, T, t);
                next_detected();
                next_reference();
            } else {
                pair(A, Label::Absent, T, t);
                next_reference();
            }
        }
    }
    return std::move(score);
}

std::optional<double> ratio(std::int64_t part, std::int64_t whole) {
    if (whole == 0) {
        return std::nullopt;
    }
    return static_cast<double>(part) / static_cast<double>(whole);
}

} // namespace

std::optional<double> BeatScore::sensitivity() const {
    return ratio(true_positives, true_positives + false_negatives);
}

std::optional<double> BeatScore::positive_predictivity() const {
    return ratio(true_positives, true_positives + false_positives);
}

void BeatScore::add(const BeatScore& other) {
    true_positives += other.true_positives;
    false_negatives += other.false_negatives;
    false_positives += other.false_positives;
    timing_errors_ms.insert(timing_errors_ms.end(), other.timing_errors_ms.begin(),
                            other.timing_errors_ms.end());
}

std::optional<double> median_of(std::vector<double> values) {
    if (values.empty()) {
        return std::nullopt;
    }
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    if (values.size() % 2 != 0) {
        return *middle;
    }
    return (*middle + *std::max_element(values.begin(), middle)) / 2;
}

std::optional<double> percentile_95_of(std::vector<double> values) {
    if (values.empty()) {
        return std::nullopt;
    }
    // Nearest rank: the smallest value with at least 95 % of the values at or below it.
    const auto rank =
        static_cast<std::size_t>(std::ceil(0.95 * static_cast<double>(values.size())));
    const auto at =
        values.begin() + static_cast<std::ptrdiff_t>(std::max<std::size_t>(rank, 1) - 1);
    std::nth_element(values.begin(), at, values.end());
    return *at;
}

BeatScore score_beats(std::span<const MitAnnotation> reference, double reference_rate_hz,
                      std::span<const std::int64_t> detected, double detected_rate_hz,
                      double record_end_s, const ScoringRules& rules) {
    const Timebase timebase(reference_rate_hz, detected_rate_hz);
    const std::int64_t start = timebase.reference_span(rules.unscored_start_s);
    const std::int64_t window = timebase.reference_span(rules.match_window_s);
    const std::int64_t end_time = record_end_s > 0 ? timebase.reference_span(record_end_s) : -1;
    Scoring scoring(reference, detected, timebase);
    return scoring.run(start, end_time, window);
}
