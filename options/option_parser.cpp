#include "option_parser.h"

#include <cstdio>

#include <getopt.h>

namespace {

const OptionSpec* spec_with_id(std::span<const OptionSpec> table, int id) {
    for (const OptionSpec& entry : table) {
        if (entry.id == id) {
            return &entry;
        }
    }
    return nullptr;
}

const OptionSpec* spec_with_letter(std::span<const OptionSpec> table, int letter) {
    for (const OptionSpec& entry : table) {
        if (entry.short_name != 0 && entry.short_name == letter) {
            return &entry;
        }
    }
    return nullptr;
}

// getopt_long's tables: every long option returns its id, every short one its letter. The
// leading ':' tells a missing value (':') from an unknown option ('?').
struct GetoptTables {
    std::vector<option> long_options;
    std::string short_options = ":";

    explicit GetoptTables(std::span<const OptionSpec> table) {
        for (const OptionSpec& entry : table) {
            const int has_arg = entry.takes_value ? required_argument : no_argument;
            long_options.push_back(option{entry.long_name, has_arg, nullptr, entry.id});
            if (entry.short_name != 0) {
                short_options += entry.short_name;
                if (entry.takes_value) {
                    short_options += ':';
                }
            }
        }
        long_options.push_back(option{nullptr, 0, nullptr, 0});
    }
};

// The problem getopt_long reported with ':' (missing value) or '?' (anything else). It has
// moved past a long option it complains about, but may still be inside a group of short ones,
// whose letter it leaves in optopt; 0 there means a long option it does not know, and a long
// option given a value it does not take leaves its id.
OptionError problem_at(int returned, std::span<const OptionSpec> table, char* const* argv) {
    const bool long_option = optopt == 0 || optopt > 255;
    std::string argument = argv[optind - 1];
    std::string word = argument.substr(0, argument.find('='));
    if (!long_option) {
        word = std::string("-") + static_cast<char>(optopt);
    }
    if (returned == ':') {
        return {OptionProblem::MissingValue, word, argument};
    }
    if (long_option && spec_with_id(table, optopt) != nullptr) {
        return {OptionProblem::UnexpectedValue, word, argument};
    }
    return {OptionProblem::UnknownOption, word, argument};
}

} // namespace

OptionParse parse_options(const std::vector<std::string>& args, std::span<const OptionSpec> table,
                          const OptionHandler& handle, std::size_t max_operands) {
    // getopt_long permutes argv, so it works on a private copy.
    std::vector<std::string> storage = args;
    if (storage.empty()) {
        storage.emplace_back("program");
    }
    std::vector<char*> argv;
    for (std::string& arg : storage) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    const int argc = static_cast<int>(storage.size());
    const GetoptTables tables(table);

    OptionParse parse;
    optind = 0; // 0, not 1: glibc then forgets a group of short options it was inside
    opterr = 0; // the messages are the program's
    for (;;) {
        const int returned = getopt_long(argc, argv.data(), tables.short_options.c_str(),
                                         tables.long_options.data(), nullptr);
        if (returned == -1) {
            break;
        }
        if (returned == ':' || returned == '?') {
            parse.error = problem_at(returned, table, argv.data());
            return parse;
        }
        // Never null: getopt_long returns only what the tables hold.
        const OptionSpec* entry =
            returned > 255 ? spec_with_id(table, returned) : spec_with_letter(table, returned);
        if (!handle(entry->id, optarg != nullptr ? optarg : "")) {
            parse.stopped = true;
            return parse;
        }
    }
    // getopt_long has moved every word that is no option to the end, in order.
    for (int i = optind; i < argc; ++i) {
        const std::string word = argv[static_cast<std::size_t>(i)];
        if (parse.operands.size() == max_operands) {
            parse.error = OptionError{OptionProblem::UnexpectedArgument, word, word};
            break;
        }
        parse.operands.push_back(word);
    }
    return parse;
}

std::string option_problem_text(const OptionError& error) {
    switch (error.problem) {
    case OptionProblem::MissingValue:
        return "option '" + error.word + "' needs a value";
    case OptionProblem::UnexpectedValue:
        return "option '" + error.word + "' takes no value";
    case OptionProblem::UnknownOption:
        return "unrecognized option '" + error.word + "'";
    case OptionProblem::UnexpectedArgument:
        return "unexpected argument '" + error.word + "'";
    }
    return "";
}

bool print_command_line_answer(int exit_status, const std::string& message) {
    if (exit_status < 0) {
        return false;
    }
    if (exit_status == 0) {
        std::fputs(message.c_str(), stdout);
    } else {
        std::fprintf(stderr, "%s\n", message.c_str());
    }
    return true;
}
