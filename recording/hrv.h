#pragma once

// Heart-rate variability of a session: the short-term figures of the Task Force of the European
// Society of Cardiology and the North American Society of Pacing and Electrophysiology
// (Circulation 93:1043-1065, 1996), per five-minute stretch and for the whole session, from the
// beats' samples. Standard library only; docs/hrv.md states the method for an independent check.
//
// Normal-to-normal (NN) intervals. The beats, in order of sample, give one interval between
// each two neighbours, a at sample a_s and b at b_s. The interval is left out (and counted) when
//   - a or b is doubtful (the detector's own doubt, or a beat that is not a normal one),
//   - a break lies in it: a break at sample s is a discontinuity just before sample s (a change
//     of signal quality, a silence, another port), and lies in the interval when a_s < s <= b_s,
//   - it lasts longer than longest_interval_s (a pause or a lost beat, as the heart rate's own
//     12-interval mean takes it), or it lasts no sample at all.
// An interval's time is its ending beat's; it belongs to the stretch that holds that sample,
// stretch k covering samples [k * stretch, (k + 1) * stretch). Two kept intervals are adjacent
// when the second starts at the beat where the first ends.
//
// Time domain, over the kept intervals of a stretch (or of the session), NN in ms:
//   mean NN; SDNN, the sample standard deviation (divisor n - 1);
//   over the adjacent pairs (both in the stretch), the differences d = NN[i+1] - NN[i]:
//   RMSSD = sqrt(mean(d^2)); NN50 = the pairs with |d| > 50 ms, counted in whole samples
//   (|d| * 1000 > 50 * samples_per_second); pNN50 = 100 * NN50 / pairs (the Task Force divides
//   by the number of intervals; the pairs are what is counted, so they are the divisor here);
//   Poincare: SD1 and SD2 the sample standard deviations (n - 1) of (NN[i+1] - NN[i]) / sqrt 2
//   and (NN[i+1] + NN[i]) / sqrt 2 over the same pairs, and SD1/SD2.
//   Mean NN and SDNN need at least min_intervals intervals, the others min_pairs pairs.
//
// Frequency domain (hrv_spectrum.h has the steps):
//   - Runs: the kept intervals in order, a run continuing across left-out intervals when no
//     break lies between (in (end of the last kept, start of the next kept]) and they leave at
//     most longest_bridge_s uncovered; else a new run starts. A stretch's runs hold only its own
//     intervals.
//   - Each run: a natural cubic spline (second derivative 0 at both ends) through the points
//     (time of the interval's ending beat, NN in ms), sampled at 4 Hz from its first point on
//     (t = first + k / 4 s, k = 0 .. floor(4 * (last - first)), integer arithmetic on samples).
//   - Welch's method over all runs' segments: 512 samples (128 s), each next one 256 samples
//     (64 s) on, starting at the run's first sample, a run's tail shorter than a segment unused;
//     each segment's own mean subtracted, then a periodic Hann window w[n] = 0.5 - 0.5 cos(2 pi
//     n / 512); the one-sided density |X[k]|^2 / (4 Hz * sum w^2), doubled for 0 < k < 256; the
//     mean over every segment of every run (each segment counts once).
//   - Band power: the rectangle rule, P[k] * df summed over the bins f = k * df (df = 1/128 Hz)
//     with lo <= f < hi, the bin at 0 Hz never included: VLF (0, 0.04), LF [0.04, 0.15),
//     HF [0.15, 0.4), total (0, 0.4) Hz; so total = VLF + LF + HF. LF/HF; LF and HF in
//     normalised units, 100 * LF / (total - VLF) = 100 * LF / (LF + HF), and likewise HF.
//   - LF, HF, total, LF/HF and the n.u. need at least min_segments segments; VLF needs
//     min_vlf_segments, more than a five-minute stretch can hold (three at most), so it comes
//     for the whole session only, and only when that is long enough (the Task Force calls VLF
//     from five minutes or less a dubious measure).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

struct HrvBeat {
    std::int64_t sample = 0; // the R peak, in samples since the session began
    bool doubtful = false;   // the intervals on either side are left out
};

