#include "display.h"
#include "fakes/fake_clock.h"
#include "framebuffer_screen.h"
#include "fuzz_inputs.h"
#include "monitor.h"
#include "monitor_services.h"
#include "monitor_state.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

// The input is a script of events, read front to back. Each byte below 0xF8 is a byte from the
// sensor; the bytes 0xF8 to 0xFF start a command:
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
// Checked at every pen step: display_step 1-50 and whole, vertical_offset -138 to 140,
// port_index 0 or 1, the text cursor within the grid, the pen within the trace area of the
// mode, and the strip position on a strip. The framebuffer is a plain vector, so AddressSanitizer
// catches any read or write outside it.

namespace {

class Script {
  public:
    Script(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    bool at_end() const { return next_ >= size_; }
    std::uint8_t peek(std::size_t ahead = 0) const {
        return next_ + ahead < size_ ? data_[next_ + ahead] : 0;
    }
    std::uint8_t take() { return next_ < size_ ? data_[next_++] : 0; }
    bool at_key() const { return !at_end() && (peek() == 0xF9 || peek() == 0xFD); }

  private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t next_ = 0;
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

struct ScriptedKeyboard final : KeyboardService {
    Script& script;
    std::function<void()> on_poll;
    std::uint64_t polls = 0;

    explicit ScriptedKeyboard(Script& s) : script(s) {}

    KeyText poll_key() override {
        ++polls;
        if (on_poll) {
            on_poll();
        }
        // A safety net: the script ends every run long before this.
        if (script.at_end() || polls > 10'000'000) {
            return "Q";
        }
        if (script.peek() == 0xF9) {
            script.take();
            const std::uint8_t code = script.take();
            if (code == 0) {
                return KeyText(1, '\0') + static_cast<char>(script.take());
            }
            return KeyText(1, static_cast<char>(code));
        }
        if (script.peek() == 0xFD) {
            script.take();
            return common_key(script.take());
        }
        return {};
    }

    KeyText wait_key() override {
        if (script.peek() == 0xFE) {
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
        while (!script.at_end() && !script.at_key()) {
            const std::uint8_t c = script.take();
            switch (c) {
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

[[noreturn]] void broken(const char* what, const MonitorState& state,
                         const FramebufferScreen& screen) {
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
void check_at_poll(const MonitorState& state, const FramebufferScreen& screen) {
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

} // namespace

void run_monitor_input(const std::uint8_t* data, std::size_t size) {
    Script script(data, size);
    Display null_display;
    FramebufferScreen screen(null_display);
    FakeClock clock;
    ScriptedKeyboard keyboard(script);
    ScriptedSerialPort serial(script, clock);
    MonitorState state;
    MonitorServices services{screen, keyboard, clock, serial};
    keyboard.on_poll = [&] { check_at_poll(state, screen); };
    run_monitor(state, services);
}
