/*
 * Prints the monitor's text: the header on row 2, the legends and hold messages on row 24, and
 * blanks over rows to be reused. show_header lays down the labels and refresh_header overprints
 * just the values, so the fixed columns of both must agree. Text follows the cursor in the colour
 * set last, so the order of the locate, colour and print calls matters. On the way the clock's
 * date is turned into header_date in the monitor state.
 */
#include "status_lines.h"

#include <array>
#include <cmath>
#include <string>

namespace {

// Index 0 = three blanks (a month outside the table), 1 to 12 = the months.
constexpr std::array<std::string_view, 13> month_names = {
    "   ", "JAN", "FEB", "MAR", "APR", "MAY", "JUN", "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};

// Characters first..first+count-1 (0-based) of a text, fewer when it is shorter.
std::string_view part(std::string_view text, std::size_t first, std::size_t count) {
    // substr throws when the start lies past the end, so a text that is too short gives an empty
    // piece instead.
    return first < text.size() ? text.substr(first, count) : std::string_view();
}

// Leaves colour 14 set, which refresh_header and show_header count on when they print the rate
// straight after.
void show_date_and_time(MonitorState& state, MonitorServices& services) {
    ScreenService& screen = services.screen;
    format_date_text(state, services.clock);
    screen.set_text_colour(14);
    screen.locate(date_and_time_place.row, date_and_time_place.column);
    screen.print_text(state.header_date, false);
    screen.print_text(" ", false);
    screen.print_text(services.clock.time_text(), true);
}

} // namespace

void show_header(MonitorState& state, MonitorServices& services) {
    ScreenService& screen = services.screen;
    screen.locate(10, 35);
    screen.print_text("          ", false);
    screen.set_text_colour(10);
    screen.locate(2, 3);
    screen.print_text("QEV MIRTAL ", false);
    screen.print_text(version_text, false);
    screen.set_text_colour(11);
    // The title and version fill columns 3 to 16, so "END OF LINE" takes 17 to 27 and the label
    // ends at 45, just before the date at 46. A longer version_text would push the labels into the
    // values.
    screen.print_text("END OF LINE    DATE AND TIME ", true);
    screen.locate(2, 66);
    screen.print_text("BPM RATE 0", true);
    show_date_and_time(state, services);
    screen.locate(rate_place.row, rate_place.column);
    screen.print_text(state.rate_text, true);
    screen.locate(2, 29);
    screen.print_text("0", true);
    screen.locate(24, 58);
    screen.set_text_colour(11);
    screen.print_text("HOLD ", false);
    screen.set_text_colour(14);
    screen.print_text("<H>   ", false);
    screen.set_text_colour(11);
    screen.print_text("QUIT ", false);
    screen.set_text_colour(14);
    screen.print_text("<Q>", false);
}

// Reads in one pass and stops at the first character that does not fit: "03-07" gives 3, and
// "-2.5" gives -(2 + 5 × 0.1).
double leading_value(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ') {
        ++i;
    }
    double sign = 1;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
        sign = text[i] == '-' ? -1 : 1;
        ++i;
    }
    double value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
    }
    if (i < text.size() && text[i] == '.') {
        double scale = 0.1;
        for (++i; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
            value += (text[i] - '0') * scale;
            scale /= 10;
        }
    }
    return sign * value;
}

void format_date_text(MonitorState& state, ClockService& clock) {
    // The date is read once for each of its three fields.
    const std::string month_read = clock.date_text();
    state.month_number = static_cast<float>(leading_value(part(month_read, 0, 2)));
    const std::string day_read = clock.date_text();
    const std::string year_read = clock.date_text();

    // The clock never gives a month outside 1-12, but the table is not read outside 0-12.
    const double month_index = std::nearbyint(static_cast<double>(state.month_number));
    // The range is tested before the cast, as a negative index does not fit std::size_t. A text
    // without a number gives month 0, whose three blanks keep the date's width.
    const std::string_view month = month_index >= 0 && month_index <= 12
                                       ? month_names[static_cast<std::size_t>(month_index)]
                                       : month_names[0];
    // A shorter text is taken whole, since size() - 4 would wrap round below zero.
    const std::string_view year = year_read.size() > 4
                                      ? std::string_view(year_read).substr(year_read.size() - 4)
                                      : std::string_view(year_read);
    state.header_date.assign(part(day_read, 3, 2));
    state.header_date += month;
    state.header_date += year;
}

void refresh_header(MonitorState& state, MonitorServices& services, bool with_line_number) {
    ScreenService& screen = services.screen;
    if (with_line_number) {
        screen.locate(2, 28);
        screen.set_text_colour(14);
        screen.print_number(state.line_number, true);
    }
    show_date_and_time(state, services);
    screen.locate(rate_place.row, rate_place.column);
    screen.print_text(state.rate_text, true);
}

// The legend fills columns 3 to 23 (5 + 13 + 3 characters), so the number starts at column 24,
// which is step_place. Changing the wording would move it.
void show_step_legend(const MonitorState& state, ScreenService& screen) {
    screen.set_text_colour(11);
    screen.locate(24, 3);
    screen.set_text_colour(14);
    screen.print_text("<+-> ", false);
    screen.set_text_colour(11);
    screen.print_text("DISPLAY STEP ", false);
    screen.set_text_colour(14);
    screen.print_text("1 /", false);
    screen.print_number(state.display_step, false);
}

void show_hold_pending(ScreenService& screen) {
    screen.set_text_colour(10);
    screen.locate(hold_message_place.row, hold_message_place.column);
    screen.print_text(will_hold_message, false);
    screen.locate(1, 1);
}

// Both hold messages are 24 characters, columns 30 to 53, so this one covers the pending one
// completely and stays clear of "HOLD" at column 58.
void show_holding(ScreenService& screen) {
    screen.set_text_colour(15);
    screen.locate(hold_message_place.row, hold_message_place.column);
    screen.print_text(holding_message, false);
    screen.locate(1, 1);
}

void wipe_hold_message(ScreenService& screen) {
    screen.locate(hold_message_place.row, hold_message_place.column);
    screen.print_text(hold_message_wipe, false);
    screen.locate(1, 1);
}

void hold_at_end_of_line(MonitorState& state, MonitorServices& services) {
    show_holding(services.screen);
    // The key that ends the hold is not a command, not even "Q".
    (void)services.keyboard.wait_key();
    state.hold_requested = false;
    wipe_hold_message(services.screen);
}

// Both ends are included, and a first_row greater than last_row prints nothing. The 78 blanks
// cover columns 2 to 79 and leave the outermost columns alone.
void wipe_text_rows(ScreenService& screen, int first_row, int last_row) {
    for (int row = first_row; row <= last_row; ++row) {
        screen.locate(row, 2);
        screen.print_text(blank_line, true);
    }
}
