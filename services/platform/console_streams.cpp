#include "console_streams.h"

#include <cerrno>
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
        char key = 0;
        while (::read(fd, &key, 1) < 0 && errno == EINTR) {
        }
    }
    ::tcsetattr(fd, TCSAFLUSH, &saved);
}
