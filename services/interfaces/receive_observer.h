#pragma once

#include <cstdint>
#include <span>

// Sees every byte the serial port reads from its device, when it is read.
class ReceiveObserver {
  public:
    virtual ~ReceiveObserver() = default;
    // The port the monitor receives from now: told when it is initialised (after what queued
    // before the switch was dropped) or first received from, before any of its bytes.
    virtual void port_selected(int /*port*/) {}
    // Bytes read from port's device, in the order received, each exactly once: also those the
    // display skips as stale after a gap and those read while the monitor holds or waits for a key.
    virtual void bytes_received(int port, std::span<const std::uint8_t> bytes) = 0;
    // A receive on port ended in a time-out: no byte came and the monitor got the flat sample.
    virtual void receive_timed_out(int port) = 0;
};
