/*
 * Turns the program's arguments into a StripCommandLine: either options to run with, or a message
 * and an exit status. parse_options matches the arguments against the table and hands each option
 * to a callback, which stores its value through take_option; a complaint from there ends the parse
 * and becomes the message. Problems are answered before --help and --version, and a recording is
 * asked for last, so exit_status stays -1 only when all of that has passed.
 */
#include "strip_options.h"

#include "option_parser.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

// Starting at 256 keeps the ids above every one-byte character, so none equals a short option's
// letter.
enum OptionId : int {
    OutputOption = 256,
    OverwriteOption,
    PaperOption,
    SpeedOption,
    ScaleOption,
    FromOption,
    ToOption,
    PngOption,
    DpiOption,
    HelpOption,
    VersionOption,
};

// A row gives the long name, the short letter or 0, whether a value follows, and the id. A new
// option also needs a case in take_option, whose default accepts an id without storing anything.
const OptionSpec option_table[] = {
    {"output",    'o', true,  OutputOption   },
    {"overwrite", 0,   false, OverwriteOption},
    {"paper",     0,   true,  PaperOption    },
    {"speed",     0,   true,  SpeedOption    },
    {"scale",     0,   true,  ScaleOption    },
    {"from",      0,   true,  FromOption     },
    {"to",        0,   true,  ToOption       },
    {"png",       0,   false, PngOption      },
    {"dpi",       0,   true,  DpiOption      },
    {"help",      'h', false, HelpOption     },
    {"version",   'V', false, VersionOption  },
};

StripCommandLine failure(const std::string& text) {
    StripCommandLine result;
    result.exit_status = 2;
    result.message = "heartmon-strip: " + text + " (see --help)";
    return result;
}

// strtod takes the longest number it finds at the front, so end must have reached the terminator:
// "25mm" stops at the m and is refused. Empty text is turned away first, since end would stand on
// the terminator there too and 0 would pass for a number.
bool parse_number(const std::string& text, double& value) {
    if (text.empty()) {
        return false;
    }
    char* end = nullptr;
    errno = 0;
    value = std::strtod(text.c_str(), &end);
    // errno catches overflow such as 1e999, isfinite the words inf and nan, which strtod reads as
    // numbers.
    return errno == 0 && *end == '\0' && std::isfinite(value);
}

// Takes one option's value into options; an empty text on success, the complaint otherwise.
std::string take_option(int id, const std::string& value, StripOptions& options) {
    double number = 0;
    switch (id) {
    case OutputOption:
        options.output = value;
        return value.empty() ? "option '--output' needs a file name" : "";
    case PaperOption:
        if (value != "a4" && value != "A4" && value != "letter") {
            return "unknown paper '" + value + "': give a4 or letter";
        }
        options.paper = value == "letter" ? Paper::Letter : Paper::A4;
        return "";
    case SpeedOption:
        if (!parse_number(value, number) || number < 5 || number > 100) {
            return "invalid speed '" + value + "': give millimetres a second from 5 to 100";
        }
        options.speed_mm_per_s = number;
        return "";
    case ScaleOption:
        if (!parse_number(value, number) || number <= 0) {
            return "invalid scale '" + value + "': give the signal's units a millimetre, above 0";
        }
        options.scale_per_mm = number;
        return "";
    // The conditional names the member itself, so one assignment serves both options. A refused
    // text leaves that member empty, which is what the test after it looks at.
    case FromOption:
    case ToOption:
        (id == FromOption ? options.from : options.to) = parse_time_point(value);
        return (id == FromOption ? options.from : options.to)
                   ? ""
                   : "invalid time '" + value + "': give a clock time HH:MM[:SS] or seconds";
    case DpiOption:
        // 150 and 1.5e2 pass, 150.5 does not, so the cast to int loses nothing.
        if (!parse_number(value, number) || number < 30 || number > 600 ||
            number != std::floor(number)) {
            return "invalid resolution '" + value + "': give whole dots an inch from 30 to 600";
        }
        options.dpi = static_cast<int>(number);
        options.png = true;
        return "";
    case PngOption:
        options.png = true;
        return "";
    case OverwriteOption:
        options.overwrite = true;
        return "";
    // --help and --version arrive here with nothing to store: the callback in
    // parse_strip_command_line has already noted them.
    default:
        return "";
    }
}

} // namespace

