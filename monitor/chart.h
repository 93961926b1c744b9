#pragma once

#include "monitor_state.h"
#include "screen_service.h"

// The chart both views draw on, in pixels. The pen sweeps from x = 8 to x = 630; the ten strips,
// and the one-line trace area, lie between the boundary lines at y = 28 and y = 308.
inline constexpr float pen_start_x = 8;
inline constexpr float pen_end_x = 630;
inline constexpr float chart_top_y = 28;
inline constexpr float chart_bottom_y = 308;

// Ten-line strips: strip k has its baseline at 42 + 28k and boundary lines 14 above and below
// it, and text rows 3 + 2k and 4 + 2k cover it.
inline constexpr int strip_count = 10;
inline constexpr float first_baseline_y = 42;
inline constexpr float strip_height_px = 28;
inline constexpr float strip_half_height_px = 14;
inline constexpr float first_strip_text_row = 3;
inline constexpr float last_strip_text_row = 22;

// A boundary line across the chart at row y.
inline void draw_boundary_line(ScreenService& screen, float y, int colour) {
    screen.draw_line(pen_start_x, y, pen_end_x, y, colour);
}

// The upper, then the lower boundary line of the strip centred on row centre_y.
void draw_strip_boundaries(ScreenService& screen, float centre_y, int colour);
// The eleven boundary lines of the ten strips, strip 0 first; the strip position is left alone.
void draw_strip_grid(MonitorState& state, ScreenService& screen);
// Moves the strip position (baseline_y, grid_y, text_row) by `strips` strips down, or up when
// negative.
void move_strip(MonitorState& state, float strips);
// Strip 0: the strip position of the first line.
void move_to_strip_zero(MonitorState& state);
