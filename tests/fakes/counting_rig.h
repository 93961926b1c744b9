#pragma once

#include "counting_screen.h"
#include "fake_clock.h"
#include "fake_keyboard.h"
#include "fake_serial_port.h"
#include "monitor_services.h"
#include "monitor_state.h"

// Fakes for calling the monitor's procedures one by one, on a screen that only counts.
struct CountingRig {
    CountingScreen screen;
    FakeKeyboard keyboard;
    FakeClock clock;
    FakeSerialPort serial;
    MonitorServices services{screen, keyboard, clock, serial};
    MonitorState state;

    CountingRig() {
        keyboard.end_after_script = false;
        serial.on_receive = [this] { clock.advance(1.0 / 960); };
    }
};
