#pragma once

#include <optional>
#include <string>
#include <vector>

enum class Paper { A4, Letter };

// A point of the recording as given on the command line: a clock time or seconds from its
// start.
struct TimePoint {
    bool clock = false;
    double seconds = 0; // of the day for a clock time, from the start otherwise
};

struct StripOptions {
    std::string input;
    std::string output; // empty: the recording's name with .pdf added, in its folder
    // Replace existing files made from another recording or by another program (a file that
    // output names is replaced anyway: naming it asks for it).
    bool overwrite = false;
    Paper paper = Paper::A4;
    double speed_mm_per_s = 25;         // 5-100
    std::optional<double> scale_per_mm; // signal units a millimetre; none: the default
    std::optional<TimePoint> from;
    std::optional<TimePoint> to;
    bool png = false;
    int dpi = 150; // 30-600
};

// What the command line asks for. With exit_status >= 0 the program does not run: it writes
// message (to standard output for status 0, --help and --version; one line to standard error
// otherwise) and exits with that status.
struct StripCommandLine {
    StripOptions options;
    int exit_status = -1;
    std::string message;
};

// args[0] is the program name.
StripCommandLine parse_strip_command_line(const std::vector<std::string>& args);

std::string strip_usage_text();

// "14:05", "14:05:09", "14:05:09.5" (clock times) or "90", "90.5" (seconds from the start).
std::optional<TimePoint> parse_time_point(const std::string& text);
