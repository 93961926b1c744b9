#include "qrs_detector.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace {

constexpr int rate = QrsDetector::sample_rate_hz;
constexpr int zero_level = 127;

constexpr std::int64_t samples_of_ms(int ms) {
    return static_cast<std::int64_t>(ms) * rate / 1000;
}

// The integration window: about a QRS's length.
constexpr int window = static_cast<int>(samples_of_ms(100));
// Around a feature peak, the QRS lies in the window before it; a little more on either side.
constexpr int examine_before = window + static_cast<int>(samples_of_ms(25));
constexpr int examine_after = static_cast<int>(samples_of_ms(25));
// A peak is taken when the feature has fallen to half of it, or this long after it.
constexpr std::int64_t longest_peak_wait = samples_of_ms(150);
constexpr std::int64_t refractory = samples_of_ms(200);
// Of two peaks closer than this, the smaller is no beat: a P wave before its QRS, or a QRS's
// two humps.
constexpr std::int64_t merge_span = samples_of_ms(260);
constexpr std::int64_t t_wave_window = samples_of_ms(360);
constexpr std::int64_t learning_time = samples_of_ms(2000);
constexpr std::int64_t leads_off_run = samples_of_ms(500);
constexpr std::int64_t stuck_run = samples_of_ms(400);
// The sensor's 15 Hz low-pass delays the slope's zero crossing by about this much.
constexpr std::int64_t filter_delay = samples_of_ms(16);
// The R peak is the first extreme of the ECG within this share of the farthest, in percent.
constexpr std::int64_t near_percent = 60;
// Below this slope (counts from 127) nothing is a QRS: the noise of a quiet signal.
constexpr std::int32_t least_qrs_slope = 12;
// Feature peaks below this are not looked at: a quiet line's rounding.
constexpr std::int32_t least_peak = window * 4;
constexpr std::int64_t first_interval = samples_of_ms(800);
// No beat for this long: learn afresh.
constexpr std::int64_t silence_relearn = samples_of_ms(5000);
// Noise is judged in blocks of this many samples. The integrated feature of an ECG falls near
// zero between its QRS complexes; over noise it never does. A block is noisy when its least
// value is at least noisy_percent of its largest: in the training records no 2 s outside
// ventricular flutter comes above 13 %, white noise and muscle noise stay above 35 %.
constexpr std::int64_t noise_block = samples_of_ms(2000);
constexpr std::int64_t noisy_percent = 25;
// A peak is decided this long after its R peak at the latest: its feature peaks up to a window
// later, and waits out the refractory time.
constexpr std::int64_t decision_delay = window + filter_delay + longest_peak_wait + merge_span;

} // namespace

std::string_view quality_text(SignalQuality quality) {
    switch (quality) {
    case SignalQuality::Learning:
        return "LEARNING";
    case SignalQuality::Good:
        return "GOOD";
    case SignalQuality::LeadsOff:
        return "LEADS OFF";
    case SignalQuality::Stuck:
        return "STUCK";
    case SignalQuality::Noise:
        return "NOISE";
    }
    return "";
}

QrsDetector::QrsDetector(std::int64_t first_sample) {
    restart(first_sample);
}

void QrsDetector::restart(std::int64_t next_sample) {
    origin = next_sample;
    count = 0;
    current_quality = SignalQuality::Learning;
    quality_since = 0;
    history.fill(zero_level);
    integral = 0;
    flat_run = 0;
    rail_run = 0;
    block_least = std::numeric_limits<std::int64_t>::max();
    block_largest = 0;
    noisy_blocks = 0;
    clean_blocks = 0;
    start_learning();
}

void QrsDetector::start_learning() {
    falling = false;
    peak_value = 0;
    peak_at = count;
    trough = 0;
    pending = false;
    kept_count = 0;
    learning = true;
    learning_from = count;
    learning_ends = count + learning_time;
    signal_level = 0;
    noise_level = 0;
    have_beat = false;
    interval_count = 0;
    interval_next = 0;
    interval_sum = 0;
}

std::int64_t QrsDetector::settled_before() const {
    std::int64_t settled = count - examine_before - longest_peak_wait - refractory;
    if (pending) {
        settled = std::min(settled, pending_candidate.r_sample);
    }
    for (int i = 0; i < kept_count; ++i) {
        settled = std::min(settled, kept[static_cast<std::size_t>(i)].r_sample);
    }
    if (current_quality == SignalQuality::Learning || current_quality == SignalQuality::Good) {
        // A quality turns bad from where its evidence began: a flat or railed run from its
        // first byte, noise from the first of its two blocks.
        settled = std::min(settled, count - std::max(flat_run, rail_run));
        const std::int64_t block_start = count / noise_block * noise_block;
        settled = std::min(settled, noisy_blocks > 0 ? block_start - noise_block : block_start);
    }
    return origin + std::max<std::int64_t>(settled, 0);
}

