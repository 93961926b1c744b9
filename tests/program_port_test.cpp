// heartmon as a user meets its ports: one that is not there yet, one another program holds,
// nodes that can hold no sensor, and a recording across a hold. Standard input and output are
// pipes, the window uses SDL's dummy driver; the sensor is a pseudo-terminal the test writes to.

#include "standard_error.h"
#include "support/child_process.h"
#include "support/heartmon_program.h"
#include "support/lock_holder.h"
#include "support/pseudo_terminal.h"
#include "support/temporary_directory.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <iterator>
#include <random>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unordered_map>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Random bytes, in which every run of 8 is found at one place only.
std::vector<std::uint8_t> random_bytes(std::size_t count) {
    std::vector<std::uint8_t> bytes(count);
    std::mt19937 random(4711);
    for (std::uint8_t& b : bytes) {
        b = static_cast<std::uint8_t>(random() >> 24);
    }
    return bytes;
}

} // namespace

// A path with nothing there yet: said once, with what to expect; then, when a sensor appears
// there, that it is receiving. Standard output carries the monitor's text only.
TEST(ProgramPorts, AMissingPortIsNamedUntilItComes) {
    TemporaryDirectory dir;
    const std::string link = (dir.path() / "ttyUSB9").string();
    ChildProcess heartmon;
    start_heartmon(heartmon, {"--com2", link, "--receive-timeout", "100"});
    std::this_thread::sleep_for(2500ms);
    PseudoTerminal sensor;
    fs::create_symlink(sensor.path, link);
    PacedWriter writer(sensor.master, random_bytes(960 * 10), 960);
    std::this_thread::sleep_for(2500ms);
    heartmon.close_stdin();
    EXPECT_EQ(heartmon.wait_exit(15'000), 0);
    writer.stop();
    EXPECT_EQ(without_session_summary(heartmon.read_stderr_to_end(1000)),
              redirected_notice_line + "heartmon: COM2 " + link +
                  ": no such device; trying again every second\n" + "heartmon: COM2 " + link +
                  ": receiving\n");
    const std::string out = heartmon.read_stdout_to_end(1000);
    EXPECT_NE(out.find("INPUT VIA"), std::string::npos);
    EXPECT_EQ(out.find(link), std::string::npos) << "a port message on standard output";
}

// Another program holds the port (a lock, as a second heartmon takes): who, once.
TEST(ProgramPorts, APortInUseNamesItsHolder) {
    PseudoTerminal sensor;
    const LockHolder holder(sensor.path);
    ASSERT_TRUE(holder.locked());
    ChildProcess heartmon;
    start_heartmon(heartmon, {"--com2", sensor.path, "--receive-timeout", "100"});
    std::this_thread::sleep_for(2500ms);
    heartmon.close_stdin();
    EXPECT_EQ(heartmon.wait_exit(15'000), 0);
    // The holder is this test's own fork, under the test program's name.
    EXPECT_EQ(without_session_summary(heartmon.read_stderr_to_end(1000)),
              redirected_notice_line + "heartmon: COM2 " + sensor.path +
                  ": in use by heartmon_tests (PID " + std::to_string(holder.pid()) + ")\n");
}

// Another program reads the port (cat, as a serial monitor or ModemManager would) and takes its
// bytes: the silence names it. The test holds the master end, and sends: it is not named.
TEST(ProgramPorts, ASilentPortNamesAnotherProgramReadingIt) {
    PseudoTerminal sensor;
    sensor.keep_from_children();
    ChildProcess reader;
    std::string error;
    ChildOptions reading;
    reading.in = ChildStream::file(sensor.path);
    ASSERT_TRUE(reader.start({"cat"}, error, reading)) << error;
    ASSERT_TRUE(poll_until([&] { return process_has_open(reader.pid(), sensor.path); }, 5s));
    ChildProcess heartmon;
    start_heartmon(heartmon, {"--com2", sensor.path, "--receive-timeout", "100"});
    std::this_thread::sleep_for(2500ms);
    heartmon.close_stdin();
    EXPECT_EQ(heartmon.wait_exit(15'000), 0);
    EXPECT_EQ(without_session_summary(heartmon.read_stderr_to_end(1000)),
              redirected_notice_line + "heartmon: COM2 " + sensor.path +
                  ": silent: nothing received for 1 s; also open in cat (PID " +
                  std::to_string(reader.pid()) + "), which may be taking the bytes\n");
}

// A device this user may not open: the line gives the advice --list-ports gives for the same
// node, word for word. Only root may read it (root:root 0600, as some drivers make their
// nodes): a udev rule first, the installed one; the dialout group may (0660): join it. Root
// makes the nodes (for the pseudo-terminal's device) and runs both as nobody, with setpriv.
TEST(ProgramPorts, APortWithoutPermissionGetsTheListingsAdvice) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to make device nodes of another owner and to become nobody";
    }
    TemporaryDirectory dir;
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read |
                                    fs::perms::others_exec);
    PseudoTerminal sensor;
    sensor.keep_from_children();
    struct stat pty_node {};
    ASSERT_EQ(::stat(sensor.path.c_str(), &pty_node), 0);
    const std::string join_dialout =
        " (sudo usermod -aG dialout \"$USER\", then log out and in again)";
    struct Case {
        const char* name;
        const char* group;
        mode_t mode;
        std::string advice;
    };
    const Case cases[] = {
        {"root-only",    "root",    0600,
         "give it to the dialout group with a udev rule (see " +
             std::string(HEARTMON_UDEV_RULE_PATH) + " and " + HEARTMON_README_PATH +
             ") and join that group" + join_dialout                              },
        {"dialout-only", "dialout", 0660, "join the dialout group" + join_dialout},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const group* owner = ::getgrnam(c.group);
        if (owner == nullptr) {
            std::printf("no group %s here: case %s left out\n", c.group, c.name);
            continue;
        }
        const std::string node = (dir.path() / c.name).string();
        if (::mknod(node.c_str(), S_IFCHR | c.mode, pty_node.st_rdev) != 0) {
            GTEST_SKIP() << "cannot make device nodes here: " << std::strerror(errno);
        }
        ASSERT_EQ(::chown(node.c_str(), 0, owner->gr_gid), 0);
        ASSERT_EQ(::chmod(node.c_str(), c.mode), 0);

        ChildProcess heartmon;
        ChildOptions as_nobody;
        as_nobody.run_as = RunAs::nobody();
        start_heartmon(heartmon, {"--no-config", "--com2", node, "--receive-timeout", "100"},
                       as_nobody);
        std::this_thread::sleep_for(1500ms);
        heartmon.close_stdin();
        EXPECT_EQ(heartmon.wait_exit(15'000), 0);
        EXPECT_EQ(without_session_summary(heartmon.read_stderr_to_end(1000)),
                  redirected_notice_line + "heartmon: COM2 " + node +
                      ": permission denied: " + c.advice + "\n");

        const CommandResult listing =
            run_command({heartmon_program, "--no-config", "--list-ports", "--com2", node}, {},
                        30'000, RunAs::nobody());
        EXPECT_EQ(listing.exit_status, 0);
        EXPECT_NE(listing.output.find(
                      node + ": a pseudo-terminal; you may not open it: " + c.advice + "; "),
                  std::string::npos)
            << listing.output;
    }
}

// A directory or /dev/null can hold no sensor: refused at start, as a regular file is.
TEST(ProgramPorts, NodesThatAreNoPortsAreRefusedAtStart) {
    TemporaryDirectory dir;
    for (const std::string& path : {dir.path().string(), std::string("/dev/null")}) {
        SCOPED_TRACE(path);
        ChildProcess heartmon;
        start_heartmon(heartmon, {"--com2", path});
        EXPECT_EQ(heartmon.wait_exit(15'000), 2);
        EXPECT_EQ(heartmon.read_stderr_to_end(1000),
                  "heartmon: option '--com2': '" + path +
                      "' is not a serial device or FIFO\nTry 'heartmon --help' for more "
                      "information.\n");
        EXPECT_EQ(heartmon.read_stdout_to_end(1000), "") << "something was drawn";
    }
}

// A recording holds every byte the sensor sent from the start of the session on, once and in
// order, also across a hold: at twenty times the sensor's rate, a hold of four seconds is more
// than the pseudo-terminal's queue holds (some 20 KB), so the port must be read while the
// monitor waits for the key.
TEST(ProgramPorts, ARecordingHasNoGapAcrossAHold) {
    TemporaryDirectory dir;
    const fs::path recording = dir.path() / "session.u8";
    PseudoTerminal sensor;
    constexpr int rate = 19'200;
    const std::vector<std::uint8_t> bytes = random_bytes(12 * rate);
    PacedWriter writer(sensor.master, bytes, rate);
    ChildProcess heartmon;
    start_heartmon(heartmon, {"--com2", sensor.path, "--record", recording.string()});
    std::this_thread::sleep_for(1s);
    ASSERT_TRUE(heartmon.write_stdin("H"));
    // The hold starts at the end of the line in progress, 0.4 s at most.
    std::this_thread::sleep_for(4500ms);
    ASSERT_TRUE(heartmon.write_stdin(" "));
    std::this_thread::sleep_for(1500ms);
    heartmon.close_stdin();
    ASSERT_EQ(heartmon.wait_exit(15'000), 0) << heartmon.read_stderr_to_end(100);
    writer.stop();
    EXPECT_NE(heartmon.read_stdout_to_end(1000).find("HOLDING"), std::string::npos)
        << "it never held";
    EXPECT_EQ(writer.dropped(), 0u) << "the sensor's bytes found no room while the monitor held";

    const std::vector<std::uint8_t> recorded = file_bytes(recording);
    const std::vector<std::uint8_t> sent = writer.sent();
    ASSERT_GE(recorded.size(), 6u * rate);
    std::unordered_map<std::uint64_t, std::size_t> where_sent;
    const auto key = [](const std::uint8_t* p) {
        std::uint64_t k = 0;
        std::memcpy(&k, p, 8);
        return k;
    };
    for (std::size_t i = 0; i + 8 <= sent.size(); ++i) {
        where_sent.emplace(key(&sent[i]), i);
    }
    const auto start = where_sent.find(key(recorded.data()));
    ASSERT_NE(start, where_sent.end()) << "the recording does not start with sent bytes";
    ASSERT_LE(start->second + recorded.size(), sent.size());
    const auto first_difference =
        std::mismatch(recorded.begin(), recorded.end(),
                      sent.begin() + static_cast<std::ptrdiff_t>(start->second));
    EXPECT_EQ(first_difference.first, recorded.end())
        << "recorded byte " << first_difference.first - recorded.begin()
        << " is not the next one sent";
}
