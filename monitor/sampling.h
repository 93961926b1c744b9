#pragma once

#include "chart.h"
#include "monitor_services.h"
#include "monitor_state.h"

#include <cmath>
#include <cstdint>

// Line parameters for every port: rate 111 (9600 baud), parity 00 (none), stop bits 0 (one),
// word length 11 (8 bits).
inline constexpr std::uint8_t port_line_parameters = (7 << 5) | 3;

// serial_init on the port in use, then its legend.
void initialise_port(MonitorState& state, MonitorServices& services);
// Row 23: "<C>  INPUT VIA COM 2 " from column 3 and "LINES (1 or 10) <L>" from column 58.
void show_port_legend(const MonitorState& state, ScreenService& screen);

// The work of every sample, inline so that a pen step is one call.

// One blocking receive: sample = 255 - byte. A time-out's byte is used like any other.
inline void read_sample(MonitorState& state, SerialPortService& serial) {
    // The line status is ignored: after a time-out its byte is the sample.
    const std::uint16_t received = serial.serial_receive(state.port_index);
    state.sample = static_cast<float>(255 - (received & 0xFF));
}

// (sample - 128) / 12, truncated toward zero: -10 to 10.
inline void ten_line_deflection(MonitorState& state) {
    const auto centred = static_cast<std::int32_t>(std::nearbyint(state.sample - 128.0));
    state.deflection = static_cast<float>(centred / 12); // C++ division truncates toward zero
}

// sample - 128 - vertical_offset, limited so that the pen stays on rows 30 to 306.
inline void one_line_deflection(MonitorState& state) {
    state.deflection =
        static_cast<float>(static_cast<double>(state.sample) - 128.0 - state.vertical_offset);
    if (static_cast<double>(state.baseline_y) + state.deflection > trace_bottom_y) {
        state.deflection =
            static_cast<float>(static_cast<double>(trace_bottom_y) - state.baseline_y);
    }
    if (static_cast<double>(state.baseline_y) + state.deflection < trace_top_y) {
        const double shortfall =
            trace_top_y - (static_cast<double>(state.baseline_y) + state.deflection);
        state.deflection = static_cast<float>(state.deflection + shortfall);
    }
}
