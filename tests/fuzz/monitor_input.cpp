#include "checking_screen.h"
#include "display.h"
#include "fakes/fake_clock.h"
#include "framebuffer_screen.h"
#include "fuzz_inputs.h"
#include "monitor.h"
#include "monitor_services.h"
#include "monitor_state.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>

// The input is a script of events, read front to back. Each byte below 0xF7 is a byte from the
// sensor; the bytes 0xF7 to 0xFF start a command:
//   F7 n v    the sensor byte v, n + 1 times (a long stretch of signal in three bytes)
//   F8 v      a sensor byte v (any value)
//   F9 k      a key with code k; k = 0 takes the next byte as a scan code (a two-byte key)
//   FA        a receive that times out
//   FB s      the clock jumps s x 10 s forward
//   FC s      the clock is set to s / 10 s before midnight
//   FD k      a common key: "+", "-", "C", "L", "H", "Q", Up, Down, "c", "l", "h", "q" (k % 12)
//   FE k      a key for the hold's wait (k = 0: "Q")
//   FF        the clock runs backwards by a minute (a clock set back)
// The keyboard poll returns the key command at the front of the script, else nothing; the
// receive takes the sensor byte or time-out there, applying clock commands on its way and
// timing out, without taking it, when a key is at the front. At the end of the script every
// poll returns "Q", as redirected input does at its end, so each input ends after a few more
// pen steps. The clock advances one sample period (1/960 s) per receive.
//
// A run is bounded: after max_receives receives or max_keys keys the script counts as ended.
// That is room for a ten-line pass at display step 1 and its wrap to the first strip.
//
// Checked at every pen step: display_step 1-50 and whole, vertical_offset -138 to 140,
// port_index 0 or 1, the text cursor within the grid, the pen within the trace area of the
// mode, the strip position on a strip, and the pen's column the single-precision sum of its
// steps from column 8. Checked at every line's end: a line that no key cut short took as many
// pen steps as that sum allows for its display step, and none took more. The screen is
// CheckingScreen: no pixel it would paint may lie off the screen.

namespace {

constexpr std::uint64_t max_receives = 8192;
constexpr std::uint64_t max_keys = 512;

class Script {
  public:
    Script(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    bool at_end() const { return next_ >= size_ || receives_ >= max_receives || keys_ > max_keys; }
    std::uint8_t peek() const { return next_ < size_ ? data_[next_] : 0; }
    std::uint8_t take() { return next_ < size_ ? data_[next_++] : 0; }
    bool at_key() const { return !at_end() && (peek() == 0xF9 || peek() == 0xFD); }
    void count_receive() { ++receives_; }
    void count_key() { ++keys_; }

    // The rest of a repeated sensor byte: samples still to send, and their value.
    std::uint16_t repeats = 0;
    std::uint8_t repeated = 0;

  private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t next_ = 0;
    std::uint64_t receives_ = 0;
    std::uint64_t keys_ = 0;
};

KeyText common_key(std::uint8_t k) {
    static const char* const keys[] = {"+",     "-",     "C", "L", "H", "Q",
                                       nullptr, nullptr, "c", "l", "h", "q"};
    const unsigned index = k % 12U;
    if (index == 6) {
        return KeyText("\0H", 2);
    }
    if (index == 7) {
        return KeyText("\0P", 2);
    }
    return keys[index];
}

// The pen steps a line takes at each display step when no key cuts it short: the pen loop's
// single-precision sum, worked out once.
struct StepsPerLine {
    std::array<std::uint32_t, 51> steps{};

