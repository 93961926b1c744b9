#include "posix_serial_port.h"

#include "latency_probe.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <utility>

namespace {

using SteadyClock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Bytes that waited longer than this since the previous receive are stale.
constexpr milliseconds stale_after{100};
// A silent port tries to open its device again at most this often.
constexpr milliseconds reopen_interval{1000};

speed_t termios_speed(int baud) {
    switch (baud) {
    case 110:
        return B110;
    case 150:
        return B150;
    case 300:
        return B300;
    case 600:
        return B600;
    case 1200:
        return B1200;
    case 2400:
        return B2400;
    case 4800:
        return B4800;
    default:
        return B9600;
    }
}

tcflag_t termios_size(int data_bits) {
    switch (data_bits) {
    case 5:
        return CS5;
    case 6:
        return CS6;
    case 7:
        return CS7;
    default:
        return CS8;
    }
}

} // namespace

LineSettings decode_line_parameters(std::uint8_t parameters) {
    static constexpr int rates[8] = {110, 150, 300, 600, 1200, 2400, 4800, 9600};
    LineSettings settings;
    settings.baud = rates[(parameters >> 5) & 7];
    switch ((parameters >> 3) & 3) {
    case 1:
        settings.parity = Parity::Odd;
        break;
    case 3:
        settings.parity = Parity::Even;
        break;
    default:
        settings.parity = Parity::None;
        break;
    }
    settings.stop_bits = (parameters & 4) != 0 ? 2 : 1;
    settings.data_bits = 5 + (parameters & 3);
    return settings;
}

struct PosixSerialPort::Port {
    int index = 0;
    ReceiveObserver* observer = nullptr;
    std::string path;
    int fd = -1;
    bool is_terminal = false;
    bool is_fifo = false;
    // A FIFO reads as ended while it has no writer; it is then opened afresh and read only once
    // poll reports it readable, which a fresh FIFO does not do until a writer comes.
    bool awaiting_writer = false;
    termios original{};
    LineSettings settings;
    bool open_attempted = false;
    SteadyClock::time_point last_open_attempt;
    bool received = false;
    SteadyClock::time_point last_receive;
    // A burst is read with one call and handed out a byte at a time.
    std::uint8_t buffer[256] = {};
    std::size_t begin = 0;
    std::size_t end = 0;
    // The last read took less than the buffer holds, so the device's queue is most likely empty:
    // wait until poll says otherwise rather than spend a read that finds nothing. At the
    // sensor's rate this saves a system call per burst, a good part of what the program costs.
    bool drained = false;

    enum class ReadResult { Got, Empty, Lost };

    ~Port() { close_device(); }

    void close_device() {
        if (fd < 0) {
            return;
        }
        if (is_terminal) {
            ::tcsetattr(fd, TCSANOW, &original);
            ::ioctl(fd, TIOCNXCL);
        }
        ::close(fd); // also releases the flock
        fd = -1;
        is_terminal = false;
        is_fifo = false;
        awaiting_writer = false;
        begin = end = 0;
    }

    bool apply_settings() {
        if (!is_terminal) {
            return true;
        }
        termios line = original;
        ::cfmakeraw(&line);
        line.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK);
        line.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
        line.c_cflag |= CLOCAL | CREAD | termios_size(settings.data_bits);
        if (settings.parity != Parity::None) {
            line.c_cflag |= PARENB;
            line.c_iflag |= INPCK;
        }
        if (settings.parity == Parity::Odd) {
            line.c_cflag |= PARODD;
        }
        if (settings.stop_bits == 2) {
            line.c_cflag |= CSTOPB;
        }
        line.c_cc[VMIN] = 1;
        line.c_cc[VTIME] = 0;
        const speed_t speed = termios_speed(settings.baud);
        return ::cfsetispeed(&line, speed) == 0 && ::cfsetospeed(&line, speed) == 0 &&
               ::tcsetattr(fd, TCSANOW, &line) == 0;
    }

    // Any failing step closes the device again and leaves the port silent.
    bool open_device() {
        open_attempted = true;
        last_open_attempt = SteadyClock::now();
        struct stat info {};
        if (::stat(path.c_str(), &info) != 0 ||
            !(S_ISCHR(info.st_mode) || S_ISFIFO(info.st_mode))) {
            return false;
        }
        // Nothing is ever sent, so read-only; non-blocking so that neither a FIFO without a writer
        // nor a modem line without carrier holds up the open, and every read returns at once.
        fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            return false;
        }
        // flock as well as TIOCEXCL, because TIOCEXCL does not stop root. Taken before anything is
        // changed, so a second program gives up without touching the line.
        if (::fstat(fd, &info) != 0 ||
            (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK)) {
            ::close(fd);
            fd = -1;
            return false;
        }
        is_fifo = S_ISFIFO(info.st_mode);
        awaiting_writer = is_fifo;
        if (::isatty(fd)) {
            if (::tcgetattr(fd, &original) != 0) {
                ::close(fd);
                fd = -1;
                return false;
            }
            is_terminal = true;
            if (::ioctl(fd, TIOCEXCL) != 0 || !apply_settings()) {
                close_device();
                return false;
            }
        }
        discard_queued();
        return fd >= 0;
    }

    ReadResult read_some() {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got > 0) {
            latency_note_bytes_read(static_cast<int>(got));
            observe(buffer, static_cast<std::size_t>(got));
            begin = 0;
            end = static_cast<std::size_t>(got);
            drained = end < sizeof buffer;
            if (drained) {
                latency_note_queue_emptied();
            }
            return ReadResult::Got;
        }
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            latency_note_queue_emptied();
            return ReadResult::Empty;
        }
        if (got == 0 && is_fifo) {
            // The writer left: wait for the next one on a fresh descriptor.
            close_device();
            return open_device() ? ReadResult::Empty : ReadResult::Lost;
        }
        // A hang-up, or an error such as EIO from an unplugged adapter or a closed
        // pseudo-terminal. An error that is still there is found by the next read.
        close_device();
        return ReadResult::Lost;
    }

    void observe(const std::uint8_t* bytes, std::size_t count) {
        if (observer != nullptr) {
            observer->bytes_received(index, std::span(bytes, count));
        }
    }

    void discard_queued() {
        latency_note_bytes_discarded(static_cast<int>(end - begin));
        begin = end = 0;
        drained = false;
        if (fd < 0) {
            return;
        }
        // An observer is shown what the display drops, so the terminal's queue is read out
        // rather than flushed unseen.
        if (is_terminal && observer == nullptr) {
            ::tcflush(fd, TCIFLUSH);
        }
        // Bounded, so that a writer faster than this loop cannot keep it going.
        for (int i = 0; i < 256; ++i) {
            const ssize_t got = ::read(fd, buffer, sizeof buffer);
            if (got <= 0) {
                break;
            }
            observe(buffer, static_cast<std::size_t>(got));
        }
    }
};

