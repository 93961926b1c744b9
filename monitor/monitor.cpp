/*
 * Prepares the screen, port and state, then alternates between the ten-line and one-line views
 * until the operator quits. The loop runs one pass or sweep at a time and hands its result, with
 * the last key, to next_mode, which only decides; the loop itself carries out the screen change.
 * State and services are passed by reference throughout.
 */
#include "monitor.h"

#include "key_text.h"
#include "monitor_services.h"
#include "monitor_state.h"
#include "one_line_display.h"
#include "sampling.h"
#include "status_lines.h"
#include "ten_line_display.h"

void start_up(MonitorState& state, MonitorServices& services) {
    ScreenService& screen = services.screen;
    screen.open_graphics_screen();
    screen.set_text_colour(15, 1); // colour 0 shows as blue
    screen.clear_screen();
    screen.locate(10, 35);
    screen.print_text("SETTING UP", true);

    state.vertical_offset = 0;

    // Chosen before the port is set up, because initialise_port reads it; index 1 shows as COM 2.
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

ModeTransition next_mode(Mode mode, ModeChange change, bool quit) {
    // Without this test a layout change in Ended would take the second branch below and restart
    // ten-line mode.
    if (mode == Mode::Ended) {
        return {Mode::Ended, ModeSwitch::None};
    }
    if (change == ModeChange::SwitchLayout) {
        return mode == Mode::TenLine ? ModeTransition{Mode::OneLine, ModeSwitch::EnterOneLine}
                                     : ModeTransition{Mode::TenLine, ModeSwitch::LeaveOneLine};
    }
    return {quit ? Mode::Ended : mode, ModeSwitch::None};
}

void run_monitor(MonitorState& state, MonitorServices& services) {
    start_up(state, services);

    // Each mode body is entered afresh; a switch returns from the body before the next begins.
    Mode mode = Mode::TenLine;
    while (mode != Mode::Ended) {
        const ModeChange change = mode == Mode::TenLine ? run_ten_line_pass(state, services)
                                                        : run_one_line_sweep(state, services);
        // key_text is read after the body returns, so the key left there decides whether the run
        // ends.
        const ModeTransition transition = next_mode(mode, change, key_is(state.key_text, 'Q'));
        switch (transition.on_the_way) {
        case ModeSwitch::EnterOneLine:
            enter_one_line_mode(state, services);
            break;
        case ModeSwitch::LeaveOneLine:
            leave_one_line_mode(state, services);
            break;
        case ModeSwitch::None:
            break;
        }
        // Set after the switch work, so the next body finds its screen ready.
        mode = transition.next;
    }
}
