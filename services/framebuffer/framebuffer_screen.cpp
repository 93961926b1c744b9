/*
 * Turns text and drawing calls into pixels of one in-memory framebuffer. Text runs from print_text
 * or print_number through put_character, which paints a cell, records it in the grid and advances
 * the cursor; end_line_now scrolls pixels and grid together. Drawing calls check their colour,
 * round their coordinates to pixels, paint, and leave behind the last point from which
 * draw_line_to continues. Graphics do not touch the grid, so it tells what was printed, not what
 * is still visible. An argument out of range throws ProgramStop before any state has changed.
 */
#include "framebuffer_screen.h"

#include "console_font.h"
#include "number_text.h"
#include "program_stop.h"

#include <cmath>
#include <cstdlib>
#include <utility>
#include <vector>

namespace {

// Coordinates further off the screen than this are held here, so that the line arithmetic
// below stays inside 64 bits. Only lines with an end point beyond it change their slope.
constexpr double coordinate_limit_px = 1 << 24;

// Rounds to a pixel: 2.5 gives 2 and 3.5 gives 4. NaN becomes 0 and infinities end at the limit,
// because converting either to int is undefined.
int to_pixel(float coordinate) {
    double rounded = std::nearbyint(static_cast<double>(coordinate)); // halves to even
    if (std::isnan(rounded)) {
        rounded = 0;
    }
    if (rounded > coordinate_limit_px) {
        rounded = coordinate_limit_px;
    }
    if (rounded < -coordinate_limit_px) {
        rounded = -coordinate_limit_px;
    }
    return static_cast<int>(rounded);
}

// Callers run this before they move the last point or paint, so an illegal colour leaves the
// screen as it was.
std::uint8_t drawing_colour(int colour, const char* operation) {
    if (colour < 0 || colour > 15) {
        throw ProgramStop{1, operation, ""};
    }
    return static_cast<std::uint8_t>(colour);
}

bool on_screen(long long x_px, long long y_px) {
    return x_px >= 0 && x_px < screen_width_px && y_px >= 0 && y_px < screen_height_px;
}

} // namespace

FramebufferScreen::FramebufferScreen(Display& display_,
                                     std::function<void(std::string_view)> redirected_text)
    : display(display_), redirected(std::move(redirected_text)) {}

void FramebufferScreen::open_graphics_screen() {
    std::string reason;
    if (!display.open(pixels, reason)) {
        throw ProgramStop{1, "open_graphics_screen", reason};
    }
    // clear_screen resets neither the background value nor the text colour, so both are set here.
    pixels.set_background_value(0);
    fg_now = 15;
    clear_screen();
}

void FramebufferScreen::clear_screen() {
    pixels.fill_rect(0, 0, screen_width_px - 1, screen_height_px - 1, 0);
    for (auto& row : grid) {
        row.fill(Cell{});
    }
    row_now = 1;
    column_now = 1;
    last_x_px = 320;
    last_y_px = 175;
}

void FramebufferScreen::close_graphics_screen() {
    display.close();
}

void FramebufferScreen::set_text_colour(int fg) {
    if (fg < 0 || fg > 15) {
        throw ProgramStop{1, "set_text_colour", ""};
    }
    fg_now = fg;
}

void FramebufferScreen::set_text_colour(int fg, int bg) {
    // Both values are checked before either is stored. The background belongs to the framebuffer's
    // palette, so no pixel has to be repainted.
    if (fg < 0 || fg > 15 || bg < 0 || bg > 63) {
        throw ProgramStop{1, "set_text_colour", ""};
    }
    fg_now = fg;
    pixels.set_background_value(bg);
}

void FramebufferScreen::locate(int row, int column) {
    if (row < 1 || row > text_rows || column < 1 || column > text_columns) {
        throw ProgramStop{1, "locate", ""};
    }
    row_now = row;
    column_now = column;
}

