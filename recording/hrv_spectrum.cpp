/*
 * Turns unevenly spaced points into a mean power density. The spline yields evenly spaced samples
 * of the kind add_series takes; add_series cuts a series into windowed segments, transforms them
 * and adds their power to a running sum, which density divides by the segment count. The transform
 * overwrites a work buffer that the object reuses, so calls of add_series on one object must not
 * overlap.
 */
#include "hrv_spectrum.h"

#include <cmath>
#include <numbers>
#include <utility>

std::vector<double> natural_spline_samples(std::span<const double> x, std::span<const double> y,
                                           double step, std::size_t count) {
    const std::size_t n = x.size();
    // Second derivatives m at the knots, m[0] = m[n-1] = 0: the tridiagonal system
    // h[i-1] m[i-1] + 2 (h[i-1] + h[i]) m[i] + h[i] m[i+1] = 6 (slope[i] - slope[i-1]),
    // solved by forward elimination and back substitution (it is diagonally dominant).
    std::vector<double> m(n, 0.0);
    // Two points skip the system: m stays zero and the cubic terms vanish, leaving the straight
    // line.
    if (n > 2) {
        std::vector<double> diagonal(n, 0.0);
        std::vector<double> right(n, 0.0);
        for (std::size_t i = 1; i + 1 < n; ++i) {
            const double h0 = x[i] - x[i - 1];
            const double h1 = x[i + 1] - x[i];
            diagonal[i] = 2 * (h0 + h1);
            right[i] = 6 * ((y[i + 1] - y[i]) / h1 - (y[i] - y[i - 1]) / h0);
            // Row 1 has nothing to eliminate, because its left neighbour m[0] is 0.
            if (i > 1) {
                const double factor = h0 / diagonal[i - 1];
                diagonal[i] -= factor * h0;
                right[i] -= factor * right[i - 1];
            }
        }
        // Stops at 1, so the unsigned index does not wrap and m[0] keeps its 0. For x = 0, 1, 2
        // and y = 0, 1, 0: diagonal[1] = 4, right[1] = -12, m[1] = -3, and the curve at t = 0.5 is
        // 0.6875.
        for (std::size_t i = n - 2; i >= 1; --i) {
            const double h1 = x[i + 1] - x[i];
            m[i] = (right[i] - h1 * m[i + 1]) / diagonal[i];
        }
    }
    std::vector<double> out;
    out.reserve(count);
    std::size_t piece = 0;
    for (std::size_t k = 0; k < count; ++k) {
        const double t = x[0] + static_cast<double>(k) * step;
        // t only grows, so the piece moves forward and never has to be searched for again. The
        // bound keeps piece + 1 a valid knot, and the last piece also takes a t that rounding puts
        // just past the end.
        while (piece + 2 < n && t > x[piece + 1]) {
            ++piece;
        }
        const double x0 = x[piece];
        const double x1 = x[piece + 1];
        const double h = x1 - x0;
        const double a = x1 - t;
        const double b = t - x0;
        out.push_back(m[piece] * a * a * a / (6 * h) + m[piece + 1] * b * b * b / (6 * h) +
                      (y[piece] / h - m[piece] * h / 6) * a +
                      (y[piece + 1] / h - m[piece + 1] * h / 6) * b);
    }
    return out;
}

void fft_radix2(std::span<std::complex<double>> data) {
    const std::size_t n = data.size();
    // j counts in reversed bits, the carry running down from the top bit: for n = 8 it goes 4, 2,
    // 6, 1, 5, 3, 7. Swapping only when i < j exchanges a pair once (1 with 4, 3 with 6) instead
    // of undoing it.
    for (std::size_t i = 1, j = 0; i < n; ++i) { // bit-reversed order
        std::size_t bit = n >> 1;
        for (; (j & bit) != 0; bit >>= 1) {
            j ^= bit;
        }
        j ^= bit;
        if (i < j) {
            std::swap(data[i], data[j]);
        }
    }
    for (std::size_t length = 2; length <= n; length <<= 1) {
        const double angle = -2 * std::numbers::pi / static_cast<double>(length);
        for (std::size_t start = 0; start < n; start += length) {
            for (std::size_t k = 0; k < length / 2; ++k) {
                // Each twiddle from its own angle, not by repeated products: no drift.
                const std::complex<double> twiddle =
                    std::polar(1.0, angle * static_cast<double>(k));
                const std::complex<double> even = data[start + k];
                const std::complex<double> odd = data[start + k + length / 2] * twiddle;
                data[start + k] = even + odd;
                data[start + k + length / 2] = even - odd;
            }
        }
    }
}

WelchSpectrum::WelchSpectrum(int segment_samples_, int step_samples_, double sample_hz_)
    : segment_samples(segment_samples_), step_samples(step_samples_), sample_hz(sample_hz_),
      window(static_cast<std::size_t>(segment_samples_)),
      sum(static_cast<std::size_t>(segment_samples_ / 2 + 1), 0.0),
      work(static_cast<std::size_t>(segment_samples_)) {
    // Dividing by segment_samples, not one less, makes the window periodic. For 512 samples the
    // squares sum to 192.
    for (int i = 0; i < segment_samples; ++i) {
        const double w =
            0.5 - 0.5 * std::cos(2 * std::numbers::pi * i / static_cast<double>(segment_samples));
        window[static_cast<std::size_t>(i)] = w;
        window_power += w * w;
    }
}

void WelchSpectrum::add_series(std::span<const double> series) {
    const auto length = static_cast<std::size_t>(segment_samples);
    // A series of 1200 samples with segments of 512 and steps of 256 gives starts 0, 256 and 512;
    // 768 would need 1280 samples.
    for (std::size_t start = 0; start + length <= series.size();
         start += static_cast<std::size_t>(step_samples)) {
        const std::span<const double> segment = series.subspan(start, length);
        double mean = 0;
        for (const double v : segment) {
            mean += v;
        }
        mean /= static_cast<double>(length);
        for (std::size_t i = 0; i < length; ++i) {
            // Assigning a real value also clears the imaginary part, so nothing of the previous
            // segment's transform remains.
            work[i] = (segment[i] - mean) * window[i];
        }
        fft_radix2(work);
        const double scale = 1.0 / (sample_hz * window_power);
        for (std::size_t k = 0; k < sum.size(); ++k) {
            // The bins at 0 and at half the sample rate have no mirror image; the others also
            // carry the power of their negative frequency.
            const bool doubled = k > 0 && k < length / 2;
            sum[k] += std::norm(work[k]) * scale * (doubled ? 2.0 : 1.0);
        }
        ++segment_count;
    }
}

std::vector<double> WelchSpectrum::density() const {
    if (segment_count == 0) {
        return {};
    }
    // Works on a copy, so more series can be added after a call.
    std::vector<double> mean = sum;
    for (double& v : mean) {
        v /= segment_count;
    }
    return mean;
}
