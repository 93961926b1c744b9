#include "monitor.h"

#include "key_commands.h"
#include "monitor_services.h"
#include "monitor_state.h"
#include "one_line_display.h"
#include "sampling.h"
#include "status_lines.h"
#include "ten_line_display.h"

#include <array>
#include <string_view>

namespace {

constexpr std::array<std::string_view, 13> month_items = {
    "   ", "JAN", "FEB", "MAR", "APR", "MAY", "JUN", "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};

// After a pass or sweep that ended on its own: "Q" during it ends the run.
Mode after_sweep(const MonitorState& state, Mode mode) {
    return key_is(state.key_text, 'Q') ? Mode::Ended : mode;
}

} // namespace

void start_up(MonitorState& state, MonitorServices& services) {
    ScreenService& screen = services.screen;
    screen.open_graphics_screen();
    screen.set_text_colour(15, 1); // colour 0 shows as blue
    screen.clear_screen();
    screen.locate(10, 35);
    screen.print_text("SETTING UP", true);

    state.version_text = "V1 ";
    state.vertical_offset = 0;
    for (std::size_t i = 0; i < month_items.size(); ++i) {
        state.month_names[i] = month_items[i];
    }
    state.blank_line = std::string(68, ' ') + std::string(10, ' ');

    state.port_index = 1;
    initialise_port(state, services);
    show_header(state, services);
    state.display_step = 12;
    prepare_ten_line_screen(state, services);
}

void run_monitor(ScreenService& screen, KeyboardService& keyboard, ClockService& clock,
                 SerialPortService& serial) {
    MonitorState state;
    MonitorServices services{screen, keyboard, clock, serial};
    run_monitor(state, services);
}

void run_monitor(MonitorState& state, MonitorServices& services) {
    start_up(state, services);

    // Each mode body is entered afresh; a switch returns from the body before the next begins.
    Mode mode = Mode::TenLine;
    while (mode != Mode::Ended) {
        switch (mode) {
        case Mode::TenLine:
            mode = run_ten_line_pass(state, services) == ModeChange::Switched
                       ? Mode::OneLine
                       : after_sweep(state, Mode::TenLine);
            break;
        case Mode::OneLine:
            mode = run_one_line_sweep(state, services) == ModeChange::Switched
                       ? Mode::TenLine
                       : after_sweep(state, Mode::OneLine);
            break;
        case Mode::Ended:
            break;
        }
    }
}
