// The simulator as a process, on real pseudo-terminals.

#include "ecg_record.h"
#include "strip_fixtures.h"
#include "support/child_process.h"
#include "support/pseudo_terminal.h"
#include "support/simulator_child.h"
#include "support/temporary_directory.h"

#include <edflib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

const std::string sim_path = HEARTMON_SIM_PATH;

// The reading end of a simulator's pseudo-terminal, raw, as a monitor would open it.
class PortReader final {
  public:
    explicit PortReader(const std::string& path) {
        fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        termios settings{};
        if (fd >= 0 && ::tcgetattr(fd, &settings) == 0) {
            ::cfmakeraw(&settings);
            ::tcsetattr(fd, TCSANOW, &settings);
        }
    }
    PortReader(const PortReader&) = delete;
    PortReader& operator=(const PortReader&) = delete;
    ~PortReader() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    bool is_open() const { return fd >= 0; }

    // Appends what arrives within timeout_ms; false when nothing came or the line closed.
    bool read_some(std::vector<std::uint8_t>& bytes, int timeout_ms) {
        pollfd entry{fd, POLLIN, 0};
        if (::poll(&entry, 1, timeout_ms) <= 0) {
            return false;
        }
        std::uint8_t chunk[4096];
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n <= 0) {
            return false;
        }
        bytes.insert(bytes.end(), chunk, chunk + n);
        return true;
    }

  private:
    int fd = -1;
};

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

} // namespace

// The long-run rate over 5 s: the slope of a least-squares line through (time, bytes so far) at
// every read, so that single late bursts on a busy machine do not decide it.
TEST(SimulatorProcess, PacesAt960BytesASecondOnAPseudoTerminal) {
    ChildProcess sim;
    const std::string port = start_sim(sim, {});
    ASSERT_FALSE(port.empty());
    PortReader reader(port);
    ASSERT_TRUE(reader.is_open()) << port;

    std::vector<std::uint8_t> bytes;
    const auto warm_up_end = Clock::now() + std::chrono::milliseconds(300);
    while (Clock::now() < warm_up_end) {
        reader.read_some(bytes, 50);
    }
    bytes.clear();
    double n = 0, sum_t = 0, sum_b = 0, sum_tt = 0, sum_tb = 0;
    const auto start = Clock::now();
    while (seconds_since(start) < 5.0) {
        if (reader.read_some(bytes, 100)) {
            const double t = seconds_since(start);
            const auto b = static_cast<double>(bytes.size());
            n += 1;
            sum_t += t;
            sum_b += b;
            sum_tt += t * t;
            sum_tb += t * b;
        }
    }
    ASSERT_GT(n, 50) << "too few reads to measure";
    const double slope = (n * sum_tb - sum_t * sum_b) / (n * sum_tt - sum_t * sum_t);
    EXPECT_NEAR(slope, 960, 9.6) << bytes.size() << " bytes in 5 s";
    EXPECT_NEAR(static_cast<double>(bytes.size()), 4800, 4800 * 0.03);
}

TEST(SimulatorProcess, StopsCleanlyOnSignalsAndRemovesItsLink) {
    const int signals[] = {SIGTERM, SIGINT, SIGHUP};
    for (const int s : signals) {
        SCOPED_TRACE(testing::Message() << "signal " << s);
        TemporaryDirectory dir;
        const fs::path link = dir.path() / "com2";
        // A stale link from an earlier run is replaced.
        fs::create_symlink("/nonexistent/old-port", link);
        ChildProcess sim;
        const std::string port = start_sim(sim, {"--link", link.string()});
        ASSERT_FALSE(port.empty());
        ASSERT_TRUE(fs::is_symlink(link));
        EXPECT_EQ(fs::read_symlink(link).string(), port);
        {
            PortReader reader(link.string());
            std::vector<std::uint8_t> bytes;
            EXPECT_TRUE(reader.read_some(bytes, 2000)) << "nothing through the link";
        }
        sim.send_signal(s);
        EXPECT_EQ(sim.wait_exit(5000), 0);
        EXPECT_FALSE(fs::exists(fs::symlink_status(link))) << "the link was left behind";
    }
}

TEST(SimulatorProcess, LeavesAnythingButALinkAlone) {
    TemporaryDirectory dir;
    const fs::path file = dir.path() / "precious";
    std::ofstream(file) << "keep me";
    ChildProcess sim;
    std::string error;
    ASSERT_TRUE(sim.start({sim_path, "--link", file.string()}, error)) << error;
    EXPECT_EQ(sim.wait_exit(5000), 2);
    std::string content;
    std::getline(std::ifstream(file), content);
    EXPECT_EQ(content, "keep me");
}

