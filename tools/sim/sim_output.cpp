/*
 * Carries the simulated sensor bytes out to a pseudo-terminal, a serial device or a FIFO, with an
 * optional symbolic link and a copy in a file beside them. An object is opened or created once and
 * then used; its destructor releases what it holds, so an open that fails halfway leaves its
 * descriptors to the destructor. The three lines share write_available, which drops what does not
 * fit at once and reports how much went out. Failures come back as false with a text in error,
 * taken from errno after a failed system call.
 */
#include "sim_output.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

std::string reason() {
    return std::strerror(errno);
}

// Writes what the descriptor takes at once. A full buffer (EAGAIN) or a reader that went away
// (EIO) drops the rest; returns false on any other error, errno telling which.
bool write_available(int fd, std::span<const std::uint8_t> bytes, std::size_t& done,
                     std::string& error) {
    done = 0;
    // With 10 bytes offered and room for 6, the first pass sets done to 6, the second gets EAGAIN
    // and the loop ends: the result is true with done at 6, and the last 4 bytes are lost.
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EIO) {
            // Building the text may change errno, and FifoLine::send looks at it for EPIPE after
            // this returns.
            const int code = errno;
            error = reason();
            errno = code; // for the caller, which may take some errors calmly
            return false;
        } else {
            break;
        }
    }
    return true;
}

} // namespace

SimulatorPty::~SimulatorPty() {
    if (slave_fd >= 0) {
        ::close(slave_fd);
    }
    if (master_fd >= 0) {
        ::close(master_fd);
    }
}

bool SimulatorPty::open(std::string& error) {
    master_fd = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (master_fd < 0) {
        error = "cannot create a pseudo-terminal: " + reason();
        return false;
    }
    if (::grantpt(master_fd) != 0 || ::unlockpt(master_fd) != 0) {
        error = "cannot unlock the pseudo-terminal: " + reason();
        return false;
    }
    char name[256];
    if (::ptsname_r(master_fd, name, sizeof name) != 0) {
        error = "cannot name the pseudo-terminal: " + reason();
        return false;
    }
    path = name;
    // Raw before any reader opens it: no echo back to us, no line editing, no CR/LF mapping.
    termios settings{};
    if (::tcgetattr(master_fd, &settings) != 0) {
        error = "cannot read the pseudo-terminal's settings: " + reason();
        return false;
    }
    ::cfmakeraw(&settings);
    ::cfsetispeed(&settings, B9600);
    ::cfsetospeed(&settings, B9600);
    if (::tcsetattr(master_fd, TCSANOW, &settings) != 0) {
        error = "cannot make the pseudo-terminal raw: " + reason();
        return false;
    }
    slave_fd = ::open(name, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (slave_fd < 0) {
        error = "cannot open the pseudo-terminal's slave: " + reason();
        return false;
    }
    return true;
}

bool SimulatorPty::send(std::span<const std::uint8_t> bytes, std::size_t& sent,
                        std::string& error) {
    return write_available(master_fd, bytes, sent, error);
}

std::size_t SimulatorPty::pending_bytes() const {
    int queued = 0;
    // Asks the slave side, because bytes written to the master wait in the slave's input queue
    // until a reader takes them. A failed query counts as nothing pending.
    if (::ioctl(slave_fd, TIOCINQ, &queued) != 0 || queued < 0) {
        return 0;
    }
    return static_cast<std::size_t>(queued);
}

SimulatorDevice::~SimulatorDevice() {
    if (fd >= 0) {
        // Set once tcgetattr has succeeded; without this test a failed open could put the zeroed
        // saved settings on the device.
        if (settings_saved) {
            ::tcsetattr(fd, TCSANOW, &saved);
        }
        ::close(fd);
    }
}

bool SimulatorDevice::open(const std::string& device_path, std::string& error) {
    fd = ::open(device_path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot open " + device_path + ": " + reason();
        return false;
    }
    // Doubles as the check for a terminal: a regular file opens without trouble but fails here
    // with ENOTTY.
    if (::tcgetattr(fd, &saved) != 0) {
        error = device_path + " is not a serial device or FIFO: " + reason();
        return false;
    }
    // Set before tcsetattr, so the destructor restores the old settings even when the change below
    // fails.
    settings_saved = true;
    termios settings = saved;
    ::cfmakeraw(&settings);
    // 8 data bits, no parity, one stop bit, no modem control or flow control.
    settings.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
    settings.c_cflag |= CS8 | CLOCAL | CREAD;
    settings.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    ::cfsetispeed(&settings, B9600);
    ::cfsetospeed(&settings, B9600);
    if (::tcsetattr(fd, TCSANOW, &settings) != 0) {
        error = "cannot set " + device_path + " to 9600 8N1: " + reason();
        return false;
    }
    return true;
}

bool SimulatorDevice::send(std::span<const std::uint8_t> bytes, std::size_t& sent,
                           std::string& error) {
    return write_available(fd, bytes, sent, error);
}

std::size_t SimulatorDevice::pending_bytes() const {
    int queued = 0;
    if (::ioctl(fd, TIOCOUTQ, &queued) != 0 || queued < 0) {
        return 0;
    }
    return static_cast<std::size_t>(queued);
}

FifoLine::~FifoLine() {
    if (fd >= 0) {
        ::close(fd);
    }
}

bool FifoLine::open(const std::string& fifo_path, std::string& error) {
    path = fifo_path;
    fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    // ENXIO: nobody reads it yet.
    if (fd < 0 && errno != ENXIO) {
        error = "cannot open " + path + ": " + reason();
        return false;
    }
    return true;
}

bool FifoLine::send(std::span<const std::uint8_t> bytes, std::size_t& sent, std::string& error) {
    sent = 0;
    if (fd < 0) {
        // Tried on each send while there is no descriptor, so a new reader gets bytes from the
        // next send after it opens the FIFO.
        fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            return true; // still no reader (or no FIFO): these bytes are lost
        }
    }
    if (write_available(fd, bytes, sent, error)) {
        return true;
    }
    // EPIPE reaches this test only in a process that ignores or blocks SIGPIPE; by default the
    // signal ends the process inside the write.
    if (errno != EPIPE) {
        return false;
    }
    // The reader closed it; the next one opens it anew.
    ::close(fd);
    fd = -1;
    // write_available has filled error, but a reader that leaves is no failure here, and true must
    // not come with an error text.
    error.clear();
    return true;
}

