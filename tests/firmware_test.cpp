// The sensor unit's firmware (firmware/) in a simulated ATmega328P (simavr, through
// tests/firmware/avr_harness.c), fed with MIT-BIH record 100 at the AD8232 board's output:
// its pace against the crystal, the real UART's timing, its bytes against the float model, the
// monitor on its bytes (in-process, and the real program through a pseudo-terminal), and the
// leads-off inputs.
#include "ecg_conditioning.h"
#include "ecg_record.h"
#include "real_ecg.h"
#include "support/child_process.h"
#include "support/temporary_directory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

#if defined(HEARTMON_FIRMWARE_ELF) && defined(HEARTMON_AVR_HARNESS)
constexpr bool firmware_built = true;
const std::string firmware_elf = HEARTMON_FIRMWARE_ELF;
const std::string harness = HEARTMON_AVR_HARNESS;
#else
constexpr bool firmware_built = false;
const std::string firmware_elf;
const std::string harness;
#endif

#define SKIP_WITHOUT_FIRMWARE()                                                                    \
    if (!firmware_built) {                                                                         \
        GTEST_SKIP() << "the firmware or its simavr harness was not built (gcc-avr, avr-libc, "    \
                        "binutils-avr, libsimavr-dev)";                                            \
    }

constexpr std::uint64_t cpu_hz = 16'000'000;
constexpr std::uint64_t sample_period_cycles = 16'667;
// The real UART at UBRR 103: 16 x 104 cycles a bit, 10 bits a byte (8N1).
constexpr std::uint64_t uart_byte_cycles = 16 * 104 * 10;
// The AD8232 board: 1100 V/V around mid-supply of its 3.3 V.
constexpr double front_end_gain = 1100;
constexpr double mid_supply_mv = 1650;
constexpr double supply_mv = 3300;
constexpr double stream_gain = 2.7717;

struct SentByte {
    std::uint64_t cycle;
    std::uint8_t value;
};

struct FirmwareRun {
    std::vector<SentByte> bytes;
    std::uint64_t awake_max_cycles = 0;
    std::vector<double> input_mv; // at the electrodes, as the ADC pin saw it
};

std::vector<double> record_at_960() {
    EcgRecord record;
    std::string error;
    EXPECT_TRUE(read_ecg_record(std::string(HEARTMON_SOURCE_DIR) +
                                    "/tests/data/mitdb100_0000_0500/mitdb100_0000_0500",
                                "MLII", record, error))
        << error;
    return resample_to_sensor_rate(record.samples_mv, record.rate_hz);
}