// The method's numbers; the defaults are the method docs/hrv.md states.
struct HrvSettings {
    int samples_per_second = 960;    // of the beats' samples (> 0)
    std::int64_t stretch_s = 300;    // the stretches' length
    double longest_interval_s = 3.0; // longer is left out
    double longest_bridge_s = 5.0;   // the longest time left out that a run of the spectrum spans
    std::int64_t min_intervals = 60; // for mean NN and SDNN
    std::int64_t min_pairs = 60;     // for RMSSD, NN50, pNN50, SD1, SD2
    int min_segments = 2;            // for LF, HF, total, LF/HF and n.u.
    int min_vlf_segments = 4;        // for VLF
};

// One kept interval, between the beats at these samples.
struct NnInterval {
    std::int64_t start_sample = 0;
    std::int64_t end_sample = 0;
};

struct NnSeries {
    std::vector<NnInterval> intervals; // kept, in order
    std::vector<NnInterval> left_out;  // in order
};

// The spectrum's fixed parameters.
inline constexpr double hrv_resample_hz = 4.0;
inline constexpr int hrv_segment_samples = 512;
inline constexpr int hrv_segment_step = 256;
inline constexpr double hrv_bin_hz = hrv_resample_hz / hrv_segment_samples;

struct HrvFigures {
    std::int64_t start_sample = 0; // the stretch's span (the session's, for the whole)
    std::int64_t end_sample = 0;
    std::int64_t intervals = 0; // kept NN intervals
    std::int64_t left_out = 0;
    std::int64_t pairs = 0; // adjacent kept intervals

    std::optional<double> mean_nn_ms;
    std::optional<double> sdnn_ms;
    std::optional<double> rmssd_ms;
    std::optional<std::int64_t> nn50;
    std::optional<double> pnn50_percent;
    std::optional<double> sd1_ms;
    std::optional<double> sd2_ms;
    std::optional<double> sd1_sd2;

    int segments = 0; // Welch segments the spectrum averages
    std::optional<double> vlf_ms2;
    std::optional<double> lf_ms2;
    std::optional<double> hf_ms2;
    std::optional<double> total_ms2;
    std::optional<double> lf_hf;
    std::optional<double> lf_nu;
    std::optional<double> hf_nu;
    // The averaged density in ms^2/Hz at k * hrv_bin_hz, k = 0 .. 256; empty without segments.
    std::vector<double> psd_ms2_per_hz;
};

struct HrvReport {
    HrvSettings settings;
    std::vector<HrvFigures> stretches; // stretch k from sample k * stretch on
    HrvFigures whole;
};

// The kept intervals of beats (sorted here by sample) with the breaks (any order).
NnSeries nn_intervals(std::span<const HrvBeat> beats, std::span<const std::int64_t> breaks,
                      const HrvSettings& settings = {});

// The figures over these kept intervals (in order), all taken as one stretch; breaks decide
// where the spectrum's runs end. Its span is the intervals' own and left_out 0 (the caller
// knows both).
HrvFigures hrv_figures(std::span<const NnInterval> intervals, std::span<const std::int64_t> breaks,
                       const HrvSettings& settings = {});

// The report of a session of session_samples samples: its stretches (as many as cover the
// session and its last beat; a last stretch may be short) and the whole.
HrvReport hrv_report(std::span<const HrvBeat> beats, std::span<const std::int64_t> breaks,
                     std::int64_t session_samples, const HrvSettings& settings = {});

// The report as text: a table with one row per stretch and a last row for the whole, in plain
// ASCII for a terminal, or as CSV with a header row (figures absent are empty fields).
std::string hrv_table_text(const HrvReport& report);
std::string hrv_table_csv(const HrvReport& report);

// The whole session's figures as the lines that end a session: plain ASCII, no commas (so that
// each stays one field of a CSV row), no program name in front, each short enough for an event
// of the session's files (152 characters with a port named, for figures beyond any session's);
// where,
// when not empty, names the sensor's port ("HRV on COM1 over ...").
std::vector<std::string> hrv_summary_lines(const HrvFigures& whole, const std::string& where = {});
