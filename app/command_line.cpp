/*
 * Turns settings-file entries and command-line arguments into an Options value, or into a message
 * and exit status when the program is not to run. Both sources share one option table and
 * take_option, which checks and stores a single value; the settings reach it through take_setting,
 * the arguments through parse_command_line. Conflicts between options are looked for only once all
 * the arguments are in. The settings have to be applied first, since they form the base that the
 * arguments override, and checked_input comes last, on the merged result.
 */
#include "command_line.h"

#include "option_parser.h"
#include "recording_files.h"
#include "request_routing.h"
#include "serial_device.h"
#include "serve_address.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <utility>

namespace {

// The same bounds are written out as text in take_receive_timeout's message and in usage_text, so
// all three places change together.
constexpr int min_receive_timeout_ms = 1;
constexpr int max_receive_timeout_ms = 60000;

// These bounds are repeated as text in take_window_size's message, and the minimum in usage_text
// too. A maximum of six digits would also need the digit limit in take_pixels raised.
constexpr int min_window_width_px = 320;
constexpr int min_window_height_px = 175;
constexpr int max_window_side_px = 16384;

// Ids start at 256, above the character codes, so none equals the short letters 'h' and 'V' in
// option_table. A new option needs an id here, a row in that table and a case in take_option.
enum OptionId {
    Com1 = 256,
    Com2,
    ReceiveTimeout,
    Demo,
    Record,
    Log,
    Overwrite,
    RecordDir,
    ScreenshotDir,
    ListPorts,
    Config,
    NoConfig,
    WindowSizeOption,
    Fullscreen,
    Serve,
    ServeToken,
    ServeClients,
    ServeQueue,
    Input,
    Baud,
    Beep,
    BeepVolume,
    AlarmHigh,
    AlarmLow,
    Help,
    Version
};

// The result carries default Options rather than what was parsed so far. Status 2 is non-negative,
// which is what tells the caller not to run.
CommandLine failure(std::string problem) {
    return CommandLine{
        {}, 2, "heartmon: " + problem + "\nTry 'heartmon --help' for more information.\n"};
}

// A port is a terminal device or a FIFO. Anything else there now (a regular file, which would
// replay at full speed with no time-outs, a directory, /dev/null) can hold no sensor: always a
// mistake on the command line or in the settings file. A path with nothing there yet is a port
// that is waited for. subject: "option '--com1'" or "setting 'com1'".
std::string port_node_problem(const std::string& subject, const std::string& path) {
    switch (port_node_kind(path)) {
    case PortNode::RegularFile:
        return subject + ": '" + path + "' is a regular file, not a serial device";
    case PortNode::NotAPort:
        return subject + ": '" + path + "' is not a serial device or FIFO";
    case PortNode::Missing:
    case PortNode::Port:
        break;
    }
    return "";
}

// Whether two names are one file: the same path once made absolute and resolved, or, when both
// exist, the same file by another link.
bool same_file(const std::string& a, const std::string& b) {
    namespace fs = std::filesystem;
    // The overloads taking an error_code report trouble there instead of throwing.
    // weakly_canonical resolves as much of a path as exists, so files still to be created can be
    // compared: "a.dat" and "./a.dat" come out equal.
    std::error_code error;
    if (fs::weakly_canonical(fs::absolute(a, error), error) ==
        fs::weakly_canonical(fs::absolute(b, error), error)) {
        return true;
    }
    // Two hard links to one file have different resolved paths, so only equivalent can tell they
    // are the same. It needs existing files, hence the two tests before it.
    return fs::exists(a, error) && fs::exists(b, error) && fs::equivalent(a, b, error);
}

// The files the session would write must be different files; an empty text when they are.
std::string file_conflict(const Options& options) {
    // Without a named recording, the log is the only file compared here, so there is nothing for
    // it to collide with.
    if (options.record_path.empty()) {
        return {};
    }
    if (!options.log_path.empty() && same_file(options.record_path, options.log_path)) {
        return "options '--record' and '--log' name the same file '" + options.log_path + "'";
    }
    // This return comes after the comparison with the log, so an EDF+ recording is still kept
    // apart from the log; it only skips the companion files, which belong to raw recordings.
    if (is_edf_name(options.record_path)) {
        return {};
    }
    // A raw recording's header and annotations are written beside it, under its name.
    const std::pair<std::string, const char*> companions[] = {
        {wfdb_header_path(options.record_path),      "WFDB header"     },
        {wfdb_annotations_path(options.record_path), "WFDB annotations"},
    };
    for (const auto& [companion, what] : companions) {
        // A raw recording can carry an extension that makes a derived companion name come out as
        // the recording's own name. Both would then be written to one file, so the name is
        // refused.
        if (same_file(options.record_path, companion)) {
            return "option '--record': '" + options.record_path + "' is the name of its own " +
                   what + "; give it another extension";
        }
        if (!options.log_path.empty() && same_file(options.log_path, companion)) {
            return "option '--log': '" + options.log_path + "' is the recording's " + what;
        }
    }
    return {};
}

// A whole number of pixels, up to the largest side, from the front of text, which moves past
// it; false when there is none.
bool take_pixels(std::string_view& text, int& pixels) {
    std::size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
        ++digits;
    }
    // Five digits are enough for 16384 and keep the number at 99999 or less, so the stoi below can
    // neither overflow nor throw. Leading zeros count as digits: "000640" is refused.
    if (digits == 0 || digits > 5) {
        return false;
    }
    pixels = std::stoi(std::string(text.substr(0, digits)));
    // The digits are consumed even when the number turns out too large and the result is false;
    // the caller gives up then and does not look at the rest.
    text.remove_prefix(digits);
    return pixels <= max_window_side_px;
}

