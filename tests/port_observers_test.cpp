// What the serial port tells its observers, on real devices: pseudo-terminals, FIFOs,
// directories, nodes without permission, a port another process holds.

#include "fakes/fake_event_pump.h"
#include "posix_serial_port.h"
#include "support/child_process.h"
#include "support/lock_holder.h"
#include "support/pseudo_terminal.h"
#include "support/temporary_directory.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <grp.h>
#include <numeric>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

constexpr std::uint8_t line_9600_8n1 = 0xE3;
constexpr std::uint16_t timed_out = receive_timed_out | 127;
const std::string absent = "/nonexistent/heartmon-no-such-device";

struct ByteLog final : ReceiveObserver {
    std::vector<std::uint8_t> bytes;
    std::vector<int> ports;
    int timeouts = 0;
    void bytes_received(int port, std::span<const std::uint8_t> received) override {
        bytes.insert(bytes.end(), received.begin(), received.end());
        ports.push_back(port);
    }
    void receive_timed_out(int port) override {
        (void)port;
        ++timeouts;
    }
};

struct StatusLog final : PortStatusListener {
    std::vector<PortStatus> seen;
    std::vector<std::string> paths;
    void port_status_changed(const PortStatus& status) override {
        seen.push_back(status);
        paths.emplace_back(status.path);
        seen.back().path = {};
    }
    PortCondition last() const {
        return seen.empty() ? PortCondition::Unknown : seen.back().condition;
    }
    int count(PortCondition condition) const {
        return static_cast<int>(std::count_if(seen.begin(), seen.end(), [&](const PortStatus& s) {
            return s.condition == condition;
        }));
    }
    // The conditions in the order they came, each run of one condition once.
    std::vector<PortCondition> story() const {
        std::vector<PortCondition> conditions;
        for (const PortStatus& s : seen) {
            if (conditions.empty() || conditions.back() != s.condition) {
                conditions.push_back(s.condition);
            }
        }
        return conditions;
    }
};

std::string text(const std::vector<std::uint8_t>& bytes) {
    return {bytes.begin(), bytes.end()};
}

std::vector<std::uint8_t> counting_bytes(std::size_t count) {
    std::vector<std::uint8_t> bytes(count);
    for (std::size_t i = 0; i < count; ++i) {
        bytes[i] = static_cast<std::uint8_t>(i % 251);
    }
    return bytes;
}

// Receives until a byte comes, for at most the given time.
std::uint16_t receive_first_byte(PosixSerialPort& port, int index, std::chrono::seconds limit) {
    const auto give_up = SteadyClock::now() + limit;
    std::uint16_t result = timed_out;
    while (result == timed_out && SteadyClock::now() < give_up) {
        result = port.serial_receive(index);
    }
    return result;
}

// Receives (time-outs or bytes) until the listener's last condition is the wanted one.
bool receive_until(PosixSerialPort& port, const StatusLog& log, PortCondition wanted,
                   std::chrono::seconds limit) {
    const auto give_up = SteadyClock::now() + limit;
    while (log.last() != wanted && SteadyClock::now() < give_up) {
        port.serial_receive(0);
    }
    return log.last() == wanted;
}

} // namespace

// Bytes that queued while nobody asked (a hold: the sensor keeps sending) are stale: the display
// goes on with what comes during the next wait, and serial_init drops what is queued too. A
// receive observer still gets every byte once, in order, and hears of each time-out.
TEST(PosixSerialPort, QueuedBytesAreStaleButBytesDuringTheWaitAreNot) {
    for (const bool observed : {false, true}) {
        SCOPED_TRACE(observed ? "with a receive observer" : "the display alone");
        PseudoTerminal pty;
        FakeEventPump pump;
        ByteLog log;
        PosixSerialPort port(pty.path, absent, observed ? 300 : 2000, pump,
                             observed ? PortObservers{&log} : PortObservers{});
        port.serial_init(0, line_9600_8n1);
        pty.write("AB");
        EXPECT_EQ(port.serial_receive(0), 'A');
        std::this_thread::sleep_for(300ms);
        pty.write("CDE");
        std::this_thread::sleep_for(50ms);
        std::thread sensor([&pty] {
            std::this_thread::sleep_for(200ms);
            pty.write("FG");
        });
        EXPECT_EQ(port.serial_receive(0), 'F');
        sensor.join();
        EXPECT_EQ(port.serial_receive(0), 'G');
        if (observed) {
            EXPECT_EQ(port.serial_receive(0), timed_out);
            EXPECT_EQ(text(log.bytes), "ABCDEFG");
            EXPECT_EQ(log.timeouts, 1);
            EXPECT_TRUE(
                std::all_of(log.ports.begin(), log.ports.end(), [](int p) { return p == 0; }));
            continue;
        }
        pty.write("HI");
        std::this_thread::sleep_for(50ms);
        port.serial_init(0, line_9600_8n1);
        pty.write("J");
        EXPECT_EQ(port.serial_receive(0), 'J');
    }
}