void QrsDetector::set_quality(SignalQuality quality, std::int64_t from, QrsStep& out) {
    if (quality == current_quality) {
        return;
    }
    current_quality = quality;
    // Changes come in time order, though a quality may be judged on bytes before the last one.
    quality_since = std::max(quality_since, from);
    out.quality_changed = true;
    out.quality_change = {origin + quality_since, quality};
}

QrsStep QrsDetector::step(std::uint8_t byte) {
    QrsStep out;
    step_beat_count = 0;
    const std::int64_t n = count++;
    const std::uint8_t leaving =
        history[static_cast<std::size_t>((n - window) & (history_size - 1))];
    history[static_cast<std::size_t>(n & (history_size - 1))] = byte;
    // The integral always follows the history, whatever the quality, so that learning may start
    // afresh at any byte.
    const int s = byte - zero_level;
    const int s_leaving = leaving - zero_level;
    integral += s * s - s_leaving * s_leaving;

    // Leads off and stuck rails: runs longer than any real signal makes.
    flat_run = byte == zero_level ? flat_run + 1 : 0;
    rail_run =
        (byte == 0 || byte == 255) && (rail_run == 0 || byte == rail_byte) ? rail_run + 1 : 0;
    rail_byte = byte;
    if (current_quality == SignalQuality::LeadsOff || current_quality == SignalQuality::Stuck) {
        if (flat_run == 0 && rail_run == 0) {
            // The signal moves again: learn it afresh from here.
            start_learning();
            set_quality(SignalQuality::Learning, n, out);
        }
        return out;
    }
    if (flat_run >= leads_off_run || rail_run >= stuck_run) {
        set_quality(flat_run > 0 ? SignalQuality::LeadsOff : SignalQuality::Stuck,
                    n + 1 - std::max(flat_run, rail_run), out);
        pending = false;
        kept_count = 0;
        return out;
    }
    if (watch_noise(out)) {
        return out;
    }

    take_feature(static_cast<std::int32_t>(integral), out);

    if (pending && n - pending_candidate.r_sample > decision_delay) {
        decide_pending(out);
    }
    if (learning && n >= learning_ends) {
        finish_learning(out);
    }
    if (!learning) {
        look_back(out);
        if (count - 1 - last_beat.r_sample > silence_relearn + decision_delay) {
            // No beat for longer than any pause: whatever the levels were, they are stale.
            start_learning();
            set_quality(SignalQuality::Learning, n, out);
        }
    }
    out.beats = std::span(step_beats.data(), static_cast<std::size_t>(step_beat_count));
    return out;
}

// Two noisy blocks in a row make the quality Noise, with no beats, until two blocks that are not
// noisy (one may be by chance) let learning start again. True while the quality is Noise.
bool QrsDetector::watch_noise(QrsStep& out) {
    const std::int64_t n = count - 1;
    if (count > window) { // the integral fills its window after a restart
        block_least = std::min(block_least, integral);
    }
    block_largest = std::max(block_largest, integral);
    if ((n + 1) % noise_block == 0) {
        const bool noisy = block_largest > 0 && 100 * block_least >= noisy_percent * block_largest;
        block_least = std::numeric_limits<std::int64_t>::max();
        block_largest = 0;
        noisy_blocks = noisy ? noisy_blocks + 1 : 0;
        clean_blocks = noisy ? 0 : clean_blocks + 1;
        if (current_quality != SignalQuality::Noise && noisy_blocks >= 2) {
            set_quality(SignalQuality::Noise, n + 1 - 2 * noise_block, out);
            pending = false;
            kept_count = 0;
        } else if (current_quality == SignalQuality::Noise && clean_blocks >= 2) {
            start_learning();
            set_quality(SignalQuality::Learning, n + 1, out);
        }
    }
    return current_quality == SignalQuality::Noise;
}

// The peak search: a peak is the largest value before the feature falls to half of it; the
// next search starts when it rises again from its trough.
void QrsDetector::take_feature(std::int32_t feature, QrsStep& out) {
    const std::int64_t n = count - 1;
    if (falling) {
        trough = std::min(trough, feature);
        if (feature > 2 * trough + least_peak) {
            falling = false;
            peak_value = feature;
            peak_at = n;
        }
        return;
    }
    if (feature > peak_value) {
        peak_value = feature;
        peak_at = n;
        return;
    }
    if (2 * feature < peak_value || n - peak_at > longest_peak_wait) {
        if (peak_value >= least_peak) {
            offer(examine(peak_at, peak_value), out);
        }
        falling = true;
        trough = feature;
    }
}

