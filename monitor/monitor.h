#pragma once

#include "clock_service.h"
#include "keyboard_service.h"
#include "screen_service.h"
#include "serial_port_service.h"

#include "monitor_state.h"

struct MonitorServices;

// What the mode loop does on its way from one state to the next.
enum class ModeSwitch { None, EnterOneLine, LeaveOneLine };

struct ModeTransition {
    Mode next;
    ModeSwitch on_the_way;
};

// The mode loop's transitions, after a pass (TenLine) or sweep (OneLine) that ended with
// `change` and with "Q" in its key text or not: "L" switches the layout, "Q" ends the run,
// anything else runs the same mode again. Ended stays Ended.
ModeTransition next_mode(Mode mode, ModeChange change, bool quit);

// The whole monitor: start-up, then ten-line passes and one-line sweeps until the operator
// quits. Returns after the end processing of the line or sweep in which "Q" came.
void run_monitor(ScreenService& screen, KeyboardService& keyboard, ClockService& clock,
                 SerialPortService& serial);
// The same on a state record the caller holds, so that a long run can be watched as it goes.
void run_monitor(MonitorState& state, MonitorServices& services);

// The start-up screen and state, up to and including the ten-line chart.
void start_up(MonitorState& state, MonitorServices& services);