void FramebufferScreen::print_text(std::string_view text, bool end_line) {
    // Redirected text returns before put_character, which leaves pixels, grid and cursor alone.
    // The line end goes out as a call of its own.
    if (redirected) {
        if (!text.empty()) {
            redirected(text);
        }
        if (end_line) {
            redirected("\r\n");
        }
        return;
    }
    for (const char c : text) {
        put_character(c);
    }
    if (end_line) {
        end_line_now();
    }
}

void FramebufferScreen::print_number(double value, bool end_line) {
    const std::string item = number_text(value) + " ";
    // Keeps a number from being split across rows. The text of 5 is blank, digit, blank: at column
    // 78 three columns are left and it fits, at column 79 only two are left and it moves to the
    // next row. At column 1 a new line would gain no room, so none is made.
    const int columns_left = text_columns + 1 - column_now;
    if (!redirected && static_cast<int>(item.size()) > columns_left && column_now != 1) {
        end_line_now();
    }
    print_text(item, end_line);
}

void FramebufferScreen::put_character(char c) {
    // The wrap waits for the next character: after column 80 the cursor stands at 81, so filling a
    // row exactly does not scroll by itself.
    if (column_now > text_columns) {
        end_line_now();
    }
    // char may be signed; without the cast, codes above 127 would become negative indices.
    const Glyph& glyph = console_font_glyphs[static_cast<unsigned char>(c)];
    const int x0_px = (column_now - 1) * cell_width_px;
    const int y0_px = (row_now - 1) * cell_height_px;
    const auto fg = static_cast<std::uint8_t>(fg_now);
    // The cell's background in one go, then the glyph's pixels: a row of blanks (the monitor
    // wipes with them on every line) costs a few fills instead of a dirty mark per pixel.
    pixels.fill_rect(x0_px, y0_px, x0_px + cell_width_px - 1, y0_px + cell_height_px - 1, 0);
    for (int dy = 0; dy < cell_height_px; ++dy) {
        const unsigned bits = glyph[static_cast<std::size_t>(dy)];
        for (int dx = 0; dx < cell_width_px && bits != 0; ++dx) {
            // The highest of the cell's 8 bits is the leftmost pixel: dx 0 tests bit 7, dx 7 tests
            // bit 0.
            if (((bits >> (cell_width_px - 1 - dx)) & 1u) != 0) {
                pixels.set_pixel(x0_px + dx, y0_px + dy, fg);
            }
        }
    }
    grid[static_cast<std::size_t>(row_now - 1)][static_cast<std::size_t>(column_now - 1)] =
        Cell{c, fg};
    ++column_now;
}

void FramebufferScreen::end_line_now() {
    column_now = 1;
    // Rows 1 to 23 just step down. A line end on row 24 or on row 25 scrolls and leaves the cursor
    // on row 24.
    if (row_now < text_rows - 1) {
        ++row_now;
        return;
    }
    // Rows 1-24 scroll; row 25 stays where it is.
    constexpr int scrolled_rows = text_rows - 1;
    // 23 text rows of 14 pixels, 322 pixel rows, move up by one cell. The grid follows in
    // ascending order, so each row is read before it is overwritten.
    pixels.move_rows(cell_height_px, 0, (scrolled_rows - 1) * cell_height_px);
    for (int row = 1; row < scrolled_rows; ++row) {
        grid[static_cast<std::size_t>(row - 1)] = grid[static_cast<std::size_t>(row)];
    }
    blank_text_row(scrolled_rows);
    row_now = scrolled_rows;
}

void FramebufferScreen::blank_text_row(int row) {
    pixels.fill_rect(0, (row - 1) * cell_height_px, screen_width_px - 1, row * cell_height_px - 1,
                     0);
    grid[static_cast<std::size_t>(row - 1)].fill(Cell{});
}

char FramebufferScreen::text_at(int row, int column) const {
    // A row or column of 0 turns into a huge index, so at() throws std::out_of_range, not
    // ProgramStop.
    return grid.at(static_cast<std::size_t>(row - 1))
        .at(static_cast<std::size_t>(column - 1))
        .character;
}