// While the monitor waits for a key (a hold), the port in use is read in the background: at
// twenty times the sensor's rate the pseudo-terminal's queue (some 20 KB) would fill in a second
// and the sensor would lose bytes. Not one is lost, the observer has them all in order before
// the next receive, and the display goes on with fresh signal.
TEST(PortObservers, APortInUseIsReadWhileTheMonitorWaitsForAKey) {
    PseudoTerminal pty;
    FakeEventPump pump;
    ByteLog log;
    PosixSerialPort port(absent, pty.path, 1000, pump, {&log});
    port.serial_init(1, line_9600_8n1);
    pty.write("s");
    ASSERT_EQ(port.serial_receive(1), 's');
    constexpr int rate = 19'200;
    PacedWriter writer(pty.master, counting_bytes(3 * rate), rate);
    pump.wait(-1, 2500, true); // no key comes
    const std::size_t seen_during_wait = log.bytes.size();
    const std::uint16_t first_after = port.serial_receive(1);
    writer.stop();
    EXPECT_EQ(writer.dropped(), 0u) << "the sensor lost bytes while the monitor waited";
    EXPECT_GT(seen_during_wait, 2u * rate) << "not read during the wait";
    const std::vector<std::uint8_t> sent = writer.sent();
    std::vector<std::uint8_t> expected{'s'};
    expected.insert(expected.end(), sent.begin(), sent.end());
    // The rest of what was sent is still queued or in the buffer.
    ASSERT_LE(log.bytes.size(), expected.size());
    EXPECT_TRUE(std::equal(log.bytes.begin(), log.bytes.end(), expected.begin()))
        << "the observer's bytes are not what was sent, in order";
    // Stale bytes skipped: the display's byte is one of the last read.
    const auto last_seen = std::find(log.bytes.rbegin(), log.bytes.rend(), first_after);
    EXPECT_LT(last_seen - log.bytes.rbegin(), 256) << "the display got an old byte";
}

// Without a receive observer nothing is read in the background: the pump is left alone.
TEST(PortObservers, WithoutAnObserverTheWaitsAreLeftAlone) {
    PseudoTerminal pty;
    FakeEventPump pump;
    {
        PosixSerialPort port(pty.path, absent, 100, pump);
        EXPECT_EQ(pump.background_reader(), nullptr);
    }
    ByteLog log;
    {
        PosixSerialPort port(pty.path, absent, 100, pump, {&log});
        EXPECT_NE(pump.background_reader(), nullptr);
    }
    EXPECT_EQ(pump.background_reader(), nullptr) << "a port that is gone is still served";
}

