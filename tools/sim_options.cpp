#include "sim_options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <getopt.h>

namespace {

enum OptionId : int {
    BpmOption = 1000,
    VariabilityOption,
    NoiseOption,
    SeedOption,
    RateOption,
    DurationOption,
    ReplayOption,
    EcgFileOption,
    SignalOption,
    GainOption,
    LoopOption,
    TeeOption,
    LinkOption,
    DeviceOption,
    HelpOption,
    VersionOption,
};

const option long_options[] = {
    {"bpm",         required_argument, nullptr, BpmOption        },
    {"variability", required_argument, nullptr, VariabilityOption},
    {"noise",       required_argument, nullptr, NoiseOption      },
    {"seed",        required_argument, nullptr, SeedOption       },
    {"rate",        required_argument, nullptr, RateOption       },
    {"duration",    required_argument, nullptr, DurationOption   },
    {"replay",      required_argument, nullptr, ReplayOption     },
    {"ecg-file",    required_argument, nullptr, EcgFileOption    },
    {"signal",      required_argument, nullptr, SignalOption     },
    {"gain",        required_argument, nullptr, GainOption       },
    {"loop",        no_argument,       nullptr, LoopOption       },
    {"tee",         required_argument, nullptr, TeeOption        },
    {"link",        required_argument, nullptr, LinkOption       },
    {"device",      required_argument, nullptr, DeviceOption     },
    {"help",        no_argument,       nullptr, HelpOption       },
    {"version",     no_argument,       nullptr, VersionOption    },
    {nullptr,       0,                 nullptr, 0                },
};

const char* program = "heartmon-sim";

SimCommandLine failure(const std::string& text) {
    SimCommandLine result;
    result.exit_status = 2;
    result.message = std::string(program) + ": " + text + " (see --help)";
    return result;
}

// A whole decimal or fractional number, nothing else around it.
bool parse_number(const char* text, double& value) {
    if (*text == '\0') {
        return false;
    }
    char* end = nullptr;
    errno = 0;
    value = std::strtod(text, &end);
    return errno == 0 && *end == '\0' && std::isfinite(value);
}

bool parse_unsigned(const char* text, std::uint64_t& value) {
    if (*text < '0' || *text > '9') {
        return false;
    }
    char* end = nullptr;
    errno = 0;
    value = std::strtoull(text, &end, 10);
    return errno == 0 && *end == '\0';
}

} // namespace

std::string sim_usage_text() {
    return "Usage: heartmon-sim [OPTION]...\n"
           "Simulates heartmon's sensor unit: streams one byte per sample, a synthetic ECG or a\n"
           "recording, at 960 bytes a second. By default it creates a pseudo-terminal and prints\n"
           "the path of its slave side on the first line of standard output.\n"
           "\n"
           "Output:\n"
           "  --link PATH         also make a symbolic link PATH to the pseudo-terminal (an "
           "existing\n"
           "                      link is replaced); removed on exit\n"
           "  --device PATH       write to this existing serial device instead, set to 9600 8N1 "
           "raw\n"
           "  --tee FILE          also write every byte sent to FILE, in order (bytes the line\n"
           "                      could not take are not in it)\n"
           "Pace:\n"
           "  --rate N            bytes a second, 1 to 1000000 (default 960)\n"
           "  --duration SECONDS  stop after this long (default: run until stopped)\n"
           "Signal:\n"
           "  --bpm N             beats a minute, 30 to 240 (default 72)\n"
           "  --variability PCT   beat-to-beat variation of the interval, 0 to 20 % (default 2)\n"
           "  --noise COUNTS      noise amplitude in sensor counts, 0 to 8 (default 2)\n"
           "  --seed N            seed of the variation and the noise (default 1)\n"
           "  --replay FILE       stream a recording of raw sensor bytes instead\n"
           "  --ecg-file FILE     stream a recorded ECG through the sensor unit's conditioning: a\n"
           "                      WFDB record (FILE.hea; formats 212 and 16) or an EDF/EDF+ file;\n"
           "                      heartmon's own EDF+ recordings are streamed as recorded\n"
           "  --signal NAME       with --ecg-file: the signal to use (default the first)\n"
           "  --gain COUNTS       with --ecg-file: counts per mV/s (default: set on the first 10 "
           "s\n"
           "                      so that the QRS swings reach 117 counts from 127)\n"
           "  --loop              with --replay or --ecg-file: start again at the end\n"
           "\n"
           "  --help              show this text\n"
           "  --version           show the version\n"
           "SIGINT or SIGTERM stops it. Exit status: 0 done, 1 output failed, 2 bad command line\n"
           "or unreadable FILE.\n";
}

