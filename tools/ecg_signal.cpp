#include "ecg_signal.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

constexpr double mid_scale = 127;
// The QRS lobes: 108 counts reach 235 and 19, well past 199 and 55 even with noise on top and
// when a lobe is only a few samples long.
constexpr double r_amplitude_counts = 108;
constexpr double s_amplitude_counts = 108;
constexpr double r_duration_s = 0.024;
constexpr double s_duration_s = 0.028;
constexpr int min_lobe_samples = 3; // the middle sample then sits on the lobe's peak
constexpr double p_amplitude_counts = 6;
constexpr double t_amplitude_counts = 11;
// Everything but the QRS stays inside the one-line dead band (deflection -20 to 20).
constexpr double quiet_limit_counts = 20;

double gaussian_bump(double t_s, double centre_s, double width_s) {
    const double u = (t_s - centre_s) / width_s;
    return std::exp(-0.5 * u * u);
}

// Half a sine over a lobe of n samples, sampled at sample centres.
double lobe(std::int64_t i, std::int64_t n) {
    if (i < 0 || i >= n) {
        return 0;
    }
    return std::sin(std::numbers::pi * (static_cast<double>(i) + 0.5) / static_cast<double>(n));
}

std::int64_t lobe_samples(double duration_s, double rate_per_s) {
    return std::max<std::int64_t>(
        min_lobe_samples, static_cast<std::int64_t>(std::nearbyint(duration_s * rate_per_s)));
}

} // namespace

EcgSignal::EcgSignal(const EcgShape& shape_) : shape(shape_), random_state(shape_.seed) {
    // The stream opens between beats, late in a virtual interval, so that it starts at
    // mid-scale and the first QRS comes after about 0.4 beat.
    interval_length = 60.0 / shape.bpm * shape.sample_rate_per_s;
    interval_start = -0.6 * interval_length;
    qrs_in_interval = false;
}

// splitmix64: small, fast and the same on every platform and standard library.
double EcgSignal::uniform() {
    random_state += 0x9E3779B97F4A7C15ULL;
    std::uint64_t z = random_state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    z ^= z >> 31;
    return static_cast<double>(z >> 11) * 0x1.0p-53;
}

void EcgSignal::start_next_interval() {
    interval_start += interval_length;
    const double spread = shape.variability_percent / 100.0 * (2.0 * uniform() - 1.0);
    interval_length = 60.0 / shape.bpm * (1.0 + spread) * shape.sample_rate_per_s;
    qrs_start = static_cast<std::int64_t>(std::ceil(interval_start));
    qrs_in_interval = !paused;
}

void EcgSignal::resume_beats() {
    if (!paused) {
        return;
    }
    paused = false;
    // The current interval ends here: the next sample starts one with its QRS.
    interval_length = static_cast<double>(sample_index) - interval_start;
}

std::uint8_t EcgSignal::next_byte() {
    const double n = static_cast<double>(sample_index);
    if (n >= interval_start + interval_length) {
        start_next_interval();
    }
    const double rate = shape.sample_rate_per_s;
    const double t_s = (n - interval_start) / rate;
    const double interval_s = interval_length / rate;

    // T wave after the QRS, P wave before the next one; both move closer to the QRS at fast
    // rates, so that the waves of one interval never run into the next beat.
    const double t_centre_s = std::min(0.30, 0.40 * interval_s);
    const double t_width_s = std::min(0.045, 0.06 * interval_s);
    const double p_centre_s = interval_s - std::min(0.16, 0.25 * interval_s);
    const double p_width_s = std::min(0.022, 0.05 * interval_s);
    double quiet = 0;
    if (qrs_in_interval) {
        quiet += t_amplitude_counts * gaussian_bump(t_s, t_centre_s, t_width_s);
    }
    quiet += p_amplitude_counts * gaussian_bump(t_s, p_centre_s, p_width_s);
    // Triangular noise: the sum of two uniform values, within +-noise_counts.
    quiet += shape.noise_counts * (uniform() + uniform() - 1.0);
    quiet = std::clamp(quiet, -quiet_limit_counts, quiet_limit_counts);

    double qrs = 0;
    if (qrs_in_interval) {
        const std::int64_t r_samples = lobe_samples(r_duration_s, rate);
        const std::int64_t s_samples = lobe_samples(s_duration_s, rate);
        const std::int64_t i = sample_index - qrs_start;
        qrs = r_amplitude_counts * lobe(i, r_samples) -
              s_amplitude_counts * lobe(i - r_samples, s_samples);
    }
    ++sample_index;
    return static_cast<std::uint8_t>(
        std::clamp(std::nearbyint(mid_scale + quiet + qrs), 0.0, 255.0));
}
