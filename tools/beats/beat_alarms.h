#pragma once

#include "bedside_alarms.h"
#include "mit_annotations.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

// A beat as the bedside is told it: its R peak, and the sample whose byte decided it.
struct ToldBeat {
    std::int64_t sample = 0;
    std::int64_t decided = 0;
};

// An alarm from its start to its end (the recording's end when it did not end).
struct AlarmSpan {
    AlarmKind alarm = AlarmKind::Asystole;
    std::int64_t start = 0;
    std::int64_t end = 0;
    std::string detail; // "RATE HIGH 131"
};

struct AlarmRun {
    std::vector<AlarmSpan> alarms;
    std::vector<ToldBeat> told;
};

// The bytes through the QRS detector and the bedside's alarm rules as heartmon wires them live
// (the session recorder and the bedside feed): a beat told as it is decided while the quality is
// good, none of the learning time's, each quality change at its sample, and time passing with
// every byte.
AlarmRun run_alarms(std::span<const std::uint8_t> bytes, const AlarmLimits& limits);

// The same alarm rules over the reference's beats (QRS codes) on a good signal throughout, at 960
// samples a second: where the reference's own rate is beyond the limits, or its beats pause.
std::vector<AlarmSpan> reference_alarms(std::span<const MitAnnotation> annotations,
                                        double record_rate_hz, std::int64_t end_sample,
                                        const AlarmLimits& limits);

// How far apart in time a detected alarm and a reference one of the same kind may lie and still
// be the same: the detector's rate lags the reference's by a beat or two, and crosses a limit a
// beat sooner or later.
inline constexpr std::int64_t alarm_match_samples = 5 * BedsideAlarms::samples_per_second;

// Whether a detected rate or asystole alarm is explained by a reference alarm of its kind (they
// overlap once each is widened by alarm_match_samples / 2 on both sides).
bool explained_by(const AlarmSpan& detected, std::span<const AlarmSpan> reference);

// Milliseconds from each reference R peak to the deciding byte of the told beat matched to it
// (the nearest within 150 ms, as the beat scoring matches).
std::vector<double> decision_delays_ms(std::span<const ToldBeat> told,
                                       std::span<const MitAnnotation> annotations,
                                       double record_rate_hz);
