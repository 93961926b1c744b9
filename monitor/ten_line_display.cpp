/*
 * Draws the trace as ten strips under each other, one sample per pen step. prepare_ten_line_screen
 * has to run first, because run_ten_line_pass starts on whatever strip the monitor state points
 * to. Each pen step polls the keyboard and then reads, draws and counts one sample; when a line
 * ends, the rate, the header and any hold are dealt with before next_strip moves the pen on.
 */
#include "ten_line_display.h"

#include "beat_counting.h"
#include "chart.h"
#include "key_commands.h"
#include "sampling.h"
#include "status_lines.h"

void prepare_ten_line_screen(MonitorState& state, MonitorServices& services) {
    ScreenService& screen = services.screen;
    screen.locate(offset_legend_place.row, offset_legend_place.column);
    screen.print_text(offset_legend_wipe, true);
    // Row 3 is blank already: after clearing at start-up, after the wipe of the trace area when
    // one-line mode is left.
    wipe_text_rows(screen, first_chart_text_row + 1, last_chart_text_row);
    screen.locate(1, 1);
    draw_strip_grid(screen);
    draw_frame_box(screen, outer_frame);
    show_step_legend(state, screen);
    draw_frame_box(screen, inner_frame);
    // Needs both boxes drawn first: a flood fill spreads until it meets the border colour.
    screen.flood_fill(frame_band_x, frame_band_y, frame_band_colour, frame_colour);
    move_to_strip_zero(state);
}

PenStep ten_line_pen_step(MonitorState& state, MonitorServices& services) {
    state.key_text = services.keyboard.poll_key();
    if (!state.key_text.empty()) {
        if (handle_key(state, services, Mode::TenLine) == ModeChange::SwitchLayout) {
            return PenStep::SwitchLayout;
        }
        if (key_is(state.key_text, 'Q')) {
            return PenStep::LineEnds;
        }
        if (state.restart_requested) {
            // Cancels the advance to the next strip: the same line is drawn again.
            state.restart_requested = false;
            state.line_number -= 1;
            move_strip(state, -1);
            return PenStep::LineEnds;
        }
    }
    read_sample(state, services.serial);
    ten_line_deflection(state);
    services.screen.draw_line_to(state.x, state.baseline_y + state.deflection, trace_colour);
    detector_step(state, ten_line_threshold);
    return PenStep::Drawn;
}

void next_strip(MonitorState& state, ScreenService& screen) {
    move_strip(state, 1);
    if (state.text_row > last_chart_text_row) {
        move_to_strip_zero(state);
    }
    const int row = whole(state.text_row);
    wipe_text_rows(screen, row, row + 1);
    // Comes after the wipe, whose blanks would otherwise erase the lines inside these two rows.
    draw_strip_boundaries(screen, state.grid_y);
    screen.set_point(pen_start_x, state.baseline_y + state.deflection, trace_colour);
}

ModeChange run_ten_line_pass(MonitorState& state, MonitorServices& services) {
    read_sample(state, services.serial);
    ten_line_deflection(state);
    // A beat straddling two lines of one pass is counted once; the pass start counts one change.
    state.previous_polarity = 0;

    for (state.line_number = 1; state.line_number <= strip_count; state.line_number += 1) {
        services.screen.set_point(pen_start_x, state.baseline_y + state.deflection, trace_colour);
        start_sweep_count(state, services.clock);
        // A display_step of 4 gives 0.25, so four samples share each pixel column.
        state.x_step = static_cast<float>(1.0 / static_cast<double>(state.display_step));

        // The pen moves 1/display_step pixel per sample, summed in single precision.
        for (state.x = pen_start_x; state.x <= pen_end_x; state.x += state.x_step) {
            const PenStep step = ten_line_pen_step(state, services);
            if (step == PenStep::SwitchLayout) {
                return ModeChange::SwitchLayout;
            }
            if (step == PenStep::LineEnds) {
                break;
            }
        }

        finish_sweep_rate(state, services.clock, Mode::TenLine);
        refresh_header(state, services, true);
        // Tested before the hold, so quitting does not wait for another key. The result is the
        // same None as after a full pass, so the caller has to look at key_text to tell them
        // apart.
        if (key_is(state.key_text, 'Q')) {
            return ModeChange::None;
        }
        if (state.hold_requested) {
            hold_at_end_of_line(state, services);
        }
        next_strip(state, services.screen);
    }
    return ModeChange::None;
}