// Whatever is at the path, the listener hears what is wrong once, not at every attempt.
TEST(PortStatus, WhatIsAtThePathIsNamed) {
    TemporaryDirectory dir;
    const fs::path root = dir.path();
    std::ofstream(root / "file") << "text";
    fs::create_directory(root / "directory");
    fs::create_symlink("/dev/null", root / "null");
    const std::string fifo = (root / "fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::string name;
        fs::path path;
        PortCondition condition;
    };
    const Case cases[] = {
        {"nothing there",         root / "nothing",      PortCondition::NoSuchDevice},
        {"a file in the way",     root / "file" / "tty", PortCondition::NoSuchDevice},
        {"a regular file",        root / "file",         PortCondition::NotAPort    },
        {"a directory",           root / "directory",    PortCondition::NotAPort    },
        {"/dev/null by a link",   root / "null",         PortCondition::NotAPort    },
        {"a FIFO with no writer", fifo,                  PortCondition::Silent      },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeEventPump pump;
        StatusLog log;
        PosixSerialPort port(c.path.string(), absent, 200, pump, {nullptr, nullptr, &log});
        port.serial_init(0, line_9600_8n1);
        for (int i = 0; i < 12; ++i) { // 2.4 s: a second and more of attempts
            EXPECT_EQ(port.serial_receive(0), timed_out);
        }
        ASSERT_FALSE(log.seen.empty());
        EXPECT_EQ(log.seen.front().condition, PortCondition::Unknown) << "the port chosen first";
        EXPECT_EQ(log.paths.front(), c.path.string());
        EXPECT_EQ(log.last(), c.condition);
        if (c.condition != PortCondition::Silent) {
            EXPECT_EQ(log.count(c.condition), 1) << "said more than once";
            EXPECT_EQ(log.story().size(), 2u);
        }
    }
}

// A silence is counted in whole seconds for the title; a pseudo-terminal nobody writes to.
TEST(PortStatus, ASilentPortCountsTheSeconds) {
    PseudoTerminal pty;
    FakeEventPump pump;
    StatusLog log;
    PosixSerialPort port(pty.path, absent, 250, pump, {nullptr, nullptr, &log});
    port.serial_init(0, line_9600_8n1);
    ASSERT_TRUE(port.is_open(0));
    while (log.count(PortCondition::Silent) < 2) {
        ASSERT_EQ(port.serial_receive(0), timed_out);
        ASSERT_LT(log.seen.size(), 5u);
    }
    EXPECT_EQ(log.seen[log.seen.size() - 2].silent_s, 1);
    EXPECT_EQ(log.seen.back().silent_s, 2);
    pty.write("x");
    EXPECT_EQ(port.serial_receive(0), 'x');
    EXPECT_EQ(log.last(), PortCondition::Receiving);
}