    StepsPerLine() {
        for (int display_step = 1; display_step <= 50; ++display_step) {
            const auto x_step = static_cast<float>(1.0 / display_step);
            std::uint32_t n = 0;
            for (float x = 8; x <= 630; x += x_step) {
                ++n;
            }
            steps[static_cast<std::size_t>(display_step)] = n;
        }
    }
};

const StepsPerLine& steps_per_line() {
    static const StepsPerLine table;
    return table;
}

[[noreturn]] void broken(const char* what, const MonitorState& state,
                         const CheckingScreen& screen) {
    std::fprintf(
        stderr,
        "monitor invariant broken: %s\n  display_step %g, vertical_offset %g, "
        "port_index %d, x %g, baseline_y %g, text_row %g, line_number %g,\n"
        "  cursor (%d, %d), last point (%d, %d)\n",
        what, static_cast<double>(state.display_step), static_cast<double>(state.vertical_offset),
        state.port_index, static_cast<double>(state.x), static_cast<double>(state.baseline_y),
        static_cast<double>(state.text_row), static_cast<double>(state.line_number),
        screen.cursor_row(), screen.cursor_column(), screen.last_point_x(), screen.last_point_y());
    std::abort();
}

// At a keyboard poll the pen has just drawn (or been placed at) its point of this pen step.
void check_at_poll(const MonitorState& state, const CheckingScreen& screen) {
    if (!(state.display_step >= 1 && state.display_step <= 50) ||
        state.display_step != std::nearbyint(state.display_step)) {
        broken("display_step outside 1-50", state, screen);
    }
    if (!(state.vertical_offset >= -138 && state.vertical_offset <= 140)) {
        broken("vertical_offset outside -138 to 140", state, screen);
    }
    if (state.port_index != 0 && state.port_index != 1) {
        broken("port_index neither 0 nor 1", state, screen);
    }
    if (screen.cursor_row() < 1 || screen.cursor_row() > text_rows || screen.cursor_column() < 1 ||
        screen.cursor_column() > text_columns + 1) {
        broken("text cursor outside the grid", state, screen);
    }
    const int x = screen.last_point_x();
    const int y = screen.last_point_y();
    if (x < 8 || x > 630) {
        broken("pen left of 8 or right of 630", state, screen);
    }
    if (state.baseline_y == 170) {
        if (y < 30 || y > 306) {
            broken("one-line pen outside rows 30 to 306", state, screen);
        }
        return;
    }
    const float strip = (state.baseline_y - 42) / 28;
    if (strip < 0 || strip > 9 || strip != std::nearbyint(strip) ||
        state.text_row != 3 + 2 * strip || state.grid_y != state.baseline_y) {
        broken("strip position not on a strip", state, screen);
    }
    if (y < state.baseline_y - 10 || y > state.baseline_y + 10) {
        broken("ten-line pen outside its strip", state, screen);
    }
}

// Follows the pen through each line: a line starts at the poll where the pen is at column 8.
class LineSteps {
  public:
    void at_poll(const MonitorState& state, const CheckingScreen& screen) {
        if (state.x == 8) {
            end_line(state, screen);
            steps_ = 1;
            display_step_ = state.display_step;
            x_step_ = state.x_step;
            if (x_step_ != static_cast<float>(1.0 / static_cast<double>(display_step_))) {
                broken("pen step not 1 / display_step", state, screen);
            }
        } else {
            if (steps_ == 0 || state.x != expected_x_) {
                broken("pen column not the sum of its steps", state, screen);
            }
            ++steps_;
        }
        expected_x_ = state.x + x_step_;
    }

    // The poll's key: a line may end early only at a poll that took one.
    void took_key(bool key) { last_poll_took_key_ = key; }

    void end_line(const MonitorState& state, const CheckingScreen& screen) {
        if (steps_ == 0) {
            return;
        }
        const std::uint32_t full =
            steps_per_line().steps[static_cast<std::size_t>(std::nearbyint(display_step_))];
        if (steps_ > full || (steps_ < full && !last_poll_took_key_)) {
            std::fprintf(stderr, "line of %u pen steps at display step %g, %u expected\n", steps_,
                         static_cast<double>(display_step_), full);
            broken("line's pen-step count", state, screen);
        }
    }

  private:
    std::uint32_t steps_ = 0;
    float display_step_ = 0;
    float x_step_ = 0;
    float expected_x_ = 0;
    bool last_poll_took_key_ = false;
};

struct ScriptedKeyboard final : KeyboardService {
    Script& script;
    const MonitorState& state;
    const CheckingScreen& screen;
    LineSteps lines;

    ScriptedKeyboard(Script& s, const MonitorState& st, const CheckingScreen& sc)
        : script(s), state(st), screen(sc) {}

    KeyText poll_key() override {
        check_at_poll(state, screen);
        lines.at_poll(state, screen);
        KeyText key = next_key();
        lines.took_key(!key.empty());
        return key;
    }

    KeyText next_key() {
        if (script.at_end()) {
            return "Q";
        }
        if (script.peek() == 0xF9) {
            script.count_key();
            script.take();
            const std::uint8_t code = script.take();
            if (code == 0) {
                return KeyText(1, '\0') + static_cast<char>(script.take());
            }
            return KeyText(1, static_cast<char>(code));
        }
        if (script.peek() == 0xFD) {
            script.count_key();
            script.take();
            return common_key(script.take());
        }
        return {};
    }

    KeyText wait_key() override {
        if (!script.at_end() && script.peek() == 0xFE) {
            script.count_key();
            script.take();
            const std::uint8_t code = script.take();
            return code == 0 ? KeyText("Q") : KeyText(1, static_cast<char>(code));
        }
        return script.at_end() ? KeyText("Q") : KeyText(" ");
    }
};

struct ScriptedSerialPort final : SerialPortService {
    Script& script;
    FakeClock& clock;

    ScriptedSerialPort(Script& s, FakeClock& c) : script(s), clock(c) {}

    void serial_init(int port, std::uint8_t parameters) override {
        (void)port;
        (void)parameters;
    }

