#include "option_parser.h"

#include <getopt.h>

namespace {

const OptionSpec* spec_with_id(std::span<const OptionSpec> table, int id) {
    for (const OptionSpec& spec : table) {
        if (spec.id == id) {
            return &spec;
        }
    }
    return nullptr;
}

const OptionSpec* spec_with_letter(std::span<const OptionSpec> table, int letter) {
    for (const OptionSpec& spec : table) {
        if (spec.short_name != 0 && spec.short_name == letter) {
            return &spec;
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
        for (const OptionSpec& spec : table) {
            const int has_arg = spec.takes_value ? required_argument : no_argument;
            long_options.push_back(option{spec.long_name, has_arg, nullptr, spec.id});
            if (spec.short_name != 0) {
                short_options += spec.short_name;
                if (spec.takes_value) {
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
                          const OptionHandler& handle) {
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
        const OptionSpec* spec =
            returned > 255 ? spec_with_id(table, returned) : spec_with_letter(table, returned);
        if (!handle(spec->id, optarg != nullptr ? optarg : "")) {
            parse.stopped = true;
            return parse;
        }
    }
    if (optind < argc) {
        const std::string word = argv[static_cast<std::size_t>(optind)];
        parse.error = OptionError{OptionProblem::UnexpectedArgument, word, word};
    }
    return parse;
}
