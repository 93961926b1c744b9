#include "alarm_sounds.h"

#include "sound_source.h"

#include <cmath>
#include <numbers>

namespace {

constexpr double harmonic_amplitudes[] = {1.0, 0.6, 0.45, 0.33, 0.25}; // -12 dB at 5f

// Linear ramps up and down: from 0 to 1 over the rise, back to 0 over the fall.
double envelope(const PulsePattern& pattern, double t_ms) {
    if (t_ms < 0 || t_ms >= pattern.pulse_ms) {
        return 0;
    }
    if (t_ms < pattern.rise_ms) {
        return t_ms / pattern.rise_ms;
    }
    const double left_ms = pattern.pulse_ms - t_ms;
    return left_ms < pattern.fall_ms ? left_ms / pattern.fall_ms : 1.0;
}

} // namespace

double harmonic_amplitude(int index) {
    return index >= 0 && index < 5 ? harmonic_amplitudes[index] : 0.0;
}

PulsePattern alarm_pattern(AlarmPriority priority) {
    switch (priority) {
    case AlarmPriority::High:
        // Pulses 215 ms apart, three, a gap of two spacings and a pulse, two; the second half
        // 0.7 s after the first ends.
        return {
            660, 4, 150, 25, 25, {0, 215, 430, 860, 1075, 1900, 2115, 2330, 2760, 2975},
                 6000
        };
    case AlarmPriority::Medium:
        return {
            523.25, 4, 200, 30, 30, {0, 350, 700},
                 8000
        };
    case AlarmPriority::Low:
        return {
            440, 4, 200, 30, 30, {0, 350},
                 20000
        };
    case AlarmPriority::None:
        break;
    }
    return {};
}

PulsePattern beat_tone_pattern() {
    return {880, 0, 50, 5, 10, {0}, 0};
}

std::int64_t burst_frames(const PulsePattern& pattern) {
    if (pattern.pulse_starts_ms.empty()) {
        return 0;
    }
    return static_cast<std::int64_t>(
        std::ceil((pattern.pulse_starts_ms.back() + pattern.pulse_ms) * sound_rate_hz / 1000.0));
}

double pattern_value(const PulsePattern& pattern, std::int64_t frame) {
    if (pattern.pulse_starts_ms.empty() || frame < 0) {
        return 0;
    }
    double t_ms = static_cast<double>(frame) * 1000.0 / sound_rate_hz;
    if (pattern.repeat_ms > 0) {
        t_ms = std::fmod(t_ms, pattern.repeat_ms);
    }
    for (const double start_ms : pattern.pulse_starts_ms) {
        const double level = envelope(pattern, t_ms - start_ms);
        if (level <= 0) {
            continue;
        }
        // The phase counts from the pulse's start, so every pulse sounds the same.
        const double t_s = (t_ms - start_ms) / 1000.0;
        double value = 0;
        double sum = 0;
        for (int h = 0; h <= pattern.harmonics; ++h) {
            value += harmonic_amplitude(h) *
                     std::sin(2 * std::numbers::pi * pattern.fundamental_hz * (h + 1) * t_s);
            sum += harmonic_amplitude(h);
        }
        return level * value / sum;
    }
    return 0;
}
