/*
 * Stands in for a real screen where only the number of calls and the pen's end points matter. Each
 * override adds one to calls, and the drawing ones also record the last point they were given.
 * set_point starts a new entry that draw_line_to then counts up: a point, three lines and another
 * point leave {3, 0} and five calls.
 */
#pragma once

#include "screen_service.h"

#include <cstdint>
#include <vector>

// A screen that draws nothing and counts: for the pen-loop arithmetic and for speed.
struct CountingScreen final : ScreenService {
    // One entry per set_point: the draw_line_to calls that followed it.
    std::vector<std::uint64_t> segments_after_point;
    std::uint64_t calls = 0;
    float last_x = 0;
    float last_y = 0;

    void open_graphics_screen() override { ++calls; }
    void clear_screen() override { ++calls; }
    void close_graphics_screen() override { ++calls; }
    void set_text_colour(int) override { ++calls; }
    void set_text_colour(int, int) override { ++calls; }
    void locate(int, int) override { ++calls; }
    void print_text(std::string_view, bool) override { ++calls; }
    void print_number(double, bool) override { ++calls; }
    void set_point(float x, float y, int) override {
        ++calls;
        segments_after_point.push_back(0);
        last_x = x;
        last_y = y;
    }
    void draw_line(float, float, float x2, float y2, int) override {
        ++calls;
        last_x = x2;
        last_y = y2;
    }
    void draw_line_to(float x, float y, int) override {
        ++calls;
        // A line drawn before the first set_point has no entry to go into, so it shows only in
        // calls and the last point.
        if (!segments_after_point.empty()) {
            ++segments_after_point.back();
        }
        last_x = x;
        last_y = y;
    }
    void draw_box(float, float, float x2, float y2, int) override {
        ++calls;
        last_x = x2;
        last_y = y2;
    }
    void flood_fill(float x, float y, int, int) override {
        ++calls;
        last_x = x;
        last_y = y;
    }
};
