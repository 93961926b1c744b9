#pragma once

#include "frame_observer.h"

// The open window's state, shared by the window's sources (sdl_window.cpp: opening, placing,
// drawing, presenting; sdl_event_loop.cpp: events, keys and waits) and the tests' access to what
// it shows (tests/support/sdl_window_access.h). Not for anyone else: it is SDL's.

#include "picture_layout.h"
#include "sdl_window.h"
#include "sdl_x11_window.h"

#include <SDL.h>

#include <array>
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct SdlWindow::Window {
    using Clock = std::chrono::steady_clock;
    using milliseconds = std::chrono::milliseconds;

    // About 60 frames a second: with the fraction of a millisecond that a wait ends late, 16.4 ms
    // gives 60 frames a second and shows a byte that just missed a frame within 17 ms. Timed to
    // the microsecond: with whole milliseconds the waits end up to a millisecond late.
    static constexpr std::chrono::microseconds frame_interval{16400};
    // How often the window's events are asked for when nothing wakes a wait for them. Without an
    // X11 connection to watch: soon enough that a key or a close is seen at once, yet longer than a
    // frame, so that a wait for the next frame wakes only once. With one, a fallback only.
    static constexpr milliseconds unwatched_event_pump_interval{20};
    static constexpr milliseconds watched_event_pump_interval{100};

    SDL_Window* sdl_window = nullptr;
    Framebuffer* framebuffer = nullptr;
    LatencyObserver* latency = nullptr;
    FrameObserver** frame_observer = nullptr;
    int x11_fd = -1;
    std::function<void()>* screenshot_handler = nullptr;
    // A title message another thread posts: kept under the mutex until the program's thread
    // shows it; the flag saves taking the mutex at every pen step, the eventfd wakes a wait.
    std::mutex message_mutex;
    std::string posted_message;
    milliseconds posted_duration{};
    std::atomic<bool> message_posted{false};
    int message_wake_fd = -1;
    // The title's own text and, while a message shows, when it goes.
    std::string own_title;
    std::optional<Clock::time_point> message_until;
    std::deque<KeyText> keys;
    Clock::time_point last_present;
    bool presented_once = false;
    Clock::time_point last_event_pump;
    // SDL's queue may hold events: it was pumped, or the program called SDL in a way that
    // queues some (a present, a fullscreen toggle, a new surface). Otherwise there is no need to
    // look into it, which takes SDL's queue lock, at every pen step.
    bool events_may_be_queued = true;
    long frames = 0;
    // The surface and the scaling maps for the window's present size; rebuilt after a resize.
    SDL_Surface* surface = nullptr;
    PictureLayout layout;
    bool nearest = true;            // else sharp
    std::vector<int> source_x;      // nearest: per window column of the picture
    std::vector<int> source_y;      // nearest: per window row of the picture
    std::vector<ScalingTap> taps_x; // sharp: per window column of the picture
    std::vector<ScalingTap> taps_y; // sharp: per window row of the picture
    // What is wrong, for the bars while there is no title bar to show it; stale until shown.
    std::string status_text;
    bool status_stale = false;
    // Another program may destroy the window; that ends the program as a close does.
    std::unique_ptr<X11WindowLossWatch> loss_watch;
    // Full screen as asked with the keys. Without a window manager to do it (and so without a
    // title bar), by hand: the window moved and resized over the display, and back to where it
    // was.
    bool fullscreen = false;
    bool fullscreen_by_hand = false;
    SDL_Rect windowed{};

    ~Window();

    void place(const WindowSettings& asked);
    void set_fullscreen(bool on);

    // Takes the window's events. Asking the display server costs several system calls, so it
    // is asked only when its connection is readable, after a present (which may have read
    // events along with a reply), when force says so, or once the event pump interval passed.
    void handle_events(bool force = false);
    void handle_event(const SDL_Event& event);
    void handle_key_press(const SDL_KeyboardEvent& press);
    void show_title_messages(Clock::time_point now);
    milliseconds event_pump_interval() const {
        return x11_fd >= 0 ? watched_event_pump_interval : unwatched_event_pump_interval;
    }
    Clock::time_point next_frame() const { return last_present + frame_interval; }
    bool frame_due(Clock::time_point now) const { return !presented_once || now >= next_frame(); }
    bool wants_frame() const {
        return framebuffer != nullptr && (framebuffer->dirty() || status_stale);
    }
    // True when it presented.
    bool present_if_due();
    bool take_surface();
    // The layout and the scaling maps for the surface's size and the status text.
    void lay_out();
    bool has_title_bar() const;
    void draw_status();
    // Shows a new status text: true when all of the window must be presented, else the parts
    // that changed are added to shown.
    bool show_status(std::vector<SDL_Rect>& shown);
    // The window pixels, from the picture's corner, [x0, x1) x [y0, y1) showing rect.
    std::array<int, 4> shown_span(const PixelRect& rect) const;
    void draw(const PixelRect& rect);
    void draw_sharp(const PixelRect& rect);
};
