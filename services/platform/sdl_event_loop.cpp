// The window's event loop: SDL's events and the keys they bring, title messages, and the waits
// that present frames while the program waits for its input.
#include "program_stop.h"
#include "sdl_keys.h"
#include "sdl_window_state.h"

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The earlier of a wake-up time (none: no limit) and another.
std::optional<Clock::time_point> earliest(std::optional<Clock::time_point> wake,
                                          Clock::time_point other) {
    return wake ? std::min(*wake, other) : other;
}

} // namespace

void SdlWindow::Window::handle_key_press(const SDL_KeyboardEvent& press) {
    WindowKey key = key_from_key_press(press);
    if (key.action == WindowKeyAction::ToggleFullscreen) {
        set_fullscreen(!fullscreen);
    } else if (key.action == WindowKeyAction::Screenshot) {
        if (screenshot_handler != nullptr && *screenshot_handler) {
            (*screenshot_handler)();
        }
    } else if (key.action == WindowKeyAction::Key) {
        keys.push_back(std::move(key.key));
    }
}

void SdlWindow::Window::show_title_messages(Clock::time_point now) {
    if (message_posted.exchange(false, std::memory_order_acquire)) {
        std::uint64_t count = 0;
        [[maybe_unused]] const ssize_t drained = ::read(message_wake_fd, &count, sizeof count);
        const std::lock_guard lock(message_mutex);
        SDL_SetWindowTitle(sdl_window, posted_message.c_str());
        message_until = now + posted_duration;
        events_may_be_queued = true;
    } else if (message_until && now >= *message_until) {
        SDL_SetWindowTitle(sdl_window, own_title.c_str());
        message_until.reset();
        events_may_be_queued = true;
    }
}

void SdlWindow::Window::handle_events(bool force) {
    if (loss_watch && loss_watch->lost()) {
        throw ProgramStop{};
    }
    const Clock::time_point now = Clock::now();
    if (message_until || message_posted.load(std::memory_order_relaxed)) {
        show_title_messages(now);
    }
    // Called at every pen step. Events that come while the program waits wake the wait's poll,
    // which then forces this, and every present is followed by it; the interval is for events
    // that come while the program works. Asking more often costs a system call or SDL's whole
    // event pump per sample, several times what the sample's drawing costs.
    const bool ask = force || now - last_event_pump >= event_pump_interval();
    if (ask) {
        SDL_PumpEvents();
        last_event_pump = now;
    } else if (!events_may_be_queued) {
        return;
    }
    events_may_be_queued = false;
    // Events pushed by the program itself need no asking.
    SDL_Event event;
    while (SDL_PeepEvents(&event, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) > 0) {
        handle_event(event);
    }
}

void SdlWindow::Window::handle_event(const SDL_Event& event) {
    switch (event.type) {
    case SDL_QUIT:
        throw ProgramStop{};
    case SDL_WINDOWEVENT:
        if (event.window.event == SDL_WINDOWEVENT_CLOSE) {
            throw ProgramStop{};
        }
        if (event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
            surface = nullptr; // the old one is gone with the old size
        }
        if (event.window.event == SDL_WINDOWEVENT_EXPOSED && framebuffer != nullptr) {
            framebuffer->mark_all_dirty();
        }
        break;
    case SDL_KEYDOWN:
        handle_key_press(event.key);
        break;
    case SDL_TEXTINPUT:
        for (KeyText& key : keys_from_text_input(event.text.text)) {
            keys.push_back(std::move(key));
        }
        break;
    case SDL_SYSWMEVENT:
        loss_watch->note(event);
        if (loss_watch->lost()) {
            throw ProgramStop{};
        }
        break;
    default:
        break;
    }
}

int SdlWindow::ms_until_frame() const {
    if (window == nullptr) {
        return -1;
    }
    if (!window->presented_once) {
        return 0;
    }
    return remaining_ms(Clock::now(), window->next_frame());
}

void SdlWindow::pump() {
    stop_if_signalled();
    if (window == nullptr) {
        return;
    }
    window->handle_events();
    if (window->present_if_due()) {
        window->handle_events(true);
    }
}

void SdlWindow::pump_events() {
    stop_if_signalled();
    if (window != nullptr) {
        window->handle_events();
    }
}

bool SdlWindow::wait(int fd, int timeout_ms, bool wake_on_key) {
    if (window == nullptr) {
        return EventPump::wait(fd, timeout_ms, wake_on_key);
    }
    std::optional<Clock::time_point> deadline;
    if (timeout_ms >= 0) {
        deadline = Clock::now() + milliseconds(timeout_ms);
    }
    return wait_until(fd, deadline, wake_on_key);
}

void SdlWindow::wait_for_frame(int timeout_ms) {
    if (window == nullptr || !window->presented_once) {
        EventPump::wait_for_frame(timeout_ms);
        return;
    }
    Clock::time_point deadline = window->next_frame();
    if (timeout_ms >= 0) {
        deadline = std::min(deadline, Clock::now() + milliseconds(timeout_ms));
    }
    wait_until(-1, deadline, false);
}

bool SdlWindow::wait_until(int fd, std::optional<Clock::time_point> deadline, bool wake_on_key) {
    bool connection_readable = false;
    for (;;) {
        stop_if_signalled();
        window->handle_events(connection_readable);
        if (window->present_if_due()) {
            window->handle_events(true);
        }
        if (wake_on_key && !window->keys.empty()) {
            return false;
        }
        const Clock::time_point now = Clock::now();
        std::optional<Clock::time_point> wake = deadline;
        if (window->wants_frame()) {
            wake = earliest(wake, window->next_frame());
        }
        if (window->x11_fd < 0) {
            // No connection whose readiness would wake the poll for a key or a close: look
            // again after the interval.
            wake = earliest(wake, now + window->event_pump_interval());
        }
        if (window->message_until) {
            wake = earliest(wake, *window->message_until);
        }
        const Polled polled = poll_once(fd, window->x11_fd, wake, window->message_wake_fd);
        stop_if_signalled();
        connection_readable = polled.extra_readable;
        if (polled.fd_readable) {
            return true;
        }
        if (deadline && Clock::now() >= *deadline) {
            window->handle_events(connection_readable);
            return false;
        }
    }
}

bool SdlWindow::take_key(KeyText& key) {
    if (window == nullptr || window->keys.empty()) {
        return false;
    }
    key = std::move(window->keys.front());
    window->keys.pop_front();
    return true;
}
