#include "ten_line_display.h"

#include "beat_counting.h"
#include "chart.h"
#include "key_commands.h"
#include "sampling.h"
#include "status_lines.h"

void prepare_ten_line_screen(MonitorState& state, MonitorServices& services) {
    ScreenService& screen = services.screen;
    // Wipes the one-line vertical-offset legend.
    screen.locate(23, 30);
    screen.print_text("                        ", true);
    wipe_text_rows(state, screen, 4, 22);
    screen.locate(1, 1);
    draw_strip_grid(state, screen);
    // Frame: white outline, two grey pixels, white outline.
    screen.draw_box(2, 2, 637, 347, 15);
    show_step_legend(state, screen);
    screen.draw_box(5, 5, 634, 344, 15);
    screen.flood_fill(3, 3, 7, 15);
    move_to_strip_zero(state);
}

ModeChange run_ten_line_pass(MonitorState& state, MonitorServices& services) {
    ScreenService& screen = services.screen;
    read_sample(state, services.serial);
    ten_line_deflection(state);
    // A beat straddling two lines of one pass is counted once; the pass start counts one change.
    state.previous_polarity = 0;

    for (state.line_number = 1; state.line_number <= 10; state.line_number += 1) {
        screen.set_point(pen_start_x, state.baseline_y + state.deflection,
                         whole(state.trace_colour));
        start_sweep_count(state, services.clock);
        state.x_step = static_cast<float>(1.0 / static_cast<double>(state.display_step));

        // The pen moves 1/display_step pixel per sample, summed in single precision.
        for (state.x = pen_start_x; state.x <= pen_end_x; state.x += state.x_step) {
            state.key_text = services.keyboard.poll_key();
            if (!state.key_text.empty()) {
                if (handle_key(state, services, Mode::TenLine) == ModeChange::SwitchLayout) {
                    return ModeChange::SwitchLayout;
                }
                if (key_is(state.key_text, 'Q')) {
                    break;
                }
                if (state.restart_requested == 1) {
                    // Cancels the advance below: the same line is drawn again.
                    state.restart_requested = 0;
                    state.line_number -= 1;
                    move_strip(state, -1);
                    break;
                }
            }
            read_sample(state, services.serial);
            ten_line_deflection(state);
            screen.draw_line_to(state.x, state.baseline_y + state.deflection,
                                whole(state.trace_colour));
            detector_step(state, ten_line_threshold);
        }

        finish_sweep_rate(state, services.clock, Mode::TenLine);
        refresh_header(state, services, true);
        if (key_is(state.key_text, 'Q')) {
            return ModeChange::None;
        }
        if (state.hold_requested != 0) {
            hold_at_end_of_line(state, services);
        }

        move_strip(state, 1);
        if (state.text_row > last_strip_text_row) {
            move_to_strip_zero(state);
        }
        const int row = whole(state.text_row);
        wipe_text_rows(state, screen, row, row + 1);
        draw_strip_boundaries(screen, state.grid_y, whole(state.grid_colour));
        screen.set_point(pen_start_x, state.baseline_y + state.deflection,
                         whole(state.trace_colour));
    }
    return ModeChange::None;
}
