#pragma once

#include "screen_service.h"

// The chart both views draw on, in pixels. The pen sweeps from x = 8 to x = 630; the ten strips,
// and the one-line trace area, lie between the boundary lines at y = 28 and y = 308.
inline constexpr float pen_start_x = 8;
inline constexpr float pen_end_x = 630;
inline constexpr float chart_top_y = 28;
inline constexpr float chart_bottom_y = 308;

// A boundary line across the chart at row y.
inline void draw_boundary_line(ScreenService& screen, float y, int colour) {
    screen.draw_line(pen_start_x, y, pen_end_x, y, colour);
}
