#pragma once

#include "display.h"
#include "fakes/fake_clock.h"
#include "fakes/fake_keyboard.h"
#include "fakes/fake_serial_port.h"
#include "framebuffer_screen.h"
#include "monitor.h"
#include "program_stop.h"

#include <cstdint>
#include <string>
#include <string_view>

// A sensor byte stream like a heart at about 74 beats per minute: one beat every 780 samples,
// an up-swing to byte 242 and a down-swing to byte 12, baseline 127 with a small slow wave.
inline std::uint8_t heartbeat_byte(std::uint64_t n) {
    const int phase = static_cast<int>(n % 780);
    if (phase < 24) {
        return static_cast<std::uint8_t>(127 + phase * 5);
    }
    if (phase <= 70) {
        return static_cast<std::uint8_t>(247 - (phase - 24) * 5);
    }
    if (phase < 93) {
        return static_cast<std::uint8_t>(17 + (phase - 70) * 5);
    }
    if (phase >= 300 && phase < 420) {
        return static_cast<std::uint8_t>(127 + (phase < 360 ? phase - 300 : 420 - phase) / 5);
    }
    return 127;
}

// The whole monitor on scripted input, headless: a frozen-until-advanced clock that moves one
// sample period per receive, the heartbeat on both ports, keys at given polls (one poll per pen
// step) and, after the last key, the end of input ("Q" on every poll).
struct MonitorRun {
    Display display; // shows nothing
    std::string text_output;
    FramebufferScreen screen;
    FakeKeyboard keyboard;
    FakeClock clock;
    FakeSerialPort serial;
    bool stopped_by_service = false;

    // With redirect_text, printed text goes to text_output instead of the screen.
    explicit MonitorRun(bool redirect_text = false)
        : screen(display, redirect_text ? std::function<void(std::string_view)>(
                                              [this](std::string_view t) { text_output += t; })
                                        : std::function<void(std::string_view)>()) {
        serial.waveform = [](int, std::uint64_t n) { return heartbeat_byte(n); };
        serial.on_receive = [this] { clock.advance(1.0 / 960); };
    }

    MonitorRun& key_at(std::uint64_t poll, KeyText key) {
        keyboard.script.push_back({poll, std::move(key)});
        return *this;
    }

    void run() {
        try {
            run_monitor(screen, keyboard, clock, serial);
        } catch (const ProgramStop&) {
            stopped_by_service = true;
        }
    }

    // Text of row `row` from `column`, `length` characters.
    std::string text(int row, int column, int length) const {
        return screen.row_text(row).substr(static_cast<std::size_t>(column - 1),
                                           static_cast<std::size_t>(length));
    }
    int colour(int x, int y) const { return screen.framebuffer().pixel(x, y); }
    // Pixels of colour in the rectangle, corners included.
    int count(int x0, int y0, int x1, int y1, int colour_number) const {
        int n = 0;
        for (int y = y0; y <= y1; ++y) {
            for (int x = x0; x <= x1; ++x) {
                n += colour(x, y) == colour_number ? 1 : 0;
            }
        }
        return n;
    }
};
