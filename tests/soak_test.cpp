// A day of monitoring at full speed: the whole monitor on the framebuffer screen, a sensor at 72
// beats a minute, the clock advanced one sample period per byte, midnight crossed, and once an
// hour a burst of keys with hundreds of mode switches. Memory and descriptors must not grow, and
// lines, strips and rates must run on unchanged to the end.
//
// HEARTMON_SOAK_HOURS sets the length (default 24; the sanitizer build runs 1).

#include "display.h"
#include "fakes/fake_clock.h"
#include "framebuffer_screen.h"
#include "monitor.h"
#include "monitor_services.h"
#include "monitor_state.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <malloc.h>
#include <unistd.h>

namespace {

// AddressSanitizer keeps freed memory in quarantine and replaces malloc, so resident size and
// heap figures mean nothing there; LeakSanitizer checks for leaks instead.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool memory_is_measurable = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool memory_is_measurable = false;
#else
constexpr bool memory_is_measurable = true;
#endif
#else
constexpr bool memory_is_measurable = true;
#endif

constexpr double samples_per_s = 960;
constexpr std::uint64_t samples_per_hour = 3600 * 960;
// 72 beats a minute: one beat every 800 samples.
constexpr std::uint64_t beat_period_samples = 800;
// Each burst: keys every 100 polls for this many polls; 9 keys per round, two of them "L", so
// 420 mode switches an hour.
constexpr std::uint64_t burst_polls = 190'000;
constexpr std::uint64_t polls_between_keys = 100;

// Mid-scale with one sharp swing up (beyond both views' upper threshold) and down per beat.
std::uint8_t sensor_byte(std::uint64_t index) {
    const std::uint64_t phase = index % beat_period_samples;
    if (phase >= 100 && phase < 110) {
        return 210;
    }
    if (phase >= 110 && phase < 120) {
        return 40;
    }
    return 127;
}

struct Usage {
    long resident_kb = 0;
    std::size_t heap_in_use_bytes = 0;
    int open_descriptors = 0;
};

Usage current_usage() {
    Usage usage;
    std::ifstream statm("/proc/self/statm");
    long size_pages = 0;
    long resident_pages = 0;
    statm >> size_pages >> resident_pages;
    usage.resident_kb = resident_pages * (sysconf(_SC_PAGESIZE) / 1024);
    usage.heap_in_use_bytes = mallinfo2().uordblks;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        (void)entry;
        ++usage.open_descriptors;
    }
    return usage;
}

// What the day looked like, gathered at the keyboard polls.
struct Observations {
    std::uint64_t undisturbed_lines = 0;
    std::uint64_t mode_switch_keys = 0;
    std::uint64_t midnight_lines = 0;
    double first_hour_rate_sum = 0;
    std::uint64_t first_hour_lines = 0;
    double last_hour_rate_sum = 0;
    std::uint64_t last_hour_lines = 0;
    std::string first_failure;
    Usage after_first_burst;
    bool measured = false;
};

struct SoakRig {
    std::uint64_t hours;
    Display null_display;
    FramebufferScreen screen{null_display};
    FakeClock clock;
    MonitorState state;
    Observations seen;

    // Sensor.
    std::uint64_t receives = 0;

    // Line tracking, at the polls.
    std::uint64_t polls = 0;
    float line_seen = -1;
    float baseline_seen = -1;
    std::uint64_t line_first_poll = 0;
    double line_start_day = 0;
    bool line_disturbed = true;
    std::uint64_t keys_sent = 0;

    explicit SoakRig(std::uint64_t h) : hours(h) {
        // Starts half an hour before midnight, so the first hour crosses it between bursts.
        clock.seconds = 23.5 * 3600.0;
    }

    std::uint64_t total_samples() const { return hours * samples_per_hour; }
    std::uint64_t hour_of(std::uint64_t sample) const { return sample / samples_per_hour; }
    double day() const { return std::floor(clock.seconds / 86400); }

    void fail(const std::string& what) {
        if (seen.first_failure.empty()) {
            seen.first_failure = what + " (sample " + std::to_string(receives) + ", hour " +
                                 std::to_string(hour_of(receives)) + ")";
        }
    }

    // Within the first burst_polls samples of each hour, a key every 100 polls, in whole rounds,
    // so that every burst leaves the monitor as it found it: ten-line mode, display step 12,
    // port 2, offset 0.
    KeyText key_for_this_poll() {
        if (receives >= total_samples()) {
            return "Q";
        }
        const bool in_burst = receives % samples_per_hour < burst_polls || keys_sent % 9 != 0;
        if (!in_burst) {
            return {};
        }
        line_disturbed = true;
        if (polls % polls_between_keys != 0) {
            return {};
        }
        // One round: into one-line mode, the offset up and down again, back; the display step
        // up and down; a hold; the other port and back.
        static const std::array<KeyText, 9> round = {
            "L", KeyText("\0H", 2), KeyText("\0P", 2), "l", "+", "-", "h", "C", "c"};
        const KeyText& key = round[keys_sent++ % round.size()];
        if (key == "L" || key == "l") {
            ++seen.mode_switch_keys;
        }
        return key;
    }

    // At each poll the previous pen step is done; a changed line number means a line ended.
    void watch_lines() {
        if (state.line_number != line_seen) {
            const bool ten_line = state.baseline_y != 170 && state.line_number >= 1;
            if (ten_line && line_seen >= 1 && !line_disturbed) {
                check_line_end();
            }
            line_seen = state.line_number;
            baseline_seen = state.baseline_y;
            line_first_poll = polls;
            line_start_day = day();
            line_disturbed = !ten_line;
        }
    }

