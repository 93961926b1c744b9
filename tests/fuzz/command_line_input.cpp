/*
 * Turns fuzz bytes into an argument list, has parse_command_line read it, and checks that the
 * result agrees with its own exit status. Each status has its own rules for the options or the
 * message, and a breach goes to broken, which prints the result and aborts.
 */
#include "command_line.h"
#include "fuzz_inputs.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

[[noreturn]] void broken(const char* what, const CommandLine& result) {
    std::fprintf(stderr, "command line invariant broken: %s (status %d, message \"%s\")\n", what,
                 result.exit_status, result.message.c_str());
    std::abort();
}

} // namespace

void run_command_line_input(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> args{"heartmon"};
    std::string word;
    for (std::size_t i = 0; i < size; ++i) {
        // A zero byte ends a word even when it is empty, so a, 0, 0, b gives "a", "" and "b".
        if (data[i] == 0) {
            args.push_back(word);
            word.clear();
        } else {
            word.push_back(static_cast<char>(data[i]));
        }
    }
    // The last word needs no zero byte after it; an input that ends in one adds no extra empty
    // argument.
    if (!word.empty()) {
        args.push_back(word);
    }

    const CommandLine result = parse_command_line(args);
    switch (result.exit_status) {
    case -1: {
        const Options& options = result.options;
        if (options.receive_timeout_ms < 1 || options.receive_timeout_ms > 60000) {
            broken("receive time-out out of range", result);
        }
        if (options.com1_device.empty() || options.com2_device.empty()) {
            broken("empty device name", result);
        }
        if (!result.message.empty()) {
            broken("a message while running", result);
        }
        break;
    }
    case 0:
        // --help or --version.
        if (result.message.empty()) {
            broken("nothing to show", result);
        }
        break;
    // The prefix test comes first, so back() is not reached with an empty message.
    case 2:
        // One line naming the problem, one usage hint.
        if (result.message.rfind("heartmon: ", 0) != 0 ||
            result.message.find("Try 'heartmon --help'") == std::string::npos ||
            result.message.back() != '\n') {
            broken("error message not as told", result);
        }
        break;
    default:
        broken("unexpected exit status", result);
    }
}