std::optional<TimePoint> parse_time_point(const std::string& text) {
    TimePoint point;
    int hour = 0;
    int minute = 0;
    int consumed = 0;
    // %n is not counted in the result, so 2 means hour and minute were both read, and consumed is
    // where the rest begins. "14:05:09.5" leaves ":09.5" and gives 14 * 3600 + 5 * 60 + 9.5 =
    // 50709.5; "90" has no colon and goes on to be read as seconds.
    if (std::sscanf(text.c_str(), "%2d:%2d%n", &hour, &minute, &consumed) == 2) {
        double second = 0;
        const std::string rest = text.substr(static_cast<std::size_t>(consumed));
        if (!(rest.empty() || (rest.size() >= 3 && rest[0] == ':' && rest[1] >= '0' &&
                               rest[1] <= '9' && parse_number(rest.substr(1), second)))) {
            return std::nullopt;
        }
        // sscanf skips leading blanks and takes a sign, so the first character must be tested for
        // a digit as well. The seconds form has the same test, as strtod is just as lenient.
        if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second >= 60 ||
            text[0] < '0' || text[0] > '9') {
            return std::nullopt;
        }
        point.clock = true;
        point.seconds = hour * 3600.0 + minute * 60.0 + second;
        return point;
    }
    if (!parse_number(text, point.seconds) || point.seconds < 0 || text[0] < '0' || text[0] > '9') {
        return std::nullopt;
    }
    return point;
}

std::string strip_usage_text() {
    // The ranges told here are enforced in take_option and the defaults set in StripOptions;
    // change them together.
    return "Usage: heartmon-strip [OPTION]... RECORDING\n"
           "Prints a heart-signal recording as chart-recorder strips on ECG paper (PDF).\n"
           "RECORDING: an EDF, EDF+ or BDF file (heartmon --record FILE.edf), a WFDB\n"
           "record by its .hea header, or the signal file that the .hea beside it names\n"
           "(a raw recording).\n"
           "\n"
           "  -o, --output FILE  the PDF to write (default: RECORDING.pdf, the recording's\n"
           "                     whole name with .pdf added: session.edf.pdf)\n"
           "      --overwrite    replace a PDF or PNG page that another recording or\n"
           "                     program made (without it only a printout of the same\n"
           "                     recording, or the -o FILE named, is replaced)\n"
           "      --paper SIZE   a4 or letter, landscape (default a4)\n"
           "      --speed MM     paper speed in millimetres a second, 5-100 (default 25)\n"
           "      --scale N      the trace's height: the signal's units a millimetre\n"
           "                     (default: 10 mm a millivolt for a signal in volts, else\n"
           "                     its whole range in 25.5 mm: 10 counts/mm for heartmon)\n"
           "      --from TIME    start at TIME: a clock time HH:MM[:SS], or seconds from\n"
           "                     the start of the recording\n"
           "      --to TIME      end at TIME, given the same way (default: the end)\n"
           "      --png          also write every page as a PNG: OUTPUT-1.png, ...\n"
           "      --dpi N        the PNGs' resolution, 30-600 dots an inch (default 150;\n"
           "                     implies --png)\n"
           "  -h, --help         show this help and exit\n"
           "  -V, --version      show the version and exit\n";
}

StripCommandLine parse_strip_command_line(const std::vector<std::string>& args) {
    StripCommandLine result;
    bool show_help = false;
    bool show_version = false;
    std::string problem;
    const OptionParse parse = parse_options(
        args, option_table,
        [&](int id, const std::string& value) {
            // Both are only noted, so the options after them are still checked and a wrong one is
            // reported instead of the help.
            show_help = show_help || id == HelpOption;
            show_version = show_version || id == VersionOption;
            problem = take_option(id, value, result.options);
            return problem.empty();
        },
        1);
    if (parse.error) {
        return failure(option_problem_text(*parse.error));
    }
    if (parse.stopped) {
        return failure(problem);
    }
    // Answered before the operands are looked at, so neither needs a recording; help wins when
    // both are given.
    if (show_help || show_version) {
        result.exit_status = 0;
        result.message = show_help ? strip_usage_text()
                                   : std::string("heartmon-strip ") + HEARTMON_VERSION + "\n";
        return result;
    }
    if (parse.operands.empty()) {
        return failure("no recording named");
    }
    result.options.input = parse.operands.front();
    return result;
}
