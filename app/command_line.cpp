#include "command_line.h"

#include "serial_device.h"

#include <cerrno>
#include <cstdlib>
#include <getopt.h>

namespace {

constexpr int min_receive_timeout_ms = 1;
constexpr int max_receive_timeout_ms = 60000;

enum OptionId { Com1 = 256, Com2, ReceiveTimeout, Demo, Record, Help, Version };

CommandLine failure(std::string problem) {
    return CommandLine{
        {}, 2, "heartmon: " + problem + "\nTry 'heartmon --help' for more information.\n"};
}

// A port is a terminal device or a FIFO. Anything else there now (a regular file, which would
// replay at full speed with no time-outs, a directory, /dev/null) can hold no sensor: always a
// mistake on the command line. A path with nothing there yet is a port that is waited for.
std::string port_node_problem(const std::string& option, const std::string& path) {
    switch (port_node_kind(path)) {
    case PortNode::RegularFile:
        return "option '" + option + "': '" + path + "' is a regular file, not a serial device";
    case PortNode::NotAPort:
        return "option '" + option + "': '" + path + "' is not a serial device or FIFO";
    case PortNode::Missing:
    case PortNode::Port:
        break;
    }
    return "";
}

} // namespace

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
           "  --record FILE           write every byte received from the sensor to FILE, raw,\n"
           "                          for heartmon-sim --replay\n"
           "  --help                  show this help and exit\n"
           "  --version               show the version and exit\n"
           "\n"
           "Keys: + and - change the horizontal scale, C switches the serial port, L switches\n"
           "between ten strips and one large sweep, Up and Down move the large trace, H holds\n"
           "at the end of the line, Q quits. Alt+Enter or F11 toggles full screen.\n";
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
            if (const std::string problem = port_node_problem(name, value); !problem.empty()) {
                return failure(problem);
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
    if (show_help) {
        result.exit_status = 0;
        result.message = usage_text();
    } else if (show_version) {
        result.exit_status = 0;
        result.message = std::string("heartmon ") + HEARTMON_VERSION + "\n";
    }
    return result;
}