// "WIDTHxHEIGHT", with "x" or the multiplication sign between.
std::string take_window_size(std::string_view text, Options& options) {
    // Built before parsing starts, because take_pixels and the separator step shorten text, and
    // the message has to quote the value as it was given.
    const std::string problem = "invalid window size '" + std::string(text) +
                                "': give WIDTHxHEIGHT in pixels, from 320x175 to 16384x16384";
    int width_px = 0;
    int height_px = 0;
    if (!take_pixels(text, width_px)) {
        return problem;
    }
    // In UTF-8 this sign takes more than one byte, so its own size is removed below rather than a
    // single character.
    constexpr std::string_view times_sign = "\u00d7";
    if (text.starts_with('x')) {
        text.remove_prefix(1);
    } else if (text.starts_with(times_sign)) {
        text.remove_prefix(times_sign.size());
    }
    // A missing separator needs no test of its own: the width has already taken every leading
    // digit, so the height finds none and fails. For "640x480" the width leaves "x480", the
    // separator leaves "480" and the height leaves nothing; "640x480px" leaves "px" and is
    // refused.
    if (!take_pixels(text, height_px) || !text.empty() || width_px < min_window_width_px ||
        height_px < min_window_height_px) {
        return problem;
    }
    // Both sides are stored together and only after every check, so a bad size leaves the earlier
    // one in place.
    options.window_width_px = width_px;
    options.window_height_px = height_px;
    return "";
}

std::string take_receive_timeout(const std::string& value, Options& options) {
    char* rest = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an older error would
    // otherwise make a good number look bad.
    errno = 0;
    const long timeout_ms = std::strtol(value.c_str(), &rest, 10);
    // An empty value needs its own test, since strtol then stops at the terminating zero just as
    // it does after a complete number. "500ms" fails because parsing stops at the 'm'; 0 and 60001
    // fail on the range.
    if (value.empty() || *rest != '\0' || errno != 0 || timeout_ms < min_receive_timeout_ms ||
        timeout_ms > max_receive_timeout_ms) {
        return "invalid receive time-out '" + value + "': give whole milliseconds from 1 to 60000";
    }
    options.receive_timeout_ms = static_cast<int>(timeout_ms);
    return "";
}

// A whole number from low to high for a --serve setting.
std::string take_whole(const std::string& subject, const std::string& value, int low, int high,
                       int& setting) {
    char* rest = nullptr;
    errno = 0;
    const long number = std::strtol(value.c_str(), &rest, 10);
    // Both bounds are allowed values. On failure setting keeps what it had, and the text starts
    // with subject, so the caller can return it unchanged.
    if (value.empty() || *rest != '\0' || errno != 0 || number < low || number > high) {
        return subject + ": give a whole number from " + std::to_string(low) + " to " +
               std::to_string(high) + ", not '" + value + "'";
    }
    setting = static_cast<int>(number);
    return "";
}

