#pragma once

#include "mit_annotations.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// A detector's beats scored against reference annotations the way ANSI/AAMI EC57 asks and
// WFDB's bxb does it: each reference beat (a QRS code, is_beat_code) is matched to at most one
// detected beat within the match window, the first minutes of a record (the detector's learning
// time) are not scored, and beats inside a reference episode of ventricular flutter or
// fibrillation ([ to ]) count neither way. Where two detected beats (or two reference beats)
// fall in one window, the pairing is bxb's: the nearer one, unless the other pairs better with
// its own neighbour.
struct ScoringRules {
    double unscored_start_s = 300; // the first five minutes
    double match_window_s = 0.15;
};

struct BeatScore {
    std::int64_t true_positives = 0;
    std::int64_t false_negatives = 0; // reference beats missed
    std::int64_t false_positives = 0; // detected beats that match no reference beat
    // |detected - reference| of every matched pair, in ms, in the order matched.
    std::vector<double> timing_errors_ms;

    // Se = TP / (TP + FN) and +P = TP / (TP + FP), as fractions; none without beats to count.
    std::optional<double> sensitivity() const;
    std::optional<double> positive_predictivity() const;
    // Sums the counts and joins the timing errors: the gross score over records.
    void add(const BeatScore& other);
};

// The median and the 95th percentile (nearest rank) of values; none when there are none.
std::optional<double> median_of(std::vector<double> values);
std::optional<double> percentile_95_of(std::vector<double> values);

// reference: a record's annotations in file order, at reference_rate_hz; detected: beat samples
// at detected_rate_hz, ascending; record_end_s: the record's length (scoring runs to the later
// of it and the last annotation within it), or 0 when unknown (then to the last reference beat).
BeatScore score_beats(std::span<const MitAnnotation> reference, double reference_rate_hz,
                      std::span<const std::int64_t> detected, double detected_rate_hz,
                      double record_end_s, const ScoringRules& rules = {});