PosixSerialPort::PosixSerialPort(std::string com1_path, std::string com2_path, int timeout_ms,
                                 EventPump& event_pump, ReceiveObserver* receive_observer)
    : receive_timeout_ms(timeout_ms), pump(event_pump), observer(receive_observer) {
    std::string paths[2] = {std::move(com1_path), std::move(com2_path)};
    for (int i = 0; i < 2; ++i) {
        Port& port = *(ports[static_cast<std::size_t>(i)] = std::make_unique<Port>());
        port.index = i;
        port.observer = receive_observer;
        port.path = std::move(paths[i]);
    }
}

PosixSerialPort::~PosixSerialPort() = default;

bool PosixSerialPort::is_open(int port) const {
    return port >= 0 && port <= 1 && ports[static_cast<std::size_t>(port)]->fd >= 0;
}

void PosixSerialPort::serial_init(int port, std::uint8_t parameters) {
    if (port < 0 || port > 1) {
        return;
    }
    Port& p = *ports[static_cast<std::size_t>(port)];
    p.settings = decode_line_parameters(parameters);
    if (p.fd < 0) {
        p.open_device();
    } else if (p.apply_settings()) {
        p.discard_queued();
    } else {
        p.close_device();
    }
}

std::uint16_t PosixSerialPort::serial_receive(int port) {
    auto now = SteadyClock::now();
    const auto deadline = now + milliseconds(receive_timeout_ms);
    if (port < 0 || port > 1) {
        // No such port: as silent as an absent one.
        while (now < deadline) {
            pump.wait(-1, remaining_ms(now, deadline), false);
            now = SteadyClock::now();
        }
        return receive_timed_out | 127;
    }
    Port& p = *ports[static_cast<std::size_t>(port)];
    if (p.received && now - p.last_receive > stale_after) {
        p.discard_queued();
    }
    for (;;) {
        if (p.begin < p.end) {
            const std::uint8_t byte = p.buffer[p.begin++];
            latency_note_byte_delivered();
            p.received = true;
            p.last_receive = SteadyClock::now();
            return byte;
        }
        if (p.fd < 0 && (!p.open_attempted || now - p.last_open_attempt >= reopen_interval)) {
            p.open_device();
        }
        if (p.fd >= 0 && !p.awaiting_writer && !p.drained &&
            p.read_some() == Port::ReadResult::Got) {
            if (!p.drained) {
                // A stream faster than the frames never empties the queue: present between
                // full reads.
                pump.pump();
            }
            continue;
        }
        // All that had arrived has been handed over and drawn: a due frame shows all of it.
        pump.pump();
        now = SteadyClock::now();
        if (now >= deadline) {
            break;
        }
        if (p.fd >= 0) {
            // What arrives before the next frame can be shown no sooner, so rather than wake up
            // for every burst, let it queue and read it all when the frame is due: one wake-up
            // a frame. The wake-ups, not the samples, are what the program costs at the
            // sensor's rate. Without a window (no frames) the wait is for the device.
            const int frame_ms = pump.ms_until_frame();
            if (frame_ms > 0 && !p.awaiting_writer) {
                latency_note_not_watching();
                pump.wait_for_frame(remaining_ms(now, deadline));
                p.drained = false;
            } else if (pump.wait(p.fd, remaining_ms(now, deadline), false)) {
                p.awaiting_writer = false;
                p.drained = false;
            }
        } else {
            const auto until = std::min(deadline, p.last_open_attempt + reopen_interval);
            pump.wait(-1, std::max(remaining_ms(now, until), 1), false);
        }
        now = SteadyClock::now();
    }
    p.received = true;
    p.last_receive = now;
    if (observer != nullptr) {
        observer->receive_timed_out(port);
    }
    return receive_timed_out | 127;
}
