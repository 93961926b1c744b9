// The usual AD8232 Arduino sketch (tests/firmware/ad8232_sketch.c) in a simulated ATmega328P
// (simavr, through tests/firmware/sketch_harness.c), its A0 fed with MIT-BIH record 100 through
// a model of the AD8232's heart-monitor configuration: each reading's time as the text input
// gives it against the instant the sketch really took it, the beats against the sensor unit's
// path on the same stretch, a lead off, and the real program on its lines through a
// pseudo-terminal at the UART's timing.
#include "beat_detector.h"
#include "ecg_conditioning.h"
#include "ecg_record.h"
#include "readers/edflib_reading.h"
#include "support/child_process.h"
#include "support/temporary_directory.h"
#include "text_input.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <deque>
#include <fcntl.h>
#include <fstream>
#include <numbers>
#include <optional>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

#if defined(HEARTMON_SKETCH_HARNESS) && defined(HEARTMON_SKETCH_DIR)
constexpr bool sketch_built = true;
const std::string sketch_harness = HEARTMON_SKETCH_HARNESS;
const std::string sketch_dir = HEARTMON_SKETCH_DIR;
#else
constexpr bool sketch_built = false;
const std::string sketch_harness;
const std::string sketch_dir;
#endif

#define SKIP_WITHOUT_SKETCH()                                                                      \
    if (!sketch_built) {                                                                           \
        GTEST_SKIP() << "the sketch or its simavr harness was not built (gcc-avr, avr-libc, "      \
                        "binutils-avr, libsimavr-dev)";                                            \
    }

using Clock = std::chrono::steady_clock;
constexpr double cpu_hz = 16e6;
constexpr double pin_rate_hz = 10000; // the harness's input: A0 every 100 us
constexpr double seconds = 10;
// Lead off over this span: after the first line of the ten-line view (7.8 s) is complete.
constexpr double leads_off_from_s = 8.6, leads_off_to_s = 9.3;

std::vector<double> record_mv() {
    EcgRecord record;
    std::string error;
    EXPECT_TRUE(read_ecg_record(std::string(HEARTMON_SOURCE_DIR) +
                                    "/tests/data/mitdb100_0000_0500/mitdb100_0000_0500",
                                "MLII", record, error))
        << error;
    EXPECT_EQ(record.rate_hz, 360);
    return record.samples_mv;
}

// The AD8232 in its heart-monitor configuration: gain 1100, a 0.5 Hz first-order high-pass
// and a 40 Hz two-pole low-pass, around 1.65 V on a 3.3 V supply; the pin in mV every 100 us.
std::vector<std::uint16_t> ad8232_output(const std::vector<double>& mv, double rate_hz,
                                         double run_s) {
    const double hp_k = std::tan(std::numbers::pi * 0.5 / pin_rate_hz);
    const double hp_pole = (1 - hp_k) / (1 + hp_k);
    const double lp_k = std::tan(std::numbers::pi * 40 / pin_rate_hz);
    const double norm = 1 / (1 + std::numbers::sqrt2 * lp_k + lp_k * lp_k);
    const double b0 = lp_k * lp_k * norm;
    const double a1 = 2 * (lp_k * lp_k - 1) * norm;
    const double a2 = (1 - std::numbers::sqrt2 * lp_k + lp_k * lp_k) * norm;
    std::vector<std::uint16_t> pin;
    double previous = mv.front(), high = 0, x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    const auto count = static_cast<std::size_t>((run_s + 1) * pin_rate_hz);
    for (std::size_t n = 0; n < count; ++n) {
        const double at = static_cast<double>(n) * rate_hz / pin_rate_hz;
        const auto i = std::min(static_cast<std::size_t>(at), mv.size() - 2);
        const double x = mv[i] + (at - static_cast<double>(i)) * (mv[i + 1] - mv[i]);
        high = (1 + hp_pole) / 2 * (x - previous) + hp_pole * high;
        previous = x;
        const double low = b0 * (high + 2 * x1 + x2) - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = high;
        y2 = y1;
        y1 = low;
        pin.push_back(static_cast<std::uint16_t>(std::clamp(1650 + 1100 * low, 0.0, 3300.0)));
    }
    return pin;
}

