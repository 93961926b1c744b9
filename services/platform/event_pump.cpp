#include "event_pump.h"

#include "program_stop.h"

#include <csignal>
#include <poll.h>

namespace {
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

bool EventPump::wait(int fd, int timeout_ms, bool wake_on_key) {
    (void)wake_on_key;
    stop_if_signalled();
    pollfd entry{fd, POLLIN, 0};
    // An interrupting signal returns early (false) so that the caller can look at why.
    const int ready = ::poll(&entry, fd >= 0 ? 1 : 0, timeout_ms);
    stop_if_signalled();
    // A hang-up or error counts as readable: the read that follows reports it.
    return ready > 0 && (entry.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}