// The firmware on the first `count` samples of the record, LO+ high over the spans given.
FirmwareRun run_firmware(std::size_t count,
                         const std::vector<std::pair<long, long>>& leads_off = {}) {
    FirmwareRun run;
    TemporaryDirectory dir;
    const std::vector<double> mv = record_at_960();
    std::string input;
    for (std::size_t i = 0; i < std::min(count, mv.size()); ++i) {
        const double pin =
            std::clamp(std::nearbyint(mid_supply_mv + front_end_gain * mv[i]), 0.0, supply_mv);
        const auto v = static_cast<unsigned>(pin);
        input.push_back(static_cast<char>(v & 0xff));
        input.push_back(static_cast<char>(v >> 8));
        run.input_mv.push_back((pin - mid_supply_mv) / front_end_gain);
    }
    const std::string input_path = (dir.path() / "input.u16").string();
    const std::string output_path = (dir.path() / "sent.txt").string();
    std::ofstream(input_path, std::ios::binary) << input;
    std::vector<std::string> args{harness, firmware_elf, input_path, output_path};
    for (const auto& [first, end] : leads_off) {
        args.insert(args.end(), {"--leads-off", std::to_string(first), std::to_string(end)});
    }
    ChildProcess child;
    std::string error;
    EXPECT_TRUE(child.start(args, error)) << error;
    const std::string out = child.read_stdout_to_end(120'000);
    EXPECT_EQ(child.wait_exit(10'000), 0) << out << child.read_stderr_to_end(1000);
    std::smatch match;
    if (std::regex_search(out, match, std::regex("awake_max_cycles ([0-9]+)"))) {
        run.awake_max_cycles = std::stoull(match[1]);
    }
    std::ifstream sent(output_path);
    std::uint64_t cycle = 0;
    unsigned value = 0;
    while (sent >> cycle >> value) {
        run.bytes.push_back({cycle, static_cast<std::uint8_t>(value)});
    }
    return run;
}

std::vector<std::uint8_t> values(const std::vector<SentByte>& bytes) {
    std::vector<std::uint8_t> v;
    for (const SentByte& b : bytes) {
        v.push_back(b.value);
    }
    return v;
}

} // namespace

// Five minutes of the record: every byte one sample period after the last (959.98 a second),
// each taken by the real UART at once, the interrupt's work well inside the period, the bytes
// within two counts of the float model on the same input, and the monitor's counts on every
// full line and sweep those of the shared stream.
TEST(Firmware, RecordHundredAtTheCrystalsPaceAndTheModelsBytes) {
    SKIP_WITHOUT_FIRMWARE();
    const FirmwareRun run = run_firmware(288'000);
    ASSERT_EQ(run.bytes.size(), 288'000u);

    std::uint64_t shortest = UINT64_MAX, longest = 0;
    for (std::size_t i = 1; i < run.bytes.size(); ++i) {
        const std::uint64_t gap = run.bytes[i].cycle - run.bytes[i - 1].cycle;
        shortest = std::min(shortest, gap);
        longest = std::max(longest, gap);
    }
    EXPECT_EQ(shortest, sample_period_cycles);
    EXPECT_EQ(longest, sample_period_cycles);
    const double span_s =
        static_cast<double>(run.bytes.back().cycle - run.bytes.front().cycle) / cpu_hz;
    std::printf("bytes a second: %.4f\n", static_cast<double>(run.bytes.size() - 1) / span_s);

    // The real transmitter: one byte in the data register, one in the shift register. A byte
    // written while the register is still full is lost; one that waits longer than a period
    // to start is late.
    std::uint64_t shift_free = 0, register_free = 0, worst_wait = 0;
    std::size_t lost = 0;
    for (const SentByte& b : run.bytes) {
        if (b.cycle < register_free) {
            ++lost;
            continue;
        }
        const std::uint64_t start = std::max(b.cycle, shift_free);
        worst_wait = std::max(worst_wait, start - b.cycle);
        register_free = start; // it leaves the data register when it starts to shift
        shift_free = start + uart_byte_cycles;
    }
    EXPECT_EQ(lost, 0u);
    EXPECT_LT(worst_wait, sample_period_cycles);

    EXPECT_GT(run.awake_max_cycles, 0u);
    EXPECT_LT(run.awake_max_cycles, sample_period_cycles / 2);
    std::printf("longest time awake: %llu of %llu cycles\n",
                static_cast<unsigned long long>(run.awake_max_cycles),
                static_cast<unsigned long long>(sample_period_cycles));

    // Byte j comes from sample j; the float model sees the same clipped input.
    std::vector<std::uint8_t> model;
    for (const double y : condition(run.input_mv)) {
        model.push_back(sensor_byte(y, stream_gain));
    }
    const std::vector<std::uint8_t> sent = values(run.bytes);
    int max_error = 0;
    double error_sum = 0;
    for (std::size_t i = 960; i < sent.size(); ++i) {
        const int e = std::abs(sent[i] - model[i]);
        max_error = std::max(max_error, e);
        error_sum += e;
    }
    EXPECT_LE(max_error, 2);
    std::printf("firmware against the float model after 1 s: max %d, mean %.4f counts\n", max_error,
                error_sum / static_cast<double>(sent.size() - 960));
    real_ecg::expect_reference_counts(sent);

    // Kept for docs/make-sensor-screenshot.sh: the monitor on the firmware's bytes.
    std::filesystem::create_directories(HEARTMON_TEST_OUTPUT_DIR);
    std::ofstream(std::string(HEARTMON_TEST_OUTPUT_DIR) + "/firmware-mitdb100.u8", std::ios::binary)
        .write(reinterpret_cast<const char*>(sent.data()),
               static_cast<std::streamsize>(sent.size()));
}

// LO+ high for the first two lines: the zero level from the first byte on, no beat counted,
// and once the lead is back the beats count as on the shared stream.
TEST(Firmware, LeadsOffSendsTheZeroLevelAndNoBeats) {
    SKIP_WITHOUT_FIRMWARE();
    constexpr long back_at = 2 * 7465 + 1; // the first sample of line 3
    const FirmwareRun run = run_firmware(4 * 7465 + 2, {
                                                           {0, back_at}
    });
    const std::vector<std::uint8_t> sent = values(run.bytes);
    ASSERT_EQ(sent.size(), 4u * 7465 + 2);
    EXPECT_TRUE(
        std::all_of(sent.begin(), sent.begin() + back_at, [](std::uint8_t b) { return b == 127; }));
    EXPECT_FALSE(
        std::all_of(sent.begin() + back_at, sent.end(), [](std::uint8_t b) { return b == 127; }));

    const std::string text(sent.begin(), sent.end());
    real_ecg::EcgRun monitor(text);
    ASSERT_EQ(run_ten_line_pass(monitor.state, monitor.services), ModeChange::None);
    ASSERT_GE(monitor.shown.size(), 4u);
    EXPECT_EQ(monitor.shown[0].change_count, 0);
    EXPECT_EQ(monitor.shown[0].rate_text, " 0   ");
    EXPECT_EQ(monitor.shown[1].change_count, 0);
    EXPECT_EQ(monitor.shown[3].change_count, 19) << "line 4, as on the shared stream";
}

namespace {

using Clock = std::chrono::steady_clock;

// The rate texts of the end-of-line reports on heartmon's redirected output: each report is a
// "DDMMMYYYY HH:MM:SS" line followed by the rate; the first one is the start-up header.
struct ReportReader {
    ChildProcess& heartmon;
    bool start_up_seen = false;

    std::optional<std::string> next_rate(int timeout_ms) {
        static const std::regex date_time("[0-9]{2}[A-Z ]{3}[0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}");
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            auto line =
                heartmon.read_stdout_line(static_cast<int>(std::max<long>(left.count(), 1)));
            if (!line || left.count() <= 0) {
                return std::nullopt;
            }
            std::erase(*line, '\r');
            if (std::regex_match(*line, date_time)) {
                auto rate = heartmon.read_stdout_line(1000);
                if (rate) {
                    std::erase(*rate, '\r');
                }
                return rate;
            }
        }
    }
};

} // namespace

// The firmware's bytes on a pseudo-terminal at the sensor's pace, read by the real program:
// the ten lines of the first pass show the rates of the shared stream's beat counts. The port is
// opened and set up before the first byte, as with a board that was reset when the port opened.
TEST(Firmware, HeartmonShowsTheReferenceRatesOnTheFirmwaresBytes) {
    SKIP_WITHOUT_FIRMWARE();
    constexpr std::size_t first_pass = 74'651;
    const FirmwareRun run = run_firmware(first_pass + 960);
    ASSERT_EQ(run.bytes.size(), first_pass + 960);

    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    char name[256];
    ASSERT_EQ(::ptsname_r(master, name, sizeof name), 0);
    termios raw{};
    ASSERT_EQ(::tcgetattr(master, &raw), 0);
    ::cfmakeraw(&raw);
    ASSERT_EQ(::tcsetattr(master, TCSANOW, &raw), 0);

    ChildProcess heartmon;
    std::string error;
    ChildOptions options;
    options.in = ChildStream::pipe();
    ASSERT_TRUE(heartmon.start({HEARTMON_PROGRAM, "--com2", name, "--receive-timeout", "60000"},
                               error, options))
        << error;
    ReportReader reports{heartmon};
    // The start-up header: the port has been set up and the first receive comes next.
    ASSERT_TRUE(reports.next_rate(30'000)) << heartmon.read_stderr_to_end(100);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

    std::atomic<bool> stop{false};
    std::thread sensor([&] {
        // 10 ms bursts on a fixed grid from one start time, as the simulator paces.
        const auto start = Clock::now();
        std::size_t sent = 0;
        while (!stop && sent < run.bytes.size()) {
            const auto elapsed = std::chrono::duration<double>(Clock::now() - start).count();
            const auto due =
                std::min(run.bytes.size(),
                         static_cast<std::size_t>(elapsed * cpu_hz / sample_period_cycles));
            for (; sent < due; ++sent) {
                const std::uint8_t b = run.bytes[sent].value;
                if (::write(master, &b, 1) != 1) {
                    return;
                }
            }
            std::this_thread::sleep_until(start + std::chrono::milliseconds(10) *
                                                      (1 + static_cast<long>(elapsed * 100)));
        }
    });
    const std::string json =
        real_ecg::read_file(real_ecg::data_dir + real_ecg::recording + ".expected.json");
    const std::vector<real_ecg::Expected> expected = real_ecg::read_expected(json, "lines");
    // The monitor times a line by the wall clock: 18 changes show 69 over 7.776 s but 70 if
    // the line's start was read 6 ms late. So each rate must stand for the reference's change
    // count (the counts are 3.9 BPM apart) and lie within 1 BPM of the reference's rate.
    constexpr double nominal_line_s = 7465.0 / 960;
    for (std::size_t line = 0; line < 10; ++line) {
        const auto rate = reports.next_rate(20'000);
        ASSERT_TRUE(rate) << "line " << line + 1;
        const int shown = std::atoi(rate->c_str());
        EXPECT_EQ(std::lround(shown * 2 * nominal_line_s / 60), expected[line].change_count)
            << "line " << line + 1 << " shows [" << *rate << "]";
        EXPECT_NEAR(shown, expected[line].shown_rate, 1) << "line " << line + 1;
    }
    stop = true;
    sensor.join();
    // With no more bytes a line would wait a minute a sample: SIGTERM ends it at once.
    heartmon.send_signal(SIGTERM);
    EXPECT_EQ(heartmon.wait_exit(15'000), 0);
    ::close(master);
}