int FramebufferScreen::text_colour_at(int row, int column) const {
    return grid.at(static_cast<std::size_t>(row - 1))
        .at(static_cast<std::size_t>(column - 1))
        .colour;
}

std::string FramebufferScreen::row_text(int row) const {
    std::string text;
    for (const Cell& cell : grid.at(static_cast<std::size_t>(row - 1))) {
        text += cell.character;
    }
    return text;
}

// The bounds test comes before the narrowing to int, and lets segment pass points whose minor
// coordinate is off the screen.
void FramebufferScreen::plot(long long x_px, long long y_px, std::uint8_t colour) {
    if (on_screen(x_px, y_px)) {
        pixels.set_pixel(static_cast<int>(x_px), static_cast<int>(y_px), colour);
    }
}

void FramebufferScreen::set_point(float x, float y, int colour) {
    const std::uint8_t c = drawing_colour(colour, "set_point");
    last_x_px = to_pixel(x);
    last_y_px = to_pixel(y);
    plot(last_x_px, last_y_px, c);
}

// Step along the longer axis one pixel at a time; the other coordinate is the ideal line's,
// rounded, an exact half moving away from the start. Only the steps that fall on the screen
// are visited, so a line far off the screen costs nothing. One piece, because it is the inner
// loop of every pen step and its steps share all their state.
void FramebufferScreen::segment(int x1_px, int y1_px, int x2_px, int y2_px, std::uint8_t colour) {
    const long long dx = static_cast<long long>(x2_px) - x1_px;
    const long long dy = static_cast<long long>(y2_px) - y1_px;
    // A tie counts as x-major, so an exact diagonal steps along x. The longer axis leads so that
    // no step leaves a gap.
    const bool x_major = std::llabs(dx) >= std::llabs(dy);
    const long long major_start = x_major ? x1_px : y1_px;
    const long long minor_start = x_major ? y1_px : x1_px;
    const long long major_delta = x_major ? dx : dy;
    const long long minor_delta = x_major ? dy : dx;
    const long long major_limit = (x_major ? screen_width_px : screen_height_px) - 1;
    const long long steps = std::llabs(major_delta);
    const long long major_sign = major_delta < 0 ? -1 : 1;
    const long long minor_sign = minor_delta < 0 ? -1 : 1;
    const long long minor_span = std::llabs(minor_delta);

    // Clips the step range on the major axis only. From x = -10 to 5 there are 15 steps and first
    // becomes 10, the step that lands on x = 0. From x = 700 leftwards first is 700 - 639 = 61. An
    // empty range means the line misses the screen.
    long long first = 0;
    long long last = steps;
    if (major_sign > 0) {
        first = std::max(first, -major_start);
        last = std::min(last, major_limit - major_start);
    } else {
        first = std::max(first, major_start - major_limit);
        last = std::min(last, major_start);
    }
    if (first > last) {
        return;
    }
    // A single point also comes this way, as a run of one pixel.
    if (minor_span == 0) {
        // Along an axis (the one-line cursor columns and trace, grid lines, boxes): the same
        // pixels as the loop below, written as one run without a division per pixel.
        const long long minor_limit = (x_major ? screen_height_px : screen_width_px) - 1;
        if (minor_start < 0 || minor_start > minor_limit) {
            return;
        }
        const auto from = static_cast<int>(major_start + major_sign * first);
        const auto to = static_cast<int>(major_start + major_sign * last);
        const auto minor = static_cast<int>(minor_start);
        if (x_major) {
            pixels.fill_rect(std::min(from, to), minor, std::max(from, to), minor, colour);
        } else {
            pixels.fill_rect(minor, std::min(from, to), minor, std::max(from, to), colour);
        }
        return;
    }
    for (long long i = first; i <= last; ++i) {
        const long long major = major_start + major_sign * i;
        // Integer rounding of i * minor_span / steps. From (0, 0) to (4, 2) the offsets for i = 0
        // to 4 are 0, 1, 1, 2, 2: the ideal 0.5 at i = 1 goes up to 1. The sign is applied after
        // the division, so lines in mirrored directions round alike. With coordinates held to 2^24
        // the product stays near 2^51.
        const long long minor =
            minor_start +
            (steps == 0 ? 0 : minor_sign * ((2 * i * minor_span + steps) / (2 * steps)));
        if (x_major) {
            plot(major, minor, colour);
        } else {
            plot(minor, major, colour);
        }
    }
}

