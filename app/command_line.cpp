#include "command_line.h"

#include "recording_files.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <getopt.h>
#include <sys/stat.h>
#include <system_error>

namespace {

constexpr int min_receive_timeout_ms = 1;
constexpr int max_receive_timeout_ms = 60000;

enum OptionId { Com1 = 256, Com2, ReceiveTimeout, Demo, Record, Log, Help, Version };

CommandLine failure(std::string problem) {
    return CommandLine{
        {}, 2, "heartmon: " + problem + "\nTry 'heartmon --help' for more information.\n"};
}

// Reading a regular file as a sensor would replay it at full speed with no time-outs; that is
// always a mistake on the command line.
bool is_regular_file(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Whether two names are one file: the same path once made absolute and resolved, or, when both
// exist, the same file by another link.
bool same_file(const std::string& a, const std::string& b) {
    namespace fs = std::filesystem;
    std::error_code error;
    if (fs::weakly_canonical(fs::absolute(a, error), error) ==
        fs::weakly_canonical(fs::absolute(b, error), error)) {
        return true;
    }
    return fs::exists(a, error) && fs::exists(b, error) && fs::equivalent(a, b, error);
}

// The files the session would write must be different files; an empty text when they are.
std::string file_conflict(const Options& options) {
    if (options.record_path.empty()) {
        return {};
    }
    if (!options.log_path.empty() && same_file(options.record_path, options.log_path)) {
        return "options '--record' and '--log' name the same file '" + options.log_path + "'";
    }
    if (is_edf_name(options.record_path)) {
        return {};
    }
    const std::string header = wfdb_header_path(options.record_path);
    if (same_file(options.record_path, header)) {
        return "option '--record': '" + options.record_path +
               "' is the name of its own WFDB header; give it another extension";
    }
    if (!options.log_path.empty() && same_file(options.log_path, header)) {
        return "option '--log': '" + options.log_path + "' is the recording's WFDB header";
    }
    return {};
}

} // namespace

bool is_edf_name(const std::string& path) {
    std::string extension = std::filesystem::path(path).extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(c | 0x20); });
    return extension == ".edf";
}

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
           "  --help                  show this help and exit\n"
           "  --version               show the version and exit\n"
           "\n"
           "Keys: + and - change the horizontal scale, C switches the serial port, L switches\n"
           "between ten strips and one large sweep, Up and Down move the large trace, H holds\n"
           "at the end of the line, M marks the recording and the log, Q quits. Alt+Enter or\n"
           "F11 toggles full screen.\n"
           "\n"
           "At the end a summary of the session (duration, beats, heart rate, SDNN, RMSSD)\n"
           "goes to standard error, and into the recording and the log.\n";
}

CommandLine parse_command_line(const std::vector<std::string>& args) {
    // getopt_long permutes argv, so it works on a private copy.
    std::vector<std::string> storage = args;
    if (storage.empty()) {
        storage.emplace_back("heartmon");
    }
    std::vector<char*> argv;
    for (std::string& arg : storage) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    const int argc = static_cast<int>(storage.size());

    static const option long_options[] = {
        {"com1",            required_argument, nullptr, Com1          },
        {"com2",            required_argument, nullptr, Com2          },
        {"receive-timeout", required_argument, nullptr, ReceiveTimeout},
        {"demo",            no_argument,       nullptr, Demo          },
        {"record",          required_argument, nullptr, Record        },
        {"log",             required_argument, nullptr, Log           },
        {"help",            no_argument,       nullptr, Help          },
        {"version",         no_argument,       nullptr, Version       },
        {nullptr,           0,                 nullptr, 0             },
    };

    // getopt_long has already moved past the word it complains about; without its "=value".
    const auto word_before = [&argv](int index) {
        const std::string word = argv[static_cast<std::size_t>(index - 1)];
        return word.substr(0, word.find('='));
    };

    CommandLine result;
    bool port_named = false;
    bool show_help = false;
    bool show_version = false;
    optind = 0; // a full reset, so that parsing can run more than once
    opterr = 0; // messages are ours
    for (;;) {
        const int id = getopt_long(argc, argv.data(), ":", long_options, nullptr);
        if (id == -1) {
            break;
        }
        const std::string value = optarg != nullptr ? optarg : "";
        switch (id) {
        case Com1:
        case Com2: {
            const char* name = id == Com1 ? "--com1" : "--com2";
            if (value.empty()) {
                return failure(std::string("option '") + name + "' needs a device name");
            }
            if (is_regular_file(value)) {
                return failure(std::string("option '") + name + "': '" + value +
                               "' is a regular file, not a serial device");
            }
            (id == Com1 ? result.options.com1_device : result.options.com2_device) = value;
            port_named = true;
            break;
        }
        case Demo:
            result.options.demo = true;
            break;
        case Record:
            if (value.empty()) {
                return failure("option '--record' needs a file name");
            }
            result.options.record_path = value;
            break;
        case Log:
            if (value.empty()) {
                return failure("option '--log' needs a file name");
            }
            result.options.log_path = value;
            break;
        case ReceiveTimeout: {
            char* rest = nullptr;
            errno = 0;
            const long timeout_ms = std::strtol(value.c_str(), &rest, 10);
            if (value.empty() || *rest != '\0' || errno != 0 ||
                timeout_ms < min_receive_timeout_ms || timeout_ms > max_receive_timeout_ms) {
                return failure("invalid receive time-out '" + value +
                               "': give whole milliseconds from 1 to 60000");
            }
            result.options.receive_timeout_ms = static_cast<int>(timeout_ms);
            break;
        }
        case Help:
            show_help = true;
            break;
        case Version:
            show_version = true;
            break;
        case ':':
            return failure("option '" + word_before(optind) + "' needs a value");
        default:
            // A long option of ours given a value leaves its id in optopt; an unknown short
            // option its letter; an unknown long option 0.
            if (optopt >= Com1) {
                return failure("option '" + word_before(optind) + "' takes no value");
            }
            if (optopt != 0) {
                return failure(std::string("unrecognized option '-") + static_cast<char>(optopt) +
                               "'");
            }
            return failure("unrecognized option '" + word_before(optind) + "'");
        }
    }
    if (optind < argc) {
        return failure("unexpected argument '" +
                       std::string(argv[static_cast<std::size_t>(optind)]) + "'");
    }
    if (result.options.demo && port_named && !show_help && !show_version) {
        return failure("option '--demo' brings its own ports: leave out --com1 and --com2");
    }
    if (const std::string conflict = file_conflict(result.options);
        !conflict.empty() && !show_help && !show_version) {
        return failure(conflict);
    }
    if (show_help) {
        result.exit_status = 0;
        result.message = usage_text();
    } else if (show_version) {
        result.exit_status = 0;
        result.message = std::string("heartmon ") + HEARTMON_VERSION + "\n";
    }
    return result;
}
