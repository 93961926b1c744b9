#pragma once

#include "ecg_signal.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// Where the simulator's bytes come from.
class SensorStream {
  public:
    virtual ~SensorStream() = default;
    // Fills bytes from the start; returns how many it filled, fewer than asked only at the end of
    // the stream.
    virtual std::size_t fill(std::span<std::uint8_t> bytes) = 0;
};

class SyntheticStream final : public SensorStream {
  public:
    explicit SyntheticStream(const EcgShape& shape) : signal(shape) {}
    std::size_t fill(std::span<std::uint8_t> bytes) override;

  private:
    EcgSignal signal;
};

// A recording of raw sensor bytes, played once or, with loop, over and over.
class ReplayStream final : public SensorStream {
  public:
    ReplayStream(std::vector<std::uint8_t> recording, bool loop);
    std::size_t fill(std::span<std::uint8_t> bytes) override;

  private:
    std::vector<std::uint8_t> recording;
    bool loop;
    std::size_t position = 0;
};
