/*
 * Computes heart rate variability figures from beat positions. nn_intervals() splits the intervals
 * between neighbouring beats into kept and left out; hrv_figures() passes the kept ones to
 * time_domain() and, resampled evenly, to the spectrum in frequency_domain(); hrv_report() does so
 * for the whole session and for each stretch. Figures with too little data behind them stay unset.
 * Intervals must come in time order, since pairs and runs are found by comparing neighbours.
 * Positions stay whole samples until a figure needs ms or seconds.
 */
#include "hrv.h"

#include "hrv_spectrum.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>

namespace {

double ms_of(std::int64_t samples, const HrvSettings& settings) {
    return static_cast<double>(samples) * 1000.0 / settings.samples_per_second;
}

// Rounded down, so that a length in whole samples passes the limit just when its duration does:
// 1.5 s at 125 samples per second gives 187, and 188 samples are too long.
std::int64_t samples_of(double seconds, const HrvSettings& settings) {
    return static_cast<std::int64_t>(std::floor(seconds * settings.samples_per_second));
}

// A break at sample s lies in (from, to] (sorted breaks).
bool break_within(std::span<const std::int64_t> sorted_breaks, std::int64_t from, std::int64_t to) {
    // upper_bound skips a break at from itself, so a break on a beat counts only for the interval
    // ending there: with a break at 100, (20, 100] holds it and (100, 180] does not.
    const auto first_after = std::upper_bound(sorted_breaks.begin(), sorted_breaks.end(), from);
    return first_after != sorted_breaks.end() && *first_after <= to;
}

std::vector<std::int64_t> sorted(std::span<const std::int64_t> values) {
    std::vector<std::int64_t> out(values.begin(), values.end());
    std::sort(out.begin(), out.end());
    return out;
}

// Sample standard deviation (divisor n - 1) by Welford's update, which keeps its digits where
// the values are large against their spread.
class Spread {
  public:
    void add(double value) {
        ++count;
        const double delta = value - mean;
        mean += delta / static_cast<double>(count);
        // One factor uses the mean before the update, the other the mean after it. For 800 and 810
        // the mean becomes 805 and squares 10 * 5 = 50, a deviation of sqrt(50 / 1) = 7.07.
        squares += delta * (value - mean);
    }
    // Needs at least two values; time_domain() asks for them whatever the settings say.
    double standard_deviation() const {
        return std::sqrt(squares / static_cast<double>(count - 1));
    }

