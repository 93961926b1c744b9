/*
 * Turns a recorded ECG in millivolts into the bytes a sensor unit would send. The signal is
 * resampled to the sensor's rate, filtered and differentiated into a slope, then scaled around 127
 * and clipped to a byte. When no gain is given, it is worked out from the same conditioned signal,
 * so the whole signal is conditioned before the first byte is made. The filters carry state from
 * sample to sample, so samples must go through one chain in order.
 */
#include "ecg_conditioning.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

constexpr int half_taps = 8; // 16 taps: 8 on each side of the output time
constexpr double high_pass_hz = 0.5;
constexpr double low_pass_hz = 15;

double sinc(double x) {
    if (x == 0) {
        return 1;
    }
    const double px = std::numbers::pi * x;
    return std::sin(px) / px;
}

// Blackman window over -half_taps..half_taps.
double blackman(double offset) {
    // 1 at offset 0 and 0 at 8 samples either side (0.42 - 0.5 + 0.08), so a tap enters or leaves
    // the sum without a jump.
    const double phase = std::numbers::pi * offset / half_taps;
    return 0.42 + 0.5 * std::cos(phase) + 0.08 * std::cos(2 * phase);
}

double prewarped(double corner_hz) {
    return std::tan(std::numbers::pi * corner_hz / sensor_rate_hz);
}

} // namespace

std::vector<double> resample_to_sensor_rate(std::span<const double> samples, double rate_hz) {
    std::vector<double> out;
    if (samples.empty() || rate_hz <= 0) {
        return out;
    }
    const auto last = static_cast<std::int64_t>(samples.size()) - 1;
    const double duration_s = static_cast<double>(samples.size()) / rate_hz;
    const auto count = static_cast<std::size_t>(std::floor(duration_s * sensor_rate_hz));
    // Relative cut-off: 1 is the record's own Nyquist frequency.
    const double cutoff = std::min(1.0, sensor_rate_hz / rate_hz);
    out.reserve(count);
    for (std::size_t n = 0; n < count; ++n) {
        // In input samples, and worked out afresh from n so that rounding does not build up. At
        // 360 Hz, output 4 falls at 1.5, between samples 1 and 2.
        const double position = static_cast<double>(n) * rate_hz / sensor_rate_hz;
        const auto base = static_cast<std::int64_t>(std::floor(position));
        double sum = 0;
        double weight_sum = 0;
        // For position 1.5 this runs from -6 to 9. The clamp below turns indices outside the
        // record into its first or last sample.
        for (std::int64_t k = base - half_taps + 1; k <= base + half_taps; ++k) {
            const double offset = position - static_cast<double>(k);
            const double weight = cutoff * sinc(cutoff * offset) * blackman(offset);
            sum += weight * samples[static_cast<std::size_t>(std::clamp<std::int64_t>(k, 0, last))];
            weight_sum += weight;
        }
        // Normalised, so that a constant passes unchanged whatever the phase.
        out.push_back(sum / weight_sum);
    }
    return out;
}

// One chain serves one signal. The high-pass result is stored first because the low-pass reads it
// as its newest input, and only then do the delayed values move on. The first call returns 0, as
// its input is also taken as the previous one.
double ConditioningChain::step(double input_mv) {
    static const double hp_k = prewarped(high_pass_hz);
    static const double hp_pole = (1 - hp_k) / (1 + hp_k);
    static const double lp_k = prewarped(low_pass_hz);
    static const double lp_norm = 1 / (1 + std::numbers::sqrt2 * lp_k + lp_k * lp_k);
    static const double lp_b0 = lp_k * lp_k * lp_norm;
    static const double lp_a1 = 2 * (lp_k * lp_k - 1) * lp_norm;
    static const double lp_a2 = (1 - std::numbers::sqrt2 * lp_k + lp_k * lp_k) * lp_norm;
    if (!started) {
        started = true;
        previous_input = input_mv;
    }
    high_pass = (1 + hp_pole) / 2 * (input_mv - previous_input) + hp_pole * high_pass;
    previous_input = input_mv;
    const double low_pass = lp_b0 * (high_pass + 2 * low_pass_x1 + low_pass_x2) -
                            lp_a1 * low_pass_y1 - lp_a2 * low_pass_y2;
    // The older value is overwritten first; the other way round, both delays would hold the same
    // sample.
    low_pass_x2 = low_pass_x1;
    low_pass_x1 = high_pass;
    low_pass_y2 = low_pass_y1;
    low_pass_y1 = low_pass;
    const double slope = (low_pass - previous_low_pass) * sensor_rate_hz;
    previous_low_pass = low_pass;
    return slope;
}

