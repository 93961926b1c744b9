#pragma once

#include "qrs_detector.h"

#include <cstdint>
#include <span>
#include <vector>

// Which rule finds the beats: the QRS detector, or the monitor's two thresholds (a beat is a
// byte of 199 or more after one of 55 or less; monitor/beat_counting.h), kept for comparison.
enum class BeatRule { Detector, TwoThresholds };

struct BeatRun {
    std::vector<QrsBeat> beats;           // ascending
    std::vector<QualityChange> qualities; // ascending
};

// The rule run over a whole recording, one byte at a time as the live monitor would.
BeatRun run_beats(std::span<const std::uint8_t> bytes, BeatRule rule);
