#pragma once

#include "monitor_services.h"
#include "monitor_state.h"

// What a key text asks for. The tests are made in this order and the first match decides.
enum class KeyCommand {
    None,
    StepUp,       // "+"
    StepDown,     // "-"
    SwitchPort,   // "C" or "c"
    SwitchLayout, // "L" or "l"
    OffsetUp,     // an extended key with scan-code character "H" or "h" (Up arrow, Alt+F1)
    OffsetDown,   // an extended key with scan-code character "P" or "p" (Down arrow, Alt+F9)
    Hold,         // "H" or "h"
    Quit,         // "Q" or "q", acted on by the pen loops and the mode loop
};

KeyCommand key_command(const KeyText& key_text);
// Upper-cases only "a" to "z".
char upper_case(char c);
// key_text upper-cased equals the one character `upper`.
bool key_is(const KeyText& key_text, char upper);

ModeChange handle_key_ten_line(MonitorState& state, MonitorServices& services);
ModeChange handle_key_one_line(MonitorState& state, MonitorServices& services);
// Restart request, display step limited to 1-50, its text on row 24; in one-line mode also a
// clean trace area.
void apply_display_step(MonitorState& state, ScreenService& screen, Mode mode);
