#pragma once

#include "receive_observer.h"
#include "serial_port_service.h"

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

// Bytes queued per port; when a port's queue is used up, `waveform` supplies bytes if set,
// otherwise every receive times out with timeout_byte. Records initialisations and receives.
// The observer, when set, hears of each byte and time-out as it is received.
struct FakeSerialPort final : SerialPortService {
    struct Init {
        int port;
        std::uint8_t parameters;
    };
    std::vector<Init> inits;
    std::array<std::vector<std::uint8_t>, 2> bytes;
    // index counts the port's receives from 0.
    std::function<std::uint8_t(int port, std::uint64_t index)> waveform;
    std::uint8_t timeout_byte = 127; // sample 128: deflection 0
    // Runs on every receive, e.g. to advance a clock one sample period.
    std::function<void()> on_receive;
    ReceiveObserver* observer = nullptr;

    std::array<std::size_t, 2> next{};
    std::array<std::uint64_t, 2> receives{};
    std::uint64_t timeouts = 0;

    void serial_init(int port, std::uint8_t parameters) override {
        inits.push_back({port, parameters});
        if (observer != nullptr) {
            observer->port_selected(port);
        }
    }

    std::uint16_t serial_receive(int port) override {
        if (on_receive) {
            on_receive();
        }
        const std::uint16_t result = next_result(port);
        if (observer != nullptr && (result & receive_timed_out) != 0) {
            observer->receive_timed_out(port);
        } else if (observer != nullptr) {
            const auto byte = static_cast<std::uint8_t>(result);
            observer->bytes_received(port, std::span(&byte, 1));
        }
        return result;
    }

  private:
    std::uint16_t next_result(int port) {
        const auto p = static_cast<std::size_t>(port & 1);
        const std::uint64_t index = receives[p]++;
        if (next[p] < bytes[p].size()) {
            return bytes[p][next[p]++];
        }
        if (waveform) {
            return waveform(port, index);
        }
        ++timeouts;
        return static_cast<std::uint16_t>(receive_timed_out | timeout_byte);
    }
};
