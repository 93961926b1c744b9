/*
 * Waits for descriptors to become readable, serves a background reader meanwhile, and turns a stop
 * signal into a ProgramStop exception. The handler only stores the signal's number; the throw
 * comes later, from ordinary code, when pump() or a wait next calls stop_if_signalled(). wait()
 * makes a single poll without a reader; with one it loops over poll_once(), which adds the
 * reader's descriptor and due time to the poll.
 */
#include "event_pump.h"

#include "program_stop.h"

#include <csignal>
#include <ctime>
#include <poll.h>

namespace {
// Zero means no signal yet. volatile sig_atomic_t is a type a handler may write while the
// interrupted code reads it.
volatile std::sig_atomic_t stop_signal_number = 0;
}

void note_stop_signal(int signal_number) {
    stop_signal_number = signal_number;
}

bool stop_signalled() {
    return stop_signal_number != 0;
}

void stop_if_signalled() {
    if (stop_signalled()) {
        throw ProgramStop{};
    }
}

void EventPump::pump() {
    stop_if_signalled();
}

namespace {

using Clock = std::chrono::steady_clock;

bool readable(const pollfd& entry) {
    // A hang-up or error counts as readable: the read that follows reports it.
    return (entry.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

// A wake already past gives zero, so the poll returns at once; 1.5 s ahead gives {1, 500000000}.
timespec timespec_until(Clock::time_point wake, Clock::time_point now) {
    const auto ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::max(wake - now, {})).count();
    return timespec{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
}

} // namespace

EventPump::Polled EventPump::poll_once(int fd, int extra_fd, std::optional<Clock::time_point> wake,
                                       int wake_fd) {
    pollfd entries[4] = {};
    nfds_t count = 0;
    // A negative descriptor takes no slot, so results are found by the returned index, not by the
    // order of the calls.
    const auto add = [&](int descriptor) {
        if (descriptor < 0) {
            return -1;
        }
        entries[count] = pollfd{descriptor, POLLIN, 0};
        return static_cast<int>(count++);
    };
    const int fd_index = add(fd);
    const int extra_index = add(extra_fd);
    add(wake_fd);
    const BackgroundReader::Watch watch =
        background != nullptr ? background->background_watch() : BackgroundReader::Watch{};
    const int background_index = add(watch.fd);
    if (watch.due) {
        wake = wake ? std::min(*wake, *watch.due) : *watch.due;
    }
    timespec wait_for{};
    if (wake) {
        wait_for = timespec_until(*wake, Clock::now());
    }
    if (::ppoll(entries, count, wake ? &wait_for : nullptr, nullptr) < 0) {
        return {};
    }
    // ppoll does not say which time limit ended it, so the due time is checked against the clock.
    if (background != nullptr && ((background_index >= 0 && readable(entries[background_index])) ||
                                  (watch.due && Clock::now() >= *watch.due))) {
        background->read_in_background();
    }
    return {fd_index >= 0 && readable(entries[fd_index]),
            extra_index >= 0 && entries[extra_index].revents != 0};
}

// The base wait with a background reader: polls until fd or the deadline, serving the reader
// whenever it asks.
bool EventPump::wait_serving_background(int fd, int timeout_ms) {
    // Fixed once, so polls that end early to serve the reader do not lengthen the wait.
    std::optional<Clock::time_point> deadline;
    if (timeout_ms >= 0) {
        deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    }
    for (;;) {
        const Polled polled = poll_once(fd, -1, deadline);
        stop_if_signalled();
        if (polled.fd_readable) {
            return true;
        }
        // Tested after the poll, so a time-out of 0 still polls once.
        if (deadline && Clock::now() >= *deadline) {
            return false;
        }
    }
}

bool EventPump::wait(int fd, int timeout_ms, bool wake_on_key) {
    (void)wake_on_key;
    stop_if_signalled();
    if (background != nullptr) {
        return wait_serving_background(fd, timeout_ms);
    }
    pollfd entry{fd, POLLIN, 0};
    // An interrupting signal returns early (false) so that the caller can look at why.
    const int ready = ::poll(&entry, fd >= 0 ? 1 : 0, timeout_ms);
    stop_if_signalled();
    return ready > 0 && readable(entry);
}
