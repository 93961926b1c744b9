#include "event_pump.h"

#include <poll.h>

bool EventPump::wait(int fd, int timeout_ms, bool wake_on_key) {
    (void)wake_on_key;
    pollfd entry{fd, POLLIN, 0};
    // An interrupting signal returns early (false) so that the caller can look at why.
    const int ready = ::poll(&entry, fd >= 0 ? 1 : 0, timeout_ms);
    // A hang-up or error counts as readable: the read that follows reports it.
    return ready > 0 && (entry.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}
