#pragma once

#include <cstdint>
#include <span>
#include <vector>

// Turns what a port's device sends into the sensor unit's bytes, for a device that is not a
// sensor unit. The port hands it every byte it reads, in order, and passes on what comes out
// in their place.
class PortDecoder {
  public:
    virtual ~PortDecoder() = default;
    // One read's bytes, which arrived at arrival_s (seconds on a steady clock); appends the
    // sensor bytes now due to out (none, or many: they need not match the bytes read).
    virtual void decode(std::span<const std::uint8_t> bytes, double arrival_s,
                        std::vector<std::uint8_t>& out) = 0;
    // The device was opened anew or its queue thrown away: what follows is a new stream.
    virtual void restart() = 0;
};