// The rates a sketch is commonly set to, which termios also knows.
std::string take_baud(const std::string& value, const std::string& subject, Options& options) {
    // The comparison is between texts, so only the plain spelling matches: "9600" is taken,
    // "09600" and "+9600" are not. A rate added here also has to be added to the message below and
    // to usage_text.
    for (const int baud : {9600, 19200, 38400, 57600, 115200, 230400}) {
        if (value == std::to_string(baud)) {
            options.baud = baud;
            return "";
        }
    }
    return subject + ": '" + value + "' is not a rate: give 9600, 19200, 38400, 57600, 115200 " +
           "or 230400";
}

// 0-100.
std::string take_beep_volume(const std::string& value, Options& options) {
    char* rest = nullptr;
    errno = 0;
    const long volume = std::strtol(value.c_str(), &rest, 10);
    // Zero is a valid volume, so an empty value must not slip through as the 0 that strtol returns
    // for it. The whole text has to be a number: "50%" stops at the '%' and is refused.
    if (value.empty() || *rest != '\0' || errno != 0 || volume < 0 || volume > 100) {
        return "invalid beep volume '" + value + "': give 0 to 100";
    }
    options.beep_volume = static_cast<int>(volume);
    return "";
}

// Beats a minute, 20-300, or "off".
std::string take_alarm_limit(const std::string& value, std::optional<int>& limit) {
    // An empty optional means that the alarm is off, which is also how the command line or the
    // settings file can remove a default limit. Only this lower-case spelling counts.
    if (value == "off") {
        limit.reset();
        return "";
    }
    char* rest = nullptr;
    errno = 0;
    const long bpm = std::strtol(value.c_str(), &rest, 10);
    // A refused value leaves the limit as it was. Whether the high limit lies above the low one
    // cannot be judged here, where only one is known; parse_command_line compares them.
    if (value.empty() || *rest != '\0' || errno != 0 || bpm < 20 || bpm > 300) {
        return "invalid alarm limit '" + value + "': give 20 to 300 beats a minute, or off";
    }
    limit = static_cast<int>(bpm);
    return "";
}

} // namespace

// A line with an exit status already set, such as a failure or --help, passes through unchanged,
// so its message is not replaced. The rate and the input kind may come from different sources, for
// example baud from the settings file and --input from the command line, which is why the pair is
// judged only on the merged options.
CommandLine checked_input(CommandLine line) {
    if (line.exit_status < 0 && !line.options.text_input && line.options.baud != 9600) {
        return failure("a sensor unit sends at 9600 baud: --baud " +
                       std::to_string(line.options.baud) + " is for --input text");
    }
    if (line.exit_status < 0 && line.options.demo && line.options.text_input) {
        return failure("option '--demo' runs sensor units: leave out --input text");
    }
    return line;
}

// Setting bit 0x20 turns an ASCII capital into its small letter ('E' 0x45 becomes 'e' 0x65) and
// leaves the leading dot, 0x2E, as it is, so ".EDF" and ".Edf" match. A file named just ".edf" has
// no extension by the filesystem library's rules and does not count as EDF+.
bool is_edf_name(const std::string& path) {
    std::string extension = std::filesystem::path(path).extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(c | 0x20); });
    return extension == ".edf";
}

