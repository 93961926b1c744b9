#pragma once

#include "key_text.h"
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

// The key command of key_text in the pen loop of `layout` (TenLine or OneLine). Returns
// SwitchLayout for "L" and draws nothing for it: the pen loop leaves its sweep at once and the
// mode loop switches the layout. After a display-step or port change restart_requested is set.
ModeChange handle_key(MonitorState& state, MonitorServices& services, Mode layout);
// Restart request, display step limited to 1-50, its text on row 24; in one-line mode also a
// clean trace area.
void apply_display_step(MonitorState& state, ScreenService& screen, Mode layout);
