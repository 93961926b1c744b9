#pragma once

#include "keyboard_service.h"

#include <cmath>
#include <cstdint>
#include <string>

// The monitor's one state record, alive for the whole run: what changes as it runs. Every numeric
// field but port_index is single precision: each assignment is worked out in double and rounded
// once, when stored. What never changes (the chart's colours and geometry, the month table, the
// blank line, the version text) is a constant beside the code that uses it.
struct MonitorState {
    std::int16_t port_index = 1; // 0 = first serial port, 1 = second
    float display_step = 12;     // samples per pixel column, 1 to 50
    float vertical_offset = 0;   // one-line mode, subtracted from every centred sample, -138 to 140
    float baseline_y = 42; // pixel row of the centre of the strip being drawn; 170 in one-line mode
    float grid_y = 42;     // centre row of the strip whose boundary lines are redrawn
    float text_row = 3;    // first of the two text rows covering the current strip
    float line_number = 0; // 1 to 10 in ten-line mode, 0 in one-line mode
    float sample = 0;      // last sample, 0 to 255
    float deflection = 0;  // last sample as a pixel offset from the baseline
    float polarity = 0;    // beat detector: +1 or -1 once set
    float previous_polarity = 0;
    float change_count = 0;     // polarity changes in the current line or sweep
    float sweep_start_time = 0; // seconds since midnight
    float sweep_end_time = 0;
    float elapsed = 0;              // seconds
    float rate = 0;                 // beats per minute of the last line or sweep
    bool hold_requested = false;    // "H": hold at the end of the line
    bool restart_requested = false; // set by a display-step or port change; ends the sweep early
    float x = 0;                    // pen column
    float x_step = 0;               // 1 / display_step
    float previous_y = 0;           // one-line mode: row of the last point drawn
    KeyText key_text;
    std::string header_date;
    std::string rate_text;
    std::string step_text;
    float month_number = 0;
};

// The states of the mode loop.
enum class Mode { TenLine, OneLine, Ended };

// How a line, sweep, pass or key command ended: in the same mode, or for a switch to the other
// layout ("L"), which abandons the running sweep without its end processing; the mode loop makes
// the switch.
enum class ModeChange { None, SwitchLayout };

// What one pen step did: drew its sample, met a key that ends the line or sweep early ("Q", a
// display-step or port change), or met "L".
enum class PenStep { Drawn, LineEnds, SwitchLayout };

// A colour, row or column field as the whole number the screen service takes.
inline int whole(float value) {
    return static_cast<int>(std::nearbyint(value));
}