// The QRS around a feature peak: its largest slope, and its R peak. The integral of the slope
// is the band-passed ECG; its R peak is the first of its extremes that comes within 60 % of the
// farthest from the line joining the ends of the stretch looked at. A clipped lobe loses area,
// so the ECG does not come back to where it started: the line, not the start, is its baseline.
// The first large extreme rather than the farthest: a wide beat's late lobe, or a bundle-branch
// block's second R, can be the larger, but its R peak is the first.
QrsDetector::Candidate QrsDetector::examine(std::int64_t at, std::int32_t value) const {
    Candidate c;
    c.peak_at = at;
    c.value = value;
    const std::int64_t from =
        std::max<std::int64_t>({at - examine_before, count - history_size, 0});
    const std::int64_t to = std::min<std::int64_t>(at + examine_after, count - 1);
    const auto slope_at = [this](std::int64_t i) {
        return history[static_cast<std::size_t>(i & (history_size - 1))] - zero_level;
    };
    std::int64_t total = 0;
    std::int32_t slope = 0;
    for (std::int64_t i = from; i <= to; ++i) {
        total += slope_at(i);
        slope = std::max(slope, static_cast<std::int32_t>(std::abs(slope_at(i))));
    }
    c.slope = slope;
    const std::int64_t span = std::max<std::int64_t>(to - from, 1);
    // The ECG's distance from the baseline at each sample, in two passes: the farthest, then the
    // first extreme that comes near it.
    std::int64_t farthest = 0;
    std::int64_t x = 0;
    for (std::int64_t i = from; i <= to; ++i) {
        x += slope_at(i);
        farthest = std::max<std::int64_t>(farthest, std::llabs(x - total * (i - from) / span));
    }
    x = 0;
    std::int64_t r = at;
    bool near = false;
    std::int64_t previous = 0;
    for (std::int64_t i = from; i <= to; ++i) {
        x += slope_at(i);
        const std::int64_t distance = x - total * (i - from) / span;
        if (!near) {
            near = 100 * std::llabs(distance) >= near_percent * farthest;
            r = i;
        } else if (std::llabs(distance) >= std::llabs(previous) &&
                   (distance > 0) == (previous > 0)) {
            r = i; // still climbing to the extreme
        } else {
            break;
        }
        previous = distance;
    }
    c.r_sample = r - filter_delay;
    return c;
}

// Of peaks closer than the refractory time, only the largest is a candidate.
void QrsDetector::offer(const Candidate& c, QrsStep& out) {
    if (pending && c.r_sample - pending_candidate.r_sample <= merge_span) {
        if (c.value > pending_candidate.value) {
            pending_candidate = c;
            tell_early(out);
        }
        return;
    }
    if (pending) {
        decide_pending(out);
    }
    pending = true;
    pending_candidate = c;
    pending_early = false;
    tell_early(out);
}

// The pending peak, judged now as its decision will judge it: the levels and the last beat change
// only with a decision, which comes first, or with a look back.
void QrsDetector::tell_early(QrsStep& out) {
    if (pending_early || learning || origin + pending_candidate.r_sample <= last_reported ||
        !is_beat(pending_candidate)) {
        return;
    }
    pending_early = true;
    out.early_beat = true;
    out.early_sample = origin + pending_candidate.r_sample;
}

void QrsDetector::decide_pending(QrsStep& out) {
    pending = false;
    if (!learning) {
        const int before = step_beat_count;
        classify(pending_candidate, out);
        if (step_beat_count > before) {
            step_beats[static_cast<std::size_t>(before)].early = pending_early;
        }
    } else if (kept_count < kept_candidates) {
        kept[static_cast<std::size_t>(kept_count++)] = pending_candidate;
    }
}

std::int32_t QrsDetector::threshold() const {
    return noise_level + (signal_level - noise_level) / 4;
}

std::int64_t QrsDetector::longest_wait() const {
    const std::int64_t mean = interval_count > 0 ? interval_sum / interval_count : first_interval;
    return mean * 166 / 100;
}

// Samples from the last beat's R peak to the candidate's; long enough when there is none.
std::int64_t QrsDetector::since_last_beat(const Candidate& c) const {
    return have_beat ? c.r_sample - last_beat.r_sample : refractory * 100;
}

// Steep enough for a QRS, and past the refractory time.
bool QrsDetector::qrs_like(const Candidate& c) const {
    return c.slope >= least_qrs_slope && since_last_beat(c) > refractory;
}