  private:
    std::int64_t count = 0;
    double mean = 0;
    double squares = 0;
};

void time_domain(std::span<const NnInterval> intervals, const HrvSettings& settings,
                 HrvFigures& f) {
    f.intervals = static_cast<std::int64_t>(intervals.size());
    if (f.intervals >= std::max<std::int64_t>(settings.min_intervals, 2)) {
        double sum = 0;
        Spread spread;
        for (const NnInterval& i : intervals) {
            const double ms = ms_of(i.end_sample - i.start_sample, settings);
            sum += ms;
            spread.add(ms);
        }
        f.mean_nn_ms = sum / static_cast<double>(f.intervals);
        f.sdnn_ms = spread.standard_deviation();
    }

    std::int64_t pairs = 0;
    std::int64_t nn50 = 0;
    double square_sum = 0;
    Spread across; // (NN[i+1] - NN[i]) / sqrt 2
    Spread along;  // (NN[i+1] + NN[i]) / sqrt 2
    for (std::size_t i = 1; i < intervals.size(); ++i) {
        // Only intervals that share a beat make a pair; across one left out, the difference would
        // not be between successive intervals.
        if (intervals[i].start_sample != intervals[i - 1].end_sample) {
            continue;
        }
        const std::int64_t before = intervals[i - 1].end_sample - intervals[i - 1].start_sample;
        const std::int64_t after = intervals[i].end_sample - intervals[i].start_sample;
        ++pairs;
        // Compared in whole numbers, so that exactly 50 ms does not count: at 200 samples per
        // second a change of 10 gives 10000 against 10000, a change of 11 gives 11000 and counts.
        if (std::llabs(after - before) * 1000 > 50LL * settings.samples_per_second) {
            ++nn50;
        }
        const double d = ms_of(after - before, settings);
        square_sum += d * d;
        // The pair as a point of the Poincaré plot, turned by 45 degrees: the spread across the
        // line of equal intervals gives SD1, the spread along it SD2.
        across.add(d / std::numbers::sqrt2);
        along.add(ms_of(after + before, settings) / std::numbers::sqrt2);
    }
    f.pairs = pairs;
    if (pairs >= std::max<std::int64_t>(settings.min_pairs, 2)) {
        f.rmssd_ms = std::sqrt(square_sum / static_cast<double>(pairs));
        f.nn50 = nn50;
        f.pnn50_percent = 100.0 * static_cast<double>(nn50) / static_cast<double>(pairs);
        f.sd1_ms = across.standard_deviation();
        f.sd2_ms = along.standard_deviation();
        if (*f.sd2_ms > 0) {
            f.sd1_sd2 = *f.sd1_ms / *f.sd2_ms;
        }
    }
}

// The 4 Hz series of one run of kept intervals (the spline through their ending beats).
std::vector<double> run_series(std::span<const NnInterval> run, const HrvSettings& settings) {
    const std::int64_t first = run.front().end_sample;
    std::vector<double> x;
    std::vector<double> y;
    for (const NnInterval& i : run) {
        x.push_back(static_cast<double>(i.end_sample - first) / settings.samples_per_second);
        y.push_back(ms_of(i.end_sample - i.start_sample, settings));
    }
    // floor(4 Hz * span) + 1 samples, in whole samples so that no rounding decides the count.
    const std::int64_t span = run.back().end_sample - first;
    // At 250 samples per second a span of 500 gives 4 * 500 / 250 + 1 = 9 values, from 0 to 2 s
    // with both ends.
    const auto count = static_cast<std::size_t>(
        span * static_cast<std::int64_t>(hrv_resample_hz) / settings.samples_per_second + 1);
    // One interval alone has no span and count is 1, so its own length is the series.
    if (x.size() < 2) {
        return std::vector<double>(count, y.front());
    }
    return natural_spline_samples(x, y, 1.0 / hrv_resample_hz, count);
}

double band(const std::vector<double>& density, double from_hz, double to_hz) {
    double power = 0;
    // Bin 0, the constant part, is left out even where from_hz is 0. The upper edge is exclusive,
    // so a bin on the edge of two bands is counted once, in the upper one.
    for (std::size_t k = 1; k < density.size(); ++k) {
        const double f = static_cast<double>(k) * hrv_bin_hz;
        if (f >= from_hz && f < to_hz) {
            power += density[k] * hrv_bin_hz;
        }
    }
    return power;
}

void frequency_domain(std::span<const NnInterval> intervals,
                      std::span<const std::int64_t> sorted_breaks, const HrvSettings& settings,
                      HrvFigures& f) {
    WelchSpectrum welch(hrv_segment_samples, hrv_segment_step, hrv_resample_hz);
    const std::int64_t longest_bridge = samples_of(settings.longest_bridge_s, settings);
    std::size_t run_start = 0;
    // Runs one past the last interval to close the last run; without intervals the body is not
    // entered.
    for (std::size_t i = 1; i <= intervals.size(); ++i) {
        const bool run_ends =
            i == intervals.size() ||
            intervals[i].start_sample - intervals[i - 1].end_sample > longest_bridge ||
            break_within(sorted_breaks, intervals[i - 1].end_sample, intervals[i].start_sample);
        if (run_ends) {
            welch.add_series(run_series(intervals.subspan(run_start, i - run_start), settings));
            run_start = i;
        }
    }
    f.segments = welch.segments();
    f.psd_ms2_per_hz = welch.density();
    // The density and the segment count are reported even when the band figures are withheld.
    if (f.segments < std::max(settings.min_segments, 1)) {
        return;
    }
    const std::vector<double>& p = f.psd_ms2_per_hz;
    const double vlf = band(p, 0.0, 0.04);
    const double lf = band(p, 0.04, 0.15);
    const double hf = band(p, 0.15, 0.4);
    f.lf_ms2 = lf;
    f.hf_ms2 = hf;
    f.total_ms2 = band(p, 0.0, 0.4);
    if (f.segments >= settings.min_vlf_segments) {
        f.vlf_ms2 = vlf;
    }
    if (hf > 0) {
        f.lf_hf = lf / hf;
    }
    if (lf + hf > 0) {
        // Shares of LF and HF alone, without VLF, so the two add up to 100: 300 and 100 ms² give
        // 75 and 25, with a ratio of 3.
        f.lf_nu = 100 * lf / (lf + hf);
        f.hf_nu = 100 * hf / (lf + hf);
    }
}

} // namespace

