#include "key_commands.h"

#include "chart.h"
#include "number_text.h"
#include "one_line_display.h"
#include "sampling.h"
#include "status_lines.h"
#include "ten_line_display.h"

#include <algorithm>
#include <string>

char upper_case(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool key_is(const KeyText& key_text, char upper) {
    return key_text.size() == 1 && upper_case(key_text[0]) == upper;
}

namespace {

// An extended key: NUL and the scan-code character.
bool extended_key_is(const KeyText& key_text, char upper) {
    return key_text.size() >= 2 && upper_case(key_text[1]) == upper;
}

void switch_port(MonitorState& state, MonitorServices& services) {
    state.port_index = static_cast<std::int16_t>((state.port_index + 1) & 1);
    initialise_port(state, services);
}

void show_vertical_offset(MonitorState& state, ScreenService& screen) {
    screen.locate(23, 51);
    screen.set_text_colour(11);
    screen.print_number(state.vertical_offset, true);
    // The number's cells cut the lower boundary line.
    draw_boundary_line(screen, chart_bottom_y, whole(state.grid_colour));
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

void apply_display_step(MonitorState& state, ScreenService& screen, Mode mode) {
    state.restart_requested = 1;
    state.display_step = std::clamp(state.display_step, 1.0f, 50.0f);
    if (mode == Mode::OneLine) {
        // The next sweep starts on a clean trace area.
        wipe_text_rows(state, screen, 3, 22);
        screen.locate(1, 1);
        draw_boundary_line(screen, chart_top_y, whole(state.grid_colour));
    }
    state.step_text = (number_text(state.display_step) + " ").substr(0, 3);
    screen.locate(24, 24);
    screen.set_text_colour(14);
    screen.print_text(state.step_text, false);
    screen.locate(1, 1);
    screen.set_text_colour(15);
}

ModeChange handle_key_ten_line(MonitorState& state, MonitorServices& services) {
    ScreenService& screen = services.screen;
    state.restart_requested = 0;
    switch (key_command(state.key_text)) {
    case KeyCommand::StepUp:
        state.display_step += 1;
        apply_display_step(state, screen, Mode::TenLine);
        break;
    case KeyCommand::StepDown:
        state.display_step -= 1;
        apply_display_step(state, screen, Mode::TenLine);
        break;
    case KeyCommand::SwitchPort:
        switch_port(state, services);
        screen.locate(1, 1);
        draw_strip_grid(state, screen);
        // The line restarts on strip 0 and keeps its number.
        move_to_strip_zero(state);
        state.change_count = 0;
        apply_display_step(state, screen, Mode::TenLine);
        break;
    case KeyCommand::SwitchLayout:
        enter_one_line_mode(state, services);
        return ModeChange::Switched;
    case KeyCommand::Hold:
        state.hold_requested = 1;
        show_hold_pending(screen);
        break;
    case KeyCommand::OffsetUp: // no vertical offset in ten-line mode
    case KeyCommand::OffsetDown:
    case KeyCommand::Quit: // acted on by the pen loop
    case KeyCommand::None:
        break;
    }
    return ModeChange::None;
}

ModeChange handle_key_one_line(MonitorState& state, MonitorServices& services) {
    ScreenService& screen = services.screen;
    state.restart_requested = 0;
    switch (key_command(state.key_text)) {
    case KeyCommand::StepUp:
        state.display_step += 1;
        apply_display_step(state, screen, Mode::OneLine);
        break;
    case KeyCommand::StepDown:
        state.display_step -= 1;
        apply_display_step(state, screen, Mode::OneLine);
        break;
    case KeyCommand::SwitchPort:
        switch_port(state, services);
        // The port legend shares text row 23 with the lower boundary line.
        draw_boundary_line(screen, chart_bottom_y, whole(state.grid_colour));
        state.change_count = 0;
        apply_display_step(state, screen, Mode::OneLine);
        break;
    case KeyCommand::SwitchLayout:
        leave_one_line_mode(state, services);
        return ModeChange::Switched;
    case KeyCommand::OffsetUp:
        state.vertical_offset = std::min(state.vertical_offset + 1, 140.0f);
        show_vertical_offset(state, screen);
        break;
    case KeyCommand::OffsetDown:
        state.vertical_offset = std::max(state.vertical_offset - 1, -138.0f);
        show_vertical_offset(state, screen);
        break;
    case KeyCommand::Hold:
        state.hold_requested = 1;
        show_hold_pending(screen);
        break;
    case KeyCommand::Quit: // acted on by the pen loop and the mode loop
    case KeyCommand::None:
        break;
    }
    return ModeChange::None;
}
