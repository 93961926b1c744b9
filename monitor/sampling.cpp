/*
 * Sets up the serial port selected by port_index and prints its legend straight after, so the
 * number on screen follows each port change.
 */
#include "sampling.h"

#include <cstdint>

void initialise_port(MonitorState& state, MonitorServices& services) {
    services.serial.serial_init(state.port_index, port_line_parameters);
    show_port_legend(state, services.screen);
}

void show_port_legend(const MonitorState& state, ScreenService& screen) {
    screen.set_text_colour(14);
    screen.locate(23, 3);
    screen.print_text("<C>  ", false);
    screen.set_text_colour(11);
    screen.print_text("INPUT VIA ", false);
    screen.set_text_colour(14);
    screen.print_text("COM", false);
    // port_index counts from 0 and COM names from 1.
    screen.print_number(state.port_index + 1, false);
    screen.set_text_colour(11);
    screen.locate(23, 58);
    screen.print_text("LINES (1 or 10)", false);
    screen.set_text_colour(14);
    screen.print_text(" <L>", true);
}
