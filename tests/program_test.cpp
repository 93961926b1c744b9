// The built program run as a user runs it: a separate process with its own standard streams.
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using namespace std::chrono_literals;

struct Finished {
    int exit_status = -1; // -1: killed by a signal or did not end in time
    std::string out;
    std::string err;
};

struct ProgramRun {
    std::vector<std::string> args;
    std::vector<std::string> env; // added to this process's environment
    std::string input;
    bool end_input = true;      // close standard input once input is written
    int signal_after_start = 0; // sent once the program has had time to start
    std::chrono::milliseconds signal_delay = 1500ms;
};

ProgramRun with_args(std::vector<std::string> args, std::vector<std::string> env) {
    ProgramRun run;
    run.args = std::move(args);
    run.env = std::move(env);
    return run;
}

std::string drain(int fd) {
    std::string text;
    char chunk[4096];
    ssize_t got;
    while ((got = ::read(fd, chunk, sizeof chunk)) > 0) {
        text.append(chunk, static_cast<std::size_t>(got));
    }
    return text;
}

Finished run_program(const ProgramRun& run) {
    int in[2], out[2], err[2];
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);

    std::vector<std::string> args = {HEARTMON_PROGRAM};
    args.insert(args.end(), run.args.begin(), run.args.end());
    std::vector<char*> argv;
    for (std::string& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    std::vector<std::string> env = run.env;
    std::vector<char*> envp;
    for (std::string& entry : env) {
        envp.push_back(entry.data());
    }
    for (char** entry = environ; *entry != nullptr; ++entry) {
        envp.push_back(*entry);
    }
    envp.push_back(nullptr);

    pid_t pid = -1;
    EXPECT_EQ(::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    if (!run.input.empty()) {
        EXPECT_EQ(::write(in[1], run.input.data(), run.input.size()),
                  static_cast<ssize_t>(run.input.size()));
    }
    if (run.end_input) {
        ::close(in[1]);
    }
    if (run.signal_after_start != 0) {
        std::this_thread::sleep_for(run.signal_delay);
        ::kill(pid, run.signal_after_start);
    }
    // Collect output on a thread so that a chatty program cannot block on a full pipe.
    Finished finished;
    std::thread reader([&] { finished.err = drain(err[0]); });
    finished.out = drain(out[0]);
    reader.join();
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!run.end_input) {
        ::close(in[1]);
    }
    ::close(out[0]);
    ::close(err[0]);
    finished.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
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
            run_program(with_args(c.args, {"SDL_VIDEODRIVER=no-such-driver"}));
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
    ProgramRun run = with_args({no_device, no_device2}, {"SDL_VIDEODRIVER=no-such-driver"});
    const Finished finished = run_program(run);
    EXPECT_EQ(finished.exit_status, 1);
    EXPECT_EQ(finished.out, "\r\nIllegal function call in open_graphics_screen\r\n");
    EXPECT_NE(finished.err, "");
}

TEST(Program, EndOfInputStopsAsQuitDoes) {
    // Standard input is an empty pipe: its end is "Q", which ends the first line at once.
    ProgramRun run =
        with_args({no_device, no_device2, "--receive-timeout=1"}, {"SDL_VIDEODRIVER=dummy"});
    const Finished finished = run_program(run);
    EXPECT_EQ(finished.exit_status, 0) << finished.err;
    // Standard output is redirected, so the screen's text goes there.
    EXPECT_NE(finished.out.find("SETTING UP\r\n"), std::string::npos) << finished.out;
}

TEST(Program, StopSignalsEndItCleanly) {
    for (const int stop_signal : {SIGTERM, SIGINT, SIGHUP}) {
        ProgramRun run = with_args({no_device, no_device2}, {"SDL_VIDEODRIVER=dummy"});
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
