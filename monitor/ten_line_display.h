#pragma once

#include "monitor_services.h"
#include "monitor_state.h"

// Wipes the chart area and draws the ten strips, the frame and the step legend; pen at strip 0.
void prepare_ten_line_screen(MonitorState& state, MonitorServices& services);
// Lines 1 to 10, each with its end processing. Returns early after the end processing of a
// line in which "Q" came, or at once, with SwitchLayout, when "L" came.
ModeChange run_ten_line_pass(MonitorState& state, MonitorServices& services);