// Above the threshold, QRS-like, and no T wave.
bool QrsDetector::is_beat(const Candidate& c) const {
    const bool t_wave = since_last_beat(c) < t_wave_window && 2 * c.slope < last_beat.slope;
    return qrs_like(c) && c.value > threshold() && !t_wave;
}

void QrsDetector::classify(const Candidate& c, QrsStep& out) {
    if (is_beat(c)) {
        signal_level = (c.value + 7 * signal_level) / 8;
        accept(c, false, out);
        return;
    }
    noise_level = (c.value + 7 * noise_level) / 8;
    if (qrs_like(c) && since_last_beat(c) >= t_wave_window) {
        if (kept_count == kept_candidates) {
            // Full: the smallest goes.
            int smallest = 0;
            for (int i = 1; i < kept_count; ++i) {
                if (kept[static_cast<std::size_t>(i)].value <
                    kept[static_cast<std::size_t>(smallest)].value) {
                    smallest = i;
                }
            }
            std::copy(kept.begin() + smallest + 1, kept.begin() + kept_count,
                      kept.begin() + smallest);
            --kept_count;
        }
        kept[static_cast<std::size_t>(kept_count++)] = c;
    }
}

void QrsDetector::accept(const Candidate& c, bool doubtful, QrsStep& out) {
    if (have_beat) {
        const std::int64_t interval = c.r_sample - last_beat.r_sample;
        if (interval <= 3 * rate) {
            if (interval_count == averaged_intervals) {
                interval_sum -= intervals[static_cast<std::size_t>(interval_next)];
            } else {
                ++interval_count;
            }
            intervals[static_cast<std::size_t>(interval_next)] = interval;
            interval_sum += interval;
            interval_next = (interval_next + 1) % averaged_intervals;
        }
    }
    have_beat = true;
    last_beat = c;
    // Noise peaks before this beat can no longer be a missed one.
    int keep = 0;
    for (int i = 0; i < kept_count; ++i) {
        if (kept[static_cast<std::size_t>(i)].r_sample > c.r_sample + refractory) {
            kept[static_cast<std::size_t>(keep++)] = kept[static_cast<std::size_t>(i)];
        }
    }
    kept_count = keep;
    const std::int64_t sample = origin + c.r_sample;
    if (sample > last_reported && step_beat_count < static_cast<int>(step_beats.size())) {
        step_beats[static_cast<std::size_t>(step_beat_count++)] = {sample, doubtful, false};
        last_reported = sample;
        set_quality(SignalQuality::Good, c.r_sample, out);
    }
}

void QrsDetector::look_back(QrsStep& out) {
    // Only once every peak up to the longest wait has been decided.
    if (!have_beat || kept_count == 0 ||
        count - 1 - last_beat.r_sample <= longest_wait() + decision_delay) {
        return;
    }
    int best = -1;
    for (int i = 0; i < kept_count; ++i) {
        const Candidate& c = kept[static_cast<std::size_t>(i)];
        if (2 * c.value > threshold() &&
            (best < 0 || c.value > kept[static_cast<std::size_t>(best)].value)) {
            best = i;
        }
    }
    if (best < 0) {
        return;
    }
    const Candidate c = kept[static_cast<std::size_t>(best)];
    signal_level = (c.value + 3 * signal_level) / 4;
    accept(c, true, out);
}

// The thresholds from the learning time's peaks, then those peaks classed with them.
void QrsDetector::finish_learning(QrsStep& out) {
    // Not before a whole block since the start has been judged, and judged clean: no beats come
    // out of noise. A start on a block's edge (a restart's sample 0) learns for 2 s only.
    const std::int64_t judged_to = count / noise_block * noise_block;
    if (judged_to - noise_block < learning_from || noisy_blocks > 0) {
        learning_ends = judged_to + noise_block;
        return;
    }
    std::int32_t largest = 0;
    std::int64_t sum = 0;
    int qrs_like = 0;
    for (int i = 0; i < kept_count; ++i) {
        const Candidate& c = kept[static_cast<std::size_t>(i)];
        sum += c.value;
        if (c.slope >= least_qrs_slope) {
            largest = std::max(largest, c.value);
            ++qrs_like;
        }
    }
    if (qrs_like == 0) {
        // Nothing like a beat yet: learn on.
        kept_count = 0;
        learning_ends = count + learning_time;
        return;
    }
    learning = false;
    signal_level = largest / 2;
    noise_level = static_cast<std::int32_t>(sum / kept_count / 4);
    std::array<Candidate, kept_candidates> learnt = kept;
    const int learnt_count = kept_count;
    kept_count = 0;
    for (int i = 0; i < learnt_count; ++i) {
        classify(learnt[static_cast<std::size_t>(i)], out);
    }
}
