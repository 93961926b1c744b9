#pragma once

#include "bedside_alarms.h"
#include "mit_annotations.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

// A beat as the bedside is told it: its R peak, the sample whose byte decided it, and the sample
// whose byte told its early beat, the tone's (-1: none).
struct ToldBeat {
    std::int64_t sample = 0;
    std::int64_t decided = 0;
    std::int64_t toned = -1;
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
    std::int64_t tones = 0;       // early beats told
    std::int64_t unconfirmed = 0; // of them, with no beat told after them
};

// The bytes through the QRS detector and the bedside's alarm rules as heartmon wires them live
// (the session recorder and the bedside feed): a beat told as it is decided while the quality is
// good, none of the learning time's, each quality change at its sample, and time passing with
// every byte.
AlarmRun run_alarms(std::span<const std::uint8_t> bytes, const AlarmLimits& limits);

// The holds of the reference's alarms: its rate beyond a limit for 2 s is the evidence, however
// long the bedside waits to be sure of its own detector's rate.
inline constexpr AlarmHolds reference_holds{2 * BedsideAlarms::samples_per_second,
                                            2 * BedsideAlarms::samples_per_second};

// The same alarm rules over the reference's beats (QRS codes) on a good signal throughout, at 960
// samples a second, with reference_holds: where the reference's own rate is beyond the limits, or
// its beats pause.
std::vector<AlarmSpan> reference_alarms(std::span<const MitAnnotation> annotations,
                                        double record_rate_hz, std::int64_t end_sample,
                                        const AlarmLimits& limits);

// The reference's beats beyond a limit where the rules over them have no rate: in the first 4
// intervals after its first beat or a pause (over 3 s), before a median of 5 exists. A run there
// of at least 2 intervals in a row, each beyond the limit by itself (60 s over it, rounded, at or
// over the high limit or at or under the low one; none under 0.2 s), lasting together at least
// reference_holds, is a span from the run's first beat to its last. After a flutter episode, say,
// beats 2.3 and 2.5 s apart are 26 and 24 a minute with no median yet to say so. (So far it is
// the low limit's: 4 intervals at 120 a minute or faster last no longer than the 2 s hold.)
std::vector<AlarmSpan> reference_runs(std::span<const MitAnnotation> annotations,
                                      double record_rate_hz, const AlarmLimits& limits);

// How far apart in time a detected alarm and a reference one of the same kind may lie and still
// be the same: the detector's rate lags the reference's by a beat or two, and crosses a limit a
// beat sooner or later.
inline constexpr std::int64_t alarm_match_samples = 5 * BedsideAlarms::samples_per_second;

// Whether a detected rate or asystole alarm is explained by a reference alarm of its kind (they
// overlap once each is widened by alarm_match_samples / 2 on both sides).
bool explained_by(const AlarmSpan& detected, std::span<const AlarmSpan> reference);

// How near a limit the reference's own rate must come for a detected rate alarm to count as at the
// limit: the detector's rate and the reference's differ by a beat a minute or two (an R peak
// placed a few milliseconds apart changes a median interval of 0.5 s by that much).
inline constexpr int near_limit_bpm = 2;

// The limits moved toward the normal by near_limit_bpm (120 and 40 become 118 and 42).
AlarmLimits near_limits(const AlarmLimits& limits);

// A stretch the reference marks as ventricular flutter or fibrillation: from '[' to ']', or from
// a rhythm change to "(VFL" or "(VF" to the next rhythm change; in the record's samples at 960 a
// second. Clinically a rate beyond any limit, with no beats in the reference to rate.
struct FlutterEpisode {
    std::int64_t start = 0;
    std::int64_t end = 0;
};

std::vector<FlutterEpisode> flutter_episodes(std::span<const MitAnnotation> annotations,
                                             double record_rate_hz, std::int64_t end_sample);

// What the reference says of a detected alarm: explained (a reference alarm of its kind within
// alarm_match_samples, or a reference run of its kind), at the limit (none, but the same rules with
// near_limits raise one), in flutter (a rate or asystole alarm starting within alarm_match_samples
// of a flutter episode), false otherwise; a technical alarm is the signal's, which beats cannot
// explain.
enum class AlarmVerdict { Explained, AtTheLimit, InFlutter, False, Technical };

struct ReferenceAlarms {
    std::vector<AlarmSpan> at_limits;
    std::vector<AlarmSpan> near_limits;
    std::vector<AlarmSpan> runs;
    std::vector<FlutterEpisode> flutter;
};

AlarmVerdict judge_alarm(const AlarmSpan& detected, const ReferenceAlarms& reference);

// "explained", "at-limit", "flutter", "false", "technical".
const char* verdict_text(AlarmVerdict verdict);

// From each reference R peak to the told beat matched to it (the nearest within 150 ms, as the
// beat scoring matches), in milliseconds: to its deciding byte, and to its tone's (matched beats
// without a tone give none).
struct DecisionDelays {
    std::vector<double> decided_ms;
    std::vector<double> toned_ms;
};
DecisionDelays decision_delays_ms(std::span<const ToldBeat> told,
                                  std::span<const MitAnnotation> annotations,
                                  double record_rate_hz);
