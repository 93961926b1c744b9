#include "session_keeping.h"

#include <ctime>

namespace {

// The places on the text grid where the monitor shows what a session notes.
constexpr int header_row = 2;
constexpr int date_and_time_column = 46;
constexpr int rate_column = 74;
constexpr int legend_row = 23;
constexpr int offset_legend_column = 30;
constexpr int step_row = 24;
constexpr int step_column = 24;
constexpr int hold_column = 30;

constexpr std::string_view holding_message = "HOLDING - PRESS ANY KEY ";
constexpr std::string_view one_line_legend = "SHIFT ";
constexpr std::string_view blanks_24 = "                        ";

std::string trimmed(std::string_view text) {
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) {
        return {};
    }
    return std::string(text.substr(first, text.find_last_not_of(' ') - first + 1));
}

} // namespace

std::int64_t SystemSessionClock::steady_us() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000 + now.tv_nsec / 1000;
}

std::int64_t SystemSessionClock::unix_ms() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

LocalTimestamp SystemSessionClock::local_time(std::int64_t at_ms) {
    const auto seconds = static_cast<std::time_t>(at_ms / 1000);
    std::tm local{};
    ::localtime_r(&seconds, &local);
    return {local.tm_year + 1900,
            local.tm_mon + 1,
            local.tm_mday,
            local.tm_hour,
            local.tm_min,
            local.tm_sec,
            static_cast<int>(at_ms % 1000),
            static_cast<int>(local.tm_gmtoff)};
}

void SessionScreen::locate(int to_row, int to_column) {
    screen.locate(to_row, to_column);
    row = to_row;
    column = to_column;
    const bool at_header = row == header_row;
    if (at_header && column == date_and_time_column) {
        date_and_time_shown = true;
    } else if (!(at_header && column == rate_column)) {
        date_and_time_shown = false;
    }
}

// The rate is shown after the date and time at the end of every line or sweep, and alone
// (" 0   ") when the view changes, which is no line end.
void SessionScreen::print_text(std::string_view text, bool end_line) {
    screen.print_text(text, end_line);
    if (row == header_row && column == rate_column) {
        const std::string rate = trimmed(text);
        if (date_and_time_shown && !rate.empty()) {
            recorder.add_event("RATE", rate);
        }
        date_and_time_shown = false;
    } else if (row == step_row && column == hold_column) {
        if (text == holding_message) {
            holding = true;
            recorder.add_event("HOLD");
        } else if (holding && text == blanks_24) {
            holding = false;
            recorder.add_event("RELEASE");
        }
    } else if (row == legend_row && column == offset_legend_column) {
        const int now_lines = text == one_line_legend ? 1 : text == blanks_24 ? 10 : lines;
        if (now_lines != lines) {
            lines = now_lines;
            recorder.add_event("LINES", std::to_string(lines));
        }
    } else if (row == step_row && column == step_column) {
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
    return key;
}
