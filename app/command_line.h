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
    // Whether a file already at record_path or log_path is written over; otherwise it is kept
    // and the session goes under a numbered name. Never a dated name's file (record_dir).
    bool overwrite = false;
    // Each session is recorded into this folder under a name with its date and time, unless
    // record_path names a file; empty: no such folder.
    std::string record_dir;
    // Where F12 saves screenshots; empty: the pictures folder.
    std::string screenshot_dir;
    // List the serial devices instead of running.
    bool list_ports = false;
    // Whether the ports were named (rather than left at their defaults).
    bool com1_named = false;
    bool com2_named = false;
    // The settings file to read instead of the default one; no_config: none at all.
    std::string config_path;
    bool no_config = false;
    // The window's first size in pixels; none: the largest that fits the display.
    std::optional<int> window_width_px;
    std::optional<int> window_height_px;
    bool fullscreen = false;
    // The live server (--serve [ADDRESS:]PORT): its address as given, empty when off.
    std::string serve;
    // Its access token from the settings file; empty: one is made at start when needed.
    std::string serve_token;
    int serve_clients = 32;     // streams at once, 1-1000
    int serve_queue_kib = 1024; // what may wait for one client before it is cut, 256-65536
    // (a whole screen's frame is 219 KiB)
    // The port carries an Arduino sketch's text lines of readings (--input text) rather than
    // the sensor unit's bytes, at baud (9600 unless --baud says otherwise; only text may be
    // read at another rate).
    bool text_input = false;
    int baud = 9600;
    // A tone on every beat, and its loudness, 0-100.
    bool beep = false;
    int beep_volume = 50;
    // The rate alarms' limits in beats a minute, 20-300; none: that alarm is off.
    std::optional<int> alarm_high_bpm = 120;
    std::optional<int> alarm_low_bpm = 40;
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

// args[0] is the program name. The options start from base (what the settings file set), and
// the command line overrides them.
CommandLine parse_command_line(const std::vector<std::string>& args, const Options& base = {});

// line, or the failure it is when it asks for a rate other than 9600 baud without --input text:
// checked once the settings file and the command line are both in.
CommandLine checked_input(CommandLine line);

// One line of the settings file, "key = value", applied to options: "" when it is good, else
// what is wrong. The keys are the long options that make sense there.
std::string take_setting(const std::string& key, const std::string& value, Options& options);

std::string usage_text();
