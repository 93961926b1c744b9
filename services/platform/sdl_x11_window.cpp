/*
 * Finds out over SDL's own X connection whether a window manager runs, how thick a frame it will
 * draw, and whether the window has been destroyed by someone else. The two queries read window
 * properties through one helper. The watch learns of a loss in two ways, from an X error naming
 * the window or from its DestroyNotify, and both set the same file-wide flag that lost() reads.
 * Its order of calls is construction, note() for events, before_destroy(), then stop().
 */
#include "sdl_x11_window.h"

#include <SDL.h>
#include <SDL_syswm.h>

#include <atomic>
#include <thread>
#include <vector>

#if defined(SDL_VIDEO_DRIVER_X11)
#include <X11/Xatom.h>

namespace {

struct X11Window {
    ::Display* display = nullptr;
    ::Window window = 0;
};

std::optional<X11Window> x11_window_of(SDL_Window* window) {
    SDL_SysWMinfo info;
    // SDL reads the version to learn which layout of the struct the caller has, so it must be
    // filled in before the query.
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) {
        return std::nullopt;
    }
    return X11Window{info.info.x11.display, info.info.x11.window};
}

// Up to count 32-bit items of a property (Xlib hands them over as longs); empty when missing.
std::vector<long> property_items(::Display* display, ::Window window, const char* name, Atom type,
                                 long count) {
    // True asks for an existing atom only: a name nobody has interned cannot be a property of the
    // window, so the lookup ends here.
    const Atom property = XInternAtom(display, name, True);
    if (property == None) {
        return {};
    }
    Atom actual_type = None;
    int format = 0;
    unsigned long items = 0;
    unsigned long left = 0;
    unsigned char* data = nullptr;
    std::vector<long> values;
    if (XGetWindowProperty(display, window, property, 0, count, False, type, &actual_type, &format,
                           &items, &left, &data) == Success &&
        actual_type == type && format == 32) {
        // Format 32 means an array of long, eight bytes an item on 64-bit Linux, so reading the
        // data as 32-bit integers would give wrong values.
        const auto* longs = reinterpret_cast<const long*>(data);
        values.assign(longs, longs + items);
    }
    // Xlib may allocate data even when the type does not match, so this stands outside the check
    // above.
    if (data != nullptr) {
        XFree(data);
    }
    return values;
}

// The one window being watched, for the error handler, which Xlib calls with no context.
std::atomic<::Window> watched_window{0};
std::atomic<bool> watched_window_lost{false};
XErrorHandler previous_handler = nullptr;

int take_window_errors(::Display* display, XErrorEvent* error) {
    const bool about_window = error->error_code == BadWindow || error->error_code == BadDrawable;
    // Only errors naming the watched window count as its loss; a BadWindow about another one goes
    // on to the earlier handler.
    if (about_window && error->resourceid == watched_window.load()) {
        watched_window_lost = true;
        return 0;
    }
    return previous_handler != nullptr ? previous_handler(display, error) : 0;
}

} // namespace

std::optional<bool> x11_window_manager_running(SDL_Window* window) {
    const std::optional<X11Window> x11 = x11_window_of(window);
    if (!x11) {
        return std::nullopt;
    }
    // A conforming window manager names its check window on the root window.
    return !property_items(x11->display, DefaultRootWindow(x11->display),
                           "_NET_SUPPORTING_WM_CHECK", XA_WINDOW, 1)
                .empty();
}

std::optional<WindowFrame> x11_frame_extents(SDL_Window* window,
                                             std::chrono::milliseconds patience) {
    const std::optional<X11Window> x11 = x11_window_of(window);
    if (!x11) {
        return std::nullopt;
    }
    XEvent request{};
    request.xclient.type = ClientMessage;
    request.xclient.window = x11->window;
    request.xclient.message_type = XInternAtom(x11->display, "_NET_REQUEST_FRAME_EXTENTS", False);
    request.xclient.format = 32;
    XSendEvent(x11->display, DefaultRootWindow(x11->display), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &request);
    const auto give_up = std::chrono::steady_clock::now() + patience;
    for (;;) {
        // The round trip sends the request off and gives the window manager time to act before the
        // property is read.
        XSync(x11->display, False);
        const std::vector<long> extents =
            property_items(x11->display, x11->window, "_NET_FRAME_EXTENTS", XA_CARDINAL, 4);
        if (extents.size() == 4) {
            // The property holds left, right, top, bottom, while the frame is filled top, left,
            // bottom, right: 1, 2, 24, 3 becomes {24, 1, 3, 2}.
            return WindowFrame{static_cast<int>(extents[2]), static_cast<int>(extents[0]),
                               static_cast<int>(extents[3]), static_cast<int>(extents[1])};
        }
        // Checked after the read, so even a patience of zero gets one look at the property.
        if (std::chrono::steady_clock::now() >= give_up) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

X11WindowLossWatch::X11WindowLossWatch(SDL_Window* window) {
    const std::optional<X11Window> x11 = x11_window_of(window);
    if (!x11) {
        return;
    }
    display = x11->display;
    xwindow = x11->window;
    watched_window = x11->window;
    watched_window_lost = false;
    // Installed last, once the window and the cleared flag are in place for the handler to use.
    previous_handler = XSetErrorHandler(take_window_errors);
    SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
}

X11WindowLossWatch::~X11WindowLossWatch() {
    stop();
}

void X11WindowLossWatch::note(const SDL_Event& event) {
    if (display == nullptr || event.type != SDL_SYSWMEVENT ||
        event.syswm.msg->subsystem != SDL_SYSWM_X11) {
        return;
    }
    const XEvent& x_event = event.syswm.msg->msg.x11.event;
    if (x_event.type == DestroyNotify && x_event.xdestroywindow.window == xwindow) {
        watched_window_lost = true;
    }
}

bool X11WindowLossWatch::lost() const {
    // stop() clears display, so a loss is no longer reported after it; before_destroy() depends on
    // this answer and has to run first.
    return display != nullptr && watched_window_lost;
}

void X11WindowLossWatch::before_destroy() {
    if (!lost()) {
        return;
    }
    XEvent unmapped{};
    unmapped.xunmap.type = UnmapNotify;
    unmapped.xunmap.display = static_cast<::Display*>(display);
    unmapped.xunmap.event = xwindow;
    unmapped.xunmap.window = xwindow;
    XPutBackEvent(static_cast<::Display*>(display), &unmapped);
}

void X11WindowLossWatch::stop() {
    if (display == nullptr) {
        return;
    }
    SDL_EventState(SDL_SYSWMEVENT, SDL_IGNORE);
    // Must precede the two steps below: late errors still need this handler, and it needs
    // watched_window to recognise them.
    XSync(static_cast<::Display*>(display), False);
    XSetErrorHandler(previous_handler);
    watched_window = 0;
    // Marks the watch as stopped, so the destructor's call after an explicit stop() does nothing.
    display = nullptr;
}

#else

// Built when SDL has no X11 driver: the same interface without any Xlib, giving the answers a
// window off X11 gets.
std::optional<bool> x11_window_manager_running(SDL_Window*) {
    return std::nullopt;
}

std::optional<WindowFrame> x11_frame_extents(SDL_Window*, std::chrono::milliseconds) {
    return std::nullopt;
}

X11WindowLossWatch::X11WindowLossWatch(SDL_Window*) {}
X11WindowLossWatch::~X11WindowLossWatch() = default;
void X11WindowLossWatch::note(const SDL_Event&) {}
bool X11WindowLossWatch::lost() const {
    return false;
}
void X11WindowLossWatch::before_destroy() {}
void X11WindowLossWatch::stop() {}

#endif
