#pragma once

#include "monitor_services.h"
#include "monitor_state.h"

// Wipes the chart area and draws the ten strips, the frame and the step legend; pen at strip 0.
void prepare_ten_line_screen(MonitorState& state, MonitorServices& services);
// Lines 1 to 10, each with its end processing. Returns early after the end processing of a
// line in which "Q" came, or at once, with SwitchLayout, when "L" came.
ModeChange run_ten_line_pass(MonitorState& state, MonitorServices& services);

// One step of the ten-line pen at column x: a key poll (and its command), then a sample, its
// segment from the last point and the detector. A restart is undone here (the line is drawn
// again); x is left to the caller.
PenStep ten_line_pen_step(MonitorState& state, MonitorServices& services);
// After a line's end processing: the next strip (strip 0 after the tenth), its text rows wiped,
// its boundary lines redrawn and the pen's first point on it.
void next_strip(MonitorState& state, ScreenService& screen);
