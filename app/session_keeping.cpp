/*
 * Watches what is printed at fixed screen places and which keys pass, and turns both into events
 * and markers for the recorder. locate remembers the place and print_text judges the text by it,
 * so the order of the two calls matters. The view and the step are compared with the last known
 * value, so reprinting them adds no event.
 */
#include "session_keeping.h"

namespace {

std::string trimmed(std::string_view text) {
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) {
        return {};
    }
    // For " 73  " the first digit is at 1 and the last at 2, so 2 - 1 + 1 = 2 characters are kept.
    return std::string(text.substr(first, text.find_last_not_of(' ') - first + 1));
}

} // namespace

void SessionScreen::locate(int to_row, int to_column) {
    screen.locate(to_row, to_column);
    row = to_row;
    column = to_column;
    if (at(date_and_time_place)) {
        date_and_time_shown = true;
    } else if (!at(rate_place)) {
        // A move anywhere but to the rate's place breaks the sequence, so a rate printed later is
        // not taken for a line end.
        date_and_time_shown = false;
    }
}

// The rate is shown after the date and time at the end of every line or sweep, and alone
// (" 0   ") when the view changes, which is no line end.
void SessionScreen::print_text(std::string_view text, bool end_line) {
    screen.print_text(text, end_line);
    if (at(rate_place)) {
        const std::string rate = trimmed(text);
        if (date_and_time_shown && !rate.empty()) {
            recorder.add_event("RATE", rate);
        }
        date_and_time_shown = false;
    } else if (at(hold_message_place)) {
        if (text == holding_message) {
            holding = true;
            recorder.add_event("HOLD");
        } else if (holding && text == hold_message_wipe) {
            // A wipe counts as a release only after a hold was seen.
            holding = false;
            recorder.add_event("RELEASE");
        }
    } else if (at(offset_legend_place)) {
        const int now_lines = text == offset_legend_start  ? 1
                              : text == offset_legend_wipe ? 10
                                                           : lines;
        if (now_lines != lines) {
            lines = now_lines;
            recorder.add_event("LINES", std::to_string(lines));
        }
    } else if (at(step_place)) {
        const std::string now_step = trimmed(text);
        if (now_step != step) {
            step = now_step;
            recorder.add_event("DISPLAY STEP", step);
        }
    }
}

KeyText SessionKeyboard::noted(KeyText key) {
    if (key == "M" || key == "m") {
        const int number = recorder.add_marker();
        if (marked) {
            marked("MARK " + std::to_string(number));
        }
    }
    if (heard && !key.empty()) {
        heard(key);
    }
    return key;
}
