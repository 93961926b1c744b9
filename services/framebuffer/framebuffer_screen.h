#pragma once

#include "display.h"
#include "framebuffer.h"
#include "screen_service.h"

#include <array>
#include <functional>
#include <string>
#include <string_view>

// The screen service over an in-memory framebuffer, shown by a Display. Keeps beside the pixels
// the 80 x 25 grid of the character and colour last printed in each cell.
//
// With redirected_text set, printed text goes there instead of onto the screen, exactly as
// printed, each line end as "\r\n"; no line ends are inserted and the cursor does not move.
// Graphics are drawn on the screen either way.
class FramebufferScreen final : public ScreenService {
  public:
    explicit FramebufferScreen(Display& display,
                               std::function<void(std::string_view)> redirected_text = {});

    void open_graphics_screen() override;
    void clear_screen() override;
    void close_graphics_screen() override;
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

    const Framebuffer& framebuffer() const { return pixels; }
    // Row 1-25, column 1-80; a blank for a cell nothing was printed in.
    char text_at(int row, int column) const;
    int text_colour_at(int row, int column) const;
    // The row's 80 characters.
    std::string row_text(int row) const;
    // 1-based; the column is 81 while the cursor waits after column 80.
    int cursor_row() const { return row_now; }
    int cursor_column() const { return column_now; }
    int text_colour() const { return fg_now; }
    int last_point_x() const { return last_x_px; }
    int last_point_y() const { return last_y_px; }

  private:
    struct Cell {
        char character = ' ';
        std::uint8_t colour = 0;
    };
    void put_character(char c);
    void end_line_now();
    void blank_text_row(int row);
    void plot(long long x_px, long long y_px, std::uint8_t colour);
    void segment(int x1_px, int y1_px, int x2_px, int y2_px, std::uint8_t colour);

    Display& display;
    std::function<void(std::string_view)> redirected;
    Framebuffer pixels;
    std::array<std::array<Cell, text_columns>, text_rows> grid{};
    int row_now = 1;
    int column_now = 1;
    int fg_now = 15;
    int last_x_px = 320;
    int last_y_px = 175;
};
