/*
 * Follows the text position through clear_screen, locate and the prints, and hands each printed
 * text to on_print. Every call is first passed on to the inner counting screen, so its totals are
 * already up to date when on_print runs.
 */
#pragma once

#include "counting_screen.h"
#include "number_text.h"

#include <functional>
#include <string>
#include <string_view>

// A counting screen that also reports every print with the text position it starts at.
struct TextLogScreen final : ScreenService {
    // Held as a member because CountingScreen is final; tests read the totals through it.
    CountingScreen counting;
    std::function<void(int row, int column, std::string_view text)> on_print;
    int row = 1;
    int column = 1;

    void open_graphics_screen() override { counting.open_graphics_screen(); }
    void clear_screen() override {
        counting.clear_screen();
        row = column = 1;
    }
    void close_graphics_screen() override { counting.close_graphics_screen(); }
    void set_text_colour(int fg) override { counting.set_text_colour(fg); }
    void set_text_colour(int fg, int bg) override { counting.set_text_colour(fg, bg); }
    void locate(int r, int c) override {
        counting.locate(r, c);
        row = r;
        column = c;
    }
    void print_text(std::string_view text, bool end_line) override {
        counting.print_text(text, end_line);
        report(text, end_line);
    }
    void print_number(double value, bool end_line) override {
        counting.print_number(value, end_line);
        // The added space is part of the reported text and moves the column too. The string is a
        // temporary, so on_print must copy the text to keep it.
        report(number_text(value) + " ", end_line);
    }
    void set_point(float x, float y, int colour) override { counting.set_point(x, y, colour); }
    void draw_line(float x1, float y1, float x2, float y2, int colour) override {
        counting.draw_line(x1, y1, x2, y2, colour);
    }
    void draw_line_to(float x, float y, int colour) override {
        counting.draw_line_to(x, y, colour);
    }
    void draw_box(float x1, float y1, float x2, float y2, int colour) override {
        counting.draw_box(x1, y1, x2, y2, colour);
    }
    void flood_fill(float x, float y, int paint, int border) override {
        counting.flood_fill(x, y, paint, border);
    }

  private:
    // Reports the start position before moving on. After locate(5, 10), printing "abc" reports 5,
    // 10 and leaves column 13; with end_line it leaves row 6, column 1. Nothing wraps or scrolls,
    // so long text just raises the column.
    void report(std::string_view text, bool end_line) {
        if (on_print) {
            on_print(row, column, text);
        }
        column += static_cast<int>(text.size());
        if (end_line) {
            ++row;
            column = 1;
        }
    }
};
