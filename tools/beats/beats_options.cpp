/*
 * Turns the program's arguments into either options to run with or a message and an exit status to
 * leave with. The parser matches the arguments against option_table and hands each option to a
 * callback, which notes a call for help or version and lets take_option check and store the value.
 * Rules that involve several options or the number of recordings wait until parsing is over,
 * because they need the whole line. The first problem found ends the work, so a user sees one
 * message at a time.
 */
#include "beats_options.h"

#include "option_parser.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace {

// Starting at 256 keeps the ids clear of character codes, so none can equal a short option's
// letter such as 'r'.
enum OptionId : int {
    SignalOption = 256,
    GainOption,
    SamplesOption,
    ReferenceOption,
    RuleOption,
    HrvOption,
    CsvOption,
    AlarmsOption,
    DelaysOption,
    HelpOption,
    VersionOption,
};

// Columns: long name, short letter (0 for none), whether a value follows, id. A new option also
// needs a case in take_option, whose default would otherwise accept it without storing anything.
const OptionSpec option_table[] = {
    {"signal",    0,   true,  SignalOption   },
    {"gain",      0,   true,  GainOption     },
    {"samples",   0,   false, SamplesOption  },
    {"reference", 'r', true,  ReferenceOption},
    {"rule",      0,   true,  RuleOption     },
    {"hrv",       0,   false, HrvOption      },
    {"csv",       0,   false, CsvOption      },
    {"alarms",    0,   false, AlarmsOption   },
    {"delays",    0,   false, DelaysOption   },
    {"help",      'h', false, HelpOption     },
    {"version",   'V', false, VersionOption  },
};

// More recordings than anyone names on one line.
constexpr std::size_t most_inputs = 10000;

// Builds on a fresh result, so options stored before the problem are dropped. The message has no
// newline at its end, unlike the help and version texts.
BeatsCommandLine failure(const std::string& text) {
    BeatsCommandLine result;
    result.exit_status = 2;
    result.message = "heartmon-beats: " + text + " (see --help)";
    return result;
}

// Returns an empty text on success and the problem otherwise. A repeated --signal, --gain or
// --rule replaces the earlier value, while --reference adds to a list.
std::string take_option(int id, const std::string& value, BeatsOptions& options) {
    switch (id) {
    case SignalOption:
        // An empty name in the options stands for the first signal, so an empty value given here
        // would pass unnoticed as the default.
        if (value.empty()) {
            return "--signal needs a signal's name";
        }
        options.signal_name = value;
        return "";
    case GainOption: {
        char* end = nullptr;
        // strtod sets errno on overflow but never clears it; a value left from an earlier call
        // would reject a good number.
        errno = 0;
        // end shows where the number stopped: "2.5x" leaves it at 'x' and is refused. "1e999" sets
        // errno, and "nan" converts in full but is not finite.
        const double number = std::strtod(value.c_str(), &end);
        // The simulator's limits.
        if (value.empty() || *end != '\0' || errno != 0 || !std::isfinite(number) || number <= 0 ||
            number > 1000) {
            return "--gain needs a number of counts per mV/s above 0, at most 1000";
        }
        // Above 0 here, so it cannot be mistaken for the 0 that asks for calibration.
        options.gain_counts_per_mv_per_s = number;
        return "";
    }
    case SamplesOption:
        options.samples_only = true;
        return "";
    case HrvOption:
        options.hrv = true;
        return "";
    case CsvOption:
        options.csv = true;
        return "";
    case AlarmsOption:
        options.alarms = true;
        return "";
    case DelaysOption:
        options.delays = true;
        return "";
    case ReferenceOption:
        if (value.empty()) {
            return "--reference needs an annotation file";
        }
        // The order matters, as references pair with recordings by position.
        options.references.push_back(value);
        return "";
    case RuleOption:
        if (value == "detector") {
            options.rule = BeatRule::Detector;
        } else if (value == "two-thresholds") {
            options.rule = BeatRule::TwoThresholds;
        } else {
            return "--rule is detector or two-thresholds, not '" + value + "'";
        }
        return "";
    // Help and version end up here: the callback has already noted them, so there is nothing to
    // store.
    default:
        return "";
    }
}

} // namespace

