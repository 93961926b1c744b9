#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

// One option a program knows: its long name, an optional one-letter short form and whether it
// takes a value. id is the program's own number for it (not a letter: 256 and up).
struct OptionSpec {
    const char* long_name;
    char short_name; // 0: none
    bool takes_value;
    int id;
};

enum class OptionProblem {
    MissingValue,       // "--com1" at the end of the line
    UnexpectedValue,    // "--help=yes"
    UnknownOption,      // "--bogus", "-x", or an abbreviation that fits several
    UnexpectedArgument, // a word that is no option
};

// What is wrong with a command line, for the program to put in its own words.
struct OptionError {
    OptionProblem problem;
    std::string word;     // the option as typed without its "=value" ("--bogus", "-x"), or the
                          // unexpected argument
    std::string argument; // the whole argument it came in ("--bogus=3", "-hx")
};

// Called for each option in the order given, with its value ("" when it takes none). Returns
// false to stop parsing there (the program has its answer).
using OptionHandler = std::function<bool(int id, const std::string& value)>;

// What ended the parse: the end of the line (neither set), the handler, or a problem; and the
// words that are no options, in order, as many as the program takes.
struct OptionParse {
    bool stopped = false;
    std::optional<OptionError> error;
    std::vector<std::string> operands;
};

// Parses args (args[0] is the program name) with getopt_long: long options may be abbreviated
// and take their value as "--name value" or "--name=value"; short ones may be grouped ("-hV").
// Every option is read before the first argument that is not one is reported. getopt's own
// messages are off, and it starts afresh each call, so this may run any number of times.
// Up to max_operands words that are no options (a file to read) go to operands, wherever they
// stand; the next one is an unexpected argument.
OptionParse parse_options(const std::vector<std::string>& args, std::span<const OptionSpec> table,
                          const OptionHandler& handle, std::size_t max_operands = 0);

// A problem in the words getopt itself would use: "option '--com1' needs a value", "option
// '--help' takes no value", "unrecognized option '--bogus'", "unexpected argument 'x'".
std::string option_problem_text(const OptionError& error);

// A tool's command line answered by itself: its help or version (exit_status 0) to standard
// output as it is, a problem (any other status) to standard error as a line. False, printing
// nothing, while exit_status is -1: the tool has its work to do.
bool print_command_line_answer(int exit_status, const std::string& message);
