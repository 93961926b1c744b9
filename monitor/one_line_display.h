#pragma once

#include "monitor_services.h"
#include "monitor_state.h"

// The one-line legends and trace area, line number 0 and rate 0.
void enter_one_line_mode(MonitorState& state, MonitorServices& services);
// Wipes the trace area and prepares the ten-line chart again.
void leave_one_line_mode(MonitorState& state, MonitorServices& services);
// One sweep from x = 8 to 630 with its end processing (and a pending hold). Returns at once, with
// SwitchLayout, when "L" came.
ModeChange run_one_line_sweep(MonitorState& state, MonitorServices& services);

// One step of the one-line pen at column x: a key poll (and its command), then a sample, the
// cursor bar ahead of the pen, the threshold marks, the sample's vertical segment from the last
// point and the detector. x is left to the caller.
PenStep one_line_pen_step(MonitorState& state, MonitorServices& services);
