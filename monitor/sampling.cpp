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
    screen.print_number(state.port_index + 1, false);
    screen.set_text_colour(11);
    screen.locate(23, 58);
    screen.print_text("LINES (1 or 10)", false);
    screen.set_text_colour(14);
    screen.print_text(" <L>", true);
}

void read_sample(MonitorState& state, SerialPortService& serial) {
    // The line status is ignored: after a time-out its byte is the sample.
    const std::uint16_t received = serial.serial_receive(state.port_index);
    state.sample = static_cast<float>(255 - (received & 0xFF));
}

void ten_line_deflection(MonitorState& state) {
    const auto centred = static_cast<std::int32_t>(std::nearbyint(state.sample - 128.0));
    state.deflection = static_cast<float>(centred / 12); // C++ division truncates toward zero
}

void one_line_deflection(MonitorState& state) {
    state.deflection =
        static_cast<float>(static_cast<double>(state.sample) - 128.0 - state.vertical_offset);
    if (static_cast<double>(state.baseline_y) + state.deflection > 306) {
        state.deflection = static_cast<float>(306.0 - state.baseline_y);
    }
    if (static_cast<double>(state.baseline_y) + state.deflection < 30) {
        const double shortfall = 30.0 - (static_cast<double>(state.baseline_y) + state.deflection);
        state.deflection = static_cast<float>(state.deflection + shortfall);
    }
}
