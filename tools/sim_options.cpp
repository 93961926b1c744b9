/*
 * Turns the simulator's command line into a SimCommandLine: filled options, or a message with an
 * exit status. parse_sim_command_line has parse_options match the arguments with option_table and
 * hand an id and value to a callback, which passes them to take_option and from there, for paths
 * and --loop, to take_path_option. Values are checked alone on the way; combinations are checked
 * after the parse, since options may come in any order. Problems travel as text, an empty string
 * meaning none, and leave through failure with status 2.
 */
#include "sim_options.h"

#include "option_parser.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace {

// An id ties a row of option_table to its case. A new option needs an entry here, a row, a case
// and a line in sim_usage_text; without the case it would reach the default of take_path_option
// and be accepted with no effect.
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
    ScriptOption,
    TeeOption,
    LinkOption,
    DeviceOption,
    TextOption,
    BaudOption,
    DelayOption,
    BitsOption,
    HelpOption,
    VersionOption,
};

const OptionSpec option_table[] = {
    {"bpm",         0,   true,  BpmOption        },
    {"variability", 0,   true,  VariabilityOption},
    {"noise",       0,   true,  NoiseOption      },
    {"seed",        0,   true,  SeedOption       },
    {"rate",        0,   true,  RateOption       },
    {"duration",    0,   true,  DurationOption   },
    {"replay",      0,   true,  ReplayOption     },
    {"ecg-file",    0,   true,  EcgFileOption    },
    {"signal",      0,   true,  SignalOption     },
    {"gain",        0,   true,  GainOption       },
    {"loop",        0,   false, LoopOption       },
    {"script",      0,   true,  ScriptOption     },
    {"tee",         0,   true,  TeeOption        },
    {"link",        0,   true,  LinkOption       },
    {"device",      0,   true,  DeviceOption     },
    {"text",        0,   false, TextOption       },
    {"baud",        0,   true,  BaudOption       },
    {"delay-ms",    0,   true,  DelayOption      },
    {"bits",        0,   true,  BitsOption       },
    {"help",        'h', false, HelpOption       },
    {"version",     'V', false, VersionOption    },
};

const char* program = "heartmon-sim";

// Starts from a fresh SimCommandLine, so options already filled in do not leave with the error. A
// bad --bits gives the message: heartmon-sim: --bits is 10 or 12 (see --help).
SimCommandLine failure(const std::string& text) {
    SimCommandLine result;
    result.exit_status = 2;
    result.message = std::string(program) + ": " + text + " (see --help)";
    return result;
}

// A whole decimal or fractional number, nothing else around it.
bool parse_number(const char* text, double& value) {
    // strtod converts nothing in an empty text and leaves end at the closing zero byte, which the
    // test below would take for a good 0.
    if (*text == '\0') {
        return false;
    }
    char* end = nullptr;
    errno = 0;
    value = std::strtod(text, &end);
    // Three kinds of bad text end here: 1e999 overflows and sets errno, 72x leaves end at the x,
    // and nan or inf convert without error but are not finite. The last test matters for the
    // callers' ranges, as nan compares false with both limits and would pass them.
    return errno == 0 && *end == '\0' && std::isfinite(value);
}

bool parse_unsigned(const char* text, std::uint64_t& value) {
    // strtoull would accept a minus sign and wrap around, making -1 the largest value,
    // 18446744073709551615. Asking for a digit first refuses signs, leading blanks and the empty
    // text.
    if (*text < '0' || *text > '9') {
        return false;
    }
    char* end = nullptr;
    errno = 0;
    value = std::strtoull(text, &end, 10);
    return errno == 0 && *end == '\0';
}

// The options that name a file or a path, and --loop.
std::string take_path_option(int id, const std::string& value, SimOptions& o) {
    switch (id) {
    case ReplayOption:
        // Refused because parse_sim_command_line reads an empty path as an option not given, so an
        // empty value would slip past its checks on combinations. The same holds for --ecg-file,
        // --signal, --script, --link and --device below.
        if (value.empty()) {
            return "--replay needs a file name";
        }
        o.replay_path = value;
        return "";
    case EcgFileOption:
        if (value.empty()) {
            return "--ecg-file needs a file name";
        }
        o.ecg_path = value;
        return "";
    case SignalOption:
        if (value.empty()) {
            return "--signal needs a signal name";
        }
        o.signal_name = value;
        return "";
    case LoopOption:
        o.loop = true;
        return "";
    case ScriptOption:
        if (value.empty()) {
            return "--script needs a file name";
        }
        o.script_path = value;
        return "";
    case TeeOption:
        if (value.empty()) {
            return "--tee needs a file name";
        }
        o.tee_path = value;
        return "";
    case LinkOption:
        if (value.empty()) {
            return "--link needs a path";
        }
        o.link_path = value;
        return "";
    case DeviceOption:
        if (value.empty()) {
            return "--device needs a path";
        }
        o.device_path = value;
        return "";
    default:
        return "";
    }
}

} // namespace

