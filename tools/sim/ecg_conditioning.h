#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// The sensor unit's conditioning, in floating point: what an AC-coupled, derivative-type front
// end makes of an electrode signal (docs/sensor-unit.md). The firmware does the same in fixed
// point; this is the model both are checked against.

constexpr double sensor_rate_hz = 960;
// Counts per mV/s that put the median smaller QRS lobe of MIT-BIH record 100 (MLII) 117 counts
// from the zero level: the gain for a signal whose beats cannot be found.
constexpr double default_gain_counts_per_mv_per_s = 2.7717;
// The smaller QRS lobe's median distance from 127 that the gain rule aims at, in counts.
constexpr double target_lobe_counts = 117;
// Gain calibration looks at this much of the signal.
constexpr double calibration_span_s = 10;

// The signal at n / 960 s for n = 0, 1, ... up to the record's end: a windowed-sinc interpolator
// (16 taps, Blackman window; cut-off at the lower of the two Nyquist frequencies, so that a
// faster record is filtered before it is thinned). Samples before the start and after the end
// read as the first and last sample.
std::vector<double> resample_to_sensor_rate(std::span<const double> samples, double rate_hz);

// First-order high-pass at 0.5 Hz, second-order Butterworth low-pass at 15 Hz (both by the
// bilinear transform with pre-warping), first difference x 960: mV in, mV/s out, one sample at
// 960 samples a second per step. The filters start at rest on the first sample, so a constant
// offset gives no start-up transient.
class ConditioningChain final {
  public:
    double step(double input_mv);

  private:
    bool started = false;
    double previous_input = 0;
    double high_pass = 0;
    double low_pass_x1 = 0, low_pass_x2 = 0, low_pass_y1 = 0, low_pass_y2 = 0;
    double previous_low_pass = 0;
};

// The whole chain over a signal already at 960 samples a second.
std::vector<double> condition(std::span<const double> samples_mv);

// Counts per mV/s from the gain rule: 117 divided by the median of each beat's smaller QRS lobe
// (the smaller of its positive and its negative peak) over the first 10 s of the conditioned
// signal. Returns 0 when fewer than three beats were found there.
double calibrate_gain(std::span<const double> conditioned_mv_per_s);

// clip(round(127 + gain x y), 0, 255), halves to even.
std::uint8_t sensor_byte(double conditioned_mv_per_s, double gain_counts_per_mv_per_s);

// A recorded signal (mV at rate_hz) as the sensor unit sends it: resampled to 960 samples a
// second, conditioned, and turned into bytes with the given gain, or with the calibrated one
// when gain is 0 (the default gain when no beats are found; calibrated is then false).
struct SensorBytes {
    std::vector<std::uint8_t> bytes;
    double gain_counts_per_mv_per_s = 0;
    bool calibrated = false;
};
SensorBytes sensor_bytes_of(std::span<const double> samples_mv, double rate_hz,
                            double gain_counts_per_mv_per_s);
