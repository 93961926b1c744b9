#pragma once

#include "clock_service.h"
#include "keyboard_service.h"
#include "screen_service.h"
#include "screen_texts.h"
#include "session_recorder.h"

#include <functional>
#include <string>
#include <string_view>
#include <utility>

// The screen, passing everything on unchanged, telling the session what the monitor shows at
// its fixed places: the rate printed after the date and time at the end of a line or sweep
// ("RATE 73"), the hold ("HOLD", "RELEASE"), the view ("LINES 1", "LINES 10") and a new display
// step ("DISPLAY STEP 13").
class SessionScreen final : public ScreenService {
  public:
    SessionScreen(ScreenService& screen_, SessionRecorder& recorder_)
        : screen(screen_), recorder(recorder_) {}

    void open_graphics_screen() override { screen.open_graphics_screen(); }
    void clear_screen() override { screen.clear_screen(); }
    void close_graphics_screen() override { screen.close_graphics_screen(); }
    void set_text_colour(int fg) override { screen.set_text_colour(fg); }
    void set_text_colour(int fg, int bg) override { screen.set_text_colour(fg, bg); }
    void locate(int row, int column) override;
    void print_text(std::string_view text, bool end_line) override;
    void print_number(double value, bool end_line) override {
        screen.print_number(value, end_line);
    }
    void set_point(float x, float y, int colour) override { screen.set_point(x, y, colour); }
    void draw_line(float x1, float y1, float x2, float y2, int colour) override {
        screen.draw_line(x1, y1, x2, y2, colour);
    }
    void draw_line_to(float x, float y, int colour) override { screen.draw_line_to(x, y, colour); }
    void draw_box(float x1, float y1, float x2, float y2, int colour) override {
        screen.draw_box(x1, y1, x2, y2, colour);
    }
    void flood_fill(float x, float y, int paint, int border) override {
        screen.flood_fill(x, y, paint, border);
    }

  private:
    bool at(TextPlace place) const { return row == place.row && column == place.column; }

    ScreenService& screen;
    SessionRecorder& recorder;
    int row = 1; // where the last locate put the cursor
    int column = 1;
    bool date_and_time_shown = false; // since the last locate but to the rate's place
    bool holding = false;
    int lines = 10;
    std::string step = "12";
};

// The keyboard, passing every key on; "M" (either case) is also a marker ("MARK 1", ...), told
// to marked (when there is one) in those words. The monitor has no command for it, so on the
// screen it does what any other key does. Every key is also told to heard (when there is one),
// for the keys the monitor has no command for either (the bedside's B and S).
class SessionKeyboard final : public KeyboardService {
  public:
    using MarkerSink = std::function<void(const std::string& text)>;
    using KeySink = std::function<void(const KeyText& key)>;

    SessionKeyboard(KeyboardService& keyboard_, SessionRecorder& recorder_, MarkerSink marked_ = {},
                    KeySink heard_ = {})
        : keyboard(keyboard_), recorder(recorder_), marked(std::move(marked_)),
          heard(std::move(heard_)) {}

    KeyText poll_key() override { return noted(keyboard.poll_key()); }
    KeyText wait_key() override { return noted(keyboard.wait_key()); }

  private:
    KeyText noted(KeyText key);

    KeyboardService& keyboard;
    SessionRecorder& recorder;
    MarkerSink marked;
    KeySink heard;
};