// Written by hand and tied to nothing else: a change to option_table, the gain or the rules on
// combinations must be carried over here.
std::string beats_usage_text() {
    return "Usage: heartmon-beats [OPTION]... RECORDING...\n"
           "Finds the heart beats of recordings with heartmon's QRS detector, as the live\n"
           "monitor would, and writes them as CSV (the session log's columns).\n"
           "RECORDING: heartmon's raw recording (with its .hea beside it) or EDF+, or any\n"
           "WFDB record (by its .hea or its name) or EDF file, whose ECG is first turned\n"
           "into the sensor's bytes as heartmon-sim --ecg-file does.\n"
           "\n"
           "      --signal NAME     the signal to read (default: the first)\n"
           "      --gain COUNTS     counts per mV/s (default: set on the first 10 s, as\n"
           "                        heartmon-sim sets it)\n"
           "      --samples         print only each beat's sample at 960 a second\n"
           "  -r, --reference FILE  score the beats against this MIT annotation file (once\n"
           "                        for every RECORDING, in the same order): TP, FN, FP, Se,\n"
           "                        +P and the timing error, per record and gross\n"
           "      --rule RULE       detector (default) or two-thresholds, the monitor's\n"
           "                        old rule (a byte >= 199 after one <= 55)\n"
           "      --hrv             print the heart-rate-variability report of each\n"
           "                        recording instead: a row a five-minute stretch and one\n"
           "                        for the whole (docs/hrv.md); with --reference, also\n"
           "                        the reference's (N beats as NN) and the reference's\n"
           "                        with every beat as normal, as the detector takes them\n"
           "      --csv             the report as CSV, one header row for all recordings\n"
           "      --alarms          print the bedside's alarms instead (limits 120 and 40),\n"
           "                        as heartmon would raise them live, with their start\n"
           "                        and end; with --reference, also the alarms the same\n"
           "                        rules raise on the reference's beats, and each of\n"
           "                        the detector's judged: explained by one, at the\n"
           "                        limit, in ventricular flutter, or false\n"
           "      --delays          with --reference: from each reference R peak to the\n"
           "                        byte that decides the beat matched to it (150 ms),\n"
           "                        and to the byte of its tone (the early beat): count,\n"
           "                        median, 99th percentile and SD of each; the tones\n"
           "                        with no beat, the beats with no tone; per record and\n"
           "                        gross\n"
           "  -h, --help            show this help and exit\n"
           "  -V, --version         show the version and exit\n";
}

BeatsCommandLine parse_beats_command_line(const std::vector<std::string>& args) {
    BeatsCommandLine result;
    bool show_help = false;
    bool show_version = false;
    std::string problem;
    // problem is overwritten at each option, but a non-empty one makes the callback return false,
    // so it still holds the reason when parsing stops.
    const OptionParse parse = parse_options(
        args, option_table,
        [&](int id, const std::string& value) {
            show_help = show_help || id == HelpOption;
            show_version = show_version || id == VersionOption;
            problem = take_option(id, value, result.options);
            return problem.empty();
        },
        most_inputs);
    if (parse.error) {
        return failure(option_problem_text(*parse.error));
    }
    if (parse.stopped) {
        return failure(problem);
    }
    // Comes before the checks below, so --help works with no recording named. With both given,
    // help wins.
    if (show_help || show_version) {
        result.exit_status = 0;
        result.message = show_help ? beats_usage_text()
                                   : std::string("heartmon-beats ") + HEARTMON_VERSION + "\n";
        return result;
    }
    result.options.inputs = parse.operands;
    if (result.options.inputs.empty()) {
        return failure("no recording named");
    }
    // No reference at all is fine; 2 references for 3 recordings are refused, since the pairing
    // would be unclear.
    if (!result.options.references.empty() &&
        result.options.references.size() != result.options.inputs.size()) {
        return failure("--reference given " + std::to_string(result.options.references.size()) +
                       " times for " + std::to_string(result.options.inputs.size()) +
                       " recordings: once for each");
    }
    if (result.options.samples_only && !result.options.references.empty()) {
        return failure("--samples and --reference do not go together");
    }
    if (result.options.samples_only && result.options.hrv) {
        return failure("--samples and --hrv do not go together");
    }
    // Each flag counts as 0 or 1: --hrv with --alarms makes 2 and is refused, while 0 leaves the
    // default list of beats.
    const int reports = int(result.options.hrv) + int(result.options.alarms) +
                        int(result.options.delays) + int(result.options.samples_only);
    if (reports > 1) {
        return failure("--samples, --hrv, --alarms and --delays each make their own report: "
                       "one at a time");
    }
    // By now any references match the recordings in number, so testing for none is enough.
    if (result.options.delays && result.options.references.empty()) {
        return failure("--delays needs --reference");
    }
    if (result.options.csv && !result.options.hrv) {
        return failure("--csv goes with --hrv (the beats are CSV already)");
    }
    // exit_status is still -1 here, which tells the caller to run.
    return result;
}
