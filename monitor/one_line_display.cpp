/*
 * Runs the one-line view, where a single trace crosses the chart behind a cursor bar that clears
 * the old one. Entering prints the legends and empties the trace area; each sweep then takes a
 * first sample, repeats pen steps until the right edge or a key, and finishes with the rate,
 * header and any pending hold. The layout key leaves a sweep without that finish. The steps share
 * MonitorState, where x, previous_y and the change count carry over from one to the next.
 */
#include "one_line_display.h"

#include "beat_counting.h"
#include "chart.h"
#include "key_commands.h"
#include "sampling.h"
#include "status_lines.h"
#include "ten_line_display.h"

namespace {

void show_line_number_and_rate(MonitorState& state, ScreenService& screen) {
    state.line_number = 0;
    screen.locate(2, 28);
    screen.set_text_colour(14);
    screen.print_number(state.line_number, true);
    // Must come before the print below, since it also rebuilds rate_text.
    reset_rate_display(state);
    screen.locate(rate_place.row, rate_place.column);
    screen.print_text(state.rate_text, true);
}

} // namespace

void enter_one_line_mode(MonitorState& state, MonitorServices& services) {
    ScreenService& screen = services.screen;
    screen.set_text_colour(11);
    screen.locate(offset_legend_place.row, offset_legend_place.column);
    screen.print_text(offset_legend_start, false);
    screen.set_text_colour(14);
    screen.print_text("<UP/DN ARROWS> ", false);
    screen.set_text_colour(11);
    screen.print_number(state.vertical_offset, true);
    wipe_text_rows(screen, first_chart_text_row, last_chart_text_row);
    // Both borders are drawn after the text and the wipe, which cut into them.
    draw_boundary_line(screen, chart_top_y);
    draw_boundary_line(screen, chart_bottom_y);
    show_line_number_and_rate(state, screen);
}

void leave_one_line_mode(MonitorState& state, MonitorServices& services) {
    wipe_text_rows(services.screen, first_chart_text_row, last_chart_text_row);
    show_line_number_and_rate(state, services.screen);
    // Drops the key that caused the switch, which is still held here.
    state.key_text.clear();
    prepare_ten_line_screen(state, services);
}

PenStep one_line_pen_step(MonitorState& state, MonitorServices& services) {
    ScreenService& screen = services.screen;
    state.key_text = services.keyboard.poll_key();
    if (!state.key_text.empty()) {
        if (handle_key(state, services, Mode::OneLine) == ModeChange::SwitchLayout) {
            return PenStep::SwitchLayout;
        }
        // restart_requested stays set; the next key command clears it.
        if (key_is(state.key_text, 'Q') || state.restart_requested) {
            return PenStep::LineEnds;
        }
    }
    // This receive blocks, so the incoming bytes set the pace of the pen.
    read_sample(state, services.serial);
    one_line_deflection(state);
    // The cursor bar just ahead of the pen wipes the previous sweep.
    const float wipe_x = state.x + cursor_wipe_offset_px;
    const float bar_x = state.x + cursor_bar_offset_px;
    screen.draw_line(wipe_x, trace_top_y, wipe_x, trace_bottom_y, background_colour);
    screen.draw_line(bar_x, trace_top_y, bar_x, trace_bottom_y, cursor_colour);
    screen.set_point(state.x, state.baseline_y - mark_offset_px, mark_colour);
    screen.set_point(state.x, state.baseline_y + mark_offset_px, mark_colour);
    // A vertical segment from the last row joins the points. With offset 0, byte 200 becomes
    // sample 55 and deflection -73, so row 97: a higher input draws higher.
    screen.draw_line(state.x, state.previous_y, state.x, state.baseline_y + state.deflection,
                     trace_colour);
    state.previous_y = state.baseline_y + state.deflection;
    detector_step(state, one_line_threshold);
    return PenStep::Drawn;
}

ModeChange run_one_line_sweep(MonitorState& state, MonitorServices& services) {
    ScreenService& screen = services.screen;
    // Set before any deflection is worked out, because one_line_deflection limits the pen against
    // this baseline.
    state.baseline_y = sweep_baseline_y;
    state.line_number = 0;
    // The first point uses the ten-line scaling.
    read_sample(state, services.serial);
    ten_line_deflection(state);
    state.previous_polarity = 0;
    state.previous_y = state.baseline_y + state.deflection;
    screen.set_point(pen_start_x, state.baseline_y + state.deflection, trace_colour);
    start_sweep_count(state, services.clock);
    screen.draw_line(pen_start_x, trace_top_y, pen_start_x, trace_bottom_y, background_colour);
    // At display step 12 the pen moves 1/12 column a sample: 622 columns take about 7464 samples,
    // some 7.8 s at 960 a second.
    state.x_step = static_cast<float>(1.0 / static_cast<double>(state.display_step));

    for (state.x = pen_start_x; state.x <= pen_end_x; state.x += state.x_step) {
        const PenStep step = one_line_pen_step(state, services);
        if (step == PenStep::SwitchLayout) {
            // Skips the rate, the header and the hold; the cursor bar goes when
            // leave_one_line_mode wipes the area.
            return ModeChange::SwitchLayout;
        }
        if (step == PenStep::LineEnds) {
            break;
        }
    }

    finish_sweep_rate(state, services.clock, Mode::OneLine);
    // The cursor bar goes. After a whole sweep the last step's bar stands at column 632 whatever
    // the display step (at display step 1, x is a whole pixel past the end by now, so x + 2
    // would miss it); after a key that ended the sweep, it is taken at x + 2.
    const float bar_x =
        state.x > pen_end_x ? pen_end_x + cursor_bar_offset_px : state.x + cursor_bar_offset_px;
    screen.draw_line(bar_x, trace_top_y, bar_x, trace_bottom_y, background_colour);
    refresh_header(state, services, false);
    // The key only sets a flag during the sweep, so the hold comes after the rate is worked out.
    if (state.hold_requested) {
        hold_at_end_of_line(state, services);
    }
    return ModeChange::None;
}
