#pragma once

#include "clock_service.h"
#include "keyboard_service.h"
#include "screen_service.h"
#include "serial_port_service.h"

// The services the monitor's procedures are handed, opened and closed by the caller.
struct MonitorServices {
    ScreenService& screen;
    KeyboardService& keyboard;
    ClockService& clock;
    SerialPortService& serial;
};