void FramebufferScreen::draw_line(float x1, float y1, float x2, float y2, int colour) {
    const std::uint8_t c = drawing_colour(colour, "draw_line");
    const int x2_px = to_pixel(x2);
    const int y2_px = to_pixel(y2);
    segment(to_pixel(x1), to_pixel(y1), x2_px, y2_px, c);
    last_x_px = x2_px;
    last_y_px = y2_px;
}

void FramebufferScreen::draw_line_to(float x, float y, int colour) {
    const std::uint8_t c = drawing_colour(colour, "draw_line_to");
    const int x_px = to_pixel(x);
    const int y_px = to_pixel(y);
    // Starts from the stored pixel, not from the caller's floats, so successive lines join
    // exactly, even when the last point lies off the screen.
    segment(last_x_px, last_y_px, x_px, y_px, c);
    last_x_px = x_px;
    last_y_px = y_px;
}

void FramebufferScreen::draw_box(float x1, float y1, float x2, float y2, int colour) {
    const std::uint8_t c = drawing_colour(colour, "draw_box");
    const int x1_px = to_pixel(x1);
    const int y1_px = to_pixel(y1);
    const int x2_px = to_pixel(x2);
    const int y2_px = to_pixel(y2);
    // The edges run round the box, each along an axis, so segment writes them as runs. The fourth
    // ends at the first corner, yet the last point is set to the second.
    segment(x1_px, y1_px, x2_px, y1_px, c);
    segment(x2_px, y1_px, x2_px, y2_px, c);
    segment(x2_px, y2_px, x1_px, y2_px, c);
    segment(x1_px, y2_px, x1_px, y1_px, c);
    last_x_px = x2_px;
    last_y_px = y2_px;
}

void FramebufferScreen::flood_fill(float x, float y, int paint, int border) {
    const std::uint8_t paint_colour = drawing_colour(paint, "flood_fill");
    const std::uint8_t border_colour = drawing_colour(border, "flood_fill");
    // The last point moves even when nothing gets painted.
    last_x_px = to_pixel(x);
    last_y_px = to_pixel(y);
    if (!on_screen(last_x_px, last_y_px) || pixels.pixel(last_x_px, last_y_px) == border_colour) {
        return;
    }
    // Each pixel is pushed at most once (marked when pushed), so the stack never holds more
    // than the screen's pixel count.
    std::vector<std::uint8_t> seen(static_cast<std::size_t>(screen_width_px * screen_height_px));
    std::vector<int> pending;
    const auto push = [&](int px, int py) {
        if (!on_screen(px, py)) {
            return;
        }
        const int index = py * screen_width_px + px;
        // The seen mark is needed besides the border test: paint may differ from the border
        // colour, and painted pixels would then be pushed again without end.
        if (seen[static_cast<std::size_t>(index)] != 0 || pixels.pixel(px, py) == border_colour) {
            return;
        }
        seen[static_cast<std::size_t>(index)] = 1;
        pending.push_back(index);
    };
    push(last_x_px, last_y_px);
    while (!pending.empty()) {
        // Undoes the packing in push: (320, 175) is stored as 175 * 640 + 320 = 112320, and
        // remainder and quotient by 640 give 320 and 175 back.
        const int index = pending.back();
        pending.pop_back();
        const int px = index % screen_width_px;
        const int py = index / screen_width_px;
        pixels.set_pixel(px, py, paint_colour);
        push(px - 1, py);
        push(px + 1, py);
        push(px, py - 1);
        push(px, py + 1);
    }
}
