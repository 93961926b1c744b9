/*
 * Draws the strips' boundary lines and moves baseline_y, grid_y and text_row together, so that all
 * three stay on the same strip.
 */
#include "chart.h"

void draw_strip_boundaries(ScreenService& screen, float centre_y) {
    draw_boundary_line(screen, centre_y - strip_half_height_px);
    draw_boundary_line(screen, centre_y + strip_half_height_px);
}

void draw_strip_grid(ScreenService& screen) {
    for (int strip = 0; strip < strip_count; ++strip) {
        // Neighbours share a line (42 + 14 = 70 - 14), so twenty draws leave eleven.
        draw_strip_boundaries(screen,
                              first_baseline_y + strip_height_px * static_cast<float>(strip));
    }
}

void move_strip(MonitorState& state, float strips) {
    state.baseline_y = static_cast<float>(state.baseline_y + strips * strip_height_px);
    state.grid_y = static_cast<float>(state.grid_y + strips * strip_height_px);
    // Two text rows to a strip: three strips down from strip 0 gives baseline 126 and text row 9.
    state.text_row = static_cast<float>(state.text_row + strips * 2);
}

void move_to_strip_zero(MonitorState& state) {
    state.baseline_y = first_baseline_y;
    state.grid_y = first_baseline_y;
    state.text_row = first_chart_text_row;
}