// Defaults and ranges are typed into this text by hand. A change to a default in Options, to a
// limit checked above or to a row of option_table has to be carried over here as well.
std::string usage_text() {
    return "Usage: heartmon [OPTION]...\n"
           "Live heart-signal monitor: draws the signal a sensor unit streams on a serial port\n"
           "and shows the beat rate.\n"
           "\n"
           "  --com1 DEVICE           first serial port (default /dev/ttyS0)\n"
           "  --com2 DEVICE           second serial port, used at start (default /dev/ttyS1)\n"
           "  --receive-timeout MS    wait at most MS milliseconds for a byte, 1-60000\n"
           "                          (default 1000)\n"
           "  --demo                  run on two simulated sensor units: COM1 at 110 beats a\n"
           "                          minute, COM2 at 72\n"
           "  --record FILE           record the session: EDF+ with the beats and events when\n"
           "                          FILE ends in .edf, otherwise every byte received, raw\n"
           "                          (for heartmon-sim --replay), with a WFDB header beside it\n"
           "  --log FILE              write every beat, its interval and the heart rate, and\n"
           "                          every event, to FILE as CSV\n"
           "  --overwrite             write over what is already at the --record and --log\n"
           "                          names (otherwise it is kept, and the session goes to\n"
           "                          FILE-2, FILE-3, ...)\n"
           "  --record-dir DIR        record every session into DIR as EDF+, named with its\n"
           "                          date and time (unless --record names a file)\n"
           "  --screenshot-dir DIR    save the screenshots F12 takes in DIR (default: the\n"
           "                          pictures folder)\n"
           "  --config FILE           read the settings from FILE instead of\n"
           "                          ~/.config/heartmon/heartmon.conf\n"
           "  --no-config             read no settings file\n"
           "  --list-ports            list the serial devices, whether you may open them and\n"
           "                          which is likely the sensor, and exit\n"
           "  --window-size WxH       open the window at W x H pixels (at least 320x175)\n"
           "                          instead of the largest 4:3 size that fits the display,\n"
           "                          1280x960 at most\n"
           "  --fullscreen            start in full screen\n"
           "  --serve [ADDRESS:]PORT  serve the live screen and the stream over HTTP and\n"
           "                          WebSocket on PORT of 127.0.0.1, or of ADDRESS with an\n"
           "                          access token (printed at start)\n"
           "  --serve-clients N       at most N streams at once (default 32)\n"
           "  --input text|bytes      what the port carries: an Arduino sketch's lines of\n"
           "                          analogRead numbers, or the sensor unit's bytes (default)\n"
           "  --baud N                with --input text: the sketch's rate, 9600 (default),\n"
           "                          19200, 38400, 57600, 115200 or 230400\n"
           "  --beep                  a tone on every beat (B turns it on and off)\n"
           "  --beep-volume N         the tone's loudness, 0-100 (default 50)\n"
           "  --alarm-high BPM        alarm at a heart rate of BPM or more, 20-300 or off\n"
           "                          (default 120)\n"
           "  --alarm-low BPM         alarm at a heart rate of BPM or less, 20-300 or off\n"
           "                          (default 40)\n"
           "  -h, --help              show this help and exit\n"
           "  -V, --version           show the version and exit\n"
           "\n"
           "Keys: + and - change the horizontal scale, C switches the serial port, L switches\n"
           "between ten strips and one large sweep, Up and Down move the large trace, H holds\n"
           "at the end of the line, M marks the recording and the log, Q quits. Alt+Enter or\n"
           "F11 toggles full screen, F12 saves a screenshot. B turns the beat tone on and off,\n"
           "S silences the alarm sounds for two minutes.\n"
           "\n"
           "At the end a summary of the session (duration, beats, heart rate, SDNN, RMSSD)\n"
           "goes to standard error, and into the recording and the log.\n";
}