    std::uint16_t serial_receive(int port) override {
        (void)port;
        clock.advance(1.0 / 960);
        const std::uint16_t timed_out = receive_timed_out | 127;
        if (script.at_end()) {
            return timed_out;
        }
        script.count_receive();
        if (script.repeats > 0) {
            --script.repeats;
            return script.repeated;
        }
        while (!script.at_end() && !script.at_key()) {
            const std::uint8_t c = script.take();
            switch (c) {
            case 0xF7:
                script.repeats = script.take();
                script.repeated = script.take();
                return script.repeated;
            case 0xF8:
                return script.take();
            case 0xFA:
                return timed_out;
            case 0xFB:
                clock.advance(10.0 * script.take());
                break;
            case 0xFC:
                clock.seconds =
                    std::floor(clock.seconds / 86400) * 86400 + 86400 - script.take() / 10.0;
                break;
            case 0xFE:
                script.take(); // a hold key that no hold took
                break;
            case 0xFF:
                clock.advance(-60);
                break;
            default:
                return c;
            }
        }
        return timed_out;
    }
};

// Every call goes to both screens; after each the cursor and the last point must agree.
class SideBySideScreen final : public ScreenService {
  public:
    explicit SideBySideScreen(CheckingScreen& checking) : checking_(checking) {}

    void open_graphics_screen() override { both(&ScreenService::open_graphics_screen); }
    void clear_screen() override { both(&ScreenService::clear_screen); }
    void close_graphics_screen() override { both(&ScreenService::close_graphics_screen); }
    void set_text_colour(int fg) override {
        both(static_cast<void (ScreenService::*)(int)>(&ScreenService::set_text_colour), fg);
    }
    void set_text_colour(int fg, int bg) override {
        both(static_cast<void (ScreenService::*)(int, int)>(&ScreenService::set_text_colour), fg,
             bg);
    }
    void locate(int row, int column) override { both(&ScreenService::locate, row, column); }
    void print_text(std::string_view text, bool end_line) override {
        both(&ScreenService::print_text, text, end_line);
    }
    void print_number(double value, bool end_line) override {
        both(&ScreenService::print_number, value, end_line);
    }
    void set_point(float x, float y, int colour) override {
        both(&ScreenService::set_point, x, y, colour);
    }
    void draw_line(float x1, float y1, float x2, float y2, int colour) override {
        both(&ScreenService::draw_line, x1, y1, x2, y2, colour);
    }
    void draw_line_to(float x, float y, int colour) override {
        both(&ScreenService::draw_line_to, x, y, colour);
    }
    void draw_box(float x1, float y1, float x2, float y2, int colour) override {
        both(&ScreenService::draw_box, x1, y1, x2, y2, colour);
    }
    void flood_fill(float x, float y, int paint, int border) override {
        both(&ScreenService::flood_fill, x, y, paint, border);
    }

  private:
    template <typename... Parameters, typename... Arguments>
    void both(void (ScreenService::*call)(Parameters...), Arguments... arguments) {
        (framebuffer_.*call)(arguments...);
        (checking_.*call)(arguments...);
        if (framebuffer_.cursor_row() != checking_.cursor_row() ||
            framebuffer_.cursor_column() != checking_.cursor_column() ||
            framebuffer_.last_point_x() != checking_.last_point_x() ||
            framebuffer_.last_point_y() != checking_.last_point_y()) {
            std::fprintf(stderr,
                         "screens disagree: framebuffer cursor (%d, %d) last point (%d, %d), "
                         "checking screen cursor (%d, %d) last point (%d, %d)\n",
                         framebuffer_.cursor_row(), framebuffer_.cursor_column(),
                         framebuffer_.last_point_x(), framebuffer_.last_point_y(),
                         checking_.cursor_row(), checking_.cursor_column(),
                         checking_.last_point_x(), checking_.last_point_y());
            std::abort();
        }
    }

    Display null_display_;
    FramebufferScreen framebuffer_{null_display_};
    CheckingScreen& checking_;
};

void run_on(ScreenService& screen, CheckingScreen& checking, Script& script) {
    FakeClock clock;
    MonitorState state;
    ScriptedKeyboard keyboard(script, state, checking);
    ScriptedSerialPort serial(script, clock);
    MonitorServices services{screen, keyboard, clock, serial};
    run_monitor(state, services);
    keyboard.lines.end_line(state, checking);
}

} // namespace

void run_monitor_input(const std::uint8_t* data, std::size_t size) {
    Script script(data, size);
    CheckingScreen screen;
    run_on(screen, screen, script);
}

void run_monitor_input_beside_framebuffer(const std::uint8_t* data, std::size_t size) {
    Script script(data, size);
    CheckingScreen checking;
    SideBySideScreen both(checking);
    run_on(both, checking, script);
}
