#pragma once

#include "monitor_services.h"
#include "monitor_state.h"

#include <cstdint>

// Line parameters for every port: rate 111 (9600 baud), parity 00 (none), stop bits 0 (one),
// word length 11 (8 bits).
inline constexpr std::uint8_t port_line_parameters = (7 << 5) | 3;

// serial_init on the port in use, then its legend.
void initialise_port(MonitorState& state, MonitorServices& services);
// Row 23: "<C>  INPUT VIA COM 2 " from column 3 and "LINES (1 or 10) <L>" from column 58.
void show_port_legend(const MonitorState& state, ScreenService& screen);
// One blocking receive: sample = 255 - byte. A time-out's byte is used like any other.
void read_sample(MonitorState& state, SerialPortService& serial);
// (sample - 128) / 12, truncated toward zero: -10 to 10.
void ten_line_deflection(MonitorState& state);
// sample - 128 - vertical_offset, limited so that the pen stays on rows 30 to 306.
void one_line_deflection(MonitorState& state);
