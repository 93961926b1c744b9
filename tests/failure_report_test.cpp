/*
 * Checks which descriptors count as redirected, and what write_failure_report writes and returns
 * for pipes and for a terminal. The pipe case runs in the test's own thread, since the report
 * returns there unaided. The terminal case blocks until a key comes, so the report gets a second
 * thread while the test plays the person at the master end. The order there matters: read the
 * question, see echo go off, type one key, join, then compare the terminal settings with those
 * saved at the start.
 */
#include "failure_report.h"

#include "console_streams.h"
#include "support/pseudo_terminal.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

// Stops when read returns 0 or fails. On a pipe that needs every write end closed first, or the
// last read blocks for good.
std::string read_all(int fd) {
    std::string text;
    char buffer[256];
    ssize_t got = 0;
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0) {
        text.append(buffer, static_cast<std::size_t>(got));
    }
    return text;
}

TEST(ConsoleStreams, PipesAndFilesAreRedirectedTerminalsAndDevNullAreNot) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    EXPECT_TRUE(is_redirected(fds[0]));
    EXPECT_TRUE(is_redirected(fds[1]));
    ::close(fds[0]);
    ::close(fds[1]);
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    EXPECT_TRUE(is_redirected(::fileno(file)));
    std::fclose(file);
    const int null_fd = ::open("/dev/null", O_WRONLY);
    EXPECT_FALSE(is_redirected(null_fd));
    ::close(null_fd);
    const PseudoTerminal terminal;
    EXPECT_FALSE(is_redirected(terminal.slave));
    EXPECT_FALSE(is_redirected(-1));
}

TEST(FailureReport, RedirectedOutputGetsTheReportAloneAndStatus1) {
    int in[2];
    int out[2];
    int err[2];
    ASSERT_EQ(::pipe(in), 0);
    ASSERT_EQ(::pipe(out), 0);
    ASSERT_EQ(::pipe(err), 0);
    // in[1] stays open with nothing written to it, so a report that waited for a key here would
    // hang the test.
    const int status = write_failure_report("open_graphics_screen", "no-such-driver not available",
                                            in[0], out[1], err[1]);
    ::close(out[1]);
    ::close(err[1]);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(read_all(out[0]), "\r\nIllegal function call in open_graphics_screen\r\n");
    EXPECT_EQ(read_all(err[0]), "heartmon: no-such-driver not available\n");
    for (const int fd : {in[0], in[1], out[0], err[0]}) {
        ::close(fd);
    }
}

TEST(FailureReport, OnATerminalItWaitsForOneKeyWithoutEcho) {
    const PseudoTerminal terminal;
    const int master = terminal.master;
    const int slave = terminal.slave;
    termios before{};
    ASSERT_EQ(::tcgetattr(slave, &before), 0);
    // Echo must be on to begin with, or the later check that it went off would prove nothing.
    ASSERT_NE(before.c_lflag & ECHO, 0u);

    int status = 0;
    // status is read only after join(), so it needs no lock. Until then only EXPECT checks are
    // used: an ASSERT would return with the thread still joinable, which ends the whole program.
    std::thread report(
        [&] { status = write_failure_report("open_graphics_screen", "", slave, slave, slave); });
    // Read until the question is there, then answer it with one key.
    std::string shown;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (shown.find("Hit any key to return to system") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
        // The 100 ms limit lets the loop look at the deadline again; a bare read could block past
        // it.
        pollfd entry{master, POLLIN, 0};
        if (::poll(&entry, 1, 100) > 0) {
            char buffer[256];
            const ssize_t got = ::read(master, buffer, sizeof buffer);
            if (got > 0) {
                shown.append(buffer, static_cast<std::size_t>(got));
            }
        }
    }
    // Type only once the terminal is in raw mode: switching to it drops what was typed before.
    termios now{};
    while (::tcgetattr(slave, &now) == 0 && (now.c_lflag & ECHO) != 0 &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(now.c_lflag & ECHO, 0u) << "no raw mode";
    EXPECT_EQ(::write(master, "x", 1), 1); // the report must end for the thread to be joined
    report.join();
    EXPECT_EQ(status, 1);

    // An echoed key would still be waiting at the master end, so collect it before looking for it.
    pollfd entry{master, POLLIN, 0};
    if (::poll(&entry, 1, 1000) > 0) {
        char buffer[256];
        const ssize_t got = ::read(master, buffer, sizeof buffer);
        if (got > 0) {
            shown.append(buffer, static_cast<std::size_t>(got));
        }
    }
    EXPECT_NE(shown.find("Illegal function call in open_graphics_screen"), std::string::npos);
    const std::size_t question = shown.find("Hit any key to return to system");
    ASSERT_NE(question, std::string::npos) << shown;
    EXPECT_EQ(shown.find('x', question), std::string::npos) << "the key was echoed";
    termios after{};
    ASSERT_EQ(::tcgetattr(slave, &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
}

} // namespace
