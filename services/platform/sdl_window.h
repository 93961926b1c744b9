#pragma once

#include "display.h"
#include "event_pump.h"
#include "framebuffer.h"
#include "latency_observer.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>

// The screen in an SDL window, and the program's event pump while the window is open.
//
// The 640 x 350 framebuffer is shown stretched to 4:3 (1280 x 960 at first), crisp, letterboxed
// in whatever size the window is given; Alt+Enter and F11 toggle fullscreen and never reach the
// program as keys. Only what changed is presented, at most about 60 times a second, from inside
// pump() and wait(). Closing the window ends the program (ProgramStop, status 0).
class SdlWindow final : public Display, public EventPump {
  public:
    // title: shown in the window's title bar ("heartmon 0.1.0"). latency (nullptr: none) is
    // told of every frame presented.
    explicit SdlWindow(std::string title, LatencyObserver* latency = nullptr);
    ~SdlWindow() override;
    SdlWindow(const SdlWindow&) = delete;
    SdlWindow& operator=(const SdlWindow&) = delete;

    bool open(Framebuffer& framebuffer, std::string& reason) override;
    void close() override;

    void pump() override;
    void pump_events() override;
    bool wait(int fd, int timeout_ms, bool wake_on_key) override;
    void wait_for_frame(int timeout_ms) override;
    int ms_until_frame() const override;
    bool take_key(KeyText& key) override;

    // Shows the text in the title bar from now on, also when the window opens later.
    void set_title(std::string text);

    bool is_open() const;
    // How many times the window has been presented to (for tests and measurements).
    long frames_presented() const;
    // What the window shows at (x, y) of its own pixels; black outside it or when closed.
    Rgb shown_at(int window_x_px, int window_y_px) const;

  private:
    struct Window;
    bool wait_until(int fd, std::optional<std::chrono::steady_clock::time_point> deadline,
                    bool wake_on_key);
    std::string title;
    LatencyObserver* latency;
    std::unique_ptr<Window> window;
};
