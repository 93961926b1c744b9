#pragma once

#include "monitor_state.h"
#include "screen_service.h"

// The chart both views draw on, in pixels (x to the right, y downward). The pen sweeps from
// x = 8 to x = 630; the ten strips, and the one-line trace area, lie between the boundary lines
// at y = 28 and y = 308. Text rows 3 to 22 cover the chart.
inline constexpr float pen_start_x = 8;
inline constexpr float pen_end_x = 630;
inline constexpr float chart_top_y = 28;
inline constexpr float chart_bottom_y = 308;
inline constexpr int first_chart_text_row = 3;
inline constexpr int last_chart_text_row = 22;

// Ten-line strips: strip k has its baseline at 42 + 28k and boundary lines 14 above and below
// it; text rows 3 + 2k and 4 + 2k cover it.
inline constexpr int strip_count = 10;
inline constexpr float first_baseline_y = 42;
inline constexpr float strip_height_px = 28;
inline constexpr float strip_half_height_px = 14;

// The one-line trace area, rows 30 to 306 inside the boundary lines, with its baseline, the
// detector's threshold marks above and below it, and the cursor bar ahead of the pen at column x:
// column x + 1 wiped, column x + 2 drawn.
inline constexpr float trace_top_y = 30;
inline constexpr float trace_bottom_y = 306;
inline constexpr float sweep_baseline_y = 170;
inline constexpr float mark_offset_px = 20;
inline constexpr float cursor_wipe_offset_px = 1;
inline constexpr float cursor_bar_offset_px = 2;

// The frame round the chart: two white outlines, the band between them filled grey.
struct ChartBox {
    float left_x, top_y, right_x, bottom_y;
};
inline constexpr ChartBox outer_frame = {2, 2, 637, 347};
inline constexpr ChartBox inner_frame = {5, 5, 634, 344};
inline constexpr float frame_band_x = 3; // a pixel of the band, where its fill starts
inline constexpr float frame_band_y = 3;

// Colours of the chart, as palette numbers.
inline constexpr int background_colour = 0;
inline constexpr int trace_colour = 14;
inline constexpr int grid_colour = 11;
inline constexpr int cursor_colour = 7;
inline constexpr int mark_colour = 10;
inline constexpr int frame_colour = 15;
inline constexpr int frame_band_colour = 7;

// A boundary line across the chart at row y.
inline void draw_boundary_line(ScreenService& screen, float y) {
    screen.draw_line(pen_start_x, y, pen_end_x, y, grid_colour);
}

// One outline of the frame.
inline void draw_frame_box(ScreenService& screen, const ChartBox& box) {
    screen.draw_box(box.left_x, box.top_y, box.right_x, box.bottom_y, frame_colour);
}

// The upper, then the lower boundary line of the strip centred on row centre_y.
void draw_strip_boundaries(ScreenService& screen, float centre_y);
// The eleven boundary lines of the ten strips, strip 0 first.
void draw_strip_grid(ScreenService& screen);
// Moves the strip position (baseline_y, grid_y, text_row) by `strips` strips down, or up when
// negative.
void move_strip(MonitorState& state, float strips);
// Strip 0: the strip position of the first line.
void move_to_strip_zero(MonitorState& state);
