// The tests' own helpers for programs and files (tests/support/), on /bin/sh.
#include "support/child_process.h"
#include "support/temporary_directory.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

// Says on standard error what the shell's standard input and output are, and the variables.
const char* describe_streams = R"(
kind() { if [ -t "$1" ]; then echo terminal; elif [ -p "/dev/fd/$1" ]; then echo pipe;
         elif [ -f "/dev/fd/$1" ]; then echo file; else echo other; fi; }
echo "$(kind 0) $(kind 3) [$KEPT] [${GONE-unset}] [$SET]" >&2
)";

} // namespace

// The child reports on itself through standard error, which leaves its standard input and output
// free to be whatever kind the case asks for.
TEST(ChildProcessSupport, StandardStreamsAsPipeFileOrTerminal) {
    TemporaryDirectory dir;
    ASSERT_FALSE(dir.path().empty());
    // This file has to exist before the child starts, since one case reads from it; the temporary
    // stream closes it at the end of its statement.
    const std::string input = dir.file("input").string();
    std::ofstream(input) << "from a file\n";
    struct Case {
        const char* what;
        ChildStream in;
        ChildStream out;
        const char* seen;
    };
    const Case cases[] = {
        {"pipe in, pipe out",         ChildStream::pipe(),      ChildStream::pipe(),                         "pipe pipe"    },
        {"file in, file out",         ChildStream::file(input), ChildStream::file(dir.file("out").string()),
         "file file"                                                                                                        },
        {"terminal in, terminal out", ChildStream::terminal(),  ChildStream::terminal(),
         "terminal terminal"                                                                                                },
        {"terminal in, pipe out",     ChildStream::terminal(),  ChildStream::pipe(),                         "terminal pipe"},
    };
    ::setenv("KEPT", "kept", 1);
    ::setenv("GONE", "here", 1);
    for (const Case& c : cases) {
        ChildOptions options;
        options.in = c.in;
        options.out = c.out;
        // One variable is added and one taken away, while KEPT is not mentioned and must be
        // inherited. The script's ${GONE-unset} prints "unset" only for a variable that does not
        // exist, so an empty GONE would fail the comparison.
        options.environment = {
            {"SET",  "set"       },
            {"GONE", std::nullopt}
        };
        ChildProcess child;
        std::string error;
        // fd 3 is standard output as it was: inside $(...) standard output is a pipe.
        ASSERT_TRUE(child.start({"/bin/sh", "-c", std::string("exec 3>&1; ") + describe_streams},
                                error, options))
            << c.what << ": " << error;
        EXPECT_EQ(child.read_stderr_to_end(10'000), std::string(c.seen) + " [kept] [unset] [set]\n")
            << c.what;
        EXPECT_EQ(child.wait_exit(10'000), 0) << c.what;
    }
    ::unsetenv("KEPT");
    ::unsetenv("GONE");
}

// The same conversation over both kinds of input: the shell waits in read until the typed line
// arrives, then echoes it.
TEST(ChildProcessSupport, InputThroughAPipeOrTheTerminal) {
    for (const ChildStream& in : {ChildStream::pipe(), ChildStream::terminal()}) {
        const bool terminal = in.kind == ChildStream::Kind::Terminal;
        ChildOptions options;
        options.in = in;
        ChildProcess child;
        std::string error;
        ASSERT_TRUE(child.start({"/bin/sh", "-c", "read line; echo \"got $line\""}, error, options))
            << error;
        // Only a child with a terminal has a descriptor for it; with pipes alone it stays
        // negative.
        EXPECT_EQ(child.terminal_fd() >= 0, terminal);
        ASSERT_TRUE(child.write_stdin("typed\n"));
        child.close_stdin();
        EXPECT_EQ(child.read_stdout_line(10'000), "got typed") << (terminal ? "terminal" : "pipe");
        EXPECT_EQ(child.wait_exit(10'000), 0);
    }
}

// A child that fills its standard error before it writes a line to standard output does not
// block: the drain thread empties the pipe it is not being read from.
TEST(ChildProcessSupport, AChattyChildNeverBlocksOnAFullPipe) {
    ChildProcess child;
    std::string error;
    ASSERT_TRUE(child.start({"/bin/sh", "-c", "head -c 1000000 /dev/zero >&2; echo done"}, error))
        << error;
    // The shell reaches echo only after head has written its million bytes, far more than a pipe
    // holds by default, so this line arrives only if standard error is being emptied meanwhile.
    EXPECT_EQ(child.read_stdout_line(20'000), "done");
    // What was drained while the test waited on standard output must still be there in full for
    // this later call.
    EXPECT_EQ(child.read_stderr_to_end(20'000).size(), 1'000'000u);
    EXPECT_EQ(child.wait_exit(10'000), 0);
}

TEST(ChildProcessSupport, ExitStatusSignalsAndStop) {
    struct Case {
        const char* what;
        const char* script;
        int status;
    };
    // $$ is the shell's own process id. A shell that outlived the SIGTERM would sleep and then
    // exit with 0, which is not 128 + 15 = 143.
    const Case cases[] = {
        {"exit 3",            "exit 3",                 3       },
        {"killed by SIGKILL", "kill -KILL $$",          128 + 9 },
        {"ended by SIGTERM",  "kill -TERM $$; sleep 5", 128 + 15},
    };
    for (const Case& c : cases) {
        ChildProcess child;
        std::string error;
        ASSERT_TRUE(child.start({"/bin/sh", "-c", c.script}, error)) << c.what;
        EXPECT_EQ(child.wait_exit(10'000), c.status) << c.what;
        EXPECT_FALSE(child.running()) << c.what;
    }
    ChildProcess sleeper;
    std::string error;
    ASSERT_TRUE(sleeper.start({"sleep", "60"}, error)) << error;
    EXPECT_TRUE(sleeper.running());
    // Running out of time is no status: the child goes on and can still be stopped and waited for.
    EXPECT_EQ(sleeper.wait_exit(100), std::nullopt);
    sleeper.stop();
    // With a time-out of 0 the status must be there already, so stop() has to see the child's end
    // itself; 15 shows that SIGTERM sufficed.
    EXPECT_EQ(sleeper.wait_exit(0), 128 + 15);
    // The id is still known after the end, and the process must be reaped, not left a zombie.
    EXPECT_FALSE(process_alive(sleeper.pid()));

    ChildProcess missing;
    EXPECT_FALSE(missing.start({"/nonexistent/program"}, error));
    EXPECT_FALSE(missing.started());
}

// The status comes back as the shell gave it, and the output keeps its line end.
TEST(ChildProcessSupport, RunCommandCollectsOutputAndStatus) {
    const CommandResult ok = run_command(
        {
            "sh", "-c", "echo \"$WORD\"; exit 4"
    },
        {{"WORD", "hi"}});
    EXPECT_EQ(ok.exit_status, 4);
    EXPECT_EQ(ok.output, "hi\n");
    const CommandResult late = run_command({"sleep", "30"}, {}, 200);
    // No program can exit with -1, so it marks a command that was still running after the 200 ms
    // given.
    EXPECT_EQ(late.exit_status, -1);
}

// The inner block ends the lives of both directories, so the path is copied out first to be looked
// up afterwards.
TEST(TemporaryDirectorySupport, EachIsNewAndGoesWithItsContents) {
    std::filesystem::path first_path;
    {
        TemporaryDirectory first;
        TemporaryDirectory second;
        ASSERT_FALSE(first.path().empty());
        EXPECT_NE(first.path(), second.path());
        EXPECT_TRUE(std::filesystem::is_empty(first.path()));
        // The file makes the directory non-empty, so its removal has to take the contents along.
        std::ofstream(first.file("a")) << "x";
        EXPECT_EQ(file_text(first.file("a")), "x");
        first_path = first.path();
    }
    EXPECT_FALSE(std::filesystem::exists(first_path));
}
