#pragma once

#include "beat_run.h"

#include <string>
#include <vector>

struct BeatsOptions {
    std::vector<std::string> inputs;
    std::vector<std::string> references; // none, or one a recording, in the same order
    std::string signal_name;             // empty: the first signal
    double gain_counts_per_mv_per_s = 0; // 0: calibrated as heartmon-sim calibrates it
    bool samples_only = false;
    bool hrv = false;    // the heart-rate-variability report in place of the beats
    bool csv = false;    // the report as CSV (with hrv only)
    bool alarms = false; // the bedside's alarms at the default limits in place of the beats
    bool delays = false; // each matched beat's decision after its reference R peak (with -r)
    BeatRule rule = BeatRule::Detector;
};

// What the command line asks for. With exit_status >= 0 the program does not run: it writes
// message (to standard output for status 0, --help and --version; one line to standard error
// otherwise) and exits with that status.
struct BeatsCommandLine {
    BeatsOptions options;
    int exit_status = -1;
    std::string message;
};

// args[0] is the program name.
BeatsCommandLine parse_beats_command_line(const std::vector<std::string>& args);

std::string beats_usage_text();
