#include "fakes/fake_event_pump.h"
#include "posix_serial_port.h"
#include "support/pseudo_terminal.h"
#include "support/temporary_directory.h"

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

constexpr std::uint8_t line_9600_8n1 = 0xE3;
constexpr std::uint16_t timed_out = receive_timed_out | 127;
const std::string absent = "/nonexistent/heartmon-no-such-device";

using Pty = PseudoTerminal;

// Writes one byte every 20 ms until stopped, so that a port that opens late still gets data.
struct TrickleWriter {
    std::atomic<bool> stop{false};
    std::thread thread;
    TrickleWriter(std::function<int()> open_fd, char byte) {
        thread = std::thread([this, open_fd = std::move(open_fd), byte] {
            const int fd = open_fd();
            while (!stop) {
                if (::write(fd, &byte, 1) != 1) {
                    break;
                }
                std::this_thread::sleep_for(20ms);
            }
            ::close(fd);
        });
    }
    ~TrickleWriter() {
        stop = true;
        thread.join();
    }
};

// Receives until a byte comes, for at most the given time.
std::uint16_t receive_first_byte(PosixSerialPort& port, int index, std::chrono::seconds limit) {
    const auto give_up = SteadyClock::now() + limit;
    std::uint16_t result = timed_out;
    while (result == timed_out && SteadyClock::now() < give_up) {
        result = port.serial_receive(index);
    }
    return result;
}

} // namespace

TEST(LineParameters, DecodeLikeThePcSerialService) {
    struct Case {
        std::uint8_t parameters;
        LineSettings settings;
    };
    const Case cases[] = {
        {0xE3, {9600, Parity::None, 1, 8}},
        {0x00, {110, Parity::None, 1, 5} },
        {0x23, {150, Parity::None, 1, 8} },
        {0x43, {300, Parity::None, 1, 8} },
        {0x63, {600, Parity::None, 1, 8} },
        {0x83, {1200, Parity::None, 1, 8}},
        {0xA3, {2400, Parity::None, 1, 8}},
        {0xC3, {4800, Parity::None, 1, 8}},
        {0xEB, {9600, Parity::Odd, 1, 8} },
        {0xF3, {9600, Parity::None, 1, 8}},
        {0xFB, {9600, Parity::Even, 1, 8}},
        {0xE7, {9600, Parity::None, 2, 8}},
        {0xE2, {9600, Parity::None, 1, 7}},
        {0xE1, {9600, Parity::None, 1, 6}},
        {0x9A, {1200, Parity::Even, 1, 7}},
    };
    for (const Case& c : cases) {
        const LineSettings got = decode_line_parameters(c.parameters);
        EXPECT_EQ(got, c.settings)
            << "parameters 0x" << std::hex << int{c.parameters} << ": " << std::dec << got.baud
            << " baud, parity " << static_cast<int>(got.parity) << ", " << got.stop_bits
            << " stop, " << got.data_bits << " bits";
    }
}

