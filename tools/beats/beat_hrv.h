#pragma once

#include "beat_run.h"
#include "hrv.h"
#include "mit_annotations.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

// The heart-rate-variability report of a detector's run over a recording of session_samples
// samples (960 a second): its doubtful beats are doubtful, and each change of signal quality
// is a break, as the live session's report takes them.
HrvReport run_hrv_report(const BeatRun& run, std::int64_t session_samples);

// The report of a reference annotation file's beats, at the record's own rate: every beat code
// but N is doubtful (its intervals are not NN), and each signal-quality annotation (~) is a
// break, as the detector's quality changes are. A rate that is no whole number of samples a
// second is taken to 960 a second.
// With every_beat_normal, no beat is doubtful: the figures a detector would give that found
// exactly the reference's beats and told no ectopic beat from a normal one, as this one.
HrvReport reference_hrv_report(std::span<const MitAnnotation> annotations, double record_rate_hz,
                               double record_duration_s, bool every_beat_normal = false);

// What --hrv prints of one report. Text: the table, under a heading line "# LABEL" when label
// is not empty. CSV: the table's rows, each after the fields record and beats (a header row
// first when header is set), for one CSV file over every recording.
std::string hrv_text_block(const HrvReport& report, const std::string& label);
std::string hrv_csv_rows(const HrvReport& report, const std::string& record,
                         const std::string& beats, bool header);
