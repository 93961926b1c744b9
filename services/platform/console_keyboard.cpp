#include "console_keyboard.h"

#include "console_streams.h"

#include <cerrno>
#include <poll.h>
#include <unistd.h>

ConsoleKeyboard::ConsoleKeyboard(EventPump& event_pump, int fd)
    : pump(event_pump), input_fd(is_redirected(fd) ? fd : -1) {}

KeyText ConsoleKeyboard::poll_key() {
    pump.pump_events();
    if (input_fd < 0) {
        KeyText key;
        pump.take_key(key);
        return key;
    }
    if (begin == end && !input_ended) {
        // The descriptor is shared with whoever started us, so rather than switch it to
        // non-blocking, read only when poll says a read will not block.
        pollfd entry{input_fd, POLLIN, 0};
        if (::poll(&entry, 1, 0) > 0) {
            const ssize_t got = ::read(input_fd, buffer, sizeof buffer);
            if (got > 0) {
                begin = 0;
                end = static_cast<std::size_t>(got);
            } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
                input_ended = true;
            }
        }
    }
    if (begin < end) {
        return KeyText(1, static_cast<char>(buffer[begin++]));
    }
    return input_ended ? KeyText("Q") : KeyText();
}

KeyText ConsoleKeyboard::wait_key() {
    for (;;) {
        KeyText key = poll_key();
        if (!key.empty()) {
            return key;
        }
        pump.wait(input_fd, -1, input_fd < 0);
    }
}
