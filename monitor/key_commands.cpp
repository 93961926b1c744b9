#include "key_commands.h"

#include "chart.h"
#include "number_text.h"
#include "sampling.h"
#include "status_lines.h"

#include <algorithm>
#include <string>

namespace {

constexpr float highest_vertical_offset = 140;
constexpr float lowest_vertical_offset = -138;

// The other port, initialised, and what its legend's text cut: the chart grid in ten-line mode
// (the line restarts on strip 0 and keeps its number), the lower boundary line in one-line mode,
// where the legend shares text row 23 with it.
void switch_port(MonitorState& state, MonitorServices& services, Mode layout) {
    ScreenService& screen = services.screen;
    state.port_index = static_cast<std::int16_t>((state.port_index + 1) & 1);
    initialise_port(state, services);
    if (layout == Mode::TenLine) {
        screen.locate(1, 1);
        draw_strip_grid(screen);
        move_to_strip_zero(state);
    } else {
        draw_boundary_line(screen, chart_bottom_y);
    }
    state.change_count = 0;
}

// The offset one up (change +1) or down (-1), kept within -138 to 140, and shown in its legend.
void move_vertical_offset(MonitorState& state, ScreenService& screen, float change) {
    state.vertical_offset =
        std::clamp(state.vertical_offset + change, lowest_vertical_offset, highest_vertical_offset);
    screen.locate(23, 51);
    screen.set_text_colour(11);
    screen.print_number(state.vertical_offset, true);
    // The number's cells cut the lower boundary line.
    draw_boundary_line(screen, chart_bottom_y);
}

} // namespace

KeyCommand key_command(const KeyText& key_text) {
    if (key_text == "+") {
        return KeyCommand::StepUp;
    }
    if (key_text == "-") {
        return KeyCommand::StepDown;
    }
    if (key_is(key_text, 'C')) {
        return KeyCommand::SwitchPort;
    }
    if (key_is(key_text, 'L')) {
        return KeyCommand::SwitchLayout;
    }
    if (extended_key_is(key_text, 'H')) {
        return KeyCommand::OffsetUp;
    }
    if (extended_key_is(key_text, 'P')) {
        return KeyCommand::OffsetDown;
    }
    if (key_is(key_text, 'H')) {
        return KeyCommand::Hold;
    }
    if (key_is(key_text, 'Q')) {
        return KeyCommand::Quit;
    }
    return KeyCommand::None;
}

void apply_display_step(MonitorState& state, ScreenService& screen, Mode layout) {
    state.restart_requested = true;
    state.display_step = std::clamp(state.display_step, 1.0f, 50.0f);
    if (layout == Mode::OneLine) {
        // The next sweep starts on a clean trace area.
        wipe_text_rows(screen, first_chart_text_row, last_chart_text_row);
        screen.locate(1, 1);
        draw_boundary_line(screen, chart_top_y);
    }
    state.step_text = (number_text(state.display_step) + " ").substr(0, 3);
    screen.locate(step_place.row, step_place.column);
    screen.set_text_colour(14);
    screen.print_text(state.step_text, false);
    screen.locate(1, 1);
    screen.set_text_colour(15);
}

ModeChange handle_key(MonitorState& state, MonitorServices& services, Mode layout) {
    ScreenService& screen = services.screen;
    state.restart_requested = false;
    const KeyCommand command = key_command(state.key_text);
    switch (command) {
    case KeyCommand::StepUp:
        state.display_step += 1;
        apply_display_step(state, screen, layout);
        break;
    case KeyCommand::StepDown:
        state.display_step -= 1;
        apply_display_step(state, screen, layout);
        break;
    case KeyCommand::SwitchPort:
        switch_port(state, services, layout);
        apply_display_step(state, screen, layout);
        break;
    case KeyCommand::SwitchLayout:
        return ModeChange::SwitchLayout;
    case KeyCommand::OffsetUp:
    case KeyCommand::OffsetDown:
        // Only the one-line trace has a vertical offset.
        if (layout == Mode::OneLine) {
            move_vertical_offset(state, screen, command == KeyCommand::OffsetUp ? 1.0f : -1.0f);
        }
        break;
    case KeyCommand::Hold:
        state.hold_requested = true;
        show_hold_pending(screen);
        break;
    case KeyCommand::Quit: // acted on by the pen loops and the mode loop
    case KeyCommand::None:
        break;
    }
    return ModeChange::None;
}
