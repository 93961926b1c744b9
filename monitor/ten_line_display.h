#pragma once

#include "monitor_services.h"
#include "monitor_state.h"

// Wipes the chart area and draws the ten strips, the frame and the step legend; pen at strip 0.
void prepare_ten_line_screen(MonitorState& state, MonitorServices& services);
// Strip 0: the strip position of the first line.
void move_to_strip_zero(MonitorState& state);
// The eleven boundary lines of the ten strips; the strip position is left alone.
void draw_strip_grid(MonitorState& state, ScreenService& screen);
// Lines 1 to 10, each with its end processing. Returns early after the end processing of a
// line in which "Q" came, or at once when "L" switched to one-line mode.
ModeChange run_ten_line_pass(MonitorState& state, MonitorServices& services);
