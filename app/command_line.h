#pragma once

#include <optional>
#include <string>
#include <vector>

struct Options {
    std::string com1_device = "/dev/ttyS0";
    std::string com2_device = "/dev/ttyS1";
    int receive_timeout_ms = 1000; // 1-60000
    // Two simulated sensor units started as children serve as the ports.
    bool demo = false;
    // The session's recording: EDF+ when the name ends in .edf (any case), otherwise the raw
    // bytes with a WFDB header beside them; empty: no recording.
    std::string record_path;
    // The CSV log of beats and events; empty: no log.
    std::string log_path;
    // The window's first size in pixels; none: the largest that fits the display.
    std::optional<int> window_width_px;
    std::optional<int> window_height_px;
    bool fullscreen = false;
};

// Whether a recording of this name is EDF+.
bool is_edf_name(const std::string& path);

// What the command line asks for. With exit_status >= 0 the program does not run: it writes
// message (to standard output for status 0, --help and --version; to standard error otherwise)
// and exits with that status.
struct CommandLine {
    Options options;
    int exit_status = -1;
    std::string message;
};

// args[0] is the program name.
CommandLine parse_command_line(const std::vector<std::string>& args);

std::string usage_text();
