#pragma once

#include "framebuffer.h"
#include "screen_service.h"

#include <cstdint>

// The screen service reduced to what the fuzz checks look at: the text cursor and the last
// point, kept by the same rules as FramebufferScreen (row 25 does not scroll, an item that does
// not fit starts a new line, coordinates rounded halves to even), the same "Illegal function
// call" for an argument out of range, and no pixels. Instead of clipping, every pixel a call
// would paint must be on the screen: the monitor never draws outside it, so one that does
// aborts the run. The regression tests replay each input on this screen and on
// FramebufferScreen side by side and compare the two after every call.
class CheckingScreen final : public ScreenService {
  public:
    void open_graphics_screen() override;
    void clear_screen() override;
    void close_graphics_screen() override {}
    void set_text_colour(int fg) override;
    void set_text_colour(int fg, int bg) override;
    void locate(int row, int column) override;
    void print_text(std::string_view text, bool end_line) override;
    void print_number(double value, bool end_line) override;
    void set_point(float x, float y, int colour) override;
    void draw_line(float x1, float y1, float x2, float y2, int colour) override;
    void draw_line_to(float x, float y, int colour) override;
    void draw_box(float x1, float y1, float x2, float y2, int colour) override;
    void flood_fill(float x, float y, int paint, int border) override;

    int cursor_row() const { return row_now; }
    int cursor_column() const { return column_now; }
    int last_point_x() const { return last_x_px; }
    int last_point_y() const { return last_y_px; }
    std::uint64_t calls() const { return call_count; }

  private:
    void advance_cursor(std::size_t characters);
    void end_line_now();
    // Aborts unless pixel (x, y) is on the screen.
    void paint(int x_px, int y_px, const char* operation) const;

    int row_now = 1;
    int column_now = 1;
    int last_x_px = 320;
    int last_y_px = 175;
    std::uint64_t call_count = 0;
};
