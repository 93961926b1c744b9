#include "console_streams.h"

#include "event_pump.h"

#include <cerrno>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

bool is_redirected(int fd) {
    struct stat info {};
    return ::fstat(fd, &info) == 0 && (S_ISFIFO(info.st_mode) || S_ISREG(info.st_mode));
}

bool write_through(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

bool write_each_character(int fd, std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!write_through(fd, text.substr(i, 1))) {
            return false;
        }
    }
    return true;
}

bool same_terminal(int fd, int other_fd) {
    struct stat info {};
    struct stat other {};
    return ::isatty(fd) == 1 && ::isatty(other_fd) == 1 && ::fstat(fd, &info) == 0 &&
           ::fstat(other_fd, &other) == 0 && info.st_rdev == other.st_rdev;
}

namespace {

// One key, or nothing once the input ends or a stop signal came. The signal handlers restart no
// call, so a signal ends the poll at once; the time-out catches one that came just before it,
// or that another thread took.
void read_one_key(int fd) {
    constexpr int stop_check_ms = 100;
    while (!stop_signalled()) {
        pollfd entry{fd, POLLIN, 0};
        const int ready = ::poll(&entry, 1, stop_check_ms);
        if (ready < 0 && errno != EINTR) {
            return;
        }
        if (ready > 0) {
            char key = 0;
            if (::read(fd, &key, 1) >= 0 || errno != EINTR) {
                return; // the key, the end of the input or an error
            }
        }
    }
}

} // namespace

void wait_for_key_without_echo(int fd) {
    termios saved{};
    if (::isatty(fd) == 0 || ::tcgetattr(fd, &saved) != 0) {
        return;
    }
    termios raw = saved;
    ::cfmakeraw(&raw);
    raw.c_oflag = saved.c_oflag; // keep output as it was: only input changes
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (::tcsetattr(fd, TCSAFLUSH, &raw) == 0) {
        read_one_key(fd);
    }
    ::tcsetattr(fd, TCSAFLUSH, &saved);
}
