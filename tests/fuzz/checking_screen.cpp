/*
 * Follows a run of screen calls by moving a text cursor and a last graphics point. A screen call
 * defined here counts itself first, then throws ProgramStop for an argument out of range, and only
 * then changes state, so a refused call is counted but moves nothing. Printing goes through
 * advance_cursor and end_line_now, which do the wrapping. Drawing turns coordinates into pixels
 * with to_pixel and hands the points to paint, which ends the process on one off the screen.
 */
#include "checking_screen.h"

#include "number_text.h"
#include "program_stop.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

// As FramebufferScreen rounds a coordinate: to nearest, halves to even, NaN as 0, held within
// 2^24 of the origin.
int to_pixel(float coordinate) {
    constexpr double limit_px = 1 << 24;
    const double rounded = std::nearbyint(static_cast<double>(coordinate));
    // NaN has to go before the clamp, which would pass it through to a cast that is undefined for
    // it. The clamp does the same for infinities and huge values; 2.5 gives 2 and 3.5 gives 4.
    if (std::isnan(rounded)) {
        return 0;
    }
    return static_cast<int>(std::clamp(rounded, -limit_px, limit_px));
}

void check_colour(int colour, const char* operation) {
    if (colour < 0 || colour > 15) {
        throw ProgramStop{1, operation, ""};
    }
}

} // namespace

void CheckingScreen::open_graphics_screen() {
    ++call_count;
    // Counts itself as well, so opening the screen adds two to call_count.
    clear_screen();
}

void CheckingScreen::clear_screen() {
    ++call_count;
    row_now = 1;
    column_now = 1;
    last_x_px = 320;
    last_y_px = 175;
}

void CheckingScreen::set_text_colour(int fg) {
    ++call_count;
    if (fg < 0 || fg > 15) {
        throw ProgramStop{1, "set_text_colour", ""};
    }
}

void CheckingScreen::set_text_colour(int fg, int bg) {
    ++call_count;
    if (fg < 0 || fg > 15 || bg < 0 || bg > 63) {
        throw ProgramStop{1, "set_text_colour", ""};
    }
}

void CheckingScreen::locate(int row, int column) {
    ++call_count;
    if (row < 1 || row > text_rows || column < 1 || column > text_columns) {
        throw ProgramStop{1, "locate", ""};
    }
    row_now = row;
    column_now = column;
}

void CheckingScreen::end_line_now() {
    column_now = 1;
    // Rows 1-24 scroll; row 25 stays where it is.
    if (row_now < text_rows - 1) {
        ++row_now;
    } else {
        // Also brings a cursor that locate put on row 25 back up to row 24.
        row_now = text_rows - 1;
    }
}

// A character waiting after column 80 first ends the line; a run of characters is taken a row
// at a time.
void CheckingScreen::advance_cursor(std::size_t characters) {
    while (characters > 0) {
        // Column text_columns + 1 means a full row whose line end is still pending. Ending it here
        // leaves room for at least one character, so the loop always advances. Five characters
        // from column 79 take two, wrap, take three and stop at column 4.
        if (column_now > text_columns) {
            end_line_now();
        }
        const auto room = static_cast<std::size_t>(text_columns + 1 - column_now);
        const std::size_t taken = std::min(characters, room);
        column_now += static_cast<int>(taken);
        characters -= taken;
    }
}

void CheckingScreen::print_text(std::string_view text, bool end_line) {
    ++call_count;
    advance_cursor(text.size());
    // A text that exactly fills the row leaves the line end pending, so this moves down one row,
    // not two.
    if (end_line) {
        end_line_now();
    }
}

void CheckingScreen::print_number(double value, bool end_line) {
    ++call_count;
    const std::size_t size = number_text(value).size() + 1;
    // From column 75 there is room for 6, so a size of 7 starts a new line. At column 1 a new line
    // would gain nothing.
    if (static_cast<int>(size) > text_columns + 1 - column_now && column_now != 1) {
        end_line_now();
    }
    advance_cursor(size);
    if (end_line) {
        end_line_now();
    }
}

void CheckingScreen::paint(int x_px, int y_px, const char* operation) const {
    if (x_px < 0 || x_px >= screen_width_px || y_px < 0 || y_px >= screen_height_px) {
        std::fprintf(stderr, "monitor invariant broken: %s paints pixel (%d, %d) off the screen\n",
                     operation, x_px, y_px);
        std::abort();
    }
}

void CheckingScreen::set_point(float x, float y, int colour) {
    ++call_count;
    check_colour(colour, "set_point");
    last_x_px = to_pixel(x);
    last_y_px = to_pixel(y);
    paint(last_x_px, last_y_px, "set_point");
}

// Every pixel of a line lies in the rectangle of its end points.
void CheckingScreen::draw_line(float x1, float y1, float x2, float y2, int colour) {
    ++call_count;
    check_colour(colour, "draw_line");
    paint(to_pixel(x1), to_pixel(y1), "draw_line");
    last_x_px = to_pixel(x2);
    last_y_px = to_pixel(y2);
    paint(last_x_px, last_y_px, "draw_line");
}

void CheckingScreen::draw_line_to(float x, float y, int colour) {
    ++call_count;
    check_colour(colour, "draw_line_to");
    // The line starts at the last point, so it is checked before being overwritten.
    paint(last_x_px, last_y_px, "draw_line_to");
    last_x_px = to_pixel(x);
    last_y_px = to_pixel(y);
    paint(last_x_px, last_y_px, "draw_line_to");
}

void CheckingScreen::draw_box(float x1, float y1, float x2, float y2, int colour) {
    ++call_count;
    check_colour(colour, "draw_box");
    // Two opposite corners are enough, as the other two share their coordinates.
    paint(to_pixel(x1), to_pixel(y1), "draw_box");
    last_x_px = to_pixel(x2);
    last_y_px = to_pixel(y2);
    paint(last_x_px, last_y_px, "draw_box");
}

// The fill stays on the screen by itself; only its start is checked.
void CheckingScreen::flood_fill(float x, float y, int paint_colour, int border) {
    ++call_count;
    check_colour(paint_colour, "flood_fill");
    check_colour(border, "flood_fill");
    last_x_px = to_pixel(x);
    last_y_px = to_pixel(y);
    paint(last_x_px, last_y_px, "flood_fill");
}
