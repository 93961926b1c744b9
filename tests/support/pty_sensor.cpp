/*
 * Plays bytes into the master end from one writer thread. start() ends any earlier run, resets the
 * shared counters and launches write_paced(), which advances sent_count and finally sets done.
 * wait_taken() watches done and the slave end's input queue from the caller's thread, while stop()
 * raises a flag and joins.
 */
#include "pty_sensor.h"

#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {
using SteadyClock = std::chrono::steady_clock;
}

PtySensor::PtySensor() {
    // Non-blocking, so that a writer waiting for a reader can still be stopped.
    if (line.master >= 0) {
        ::fcntl(line.master, F_SETFL, ::fcntl(line.master, F_GETFL) | O_NONBLOCK);
    }
}

PtySensor::~PtySensor() {
    stop();
}

void PtySensor::start(std::vector<std::uint8_t> bytes, int bytes_per_s) {
    // The old thread must be joined first: it reads data, and assigning over a joinable
    // std::thread terminates the program.
    stop();
    data = std::move(bytes);
    sent_count = 0;
    done = false;
    stopping = false;
    writer = std::thread([this, bytes_per_s] { write_paced(bytes_per_s); });
}

void PtySensor::stop() {
    stopping = true;
    if (writer.joinable()) {
        writer.join();
    }
}

void PtySensor::write_paced(int bytes_per_s) {
    const auto start = SteadyClock::now();
    constexpr auto tick = std::chrono::milliseconds(10);
    for (int ticks = 1; sent_count < data.size() && !stopping; ++ticks) {
        // A running total, so rounding does not build up: at 960 bytes/s, ticks 1, 2 and 5 give 9,
        // 19 and 48.
        const auto due =
            static_cast<std::size_t>(static_cast<std::int64_t>(ticks) * bytes_per_s / 100);
        while (sent_count < std::min(due, data.size()) && !stopping) {
            const std::size_t end = std::min(due, data.size());
            const ssize_t n = ::write(line.master, data.data() + sent_count, end - sent_count);
            if (n > 0) {
                sent_count += static_cast<std::size_t>(n);
            } else {
                // The 20 ms limit lets the loop see stopping even when nobody reads.
                pollfd writable{line.master, POLLOUT, 0};
                ::poll(&writable, 1, 20);
            }
        }
        std::this_thread::sleep_until(start + ticks * tick);
    }
    done = sent_count == data.size();
}

bool PtySensor::wait_taken(int timeout_ms) const {
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeout_ms);
    int empty_looks = 0;
    while (SteadyClock::now() < deadline) {
        int queued = 0;
        const bool empty = done && ::ioctl(line.slave, TIOCINQ, &queued) == 0 && queued == 0;
        empty_looks = empty ? empty_looks + 1 : 0;
        // Three empty looks in a row, since bytes just written may not have reached the slave's
        // queue yet.
        if (empty_looks >= 3) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}