SimCommandLine parse_sim_command_line(const std::vector<std::string>& args) {
    std::vector<std::string> copies = args;
    std::vector<char*> argv;
    for (std::string& a : copies) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    const int argc = static_cast<int>(copies.size());

    SimCommandLine result;
    SimOptions& o = result.options;
    bool signal_option = false;
    // getopt keeps its position in globals; 0 makes glibc start over, so that this can be
    // called more than once.
    optind = 0;
    opterr = 0;
    for (;;) {
        const int id = getopt_long(argc, argv.data(), ":", long_options, nullptr);
        if (id == -1) {
            break;
        }
        double number = 0;
        std::uint64_t whole = 0;
        switch (id) {
        case BpmOption:
            if (!parse_number(optarg, number) || number < 30 || number > 240) {
                return failure("--bpm needs a number from 30 to 240");
            }
            o.shape.bpm = number;
            signal_option = true;
            break;
        case VariabilityOption:
            if (!parse_number(optarg, number) || number < 0 || number > 20) {
                return failure("--variability needs a number from 0 to 20");
            }
            o.shape.variability_percent = number;
            signal_option = true;
            break;
        case NoiseOption:
            if (!parse_number(optarg, number) || number < 0 || number > 8) {
                return failure("--noise needs a number from 0 to 8");
            }
            o.shape.noise_counts = number;
            signal_option = true;
            break;
        case SeedOption:
            if (!parse_unsigned(optarg, whole)) {
                return failure("--seed needs a whole number from 0 to 18446744073709551615");
            }
            o.shape.seed = whole;
            signal_option = true;
            break;
        case RateOption:
            if (!parse_unsigned(optarg, whole) || whole < 1 || whole > 1'000'000) {
                return failure("--rate needs a whole number from 1 to 1000000");
            }
            o.rate_bytes_per_s = static_cast<std::uint32_t>(whole);
            break;
        case DurationOption:
            // Up to a year: the deadline arithmetic stays far from overflow.
            if (!parse_number(optarg, number) || number <= 0 || number > 31'536'000) {
                return failure("--duration needs a number of seconds above 0");
            }
            o.duration_s = number;
            break;
        case ReplayOption:
            if (*optarg == '\0') {
                return failure("--replay needs a file name");
            }
            o.replay_path = optarg;
            break;
        case EcgFileOption:
            if (*optarg == '\0') {
                return failure("--ecg-file needs a file name");
            }
            o.ecg_path = optarg;
            break;
        case SignalOption:
            if (*optarg == '\0') {
                return failure("--signal needs a signal name");
            }
            o.signal_name = optarg;
            break;
        case GainOption:
            if (!parse_number(optarg, number) || number <= 0 || number > 1000) {
                return failure("--gain needs a number of counts per mV/s above 0, at most 1000");
            }
            o.gain_counts_per_mv_per_s = number;
            break;
        case LoopOption:
            o.loop = true;
            break;
        case TeeOption:
            if (*optarg == '\0') {
                return failure("--tee needs a file name");
            }
            o.tee_path = optarg;
            break;
        case LinkOption:
            if (*optarg == '\0') {
                return failure("--link needs a path");
            }
            o.link_path = optarg;
            break;
        case DeviceOption:
            if (*optarg == '\0') {
                return failure("--device needs a path");
            }
            o.device_path = optarg;
            break;
        case HelpOption:
            result.exit_status = 0;
            result.message = sim_usage_text();
            return result;
        case VersionOption:
            result.exit_status = 0;
            result.message = std::string(program) + " " + HEARTMON_VERSION + "\n";
            return result;
        case ':':
            return failure("option '" + std::string(argv[static_cast<std::size_t>(optind - 1)]) +
                           "' needs a value");
        default:
            // optopt holds the character of an unknown short option, 0 for a long one.
            if (optopt > 0 && optopt < 256) {
                return failure("unknown option '-" + std::string(1, static_cast<char>(optopt)) +
                               "'");
            }
            return failure("unknown option '" +
                           std::string(argv[static_cast<std::size_t>(optind - 1)]) + "'");
        }
    }
    if (optind < argc) {
        return failure("unexpected argument '" +
                       std::string(argv[static_cast<std::size_t>(optind)]) + "'");
    }
    if (!o.replay_path.empty() && !o.ecg_path.empty()) {
        return failure("--replay and --ecg-file do not go together");
    }
    if (o.loop && o.replay_path.empty() && o.ecg_path.empty()) {
        return failure("--loop needs --replay or --ecg-file");
    }
    if (signal_option && !o.replay_path.empty()) {
        return failure("--bpm, --variability, --noise and --seed do not apply to --replay");
    }
    if (signal_option && !o.ecg_path.empty()) {
        return failure("--bpm, --variability, --noise and --seed do not apply to --ecg-file");
    }
    if ((!o.signal_name.empty() || o.gain_counts_per_mv_per_s > 0) && o.ecg_path.empty()) {
        return failure("--signal and --gain need --ecg-file");
    }
    if (!o.link_path.empty() && !o.device_path.empty()) {
        return failure("--link applies to the pseudo-terminal, not to --device");
    }
    o.shape.sample_rate_per_s = o.rate_bytes_per_s;
    return result;
}