// Nobody reading, then readers that come and go: the pace goes on, what the line cannot take is
// dropped, and the simulator neither blocks nor dies.
TEST(SimulatorProcess, KeepsPacingWhenNobodyReads) {
    ChildProcess sim;
    const std::string port = start_sim(sim, {"--rate", "100000", "--duration", "30"});
    ASSERT_FALSE(port.empty());
    std::this_thread::sleep_for(std::chrono::milliseconds(700)); // far more than the buffer holds
    for (int round = 0; round < 3; ++round) {
        PortReader reader(port);
        ASSERT_TRUE(reader.is_open());
        std::vector<std::uint8_t> bytes;
        const auto start = Clock::now();
        while (seconds_since(start) < 0.5) {
            reader.read_some(bytes, 100);
        }
        // A stuck writer would deliver at most the buffered backlog.
        EXPECT_GT(bytes.size(), 20'000u) << "round " << round;
    }
    EXPECT_FALSE(sim.wait_exit(0).has_value()) << "the simulator ended";
    sim.send_signal(SIGTERM);
    EXPECT_EQ(sim.wait_exit(5000), 0);
}

TEST(SimulatorProcess, ReplaysAFileExactlyOnceOrInALoop) {
    TemporaryDirectory dir;
    const fs::path recording = dir.path() / "recording.u8";
    std::vector<std::uint8_t> content(3000);
    for (std::size_t i = 0; i < content.size(); ++i) {
        content[i] = static_cast<std::uint8_t>(i * 7 + i / 256); // every byte value, CR and LF too
    }
    std::ofstream(recording, std::ios::binary)
        .write(reinterpret_cast<const char*>(content.data()),
               static_cast<std::streamsize>(content.size()));

    {
        ChildProcess sim;
        const std::string port = start_sim(sim, {"--replay", recording.string(), "--rate", "9600"});
        ASSERT_FALSE(port.empty());
        PortReader reader(port);
        std::vector<std::uint8_t> bytes;
        const auto start = Clock::now();
        while (bytes.size() < content.size() && seconds_since(start) < 10) {
            reader.read_some(bytes, 100);
        }
        ASSERT_EQ(bytes.size(), content.size());
        for (std::size_t i = 0; i < content.size(); ++i) {
            ASSERT_EQ(bytes[i], content[i]) << "byte " << i;
        }
        EXPECT_EQ(sim.wait_exit(5000), 0) << "not ended at the end of the recording";
    }
    {
        ChildProcess sim;
        const std::string port =
            start_sim(sim, {"--replay", recording.string(), "--loop", "--rate", "20000"});
        ASSERT_FALSE(port.empty());
        PortReader reader(port);
        std::vector<std::uint8_t> bytes;
        const auto start = Clock::now();
        while (bytes.size() < 7000 && seconds_since(start) < 10) {
            reader.read_some(bytes, 100);
        }
        ASSERT_GE(bytes.size(), 7000u);
        for (std::size_t i = 0; i < 7000; ++i) {
            ASSERT_EQ(bytes[i], content[i % content.size()]) << "byte " << i;
        }
        EXPECT_FALSE(sim.wait_exit(0).has_value()) << "a loop ended";
    }
}

namespace {

// The first `count` bytes heartmon-sim sends with args at 48000 bytes a second (fewer when the
// recording ends first), and what it wrote on standard error.
std::vector<std::uint8_t> sent_bytes(std::vector<std::string> args, std::size_t count,
                                     std::string& errors) {
    args.insert(args.end(), {"--rate", "48000"});
    ChildProcess sim;
    const std::string port = start_sim(sim, args);
    std::vector<std::uint8_t> bytes;
    if (port.empty()) {
        return bytes;
    }
    PortReader reader(port);
    const auto start = Clock::now();
    while (bytes.size() < count && seconds_since(start) < 10 &&
           (reader.read_some(bytes, 100) || !sim.wait_exit(0).has_value())) {
    }
    sim.send_signal(SIGTERM);
    EXPECT_EQ(sim.wait_exit(5000), 0);
    errors = sim.read_stderr_to_end(1000);
    bytes.resize(std::min(bytes.size(), count));
    return bytes;
}

// Ten seconds of record 100's MLII as a BDF+ file in microvolts, through EDFlib's writer.
void write_bdf(const std::string& path) {
    EcgRecord record;
    std::string error;
    ASSERT_TRUE(read_ecg_record(std::string(HEARTMON_SOURCE_DIR) +
                                    "/tests/data/mitdb100_0000_0500/mitdb100_0000_0500.hea",
                                "MLII", record, error))
        << error;
    const int handle = edfopen_file_writeonly(path.c_str(), EDFLIB_FILETYPE_BDFPLUS, 1);
    ASSERT_GE(handle, 0);
    ASSERT_EQ(edf_set_samplefrequency(handle, 0, 360), 0);
    ASSERT_EQ(edf_set_digital_minimum(handle, 0, -8388608), 0);
    ASSERT_EQ(edf_set_digital_maximum(handle, 0, 8388607), 0);
    ASSERT_EQ(edf_set_physical_minimum(handle, 0, -8388608), 0);
    ASSERT_EQ(edf_set_physical_maximum(handle, 0, 8388607), 0);
    ASSERT_EQ(edf_set_physical_dimension(handle, 0, "uV"), 0);
    ASSERT_EQ(edf_set_label(handle, 0, "ECG II"), 0);
    std::vector<int> second(360);
    for (std::size_t at = 0; at + 360 <= 3600; at += 360) {
        for (std::size_t i = 0; i < 360; ++i) {
            second[i] = static_cast<int>(std::lround(record.samples_mv[at + i] * 1000));
        }
        ASSERT_EQ(edfwrite_digital_samples(handle, second.data()), 0);
    }
    ASSERT_EQ(edfclose_file(handle), 0);
}

} // namespace

// --replay sends a file's bytes as they are, but a recorded ECG has a header that is no signal:
// an EDF, EDF+ or BDF file, a WFDB record of another format than the raw recording's (its
// header or the signal file the header beside it names) plays as --ecg-file plays it, with a
// word on standard error. heartmon's own recordings are its bytes either way: an EDF+ recording
// as recorded, a raw one given by its data or its header.
TEST(SimulatorProcess, ReplayPlaysARecordedEcgAsEcgFileDoes) {
    TemporaryDirectory dir;
    const std::string mitdb =
        std::string(HEARTMON_SOURCE_DIR) + "/tests/data/mitdb100_0000_0500/mitdb100_0000_0500";
    std::vector<std::uint8_t> recorded = real_ecg_bytes();
    recorded.resize(960 * 5);
    std::string error;
    const std::string edf = (dir.path() / "session.edf").string();
    ASSERT_TRUE(write_sensor_edf(edf, recorded,
                                 {
                                     {1, "MARK 1"}
    },
                                 FixtureStart{}, error))
        << error;
    write_sensor_wfdb(dir.path().string(), "raw", recorded, FixtureStart{});
    const std::string bdf = (dir.path() / "ecg.bdf").string();
    write_bdf(bdf);
    struct Case {
        std::string replayed;
        std::string as_ecg_file; // empty: the recorded bytes are expected
        bool conditioned;        // the word that it goes through the conditioning
    };
    const Case cases[] = {
        {edf,                               edf,            false},
        {edf,                               "",             false},
        {mitdb + ".hea",                    mitdb + ".hea", true },
        {mitdb + ".dat",                    mitdb + ".hea", true },
        {bdf,                               bdf,            true },
        {(dir.path() / "raw.hea").string(), "",             false},
        {(dir.path() / "raw.u8").string(),  "",             false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.replayed);
        std::string errors;
        const std::vector<std::uint8_t> replayed =
            sent_bytes({"--replay", c.replayed}, recorded.size(), errors);
        EXPECT_EQ(errors.find("is a recorded ECG") != std::string::npos, c.conditioned) << errors;
        std::vector<std::uint8_t> expected = recorded;
        if (!c.as_ecg_file.empty()) {
            std::string ecg_errors;
            expected = sent_bytes({"--ecg-file", c.as_ecg_file}, recorded.size(), ecg_errors);
        }
        ASSERT_EQ(replayed.size(), recorded.size());
        EXPECT_TRUE(replayed == expected);
    }
}

TEST(SimulatorProcess, DurationEndsTheRun) {
    ChildProcess sim;
    const std::string port = start_sim(sim, {"--duration", "0.5", "--rate", "2000"});
    ASSERT_FALSE(port.empty());
    PortReader reader(port);
    std::vector<std::uint8_t> bytes;
    const auto start = Clock::now();
    while (bytes.size() < 1000 && seconds_since(start) < 10) {
        reader.read_some(bytes, 100);
    }
    EXPECT_EQ(bytes.size(), 1000u);
    EXPECT_EQ(sim.wait_exit(5000), 0);
}

// --device: an existing terminal (here the slave of a pseudo-terminal pair) set to 9600 8N1 raw
// while the simulator runs, its settings given back afterwards.
TEST(SimulatorProcess, WritesToAnExistingDeviceAndRestoresItsSettings) {
    const PseudoTerminal terminal;
    const int master = terminal.master;
    const int slave = terminal.slave;
    const std::string name = terminal.path;
    termios before{};
    ASSERT_EQ(::tcgetattr(slave, &before), 0);
    ASSERT_NE(before.c_lflag & ICANON, 0u) << "a fresh terminal is not in canonical mode";

    ChildProcess sim;
    std::string error;
    ASSERT_TRUE(sim.start({sim_path, "--device", name, "--rate", "2000", "--duration", "1"}, error))
        << error;
    std::vector<std::uint8_t> bytes;
    const auto start = Clock::now();
    termios during{};
    while (bytes.size() < 2000 && seconds_since(start) < 10) {
        pollfd entry{master, POLLIN, 0};
        if (::poll(&entry, 1, 100) > 0) {
            std::uint8_t chunk[4096];
            const ssize_t n = ::read(master, chunk, sizeof chunk);
            if (n > 0) {
                bytes.insert(bytes.end(), chunk, chunk + n);
                ::tcgetattr(slave, &during);
            }
        }
    }
    EXPECT_EQ(sim.wait_exit(5000), 0);
    EXPECT_EQ(bytes.size(), 2000u);
    EXPECT_EQ(during.c_lflag & ICANON, 0u);
    EXPECT_EQ(during.c_oflag & OPOST, 0u) << "output processing would change the bytes";
    EXPECT_EQ(during.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(during.c_cflag & (PARENB | CSTOPB), 0u);
    EXPECT_EQ(::cfgetospeed(&during), static_cast<speed_t>(B9600));
    termios after{};
    ASSERT_EQ(::tcgetattr(slave, &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
}

// --device with a FIFO, as a port may be one: the simulator runs with nobody reading (its
// bytes dropped, as a sensor's are), a reader gets the signal at the simulator's pace, and a
// reader that comes after another went gets it again.
TEST(SimulatorProcess, WritesToAFifoForEachReaderThatOpensIt) {
    TemporaryDirectory dir;
    const std::string fifo = (dir.path() / "sensor").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ChildProcess sim;
    std::string error;
    ASSERT_TRUE(sim.start({sim_path, "--device", fifo, "--rate", "2000", "--duration", "3"}, error))
        << error;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_FALSE(sim.wait_exit(0))
        << "the simulator ended with nobody reading: " << sim.read_stderr_to_end(1000);
    for (const char* reader_name : {"first reader", "second reader"}) {
        std::vector<std::uint8_t> bytes;
        {
            PortReader reader(fifo);
            ASSERT_TRUE(reader.is_open()) << reader_name;
            const auto start = Clock::now();
            while (seconds_since(start) < 0.5) {
                reader.read_some(bytes, 50);
            }
        }
        // 1000 at the rate, nothing kept from before it opened; a loaded machine may start the
        // reader late.
        EXPECT_GE(bytes.size(), 300u) << reader_name;
        EXPECT_LE(bytes.size(), 1300u) << reader_name;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    EXPECT_EQ(sim.wait_exit(10000), 0) << sim.read_stderr_to_end(1000);
}

TEST(SimulatorProcess, RefusesBadInvocationsWithOneLineAndStatus2) {
    TemporaryDirectory dir;
    struct Case {
        std::vector<std::string> args;
        const char* message_part;
    };
    const Case cases[] = {
        {{"--bpm", "300"},                          "--bpm needs"                },
        {{"--replay", "/nonexistent/recording.u8"}, "cannot read"                },
        {{"--replay", dir.path().string()},         "cannot read"                },
        {{"--device", "/dev/null"},                 "not a serial device or FIFO"},
        {{"--device", "/nonexistent/ttyS9"},        "cannot open"                },
        {{"--ecg-file", "/nonexistent/100.hea"},    "cannot read"                },
        {{"--tee", "/nonexistent/sent.u8"},         "cannot create"              },
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{sim_path};
        args.insert(args.end(), c.args.begin(), c.args.end());
        ChildProcess sim;
        std::string error;
        ASSERT_TRUE(sim.start(args, error)) << error;
        const std::string err = sim.read_stderr_to_end(5000);
        EXPECT_EQ(sim.wait_exit(5000), 2) << c.args.back();
        EXPECT_NE(err.find(c.message_part), std::string::npos) << c.args.back() << ": " << err;
        EXPECT_EQ(err.find('\n'), err.size() - 1) << "not one line: " << err;
        EXPECT_EQ(sim.read_stdout_to_end(1000), "") << c.args.back();
    }
}

// --tee: the file holds exactly the bytes that went on the line, in order, and not those the
// line could not take while nobody read it; it is written out at least once a second.
TEST(SimulatorProcess, TeeHoldsWhatWentOnTheLine) {
    TemporaryDirectory dir;
    const fs::path recording = dir.path() / "random.u8";
    const fs::path tee = dir.path() / "sent.u8";
    std::vector<std::uint8_t> content(60'000);
    std::uint32_t state = 12345;
    for (std::uint8_t& b : content) {
        state = state * 1'664'525u + 1'013'904'223u;
        b = static_cast<std::uint8_t>(state >> 24);
    }
    std::ofstream(recording, std::ios::binary)
        .write(reinterpret_cast<const char*>(content.data()),
               static_cast<std::streamsize>(content.size()));
    ChildProcess sim;
    const std::string port =
        start_sim(sim, {"--replay", recording.string(), "--rate", "20000", "--tee", tee.string()});
    ASSERT_FALSE(port.empty());
    PortReader reader(port);
    ASSERT_TRUE(reader.is_open());
    std::vector<std::uint8_t> bytes;
    const auto start = Clock::now();
    while (seconds_since(start) < 0.7) {
        reader.read_some(bytes, 50);
    }
    const std::size_t read_early = bytes.size();
    // Nobody reads for a while: the line fills and the simulator drops what it cannot put on it.
    std::this_thread::sleep_for(std::chrono::milliseconds(1300));
    EXPECT_GE(fs::file_size(tee), read_early) << "not written out within a second";
    while (!sim.wait_exit(0).has_value() && seconds_since(start) < 20) {
        reader.read_some(bytes, 50);
    }
    while (reader.read_some(bytes, 100)) {
    }
    ASSERT_EQ(sim.wait_exit(5000), 0);

    std::ifstream in(tee, std::ios::binary);
    const std::vector<std::uint8_t> teed{std::istreambuf_iterator<char>(in),
                                         std::istreambuf_iterator<char>()};
    EXPECT_EQ(teed, bytes) << "the tee is not what the reader got";
    EXPECT_LT(teed.size(), content.size() - 5000) << "nothing was dropped: the test shows nothing";
    // In the order sent, with gaps only.
    std::size_t at = 0;
    for (std::size_t i = 0; i < teed.size(); ++i) {
        while (at < content.size() && content[at] != teed[i]) {
            ++at;
        }
        ASSERT_LT(at, content.size()) << "teed byte " << i << " was never sent in that order";
        ++at;
    }
}

// --ecg-file: MIT-BIH record 100 through the sensor model on the line, at the shared stream's
// gain: its bytes within two counts after the first second.
TEST(SimulatorProcess, StreamsARecordThroughTheSensorModel) {
    const std::string data = std::string(HEARTMON_SOURCE_DIR) + "/tests/data/";
    std::ifstream in(data + "ecg-mitbih100-0000-0500.u8", std::ios::binary);
    std::vector<std::uint8_t> expected(48'000);
    in.read(reinterpret_cast<char*>(expected.data()),
            static_cast<std::streamsize>(expected.size()));
    ChildProcess sim;
    const std::string port = start_sim(
        sim, {"--ecg-file", data + "mitdb100_0000_0500/mitdb100_0000_0500.hea", "--signal", "MLII",
              "--gain", "2.7717", "--rate", "48000", "--duration", "1"});
    ASSERT_FALSE(port.empty());
    PortReader reader(port);
    std::vector<std::uint8_t> bytes;
    const auto start = Clock::now();
    while (bytes.size() < expected.size() && seconds_since(start) < 10) {
        reader.read_some(bytes, 100);
    }
    ASSERT_EQ(bytes.size(), expected.size());
    for (std::size_t i = 960; i < bytes.size(); ++i) {
        ASSERT_LE(std::abs(bytes[i] - expected[i]), 2) << "byte " << i;
    }
    EXPECT_EQ(sim.wait_exit(5000), 0);
}
