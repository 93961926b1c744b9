// The built program run as a user runs it: a separate process with its own standard streams.
#include "support/child_process.h"
#include "support/heartmon_program.h"
#include "support/pseudo_terminal.h"
#include "support/temporary_directory.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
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

// Started from a terminal (its controlling terminal) without a display, as a user meets it:
// the reason first, then the report and its question, all on the terminal; SIGTERM while it
// waits for the key ends it at once, with the failure's status.
TEST(Program, NoDisplayOnATerminalSaysWhyFirstAndEndsOnSigterm) {
    // A logged-in user's runtime folder (mkdtemp makes it 0700): without one, the Wayland
    // library SDL tries first complains on standard error.
    const TemporaryDirectory runtime;
    ChildOptions options;
    options.environment = {
        {"DISPLAY",         std::nullopt           },
        {"WAYLAND_DISPLAY", std::nullopt           },
        {"SDL_VIDEODRIVER", std::nullopt           },
        {"XDG_RUNTIME_DIR", runtime.path().string()}
    };
    options.in = options.out = options.err = ChildStream::terminal();
    options.controlling_terminal = true;
    ChildProcess program;
    std::string error;
    ASSERT_TRUE(
        program.start({HEARTMON_PROGRAM, "--no-config", no_device, no_device2}, error, options))
        << error;
    const std::string question = "Hit any key to return to system";
    ASSERT_TRUE(program.wait_for_stdout(question, 20'000)) << program.read_stdout_to_end(100);
    // As a shell would have started it: the terminal is its session's.
    struct stat terminal {};
    ASSERT_EQ(::stat(::ptsname(program.terminal_fd()), &terminal), 0);
    std::ifstream stat_file("/proc/" + std::to_string(program.pid()) + "/stat");
    std::string stat_line;
    std::getline(stat_file, stat_line);
    std::istringstream fields(stat_line.substr(stat_line.rfind(')') + 2));
    std::string state;
    long parent = 0, group = 0, session = 0, tty_number = 0;
    fields >> state >> parent >> group >> session >> tty_number;
    EXPECT_EQ(static_cast<dev_t>(tty_number), terminal.st_rdev) << "no controlling terminal";

    const auto signalled = std::chrono::steady_clock::now();
    program.send_signal(SIGTERM);
    EXPECT_EQ(program.wait_exit(5000), 1) << "SIGTERM at the question did not end it";
    EXPECT_LT(std::chrono::steady_clock::now() - signalled, 1s);
    // The terminal turns each line feed into CR LF (ONLCR).
    const auto on_terminal = [](const std::string& text) {
        std::string shown;
        for (const char c : text) {
            shown += c == '\n' ? std::string("\r\n") : std::string(1, c);
        }
        return shown;
    };
    EXPECT_EQ(program.read_stdout_to_end(1000),
              on_terminal("heartmon: no display: DISPLAY is not set\n"
                          "\r\nIllegal function call in open_graphics_screen\r\n"
                          "\r\n" +
                          question + "\r\n"));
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

// Standard output redirected takes the screen's text, which leaves the window without any; the
// program says so once on standard error. A terminal or /dev/null keeps the text in the window
// and gets no such word.
TEST(Program, RedirectedStandardOutputIsSaidOnceOnStandardError) {
    const TemporaryDirectory scratch;
    const std::string& notice = redirected_notice_line;
    const std::string no_keys = (scratch.path() / "no-keys").string();
    std::ofstream(no_keys).flush(); // empty: its end at once is "Q"
    const std::string fifo = (scratch.path() / "out.fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int fifo_reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fifo_reader, 0);
    const PseudoTerminal pty;
    const int terminal = pty.master;
    const std::string& slave_name = pty.path;
    ::fcntl(terminal, F_SETFL, O_NONBLOCK); // drained below without waiting
    struct Case {
        const char* what;
        std::string stdout_path;
        int reader; // drained while it runs; -1: none
        bool said;
    };
    const Case cases[] = {
        {"a file",     (scratch.path() / "out.txt").string(), -1,          true },
        {"a pipe",     fifo,                                  fifo_reader, true },
        {"/dev/null",  "/dev/null",                           -1,          false},
        {"a terminal", slave_name,                            terminal,    false},
    };
    const std::filesystem::path err_path = scratch.file("err.txt");
    for (const Case& c : cases) {
        ChildOptions options;
        options.environment = {
            {"SDL_VIDEODRIVER", "dummy"}
        };
        options.in = ChildStream::file(no_keys);
        options.out = ChildStream::file(c.stdout_path);
        options.err = ChildStream::file(err_path.string());
        ChildProcess program;
        std::string error;
        ASSERT_TRUE(program.start({HEARTMON_PROGRAM, no_device, no_device2, "--receive-timeout=1"},
                                  error, options))
            << c.what << ": " << error;
        const bool ended = poll_until(
            [&] {
                char chunk[4096];
                while (c.reader >= 0 && ::read(c.reader, chunk, sizeof chunk) > 0) {
                }
                return !program.running();
            },
            30s);
        ASSERT_TRUE(ended) << c.what;
        EXPECT_EQ(program.wait_exit(1000), 0) << c.what;
        const std::string said = file_text(err_path);
        const std::size_t first = said.find(notice);
        if (c.said) {
            EXPECT_NE(first, std::string::npos) << c.what << ": " << said;
            EXPECT_EQ(said.find(notice, first + 1), std::string::npos) << c.what << ": twice";
        } else {
            EXPECT_EQ(first, std::string::npos) << c.what << ": " << said;
        }
    }
    ::close(fifo_reader);
}

// --demo with no heartmon-sim beside the program: a word on standard error, status 1.
TEST(Program, DemoWithoutItsSimulatorEndsWithStatus1) {
    const TemporaryDirectory scratch;
    const std::filesystem::path alone = scratch.path() / "heartmon";
    std::filesystem::copy_file(HEARTMON_PROGRAM, alone);
    ChildOptions options;
    options.environment = {
        {"SDL_VIDEODRIVER", "dummy"}
    };
    options.out = ChildStream::file(scratch.file("out.txt").string());
    options.err = ChildStream::file(scratch.file("err.txt").string());
    ChildProcess program;
    std::string error;
    ASSERT_TRUE(program.start({alone.string(), "--demo"}, error, options)) << error;
    EXPECT_EQ(program.wait_exit(30'000), 1);
    EXPECT_EQ(file_text(scratch.file("err.txt")),
              "heartmon: cannot start the demo: cannot run the simulator " +
                  (scratch.path() / "heartmon-sim").string() + ": No such file or directory\n");
}