namespace {

// Each row holds the long name, the short letter or 0, whether a value follows, and the id.
// Settings-file keys are looked up in the same long names, so renaming an option renames its
// setting too.
const OptionSpec option_table[] = {
    {"com1",            0,   true,  Com1            },
    {"com2",            0,   true,  Com2            },
    {"receive-timeout", 0,   true,  ReceiveTimeout  },
    {"demo",            0,   false, Demo            },
    {"record",          0,   true,  Record          },
    {"log",             0,   true,  Log             },
    {"overwrite",       0,   false, Overwrite       },
    {"record-dir",      0,   true,  RecordDir       },
    {"screenshot-dir",  0,   true,  ScreenshotDir   },
    {"list-ports",      0,   false, ListPorts       },
    {"config",          0,   true,  Config          },
    {"no-config",       0,   false, NoConfig        },
    {"window-size",     0,   true,  WindowSizeOption},
    {"fullscreen",      0,   false, Fullscreen      },
    {"serve",           0,   true,  Serve           },
    {"serve-token",     0,   true,  ServeToken      },
    {"serve-clients",   0,   true,  ServeClients    },
    {"serve-queue-kib", 0,   true,  ServeQueue      },
    {"input",           0,   true,  Input           },
    {"baud",            0,   true,  Baud            },
    {"beep",            0,   false, Beep            },
    {"beep-volume",     0,   true,  BeepVolume      },
    {"alarm-high",      0,   true,  AlarmHigh       },
    {"alarm-low",       0,   true,  AlarmLow        },
    {"help",            'h', false, Help            },
    {"version",         'V', false, Version         },
};

// What one option's value does to the result; "" when it is good, else the problem, told of
// subject ("option '--com1'" on the command line, "setting 'com1'" in the settings file).
// One case an option: as long as the table of options is.
std::string take_option(int id, const std::string& value, const std::string& subject,
                        Options& options) {
    // Each case checks before it stores: a returned problem means options was not changed by this
    // call. An id without a case of its own ends in default, where it is accepted but sets nothing
    // unless it is one of the flags named there.
    switch (id) {
    case Com1:
    case Com2:
        if (value.empty()) {
            return subject + " needs a device name";
        }
        // A path with nothing there yet passes this test and is stored. The named flag is set
        // below even when the device given equals the default one.
        if (std::string problem = port_node_problem(subject, value); !problem.empty()) {
            return problem;
        }
        (id == Com1 ? options.com1_device : options.com2_device) = value;
        (id == Com1 ? options.com1_named : options.com2_named) = true;
        return "";
    case Fullscreen:
        options.fullscreen = true;
        return "";
    case WindowSizeOption:
        return take_window_size(value, options);
    case Record:
    // The name is only stored: parse_command_line already has its base when this runs, so reading
    // the settings file is up to the caller.
    case Config:
        if (value.empty()) {
            return subject + " needs a file name";
        }
        (id == Record ? options.record_path : options.config_path) = value;
        return "";
    // Whether the log collides with the recording is not asked here, because --record may still
    // follow; file_conflict compares them after the last option.
    case Log:
        if (value.empty()) {
            return subject + " needs a file name";
        }
        options.log_path = value;
        return "";
    case RecordDir:
    case ScreenshotDir:
        if (value.empty()) {
            return subject + " needs a folder";
        }
        (id == RecordDir ? options.record_dir : options.screenshot_dir) = value;
        return "";
    case ReceiveTimeout:
        return take_receive_timeout(value, options);
    case Serve: {
        std::string problem;
        // The parse serves only as a check; the address is kept as the text that was given.
        if (!parse_serve_address(value, problem)) {
            return subject + ": " + problem;
        }
        options.serve = value;
        return "";
    }
    case ServeToken:
        // The token itself is left out of the message, unlike the values quoted for other options,
        // so a mistyped secret does not end up on the terminal.
        if (!is_good_token(value)) {
            return subject + ": a token is 16 to 128 letters, digits, '-', '.', '_' or '~'";
        }
        options.serve_token = value;
        return "";
    case ServeClients:
        // The bounds passed here and in the next case are the ranges noted beside these fields in
        // Options.
        return take_whole(subject, value, 1, 1000, options.serve_clients);
    case ServeQueue:
        return take_whole(subject, value, 256, 65536, options.serve_queue_kib);
    case Input:
        if (value != "text" && value != "bytes") {
            return subject + ": '" + value +
                   "' is text (an Arduino sketch's lines of numbers) "
                   "or bytes (the sensor unit)";
        }
        options.text_input = value == "text";
        return "";
    case Baud:
        // A rate other than 9600 is accepted here even without text input, since --input may come
        // later or from the other source; checked_input settles it.
        return take_baud(value, subject, options);
    case Beep:
        options.beep = true;
        return "";
    case BeepVolume:
        return take_beep_volume(value, options);
    case AlarmHigh:
    case AlarmLow:
        // take_alarm_limit does not know which of the two limits it was given, so subject is put
        // in front to tell them apart.
        if (std::string problem = take_alarm_limit(value, id == AlarmHigh ? options.alarm_high_bpm
                                                                          : options.alarm_low_bpm);
            !problem.empty()) {
            return subject + ": " + problem;
        }
        return "";
    default:
        // Each flag is or-ed with its earlier value, so handling one does not clear another: after
        // --demo, --overwrite leaves demo true. Help and Version also arrive here and change
        // nothing; parse_command_line keeps track of them itself.
        options.demo = options.demo || id == Demo;
        options.list_ports = options.list_ports || id == ListPorts;
        options.no_config = options.no_config || id == NoConfig;
        options.overwrite = options.overwrite || id == Overwrite;
        return "";
    }
}

// The long options that make sense in the settings file.
constexpr int settable[] = {
    Com1,       Com2,      ReceiveTimeout, RecordDir,    ScreenshotDir, WindowSizeOption,
    Fullscreen, Serve,     ServeToken,     ServeClients, ServeQueue,    Beep,
    BeepVolume, AlarmHigh, AlarmLow,       Input,        Baud};

// An option without a value is a yes or a no in the settings file.
std::string take_switch_setting(const std::string& key, const std::string& value, bool& setting) {
    // The words are matched exactly, in lower case. "Yes" or an empty value is a problem, and
    // setting then stays as it was.
    if (value == "yes" || value == "true" || value == "on" || value == "1") {
        setting = true;
    } else if (value == "no" || value == "false" || value == "off" || value == "0") {
        setting = false;
    } else {
        return "setting '" + key + "' is yes or no, not '" + value + "'";
    }
    return "";
}

} // namespace

