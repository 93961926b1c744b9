// The built program run as a user runs it: a separate process with its own standard streams.
#include "support/child_process.h"

#include <chrono>
#include <csignal>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

struct Finished {
    int exit_status = -1; // 128 + n: ended by signal n; -1: did not end in time
    std::string out;
    std::string err;
};

struct ProgramRun {
    std::vector<std::string> args;
    EnvironmentChanges env;
    std::string input;
    bool end_input = true;      // close standard input once input is written
    int signal_after_start = 0; // sent once the program has had time to start
    std::chrono::milliseconds signal_delay = 1500ms;
};

ProgramRun with_args(std::vector<std::string> args, EnvironmentChanges env) {
    ProgramRun run;
    run.args = std::move(args);
    run.env = std::move(env);
    return run;
}

// Standard input, output and error are pipes.
Finished run_program(const ProgramRun& run) {
    std::vector<std::string> args = {HEARTMON_PROGRAM};
    args.insert(args.end(), run.args.begin(), run.args.end());
    ChildOptions options;
    options.environment = run.env;
    options.in = ChildStream::pipe();
    ChildProcess program;
    std::string error;
    Finished finished;
    if (!program.start(args, error, options)) {
        ADD_FAILURE() << "cannot start " << args[0] << ": " << error;
        return finished;
    }
    if (!run.input.empty()) {
        EXPECT_TRUE(program.write_stdin(run.input));
    }
    if (run.end_input) {
        program.close_stdin();
    }
    if (run.signal_after_start != 0) {
        std::this_thread::sleep_for(run.signal_delay);
        program.send_signal(run.signal_after_start);
    }
    finished.out = program.read_stdout_to_end(60'000);
    finished.err = program.read_stderr_to_end(10'000);
    finished.exit_status = program.wait_exit(30'000).value_or(-1);
    return finished;
}

const std::string no_device = "--com1=/nonexistent/com1";
const std::string no_device2 = "--com2=/nonexistent/com2";

} // namespace

TEST(Program, CommandLineAnswersWithoutDrawing) {
    struct Case {
        std::vector<std::string> args;
        int exit_status;
        std::string out;
        std::string err;
    };
    const Case cases[] = {
        {{"--version"},              0, "heartmon " HEARTMON_VERSION "\n", ""},
        {{"--receive-timeout", "0"},
         2,                             "",
         "heartmon: invalid receive time-out '0': give whole milliseconds from 1 to 60000\n"
         "Try 'heartmon --help' for more information.\n"                     },
        {{"--frobnicate"},
         2,                             "",
         "heartmon: unrecognized option '--frobnicate'\n"
         "Try 'heartmon --help' for more information.\n"                     },
    };
    for (const Case& c : cases) {
        // A driver that cannot work: had anything been drawn, the run would have failed.
        const Finished finished =
            run_program(with_args(c.args, {
                                              {"SDL_VIDEODRIVER", "no-such-driver"}
        }));
        SCOPED_TRACE(testing::PrintToString(c.args));
        EXPECT_EQ(finished.exit_status, c.exit_status);
        EXPECT_EQ(finished.out, c.out);
        EXPECT_EQ(finished.err, c.err);
    }
    const Finished help = run_program(with_args({"--help"}, {}));
    EXPECT_EQ(help.exit_status, 0);
    EXPECT_NE(help.out.find("Usage: heartmon"), std::string::npos);
}

TEST(Program, NoDisplayGivesTheFailureReport) {
    // Both streams redirected: the report alone, without waiting for a key.
    ProgramRun run = with_args(
        {
            no_device, no_device2
    },
        {{"SDL_VIDEODRIVER", "no-such-driver"}});
    const Finished finished = run_program(run);
    EXPECT_EQ(finished.exit_status, 1);
    EXPECT_EQ(finished.out, "\r\nIllegal function call in open_graphics_screen\r\n");
    EXPECT_NE(finished.err, "");
}

TEST(Program, EndOfInputStopsAsQuitDoes) {
    // Standard input is an empty pipe: its end is "Q", which ends the first line at once.
    ProgramRun run = with_args(
        {
            no_device, no_device2, "--receive-timeout=1"
    },
        {{"SDL_VIDEODRIVER", "dummy"}});
    const Finished finished = run_program(run);
    EXPECT_EQ(finished.exit_status, 0) << finished.err;
    // Standard output is redirected, so the screen's text goes there.
    EXPECT_NE(finished.out.find("SETTING UP\r\n"), std::string::npos) << finished.out;
}

TEST(Program, StopSignalsEndItCleanly) {
    for (const int stop_signal : {SIGTERM, SIGINT, SIGHUP}) {
        ProgramRun run = with_args(
            {
                no_device, no_device2
        },
            {{"SDL_VIDEODRIVER", "dummy"}});
        run.end_input = false; // the program waits for data and keys
        run.signal_after_start = stop_signal;
        run.signal_delay = 1000ms;
        const auto start = std::chrono::steady_clock::now();
        const Finished finished = run_program(run);
        EXPECT_EQ(finished.exit_status, 0) << "signal " << stop_signal << ": " << finished.err;
        // It woke from its wait at once rather than at the end of the line.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 10s) << "signal " << stop_signal;
    }
}