    void check_line_end() {
        ++seen.undisturbed_lines;
        const std::uint64_t pen_steps = polls - line_first_poll;
        if (pen_steps != 7465) {
            fail("a line at display step 12 took " + std::to_string(pen_steps) + " pen steps");
        }
        const float expected_line = line_seen == 10 ? 1 : line_seen + 1;
        const float expected_baseline = baseline_seen == 294 ? 42 : baseline_seen + 28;
        if (state.line_number != expected_line || state.baseline_y != expected_baseline) {
            fail("line " + std::to_string(line_seen) + " on baseline " +
                 std::to_string(baseline_seen) + " was followed by line " +
                 std::to_string(state.line_number) + " on baseline " +
                 std::to_string(state.baseline_y));
        }
        // A line across midnight has a negative elapsed time and reports 0.
        if (day() != line_start_day) {
            ++seen.midnight_lines;
            if (state.rate != 0) {
                fail("a line across midnight reported " + std::to_string(state.rate));
            }
            return;
        }
        // 72 beats a minute: 18 to 20 changes over the 7.78 s of a line (one more at the start
        // of a pass) give 69 to 81.
        if (state.rate < 69 || state.rate > 82) {
            fail("a line reported " + std::to_string(state.rate) + " beats a minute");
        }
        const std::uint64_t hour = hour_of(receives);
        if (hour == 1) {
            seen.first_hour_rate_sum += state.rate;
            ++seen.first_hour_lines;
        }
        if (hour + 1 == hours) {
            seen.last_hour_rate_sum += state.rate;
            ++seen.last_hour_lines;
        }
    }
};

struct SoakKeyboard final : KeyboardService {
    SoakRig& rig;
    explicit SoakKeyboard(SoakRig& r) : rig(r) {}

    KeyText poll_key() override {
        ++rig.polls;
        rig.watch_lines();
        if (!rig.seen.measured && rig.hour_of(rig.receives) == 1) {
            // Every code path has run once by now: what is in use now is the level to keep.
            rig.seen.after_first_burst = current_usage();
            rig.seen.measured = true;
        }
        return rig.key_for_this_poll();
    }
    KeyText wait_key() override { return " "; }
};

struct SoakSerialPort final : SerialPortService {
    SoakRig& rig;
    explicit SoakSerialPort(SoakRig& r) : rig(r) {}

    void serial_init(int port, std::uint8_t parameters) override {
        (void)port;
        (void)parameters;
    }
    std::uint16_t serial_receive(int port) override {
        (void)port;
        rig.clock.advance(1.0 / samples_per_s);
        return sensor_byte(rig.receives++);
    }
};

std::uint64_t soak_hours() {
    const char* text = std::getenv("HEARTMON_SOAK_HOURS");
    const long hours = text != nullptr ? std::atol(text) : 24;
    return static_cast<std::uint64_t>(std::max(hours, 2L));
}

} // namespace

TEST(Soak, ADayAtFullSpeedWithModeSwitches) {
    const std::uint64_t hours = soak_hours();
    SoakRig rig(hours);
    SoakKeyboard keyboard(rig);
    SoakSerialPort serial(rig);
    MonitorServices services{rig.screen, keyboard, rig.clock, serial};

    const auto started = std::chrono::steady_clock::now();
    run_monitor(rig.state, services);
    const double wall_s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const Usage end = current_usage();
    const Usage& start = rig.seen.after_first_burst;

    std::printf("soak: %llu simulated hours (%llu samples) in %.1f s; %llu full lines, "
                "%llu mode-switch keys\n"
                "soak: resident %ld kB -> %ld kB, heap in use %zu -> %zu bytes, descriptors "
                "%d -> %d\n",
                static_cast<unsigned long long>(hours),
                static_cast<unsigned long long>(rig.receives), wall_s,
                static_cast<unsigned long long>(rig.seen.undisturbed_lines),
                static_cast<unsigned long long>(rig.seen.mode_switch_keys), start.resident_kb,
                end.resident_kb, start.heap_in_use_bytes, end.heap_in_use_bytes,
                start.open_descriptors, end.open_descriptors);

    EXPECT_EQ(rig.seen.first_failure, "");
    ASSERT_TRUE(rig.seen.measured);
    EXPECT_GE(rig.receives, rig.total_samples());
    // Per hour: about 430 undisturbed lines and 420 mode switches (10 000 in a day).
    EXPECT_GE(rig.seen.undisturbed_lines, 400 * (hours - 1));
    EXPECT_GE(rig.seen.mode_switch_keys, 10'000 * hours / 24);
    EXPECT_EQ(rig.seen.midnight_lines, 1U);
    if (memory_is_measurable) {
        EXPECT_LE(end.heap_in_use_bytes, start.heap_in_use_bytes + 4096);
        EXPECT_LE(end.resident_kb, start.resident_kb + 512);
    }
    EXPECT_EQ(end.open_descriptors, start.open_descriptors);
    // Nothing drifts: the last hour reads as the first (float clock and pen position late in
    // the day included).
    ASSERT_GT(rig.seen.first_hour_lines, 0U);
    ASSERT_GT(rig.seen.last_hour_lines, 0U);
    const double first_mean =
        rig.seen.first_hour_rate_sum / static_cast<double>(rig.seen.first_hour_lines);
    const double last_mean =
        rig.seen.last_hour_rate_sum / static_cast<double>(rig.seen.last_hour_lines);
    std::printf("soak: mean rate %.2f in the second hour, %.2f in the last\n", first_mean,
                last_mean);
    EXPECT_NEAR(first_mean, 72, 1.5);
    EXPECT_NEAR(last_mean, first_mean, 0.5);
}