struct SketchRun {
    std::vector<double> conversions_s;                  // each reading's instant
    std::vector<std::pair<double, std::uint8_t>> bytes; // each byte when its stop bit ends
};

// run_s of the sketch; a lead off over leads_off_from_s to leads_off_to_s if the run gets there.
SketchRun run_sketch(int baud, int delay_ms, double run_s = seconds) {
    TemporaryDirectory dir;
    const std::vector<std::uint16_t> pin = ad8232_output(record_mv(), 360, run_s);
    const std::string input = (dir.path() / "a0.u16").string();
    const std::string output = (dir.path() / "run.txt").string();
    {
        std::ofstream file(input, std::ios::binary);
        for (const std::uint16_t v : pin) {
            file.put(static_cast<char>(v & 0xff)).put(static_cast<char>(v >> 8));
        }
    }
    const std::string elf = sketch_dir + "/ad8232-sketch-" + std::to_string(baud) + "-" +
                            std::to_string(delay_ms) + ".elf";
    ChildProcess child;
    std::string error;
    EXPECT_TRUE(
        child.start({sketch_harness, elf, input, std::to_string(run_s), output, "--leads-off",
                     std::to_string(leads_off_from_s), std::to_string(leads_off_to_s)},
                    error))
        << error;
    child.read_stdout_to_end(60'000);
    EXPECT_EQ(child.wait_exit(60'000), 0) << child.read_stderr_to_end(1000);
    // The core's divisor in double speed: 8 x (UBRR + 1) cycles a bit, 10 bits a byte.
    const double byte_s = 10 * 8 * std::floor((cpu_hz / 4 / baud - 1) / 2 + 1) / cpu_hz;
    SketchRun run;
    std::ifstream file(output);
    std::string kind;
    while (file >> kind) {
        std::uint64_t cycle = 0;
        file >> cycle;
        if (kind == "A") {
            run.conversions_s.push_back(static_cast<double>(cycle) / cpu_hz);
        } else {
            unsigned value = 0;
            file >> value;
            run.bytes.emplace_back(static_cast<double>(cycle) / cpu_hz + byte_s,
                                   static_cast<std::uint8_t>(value));
        }
    }
    return run;
}

// The sketch's bytes read in bursts every 16 ms, each up to 4 ms late, as a host reads a USB
// serial adapter while it draws: the text input's bytes and each reading line's time against
// the instant of its conversion, from the third second on, mean removed.
struct Reading {
    std::vector<std::uint8_t> sensor;
    std::vector<double> errors_s;
    double lines_per_s = 0;
};

Reading read_sketch(const SketchRun& run, int baud) {
    TextInput input(baud);
    std::mt19937 random(11);
    std::uniform_real_distribution<double> late(0, 0.004);
    Reading reading;
    std::vector<std::uint8_t> burst;
    std::size_t next_byte = 0, next_conversion = 0;
    std::vector<double> differences;
    input.watch_times([&](const TextLine& line, double time_s) {
        // A lead-off line took no reading.
        if (line.kind == LineKind::Sample && next_conversion < run.conversions_s.size()) {
            const double truth = run.conversions_s[next_conversion++];
            if (truth >= 2) {
                differences.push_back(time_s - truth);
            }
        }
    });
    for (double t = 0.016; next_byte < run.bytes.size(); t += 0.016) {
        burst.clear();
        while (next_byte < run.bytes.size() && run.bytes[next_byte].first <= t) {
            burst.push_back(run.bytes[next_byte++].second);
        }
        input.decode(burst, t + late(random), reading.sensor);
    }
    double mean = 0;
    for (const double d : differences) {
        mean += d / static_cast<double>(differences.size());
    }
    for (const double d : differences) {
        reading.errors_s.push_back(d - mean);
    }
    reading.lines_per_s = input.lines_per_s();
    return reading;
}

double rms(const std::vector<double>& values) {
    double sum = 0;
    for (const double v : values) {
        sum += v * v;
    }
    return std::sqrt(sum / static_cast<double>(std::max<std::size_t>(values.size(), 1)));
}

int beats_in(std::span<const std::uint8_t> bytes) {
    BeatDetector detector;
    return static_cast<int>(std::count_if(bytes.begin(), bytes.end(),
                                          [&](std::uint8_t b) { return detector.step(b); }));
}

// The longest run of the zero level.
std::size_t longest_flat(const std::vector<std::uint8_t>& bytes) {
    std::size_t longest = 0, run = 0;
    for (const std::uint8_t b : bytes) {
        run = b == 127 ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return longest;
}

void check_sketch(int baud, int delay_ms) {
    const SketchRun run = run_sketch(baud, delay_ms);
    ASSERT_GT(run.conversions_s.size(), 100u);
    const Reading reading = read_sketch(run, baud);
    const double error_ms = rms(reading.errors_s) * 1000;
    // The reference: the same stretch through the sensor unit's path, up to the lead off.
    std::vector<double> mv = record_mv();
    mv.resize(static_cast<std::size_t>(leads_off_from_s * 360));
    const int reference = beats_in(sensor_bytes_of(mv, 360, 0).bytes);
    const std::size_t before_off =
        std::min(reading.sensor.size(), static_cast<std::size_t>(leads_off_from_s * 960));
    const int found = beats_in(std::span(reading.sensor).first(before_off));
    std::printf("sketch at %d baud, delay %d ms in simavr: %.1f lines/s, reading times %.3f ms "
                "RMS from the real instants; %d beats before the lead off, the sensor unit's "
                "path %d\n",
                baud, delay_ms, reading.lines_per_s, error_ms, found, reference);
    EXPECT_LE(error_ms, 1.0);
    EXPECT_NEAR(found, reference, 1);
    // The lead off: the zero level for as long, give or take a line and the filters' settling.
    EXPECT_NEAR(static_cast<double>(longest_flat(reading.sensor)) / 960,
                leads_off_to_s - leads_off_from_s, 0.1);
}

} // namespace

TEST(SketchInSimavr, At9600BaudWithItsDelay) {
    SKIP_WITHOUT_SKETCH();
    check_sketch(9600, 1);
}

TEST(SketchInSimavr, At115200BaudWithItsDelay) {
    SKIP_WITHOUT_SKETCH();
    check_sketch(115200, 1);
}

TEST(SketchInSimavr, At115200BaudWithoutADelay) {
    SKIP_WITHOUT_SKETCH();
    check_sketch(115200, 0);
}

namespace {

// The first title that shows a rate ("... - 77 bpm ..."), from a HEARTMON_TITLE_LOG file: its
// steady-clock time in seconds and the rate; none if no title did.
struct TitleRate {
    double at_s = 0;
    int bpm = 0;
};

std::optional<TitleRate> first_title_rate(const std::string& log) {
    static const std::regex rate(" - ([0-9]+) bpm");
    std::ifstream file(log);
    long long at_us = 0;
    std::string title;
    while (file >> at_us && std::getline(file, title)) {
        std::smatch match;
        if (std::regex_search(title, match, rate)) {
            return TitleRate{static_cast<double>(at_us) / 1e6, std::stoi(match[1].str())};
        }
    }
    return std::nullopt;
}

double steady_s() {
    return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
}

// The sketch's bytes on a pseudo-terminal, each when its stop bit ends, read by the real program
// with --input text: the window's title shows a rate within 3 s of the first line, its first
// line of the ten-line view shows record 100's first line's rate (77, ten beats) within a beat,
// and the EDF+ recording, read with EDFlib, says where it came from. run_s of the sketch: the
// first line is complete at 7.8 s.
void through_the_program(int baud, int delay_ms, double run_s) {
    const SketchRun run = run_sketch(baud, delay_ms, run_s);
    ASSERT_FALSE(run.bytes.empty());
    TemporaryDirectory dir;
    const std::string recording = (dir.path() / "sketch.edf").string();
    const std::string titles = (dir.path() / "titles.txt").string();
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
    options.environment = {
        {"HEARTMON_TITLE_LOG", titles}
    };
    ASSERT_TRUE(heartmon.start({HEARTMON_PROGRAM, "--no-config", "--com2", name, "--input", "text",
                                "--baud", std::to_string(baud), "--record", recording},
                               error, options))
        << error;
    // The start-up header: the port is open, and what comes now is read.
    const auto header = heartmon.read_stdout_line(30'000);
    ASSERT_TRUE(header) << heartmon.read_stderr_to_end(100);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    std::atomic<bool> stop{false};
    std::atomic<double> first_line_s{0};
    // Joined however the test ends: a failed check waits out the run instead of ending the tests.
    std::jthread uart([&] {
        const auto start = Clock::now();
        std::size_t sent = 0;
        while (!stop && sent < run.bytes.size()) {
            const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
            std::string burst;
            for (; sent < run.bytes.size() && run.bytes[sent].first <= elapsed; ++sent) {
                burst.push_back(static_cast<char>(run.bytes[sent].second));
            }
            if (!burst.empty() && ::write(master, burst.data(), burst.size()) < 0) {
                return;
            }
            if (first_line_s == 0 && burst.find('\n') != std::string::npos) {
                first_line_s = steady_s();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    static const std::regex date_time("[0-9]{2}[A-Z ]{3}[0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}");
    std::optional<std::string> rate;
    for (int dates = 0; dates < 2;) {
        auto line = heartmon.read_stdout_line(20'000);
        ASSERT_TRUE(line) << heartmon.read_stderr_to_end(100);
        std::erase(*line, '\r');
        if (std::regex_match(*line, date_time) && ++dates == 2) {
            rate = heartmon.read_stdout_line(1000);
        }
    }
    ASSERT_TRUE(rate);
    const int shown = std::atoi(rate->c_str());
    // The rest of the run (at 9600 baud the lead off), then the end.
    uart.join();
    stop = true;
    heartmon.close_stdin();
    EXPECT_EQ(heartmon.wait_exit(15'000), 0);
    ::close(master);
    const std::optional<TitleRate> title = first_title_rate(titles);
    ASSERT_TRUE(title) << "no title showed a rate";
    const double title_after_s = title->at_s - first_line_s;
    std::printf("heartmon on the sketch at %d baud, delay %d ms: the title shows %d bpm %.2f s "
                "after the first line; the first line shows %d\n",
                baud, delay_ms, title->bpm, title_after_s, shown);
    EXPECT_LE(title_after_s, 3.0);
    EXPECT_NEAR(title->bpm, 77, 10);
    EXPECT_NEAR(shown, 77, 8);
    const EdfFile edf = read_with_edflib(recording);
    ASSERT_TRUE(edf.opened) << edflib_error_text(edf.error);
    EXPECT_TRUE(edf.transducer.starts_with("text input, " + std::to_string(baud) + " baud, "))
        << edf.transducer;
    EXPECT_GE(edf.records, static_cast<int>(run_s) - 1);
}

} // namespace

TEST(SketchInSimavr, HeartmonReadsItAt9600Baud) {
    SKIP_WITHOUT_SKETCH();
    through_the_program(9600, 1, seconds);
}

// Only as long as the first line needs: the lead off is checked at 9600 baud.
TEST(SketchInSimavr, HeartmonReadsItAt115200Baud) {
    SKIP_WITHOUT_SKETCH();
    through_the_program(115200, 1, 8.5);
}