// A key has to be both a long option and listed in settable. "record" is an option but not listed,
// so it gets the same "unknown setting" answer as a misspelt key.
std::string take_setting(const std::string& key, const std::string& value, Options& options) {
    for (const OptionSpec& entry : option_table) {
        if (key == entry.long_name &&
            std::find(std::begin(settable), std::end(settable), entry.id) != std::end(settable)) {
            // These two cannot go through take_option, which ignores the value and turns them on:
            // "beep = no" would switch the tone on.
            if (entry.id == Fullscreen || entry.id == Beep) {
                return take_switch_setting(
                    key, value, entry.id == Fullscreen ? options.fullscreen : options.beep);
            }
            return take_option(entry.id, value, "setting '" + key + "'", options);
        }
    }
    return "unknown setting '" + key + "'";
}

// Options are applied in the order given, so the last --com1 wins. After that come the checks
// between options, and help or version is answered at the end. With neither and no problem,
// exit_status stays -1 and the program runs.
CommandLine parse_command_line(const std::vector<std::string>& args, const Options& base) {
    CommandLine result;
    result.options = base;
    bool port_named = false;
    bool show_help = false;
    bool show_version = false;
    std::string problem;
    const OptionParse parse =
        parse_options(args, option_table, [&](int id, const std::string& value) {
            show_help = show_help || id == Help;
            show_version = show_version || id == Version;
            // Counts only ports named among the arguments. A com1 in the settings file sets
            // base.com1_named but not this, so --demo still works for someone whose sensor port is
            // in that file.
            port_named = port_named || id == Com1 || id == Com2;
            // Refused before take_option sees it, so the token is neither checked nor stored. It
            // stays in option_table because take_setting finds its key there.
            if (id == ServeToken) {
                // Every user can read a command line (ps); the settings file is the owner's.
                problem = "option '--serve-token': put the token in the settings file "
                          "(serve-token = ...), where other users cannot read it";
                return false;
            }
            // Only the id arrives here, so the row is looked up again for its long name; a problem
            // with -h's row would thus also be told by the long form.
            const OptionSpec* entry =
                std::find_if(std::begin(option_table), std::end(option_table),
                             [id](const OptionSpec& candidate) { return candidate.id == id; });
            problem = take_option(id, value, std::string("option '--") + entry->long_name + "'",
                                  result.options);
            // False ends the parsing at the first bad value, so problem still holds that option's
            // text when parse.stopped is handled below.
            return problem.empty();
        });
    if (parse.error) {
        return failure(option_problem_text(*parse.error));
    }
    if (parse.stopped) {
        return failure(problem);
    }
    if (result.options.demo && port_named && !show_help && !show_version) {
        return failure("option '--demo' brings its own ports: leave out --com1 and --com2");
    }
    // The limits compared are the merged ones: --alarm-low 130 alone fails against the default
    // high limit of 120. Equal limits fail too, as a rate at that value would meet both alarms. If
    // either is off there is nothing to compare.
    if (result.options.alarm_high_bpm && result.options.alarm_low_bpm &&
        *result.options.alarm_high_bpm <= *result.options.alarm_low_bpm) {
        return failure("the high alarm limit (" + std::to_string(*result.options.alarm_high_bpm) +
                       ") must be above the low one (" +
                       std::to_string(*result.options.alarm_low_bpm) + ")");
    }
    if (result.options.no_config && !result.options.config_path.empty()) {
        return failure("options '--config' and '--no-config' exclude each other");
    }
    // A request for help or the version writes no session files, so a clash between their names
    // does not stand in its way.
    if (const std::string conflict = file_conflict(result.options);
        !conflict.empty() && !show_help && !show_version) {
        return failure(conflict);
    }
    // Help wins when both are asked for. A bad value elsewhere among the arguments has already
    // returned a failure by now, even with --help present.
    if (show_help) {
        result.exit_status = 0;
        result.message = usage_text();
    } else if (show_version) {
        result.exit_status = 0;
        result.message = std::string("heartmon ") + HEARTMON_VERSION + "\n";
    }
    return result;
}