NnSeries nn_intervals(std::span<const HrvBeat> beats, std::span<const std::int64_t> breaks,
                      const HrvSettings& settings) {
    std::vector<HrvBeat> ordered(beats.begin(), beats.end());
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const HrvBeat& a, const HrvBeat& b) { return a.sample < b.sample; });
    const std::vector<std::int64_t> sorted_breaks = sorted(breaks);
    const std::int64_t longest = samples_of(settings.longest_interval_s, settings);
    NnSeries series;
    // Each neighbouring pair lands in exactly one list, both ascending, which hrv_report() relies
    // on. Two beats on one sample give length 0, which is left out, and a doubtful beat takes the
    // intervals on both its sides with it.
    for (std::size_t i = 1; i < ordered.size(); ++i) {
        const HrvBeat& a = ordered[i - 1];
        const HrvBeat& b = ordered[i];
        const NnInterval interval{a.sample, b.sample};
        const std::int64_t length = b.sample - a.sample;
        const bool kept = !a.doubtful && !b.doubtful && length > 0 && length <= longest &&
                          !break_within(sorted_breaks, a.sample, b.sample);
        (kept ? series.intervals : series.left_out).push_back(interval);
    }
    return series;
}

HrvFigures hrv_figures(std::span<const NnInterval> intervals, std::span<const std::int64_t> breaks,
                       const HrvSettings& settings) {
    HrvFigures f;
    if (!intervals.empty()) {
        f.start_sample = intervals.front().start_sample;
        f.end_sample = intervals.back().end_sample;
    }
    time_domain(intervals, settings, f);
    frequency_domain(intervals, sorted(breaks), settings, f);
    return f;
}

HrvReport hrv_report(std::span<const HrvBeat> beats, std::span<const std::int64_t> breaks,
                     std::int64_t session_samples, const HrvSettings& settings) {
    HrvReport report;
    report.settings = settings;
    const NnSeries series = nn_intervals(beats, breaks, settings);
    const std::int64_t stretch = settings.stretch_s * settings.samples_per_second;
    std::int64_t end = std::max<std::int64_t>(session_samples, 0);
    for (const HrvBeat& beat : beats) {
        // A beat at or past the stated length extends the session, so that the last stretch
        // reaches past every ending beat.
        end = std::max(end, beat.sample + 1);
    }
    // Rounded up, so a part left over gets a shorter stretch of its own: with a stretch of 75000
    // samples, an end of 75001 gives two. The stretch must be longer than 0.
    const std::int64_t stretches = (end + stretch - 1) / stretch;

    report.whole = hrv_figures(series.intervals, breaks, settings);
    // Replaces the limits hrv_figures() took from the intervals, so that the report covers the
    // session from its start to its end.
    report.whole.start_sample = 0;
    report.whole.end_sample = end;
    report.whole.left_out = static_cast<std::int64_t>(series.left_out.size());

    // Both positions only move forward: each stretch begins where the one before it stopped, so no
    // interval is counted twice.
    auto kept = series.intervals.begin();
    auto out = series.left_out.begin();
    for (std::int64_t k = 0; k < stretches; ++k) {
        const std::int64_t to = std::min((k + 1) * stretch, end);
        // Intervals belong to the stretch of their ending beat (samples from 0 on; an ending
        // beat before 0 counts in the first stretch).
        const auto kept_end = std::find_if(kept, series.intervals.end(),
                                           [&](const NnInterval& i) { return i.end_sample >= to; });
        const auto out_end = std::find_if(out, series.left_out.end(),
                                          [&](const NnInterval& i) { return i.end_sample >= to; });
        // An interval across the border counts whole in the later stretch, but the pair it forms
        // with the one before it is in neither, so the stretches' pairs can add up to fewer than
        // the whole session's.
        HrvFigures f = hrv_figures(std::span<const NnInterval>(kept, kept_end), breaks, settings);
        f.start_sample = k * stretch;
        f.end_sample = to;
        f.left_out = out_end - out;
        report.stretches.push_back(std::move(f));
        kept = kept_end;
        out = out_end;
    }
    return report;
}