std::string sim_usage_text() {
    // The ranges and defaults here are plain text. The ranges are enforced in take_option, so the
    // two must be changed together. --help returns this as the message with status 0.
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
           "raw,\n"
           "                      or to this FIFO while a reader has it open\n"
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
           "  --script FILE       change the synthetic ECG at given times, one step a line:\n"
           "                      'SECONDS rate BPM', 'SECONDS pause SECONDS' (no beats),\n"
           "                      'SECONDS leads-off SECONDS' (the no-signal level, 127)\n"
           "  --replay FILE       stream a recording of raw sensor bytes instead (its data or\n"
           "                      its .hea); a recorded ECG plays as with --ecg-file\n"
           "  --ecg-file FILE     stream a recorded ECG through the sensor unit's conditioning: a\n"
           "                      WFDB record (FILE.hea; formats 212 and 16) or an EDF, EDF+\n"
           "                      or BDF file; heartmon's own EDF+ recordings are streamed as\n"
           "                      recorded\n"
           "  --signal NAME       with --ecg-file: the signal to use (default the first)\n"
           "  --gain COUNTS       with --ecg-file: counts per mV/s (default: set on the first 10 "
           "s\n"
           "                      so that the QRS swings reach 117 counts from 127)\n"
           "  --loop              with --replay or --ecg-file: start again at the end\n"
           "Text lines, as the usual AD8232 Arduino sketch prints them:\n"
           "  --text              print analogRead numbers, one a line (CR LF), of the ECG from\n"
           "                      --ecg-file or a synthetic one at --bpm, instead of bytes\n"
           "  --baud N            with --text: the sketch's rate, paced as a UART (default 9600)\n"
           "  --delay-ms MS       with --text: the sketch's delay after each line (default 1)\n"
           "  --bits 10|12        with --text: the ADC, 10 bits at 5 V or 12 at 3.3 V\n"
           "\n"
           "  -h, --help          show this text\n"
           "  -V, --version       show the version\n"
           "SIGINT or SIGTERM stops it. Exit status: 0 done, 1 output failed, 2 bad command line\n"
           "or unreadable FILE.\n";
}

namespace {

// The shared wording, but for an unknown option, which the simulator has always shown as given,
// a long one with its value.
std::string problem_text(const OptionError& error) {
    if (error.problem != OptionProblem::UnknownOption) {
        return option_problem_text(error);
    }
    return "unknown option '" + (error.word.rfind("--", 0) == 0 ? error.argument : error.word) +
           "'";
}

// What one option's value does to the options; "" when it is good, else the problem.
std::string take_option(int id, const std::string& value, SimOptions& o) {
    // Cases with a check assign only after it has passed, so a refused value leaves the options as
    // they were. A repeated option overwrites the earlier value: after --bpm 60 --bpm 80 the rate
    // is 80.
    double number = 0;
    std::uint64_t whole = 0;
    const char* text = value.c_str();
    switch (id) {
    case BpmOption:
        // The conversion is tested first, so the limits only see a finite number. Both ends are
        // allowed: 30 and 240 pass, 29.9 and 240.1 do not.
        if (!parse_number(text, number) || number < 30 || number > 240) {
            return "--bpm needs a number from 30 to 240";
        }
        o.shape.bpm = number;
        return "";
    case VariabilityOption:
        if (!parse_number(text, number) || number < 0 || number > 20) {
            return "--variability needs a number from 0 to 20";
        }
        o.shape.variability_percent = number;
        return "";
    case NoiseOption:
        if (!parse_number(text, number) || number < 0 || number > 8) {
            return "--noise needs a number from 0 to 8";
        }
        o.shape.noise_counts = number;
        return "";
    case SeedOption:
        if (!parse_unsigned(text, whole)) {
            return "--seed needs a whole number from 0 to 18446744073709551615";
        }
        o.shape.seed = whole;
        return "";
    case RateOption:
        if (!parse_unsigned(text, whole) || whole < 1 || whole > 1'000'000) {
            return "--rate needs a whole number from 1 to 1000000";
        }
        // The limit above keeps the value within 32 bits, so the cast loses nothing.
        o.rate_bytes_per_s = static_cast<std::uint32_t>(whole);
        return "";
    case DurationOption:
        // Up to a year: the deadline arithmetic stays far from overflow.
        if (!parse_number(text, number) || number <= 0 || number > 31'536'000) {
            return "--duration needs a number of seconds above 0";
        }
        o.duration_s = number;
        return "";
    case TextOption:
        o.text = true;
        return "";
    case BaudOption:
        if (!parse_unsigned(text, whole) || whole < 300 || whole > 1'000'000) {
            return "--baud needs a whole number from 300 to 1000000";
        }
        o.text_baud = static_cast<int>(whole);
        return "";
    case DelayOption:
        if (!parse_number(text, number) || number < 0 || number > 1000) {
            return "--delay-ms needs a number of milliseconds from 0 to 1000";
        }
        o.text_delay_ms = number;
        return "";
    case BitsOption:
        // Compared as text, so 10.0 or 012 is refused and the conversion below has just two
        // outcomes.
        if (value != "10" && value != "12") {
            return "--bits is 10 or 12";
        }
        o.text_bits = value == "10" ? 10 : 12;
        return "";
    case GainOption:
        // Zero is refused because the combination checks read a gain above 0 as the sign that
        // --gain was given.
        if (!parse_number(text, number) || number <= 0 || number > 1000) {
            return "--gain needs a number of counts per mV/s above 0, at most 1000";
        }
        o.gain_counts_per_mv_per_s = number;
        return "";
    default:
        return take_path_option(id, value, o);
    }
}

} // namespace

