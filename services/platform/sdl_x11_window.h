#pragma once

// Private to the SDL window: what the X server and its window manager tell about the window.
// Kept apart because Xlib's headers declare a type named Display. Off X11 (the dummy driver,
// Wayland) each function answers "not known" and the watch does nothing.

#include "window_placement.h"

#include <chrono>
#include <optional>

struct SDL_Window;
union SDL_Event;

// Whether a window manager runs that follows the common (EWMH) conventions: it frames the
// window and takes it full screen when asked. Without one, nothing moves or resizes the window
// but the program itself. Nothing when the window is not on X11.
std::optional<bool> x11_window_manager_running(SDL_Window* window);

// The frame the window manager is going to put around the window, not yet shown, as it answers
// when asked; nothing when it does not answer within patience (or not on X11).
std::optional<WindowFrame> x11_frame_extents(SDL_Window* window,
                                             std::chrono::milliseconds patience);

// Notices that another client destroyed the window (xdotool windowclose, a session closing its
// windows). Xlib's own error handler would end the process with status 1 at the first request
// about the window gone; the watch's handler takes the errors about this window instead, and
// the window's DestroyNotify comes to it as an SDL_SYSWMEVENT. Other errors go to the handler
// that was there before. One window at a time.
class X11WindowLossWatch {
  public:
    explicit X11WindowLossWatch(SDL_Window* window);
    ~X11WindowLossWatch();
    X11WindowLossWatch(const X11WindowLossWatch&) = delete;
    X11WindowLossWatch& operator=(const X11WindowLossWatch&) = delete;

    // Looks at an SDL_SYSWMEVENT for the window's DestroyNotify.
    void note(const SDL_Event& event);
    bool lost() const;
    // Before SDL_DestroyWindow: SDL hides a window it takes for shown, and waits for the server
    // to say it is unmapped, which for a window already gone never comes. With the window lost,
    // that word is put in front of the queue.
    void before_destroy();
    // Waits for the answers to every request sent so far (their errors come to the watch),
    // then gives the error handler back. Before the display connection closes.
    void stop();

  private:
    void* display = nullptr; // Xlib's Display
    unsigned long xwindow = 0;
};
