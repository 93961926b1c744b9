#pragma once

#include "display.h"
#include "framebuffer_screen.h"
#include "monitor.h"
#include "monitor_services.h"
#include "monitor_state.h"

#include <array>
#include <cstdint>
#include <string>

// Services for timing the monitor: no scripting, no std::function, no allocation per sample,
// so that what is measured is the monitor and the framebuffer.

// One second of a sensor's bytes at 960 samples a second: mid-scale, then one sharp biphasic
// beat past both detector thresholds of both views (bytes >= 199 and <= 55).
inline std::array<std::uint8_t, 960> one_beat_bytes() {
    std::array<std::uint8_t, 960> bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        int byte = 127;
        if (i >= 400 && i < 410) {
            byte = 127 + static_cast<int>(i - 400) * 10; // up to 217
        } else if (i >= 410 && i < 428) {
            byte = 217 - static_cast<int>(i - 410) * 10; // down to 47
        } else if (i >= 428 && i < 436) {
            byte = 47 + static_cast<int>(i - 428) * 10; // back to 117
        }
        bytes[i] = static_cast<std::uint8_t>(byte);
    }
    return bytes;
}

struct BenchSerialPort final : SerialPortService {
    std::array<std::uint8_t, 960> bytes = one_beat_bytes();
    std::uint64_t receives = 0;

    void serial_init(int, std::uint8_t) override {}
    std::uint16_t serial_receive(int) override { return bytes[receives++ % bytes.size()]; }
};

struct BenchKeyboard final : KeyboardService {
    KeyText poll_key() override { return {}; }
    KeyText wait_key() override { return {}; }
};

// Time runs with the samples, 1/960 s each, as with a live sensor.
struct BenchClock final : ClockService {
    explicit BenchClock(const BenchSerialPort& port) : serial(port) {}
    const BenchSerialPort& serial;

    std::string date_text() override { return "03-07-1994"; }
    std::string time_text() override { return "12:00:00"; }
    float seconds_since_midnight() override {
        return static_cast<float>(12 * 3600.0 + static_cast<double>(serial.receives) / 960);
    }
};

// The monitor after its start-up, on the real framebuffer screen with the null display.
struct BenchRig {
    Display display;
    FramebufferScreen screen{display};
    BenchSerialPort serial;
    BenchClock clock{serial};
    BenchKeyboard keyboard;
    MonitorServices services{screen, keyboard, clock, serial};
    MonitorState state;

    BenchRig() { start_up(state, services); }
};