// A port that turns silent names the other programs that may be taking its bytes: a reader
// (cat) is named; a writer-only holder is not, nor is a process that holds the master end too
// (the sender, as heartmon-sim holds both ends). Looked up when the silence starts; the
// silence then counts up with the same names.
TEST(PortStatus, ASilentPortNamesTheOtherReaders) {
    PseudoTerminal pty;
    pty.keep_from_children();
    const pid_t sender = ::fork();
    ASSERT_GE(sender, 0);
    if (sender == 0) {
        // Holds the master end it inherited, and the slave open for reading.
        (void)::open(pty.path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
        ::pause();
        ::_exit(0);
    }
    struct Reaped {
        pid_t pid;
        ~Reaped() {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    } const reaped{sender};
    ChildProcess reader;
    ChildProcess writer;
    std::string error;
    ChildOptions reading;
    reading.in = ChildStream::file(pty.path);
    ASSERT_TRUE(reader.start({"cat"}, error, reading)) << error;
    ChildOptions writing;
    writing.out = ChildStream::file(pty.path);
    ASSERT_TRUE(writer.start({"sleep", "30"}, error, writing)) << error;
    // Both have the terminal open once it shows among their descriptors.
    const auto has_open = [&pty](pid_t pid) { return process_has_open(pid, pty.path); };
    ASSERT_TRUE(poll_until(
        [&] { return has_open(reader.pid()) && has_open(writer.pid()) && has_open(sender); }, 5s));

    FakeEventPump pump;
    StatusLog log;
    PosixSerialPort port(pty.path, absent, 250, pump, {nullptr, nullptr, &log});
    port.serial_init(0, line_9600_8n1);
    ASSERT_TRUE(port.is_open(0));
    while (log.count(PortCondition::Silent) < 2) {
        ASSERT_EQ(port.serial_receive(0), timed_out);
        ASSERT_LT(log.seen.size(), 5u);
    }
    const std::vector<DeviceHolder> expected{
        {reader.pid(), "cat"}
    };
    EXPECT_EQ(log.seen[log.seen.size() - 2].holders, expected);
    EXPECT_EQ(log.seen.back().holders, expected);
    EXPECT_EQ(log.seen.back().silent_s, 2);
}

// A sensor that goes away and comes back behind the same link, and in between something that is
// no port at all (a directory) where it was.
TEST(PortStatus, APortThatGoesAwayAndComesBack) {
    TemporaryDirectory dir;
    const std::string link = (dir.path() / "sensor").string();
    FakeEventPump pump;
    StatusLog log;
    PosixSerialPort port(link, absent, 200, pump, {nullptr, nullptr, &log});
    port.serial_init(0, line_9600_8n1);
    EXPECT_EQ(log.last(), PortCondition::NoSuchDevice);
    {
        PseudoTerminal first;
        fs::create_symlink(first.path, link);
        // What queued before the port opened is dropped: a sensor that keeps sending.
        PacedWriter writer(first.master, std::vector<std::uint8_t>(500, 'a'), 100);
        EXPECT_EQ(receive_first_byte(port, 0, 5s), 'a');
        writer.stop();
        EXPECT_EQ(log.last(), PortCondition::Receiving);
        fs::remove(link);
    }
    ASSERT_TRUE(receive_until(port, log, PortCondition::NoSuchDevice, 5s));
    fs::create_directory(link);
    ASSERT_TRUE(receive_until(port, log, PortCondition::NotAPort, 5s));
    fs::remove(link);
    PseudoTerminal second;
    fs::create_symlink(second.path, link);
    PacedWriter writer(second.master, std::vector<std::uint8_t>(500, 'b'), 100);
    EXPECT_EQ(receive_first_byte(port, 0, 5s), 'b');
    const std::vector<PortCondition> expected{
        PortCondition::Unknown,   PortCondition::NoSuchDevice, PortCondition::Unknown,
        PortCondition::Receiving, PortCondition::NoSuchDevice, PortCondition::NotAPort,
        PortCondition::Unknown,   PortCondition::Receiving};
    EXPECT_EQ(log.story(), expected);
}

// Another process holds the pseudo-terminal with a lock: the port says so, and who.
TEST(PortStatus, APortHeldByAnotherProcessNamesIt) {
    PseudoTerminal pty;
    const LockHolder holder(pty.path);
    FakeEventPump pump;
    StatusLog log;
    {
        PosixSerialPort port(pty.path, absent, 200, pump, {nullptr, nullptr, &log});
        port.serial_init(0, line_9600_8n1);
        EXPECT_TRUE(holder.locked()) << "the holder could not lock the port";
        EXPECT_FALSE(port.is_open(0));
        EXPECT_EQ(log.last(), PortCondition::InUse);
        const std::vector<DeviceHolder> expected{
            {holder.pid(), "heartmon_tests"}
        };
        EXPECT_EQ(log.seen.back().holders, expected);
        for (int i = 0; i < 6; ++i) {
            port.serial_receive(0);
        }
        EXPECT_EQ(log.count(PortCondition::InUse), 1);
    }
}

// A FIFO the user may not read. Root may read anything, so as root the port is opened in a
// child that has become an ordinary user.
TEST(PortStatus, APortWithoutPermissionSaysSo) {
    TemporaryDirectory dir;
    const std::string fifo = (dir.path() / "sensor").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(::chmod(fifo.c_str(), 0), 0);
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const auto condition_seen = [&fifo] {
        FakeEventPump pump;
        StatusLog log;
        PosixSerialPort port(fifo, absent, 100, pump, {nullptr, nullptr, &log});
        port.serial_init(0, line_9600_8n1);
        return log.last();
    };
    if (::geteuid() != 0) {
        EXPECT_EQ(condition_seen(), PortCondition::PermissionDenied);
        return;
    }
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        constexpr uid_t nobody = 65534;
        if (::setgroups(0, nullptr) != 0 || ::setresgid(nobody, nobody, nobody) != 0 ||
            ::setresuid(nobody, nobody, nobody) != 0) {
            ::_exit(2);
        }
        ::_exit(condition_seen() == PortCondition::PermissionDenied ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 2) {
        GTEST_SKIP() << "cannot become an ordinary user here";
    }
    EXPECT_EQ(WEXITSTATUS(status), 0) << "no 'permission denied' for a FIFO of mode 000";
}
