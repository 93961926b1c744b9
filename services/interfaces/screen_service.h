#pragma once

#include <string>
#include <string_view>

// The monitor's only output: a 640 x 350 screen of colour numbers 0-15 with an 80 x 25 grid of
// 8 x 14 text cells over it. Text cell (row r, column c) covers x 8(c-1)..8c-1, y 14(r-1)..14r-1.
//
// Pixel coordinates are given as float and rounded to the nearest pixel, halves to even.
// Drawing off the screen is clipped; the last point still moves. A call whose argument is out of
// range (fg above 15, bg above 63, a row or column outside the grid) ends the program with
// "Illegal function call": it does not return to the caller.
class ScreenService {
  public:
    virtual ~ScreenService() = default;

    // Standard palette, text colour 15. Ends the program when no screen can be had.
    virtual void open_graphics_screen() = 0;
    // All pixels colour 0, cursor (1, 1), last point (320, 175).
    virtual void clear_screen() = 0;
    // Gives the display back as it was before open_graphics_screen.
    virtual void close_graphics_screen() = 0;

    // fg 0-15 colours later text.
    virtual void set_text_colour(int fg) = 0;
    // As above; bg 0-63 at once shows every colour-0 pixel as value bg of the 64-colour palette.
    virtual void set_text_colour(int fg, int bg) = 0;
    // row 1-25, column 1-80.
    virtual void locate(int row, int column) = 0;
    // Each character fills its whole cell (glyph in the text colour, the rest colour 0) and moves
    // the cursor one column; end_line then takes it to column 1 of the next row.
    virtual void print_text(std::string_view text, bool end_line) = 0;
    // number_text(value) and one blank, as one item.
    virtual void print_number(double value, bool end_line) = 0;

    // Pixels take the colour, end points included. The last point becomes the point of set_point
    // and flood_fill and the second point of lines and boxes.
    virtual void set_point(float x, float y, int colour) = 0;
    virtual void draw_line(float x1, float y1, float x2, float y2, int colour) = 0;
    virtual void draw_line_to(float x, float y, int colour) = 0;
    virtual void draw_box(float x1, float y1, float x2, float y2, int colour) = 0;
    // Paints the pixels 4-connected to (x, y) through pixels not of the border colour; nothing
    // when (x, y) itself has the border colour.
    virtual void flood_fill(float x, float y, int paint, int border) = 0;
};
