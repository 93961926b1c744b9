#pragma once

#include "ecg_signal.h"

#include <cstdint>
#include <string>
#include <vector>

struct SimOptions {
    EcgShape shape;
    std::uint32_t rate_bytes_per_s = 960; // 1-1000000
    double duration_s = 0;                // 0: until stopped
    std::string replay_path;              // empty: the synthetic ECG
    std::string ecg_path;                 // a WFDB or EDF record through the sensor model
    std::string signal_name;              // empty: the record's first signal
    double gain_counts_per_mv_per_s = 0;  // 0: calibrated on the first 10 s of the record
    std::string script_path;              // a rhythm script (rhythm_script.h) for the synthetic ECG
    bool loop = false;
    std::string tee_path;    // empty: no copy of what was sent
    std::string link_path;   // pseudo-terminal only
    std::string device_path; // empty: a new pseudo-terminal
    // An Arduino sketch's text lines instead of the sensor unit's bytes (the ECG in mV from
    // --ecg-file, or a synthetic one at --bpm), paced as the sketch would be at text_baud.
    bool text = false;
    int text_baud = 9600;
    double text_delay_ms = 1; // after each line
    int text_bits = 10;
};

// What the command line asks for. With exit_status >= 0 the simulator does not run: it writes
// message (to standard output for status 0, --help and --version; one line to standard error
// otherwise) and exits with that status.
struct SimCommandLine {
    SimOptions options;
    int exit_status = -1;
    std::string message;
};

// args[0] is the program name.
SimCommandLine parse_sim_command_line(const std::vector<std::string>& args);

std::string sim_usage_text();