TEST(PosixSerialPort, RawExclusiveLineRestoredOnClose) {
    Pty pty;
    termios before{};
    ASSERT_EQ(::tcgetattr(pty.slave, &before), 0);
    FakeEventPump pump;
    {
        PosixSerialPort port(pty.path, absent, 1000, pump);
        port.serial_init(0, line_9600_8n1);
        ASSERT_TRUE(port.is_open(0));
        termios line{};
        ASSERT_EQ(::tcgetattr(pty.slave, &line), 0);
        EXPECT_EQ(::cfgetispeed(&line), B9600);
        EXPECT_EQ(line.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
        EXPECT_EQ(line.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0U);
        EXPECT_NE(line.c_cflag & CLOCAL, 0U);
        EXPECT_EQ(line.c_lflag & (ICANON | ECHO | ISIG), 0U);
        EXPECT_EQ(line.c_iflag & (IXON | IXOFF | ICRNL), 0U);

        // 1200 baud, 7 bits, even parity, 2 stop bits. A pseudo-terminal always keeps 8 bits
        // without parity, so only rate and stop bits show here.
        port.serial_init(0, 0x9E);
        ASSERT_EQ(::tcgetattr(pty.slave, &line), 0);
        EXPECT_EQ(::cfgetispeed(&line), B1200);
        EXPECT_NE(line.c_cflag & CSTOPB, 0U);

        // A second program is refused, even as root: the port takes an advisory lock as well.
        PosixSerialPort second(pty.path, absent, 1000, pump);
        second.serial_init(0, line_9600_8n1);
        EXPECT_FALSE(second.is_open(0));
        const int other = ::open(pty.path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
        if (other >= 0) { // root passes TIOCEXCL
            EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0);
            ::close(other);
        } else {
            EXPECT_EQ(errno, EBUSY);
        }
    }
    termios after{};
    ASSERT_EQ(::tcgetattr(pty.slave, &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(::cfgetispeed(&after), ::cfgetispeed(&before));
    // Free again for the next program.
    FakeEventPump pump2;
    PosixSerialPort next(pty.path, absent, 1000, pump2);
    next.serial_init(0, line_9600_8n1);
    EXPECT_TRUE(next.is_open(0));
}

TEST(PosixSerialPort, BytesArriveInOrderAndATimeOutGives127) {
    Pty pty;
    FakeEventPump pump;
    PosixSerialPort port(absent, pty.path, 300, pump);
    port.serial_init(1, line_9600_8n1);
    pty.write(std::string("\x00\x01\r\n\x7f\x80\xff", 7));
    for (const int expected : {0x00, 0x01, 0x0D, 0x0A, 0x7F, 0x80, 0xFF}) {
        EXPECT_EQ(port.serial_receive(1), expected);
    }
    const auto start = SteadyClock::now();
    EXPECT_EQ(port.serial_receive(1), timed_out);
    const auto elapsed = SteadyClock::now() - start;
    EXPECT_GE(elapsed, 290ms);
    EXPECT_LT(elapsed, 3s);
    // It waited on the device through the pump, not in a loop.
    EXPECT_GE(pump.last_wait_fd, 0);
    EXPECT_LT(pump.waits, 10);
}

TEST(PosixSerialPort, AbsentDeviceIsSilentAndAppearsLater) {
    TemporaryDirectory dir;
    const std::string link = (dir.path() / "sensor").string();
    FakeEventPump pump;
    PosixSerialPort port(link, absent, 200, pump);
    port.serial_init(0, line_9600_8n1);
    EXPECT_FALSE(port.is_open(0));
    const auto start = SteadyClock::now();
    EXPECT_EQ(port.serial_receive(0), timed_out);
    EXPECT_GE(SteadyClock::now() - start, 190ms);
    EXPECT_EQ(pump.last_wait_fd, -1);
    // A port number the monitor never uses is silent as well.
    EXPECT_EQ(port.serial_receive(7), timed_out);

    // The first sensor appears, then goes away (adapter pulled), then a new one appears behind
    // the same link.
    {
        Pty first;
        std::filesystem::create_symlink(first.path, link);
        TrickleWriter writer([&first] { return ::dup(first.master); }, 'a');
        EXPECT_EQ(receive_first_byte(port, 0, 5s), 'a');
        EXPECT_TRUE(port.is_open(0));
        // Its device node goes with it (and its number may soon be another test's terminal).
        std::filesystem::remove(link);
    }
    // Bytes sent before it went away may still come; then only time-outs.
    std::uint16_t result = 'a';
    for (int i = 0; i < 20 && result == 'a'; ++i) {
        result = port.serial_receive(0);
    }
    EXPECT_EQ(result, timed_out);
    EXPECT_FALSE(port.is_open(0));

    Pty second;
    std::filesystem::create_symlink(second.path, link);
    TrickleWriter writer([&second] { return ::dup(second.master); }, 'b');
    EXPECT_EQ(receive_first_byte(port, 0, 5s), 'b');
}

TEST(PosixSerialPort, FifoIsAPlainStreamAndANewWriterResumes) {
    TemporaryDirectory dir;
    const std::string fifo = (dir.path() / "sensor.fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    FakeEventPump pump;
    PosixSerialPort port(fifo, absent, 200, pump);
    port.serial_init(0, line_9600_8n1);
    ASSERT_TRUE(port.is_open(0));
    {
        const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        ASSERT_GE(writer, 0);
        ASSERT_EQ(::write(writer, "xyz", 3), 3);
        EXPECT_EQ(port.serial_receive(0), 'x');
        EXPECT_EQ(port.serial_receive(0), 'y');
        EXPECT_EQ(port.serial_receive(0), 'z');
        ::close(writer);
    }
    // No writer: time-outs, without spinning on the end of the stream.
    const int waits_before = pump.waits;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(port.serial_receive(0), timed_out);
    }
    EXPECT_LT(pump.waits - waits_before, 20);

    TrickleWriter writer([&fifo] { return ::open(fifo.c_str(), O_WRONLY); }, 'w');
    EXPECT_EQ(receive_first_byte(port, 0, 5s), 'w');
}
