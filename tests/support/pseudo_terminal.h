#pragma once

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

// A pseudo-terminal for a test: the test is the sensor at the master end; the program opens
// the other end by its path.
struct PseudoTerminal {
    int master = -1;
    int slave = -1;
    std::string path;

    // Raw: every byte passes as it is, as on a serial line; otherwise the line discipline's
    // defaults, as a fresh terminal has them.
    enum class Line { Default, Raw };

    explicit PseudoTerminal(Line line = Line::Default) {
        char name[128];
        termios raw{};
        ::cfmakeraw(&raw);
        EXPECT_EQ(::openpty(&master, &slave, name, line == Line::Raw ? &raw : nullptr, nullptr), 0)
            << std::strerror(errno);
        path = master >= 0 ? name : "";
    }
    ~PseudoTerminal() { close(); }
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    // Keeps both ends out of the programs the test starts, which otherwise inherit them: a
    // child holding the master end would pass for the sensor's sender.
    void keep_from_children() const {
        ::fcntl(master, F_SETFD, FD_CLOEXEC);
        ::fcntl(slave, F_SETFD, FD_CLOEXEC);
    }

    void write(const std::string& bytes) const {
        EXPECT_EQ(::write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    void close() {
        if (master >= 0) {
            ::close(master);
            ::close(slave);
        }
        master = slave = -1;
    }
};

// Sends bytes to a descriptor at a steady rate, in bursts every 10 ms, as a sensor does: without
// blocking, so that what the reader's queue cannot take is dropped and counted, never delayed.
class PacedWriter final {
  public:
    PacedWriter(int fd, std::vector<std::uint8_t> bytes_, int bytes_per_s)
        : bytes(std::move(bytes_)) {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        thread = std::thread([this, fd, bytes_per_s] { run(fd, bytes_per_s); });
    }
    ~PacedWriter() { stop(); }
    PacedWriter(const PacedWriter&) = delete;
    PacedWriter& operator=(const PacedWriter&) = delete;

    void stop() {
        stopping = true;
        if (thread.joinable()) {
            thread.join();
        }
    }
    // After stop(): the bytes whose time came, in order, and how many of them the reader's
    // queue did not take (with none dropped, the reader's queue took them all).
    std::vector<std::uint8_t> sent() const {
        return {bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(next)};
    }
    std::size_t dropped() const { return dropped_count; }

  private:
    void run(int fd, int bytes_per_s) {
        const auto start = std::chrono::steady_clock::now();
        std::size_t due_total = 0;
        for (int tick = 1; !stopping && due_total < bytes.size(); ++tick) {
            std::this_thread::sleep_until(start + std::chrono::milliseconds(10 * tick));
            due_total = std::min(bytes.size(), static_cast<std::size_t>(bytes_per_s) *
                                                   static_cast<std::size_t>(tick) / 100);
            // What the queue does not take is lost, as on a real line.
            while (next < due_total) {
                const ssize_t n = ::write(fd, bytes.data() + next, due_total - next);
                if (n <= 0) {
                    dropped_count += due_total - next;
                    next = due_total;
                    break;
                }
                next += static_cast<std::size_t>(n);
            }
        }
    }

    std::vector<std::uint8_t> bytes;
    std::thread thread;
    std::atomic<bool> stopping{false};
    std::size_t next = 0;
    std::size_t dropped_count = 0;
};