std::size_t FifoLine::pending_bytes() const {
    int queued = 0;
    if (fd < 0 || ::ioctl(fd, FIONREAD, &queued) != 0 || queued < 0) {
        return 0;
    }
    return static_cast<std::size_t>(queued);
}

std::unique_ptr<SensorLine> open_device_line(const std::string& path, std::string& error) {
    struct stat info {};
    // stat follows symbolic links, so a link to a FIFO counts as one. If stat fails,
    // SimulatorDevice::open gets the path and supplies the error text.
    if (::stat(path.c_str(), &info) == 0 && S_ISFIFO(info.st_mode)) {
        auto fifo = std::make_unique<FifoLine>();
        return fifo->open(path, error) ? std::move(fifo) : nullptr;
    }
    auto device = std::make_unique<SimulatorDevice>();
    return device->open(path, error) ? std::move(device) : nullptr;
}

SymbolicLink::~SymbolicLink() {
    // create sets path only on success, so after a refused or failed create nothing is removed.
    if (path.empty()) {
        return;
    }
    // readlink cuts a long result without saying so, so the buffer is larger than target. For
    // /dev/pts/3 (10 characters) it holds 12, and a link now pointing to /dev/pts/31 reads as 11
    // characters and compares unequal; a buffer of 10 would make the two look alike.
    std::vector<char> buffer(target.size() + 2);
    const ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size());
    if (n >= 0 && std::string(buffer.data(), static_cast<std::size_t>(n)) == target) {
        ::unlink(path.c_str());
    }
}

bool SymbolicLink::create(const std::string& target_, const std::string& link_path,
                          std::string& error) {
    struct stat existing {};
    // lstat looks at the link itself. With stat, an old link to a terminal would be judged by the
    // terminal and refused.
    if (::lstat(link_path.c_str(), &existing) == 0 && !S_ISLNK(existing.st_mode)) {
        error = link_path + " exists and is not a symbolic link";
        return false;
    }
    // Made under a temporary name and renamed over the old link, so that the name never
    // points nowhere.
    const std::string temporary = link_path + ".heartmon-sim-" + std::to_string(::getpid());
    ::unlink(temporary.c_str());
    if (::symlink(target_.c_str(), temporary.c_str()) != 0) {
        error = "cannot make the link " + link_path + ": " + reason();
        return false;
    }
    if (::rename(temporary.c_str(), link_path.c_str()) != 0) {
        error = "cannot make the link " + link_path + ": " + reason();
        ::unlink(temporary.c_str());
        return false;
    }
    target = target_;
    path = link_path;
    return true;
}

TeeFile::~TeeFile() {
    if (fd >= 0) {
        std::string ignored;
        flush(ignored);
        ::close(fd);
    }
}

bool TeeFile::open(const std::string& tee_path, std::string& error) {
    path = tee_path;
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = "cannot create " + path + ": " + reason();
        return false;
    }
    return true;
}

bool TeeFile::write(std::span<const std::uint8_t> bytes, std::int64_t now_ns, std::string& error) {
    constexpr std::int64_t flush_every_ns = 1'000'000'000;
    constexpr std::size_t most_kept = 65536;
    buffer.insert(buffer.end(), bytes.begin(), bytes.end());
    // Either limit starts a flush. At 960 bytes a second the time limit comes first, with about
    // 960 bytes kept; at 1000000 the size limit does, after some 65 ms.
    if (now_ns - flushed_ns < flush_every_ns && buffer.size() < most_kept) {
        return true;
    }
    flushed_ns = now_ns;
    return flush(error);
}

bool TeeFile::flush(std::string& error) {
    std::size_t done = 0;
    while (done < buffer.size()) {
        const ssize_t n = ::write(fd, buffer.data() + done, buffer.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            error = "writing to " + path + " failed: " + reason();
            // Dropped so that neither the next write nor the destructor tries the same bytes
            // again; write_failed stays set from here on.
            buffer.clear();
            write_failed = true;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    buffer.clear();
    return true;
}