SimCommandLine parse_sim_command_line(const std::vector<std::string>& args) {
    SimCommandLine result;
    SimOptions& o = result.options;
    // These two record that an option was given, which its value cannot show: --bpm 72 repeats the
    // default and leaves the options looking untouched.
    bool signal_option = false;
    bool text_option = false;
    std::string problem;
    const OptionParse parse =
        parse_options(args, option_table, [&](int id, const std::string& value) {
            // Answered here, as take_option has no case for either. Returning false stops the
            // parse, and the status of 0 tells this stop from one caused by a bad value.
            if (id == HelpOption || id == VersionOption) {
                result.exit_status = 0;
                result.message = id == HelpOption
                                     ? sim_usage_text()
                                     : std::string(program) + " " + HEARTMON_VERSION + "\n";
                return false;
            }
            text_option = text_option || id == DelayOption || id == BitsOption;
            signal_option = signal_option || id == BpmOption || id == VariabilityOption ||
                            id == NoiseOption || id == SeedOption;
            problem = take_option(id, value, o);
            return problem.empty();
        });
    if (parse.error) {
        return failure(problem_text(*parse.error));
    }
    if (parse.stopped) {
        // This relies on SimCommandLine starting with a status other than 0; otherwise a bad value
        // would pass for --help or --version and its problem text would be lost.
        return result.exit_status == 0 ? result : failure(problem);
    }
    // From here on the order decides which message is shown when several rules are broken, as the
    // first match returns. With --replay, --ecg-file and --script together, this one answers.
    if (!o.replay_path.empty() && !o.ecg_path.empty()) {
        return failure("--replay and --ecg-file do not go together");
    }
    if (!o.script_path.empty() && (!o.replay_path.empty() || !o.ecg_path.empty())) {
        return failure("--script changes the synthetic ECG: not with --replay or --ecg-file");
    }
    // The synthetic ECG has no end to start again from.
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
    // The rate is compared with its default, so 960 here must stay equal to the starting value in
    // SimOptions, or --text alone would be refused. --ecg-file is not in the list because text
    // lines can be made from it.
    if (o.text &&
        (!o.replay_path.empty() || o.rate_bytes_per_s != 960 || o.gain_counts_per_mv_per_s > 0)) {
        return failure("--text paces itself and takes the ECG in mV: leave out --replay, --rate "
                       "and --gain");
    }
    // The same goes for 9600 and text_baud: with a different default, a plain run without --text
    // would end here.
    if (!o.text && (text_option || o.text_baud != 9600)) {
        return failure("--baud, --delay-ms and --bits need --text");
    }
    // One byte carries one sample, so the byte rate is also the sample rate: --rate 480 gives the
    // synthetic ECG 480 samples a second. Copied after the parse, so that it holds the last --rate
    // given, or the default.
    o.shape.sample_rate_per_s = o.rate_bytes_per_s;
    return result;
}
