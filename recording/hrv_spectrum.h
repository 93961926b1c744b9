#pragma once

// The steps of the heart-rate-variability spectrum (hrv.h states the method as a whole).

#include <complex>
#include <span>
#include <vector>

// The natural cubic spline through (x[i], y[i]) (x strictly increasing, at least two points;
// two give the straight line) sampled at x[0] + k * step for k = 0 .. count - 1, all of them
// within [x[0], x.back()].
std::vector<double> natural_spline_samples(std::span<const double> x, std::span<const double> y,
                                           double step, std::size_t count);

// The discrete Fourier transform X[k] = sum x[n] exp(-2 pi i k n / N) in place; N a power of two.
void fft_radix2(std::span<std::complex<double>> data);

// Welch's method, summed over the segments of one or more evenly sampled series: segments of
// segment_samples (a power of two), each the next step_samples on; each segment's mean removed
// and a periodic Hann window applied; the one-sided density at sample_hz.
class WelchSpectrum final {
  public:
    WelchSpectrum(int segment_samples, int step_samples, double sample_hz);

    // The segments of one more series (none when it is shorter than a segment).
    void add_series(std::span<const double> series);

    int segments() const { return segment_count; }
    // The mean density over every segment, bins k = 0 .. segment_samples / 2 at k * sample_hz /
    // segment_samples; empty without segments.
    std::vector<double> density() const;

  private:
    int segment_samples;
    int step_samples;
    double sample_hz;
    std::vector<double> window;
    double window_power = 0; // sum of the window's squares
    std::vector<double> sum;
    std::vector<std::complex<double>> work;
    int segment_count = 0;
};
