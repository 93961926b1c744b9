#pragma once

#include "display.h"
#include "event_pump.h"
#include "frame_observer.h"
#include "framebuffer.h"
#include "latency_observer.h"
#include "window_placement.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

// How the window opens.
struct WindowSettings {
    std::optional<WindowSize> size; // nothing: the largest that fits the display (see below)
    bool fullscreen = false;
};

// The screen in an SDL window, and the program's event pump while the window is open.
//
// The 640 x 350 framebuffer is shown stretched to 4:3, crisp, letterboxed in whatever size the
// window is given: by nearest neighbour at whole multiples of 640 x 480, sharply scaled at any
// other size (picture_layout.h). The window opens at the size asked, or else at the largest 4:3
// size whose frame fits the display's usable area, 1280 x 960 at most, or a whole multiple
// nearly as large (first_window_area). Alt+Enter and F11 toggle full screen and F12 takes a
// screenshot: these never reach the program as keys; without a window manager the window is moved
// and resized over the display by hand. Only what changed is presented, at most about 60 times a
// second, from inside pump() and wait(). Closing the window, or another program destroying it, ends
// the program (ProgramStop, status 0).
//
// A video driver that shows nothing (dummy, offscreen) is used only when SDL_VIDEODRIVER names
// it: SDL falls back to one by itself when there is no display, and the window then fails to
// open ("no display: ...") rather than running unseen.
class SdlWindow final : public Display, public EventPump {
  public:
    // title: shown in the window's title bar ("heartmon 0.1.0"). latency (nullptr: none) is
    // told of every frame presented.
    explicit SdlWindow(std::string title, WindowSettings settings = {},
                       LatencyObserver* latency = nullptr);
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
    // News that the title bar would show where the window has none (full screen, or no window
    // manager): shown outside the picture, in the letterbox bars where it fits there, else in a
    // bar along the bottom edge above which the picture shrinks (picture_layout). Empty: none,
    // and the picture as it was. On the program's thread; also before the window opens.
    void set_status_text(std::string text);
    // What F12 does: called on the program's thread from inside pump() or wait(). Without one,
    // F12 does nothing.
    void set_screenshot_handler(std::function<void()> handler);
    // Who else hears each frame presented (nullptr: nobody), on the program's thread; it
    // outlives the window's use of it. Also before the window opens.
    void set_frame_observer(FrameObserver* observer);
    // Shows text as the window's title for duration, then its own title (the latest set_title)
    // again. Any thread may call it while the window is open: a wait in progress wakes to show
    // it.
    void show_title_message(std::string text, std::chrono::milliseconds duration);

  private:
    // What the window shows, read from its state by the tests and the presentation bench
    // (tests/support/sdl_window_access.h).
    friend struct SdlWindowAccess;
    struct Window;
    bool wait_until(int fd, std::optional<std::chrono::steady_clock::time_point> deadline,
                    bool wake_on_key);
    std::string title;
    std::string status_text;
    WindowSettings settings;
    LatencyObserver* latency;
    std::function<void()> screenshot_handler;
    FrameObserver* frame_observer = nullptr;
    std::unique_ptr<Window> window;
};