std::vector<double> condition(std::span<const double> samples_mv) {
    ConditioningChain chain;
    std::vector<double> out;
    out.reserve(samples_mv.size());
    for (const double x : samples_mv) {
        out.push_back(chain.step(x));
    }
    return out;
}

double calibrate_gain(std::span<const double> conditioned) {
    const auto span_samples = static_cast<std::size_t>(calibration_span_s * sensor_rate_hz);
    const std::span<const double> y = conditioned.first(std::min(conditioned.size(), span_samples));
    if (y.empty()) {
        return 0;
    }
    // A QRS swing is the fastest thing in an ECG: anything above a third of the largest slope
    // (after the first, start-up second is left out of the largest) starts a beat.
    double largest = 0;
    // A signal shorter than two seconds leaves out only its first half, so that there is still
    // something to measure. The beat search below starts at 0 all the same.
    for (std::size_t i = std::min<std::size_t>(y.size() / 2, 960); i < y.size(); ++i) {
        largest = std::max(largest, std::abs(y[i]));
    }
    // Below 1 mV/s (a QRS of a few hundredths of a millivolt) nothing is a beat: a flat line's
    // rounding noise must not set a huge gain.
    constexpr double least_qrs_mv_per_s = 1;
    const double threshold = std::max(largest / 3, least_qrs_mv_per_s);
    // Each beat: its two lobes within -60 ms .. +120 ms of the first sample over the threshold;
    // no new beat within 250 ms of the last.
    constexpr std::size_t before = 58, after = 115, refractory = 240;
    std::vector<double> smaller_lobes;
    for (std::size_t i = 0; i < y.size(); ++i) {
        if (std::abs(y[i]) < threshold) {
            continue;
        }
        // The test keeps the unsigned subtraction from wrapping when a beat starts within the
        // first 58 samples.
        const std::size_t from = i > before ? i - before : 0;
        const std::size_t to = std::min(y.size(), i + after + 1);
        const auto [low, high] = std::minmax_element(y.begin() + static_cast<std::ptrdiff_t>(from),
                                                     y.begin() + static_cast<std::ptrdiff_t>(to));
        smaller_lobes.push_back(std::min(*high, -*low));
        // With the loop's own increment the search goes on 241 samples later, past the window just
        // measured, so the beat's second lobe is not taken for a new beat.
        i += refractory;
    }
    if (smaller_lobes.size() < 3) {
        return 0;
    }
    const auto middle =
        smaller_lobes.begin() + static_cast<std::ptrdiff_t>(smaller_lobes.size() / 2);
    // This leaves everything before middle no larger than it, so for an even count the largest of
    // that part is the other middle value. Lobes of 40, 42, 44 and 50 give 44 and 42, a median of
    // 43 and a gain of about 2.72.
    std::nth_element(smaller_lobes.begin(), middle, smaller_lobes.end());
    double median = *middle;
    if (smaller_lobes.size() % 2 == 0) {
        median = (median + *std::max_element(smaller_lobes.begin(), middle)) / 2;
    }
    return median > 0 ? target_lobe_counts / median : 0;
}

std::uint8_t sensor_byte(double conditioned_mv_per_s, double gain) {
    const double counts = std::nearbyint(127 + gain * conditioned_mv_per_s);
    // Clipped before the conversion, since converting a double outside the byte's range is
    // undefined. At gain 2.7717, a slope of -60 mV/s comes to about -39 and is sent as 0.
    return static_cast<std::uint8_t>(std::clamp(counts, 0.0, 255.0));
}

SensorBytes sensor_bytes_of(std::span<const double> samples_mv, double rate_hz, double gain) {
    const std::vector<double> conditioned = condition(resample_to_sensor_rate(samples_mv, rate_hz));
    SensorBytes out;
    out.gain_counts_per_mv_per_s = gain;
    // A gain above 0 is used as given and leaves calibrated false, so that flag says something
    // about beats only when calibration was asked for.
    if (gain <= 0) {
        out.gain_counts_per_mv_per_s = calibrate_gain(conditioned);
        out.calibrated = out.gain_counts_per_mv_per_s > 0;
        if (!out.calibrated) {
            out.gain_counts_per_mv_per_s = default_gain_counts_per_mv_per_s;
        }
    }
    out.bytes.reserve(conditioned.size());
    for (const double y : conditioned) {
        out.bytes.push_back(sensor_byte(y, out.gain_counts_per_mv_per_s));
    }
    return out;
}
