#pragma once

#include "bedside_alarms.h"

#include <cstdint>
#include <vector>

// The sounds, as pure functions of the time into them (frames at sound_rate_hz).
//
// Alarm sounds follow IEC 60601-1-8's pulses: each pulse a fundamental in 150-1000 Hz with four
// harmonics (2f to 5f, all within 300-4000 Hz and within 15 dB of the fundamental), linear rise
// and fall, and the pattern of its priority. Durations and spacings as the standard measures
// them, between the half-amplitude points:
//   high    660 Hz, 10 pulses "xxx-xx  xxx-xx", pulse 125 ms, spacing 90 ms, the halves 0.7 s
//           apart; the burst every 6 s
//   medium  523 Hz, 3 pulses "xxx", pulse 170 ms, spacing 180 ms; every 8 s
//   low     440 Hz, 2 pulses "xx", pulse 170 ms, spacing 180 ms; every 20 s
// The beat tone is one short pure tone.
struct PulsePattern {
    double fundamental_hz = 0;
    int harmonics = 0;   // components above the fundamental: 2f, 3f, ...
    double pulse_ms = 0; // from the start of the rise to the end of the fall
    double rise_ms = 0;
    double fall_ms = 0;
    std::vector<double> pulse_starts_ms; // within one burst
    double repeat_ms = 0;                // from one burst's start to the next; 0: once
};

PulsePattern alarm_pattern(AlarmPriority priority);
PulsePattern beat_tone_pattern();

// Relative amplitude of the fundamental (index 0) and of each harmonic.
double harmonic_amplitude(int index);

// The pattern's value at this frame from its start, within -1 to 1.
double pattern_value(const PulsePattern& pattern, std::int64_t frame);
// Frames of one burst (to the end of its last pulse).
std::int64_t burst_frames(const PulsePattern& pattern);
