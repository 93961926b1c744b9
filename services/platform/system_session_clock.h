#pragma once

#include "session_clock.h"

// The system's clocks for a session: CLOCK_MONOTONIC, CLOCK_REALTIME and the local time zone.
class SystemSessionClock final : public SessionClock {
  public:
    std::int64_t steady_us() override;
    std::int64_t unix_ms() override;
    LocalTimestamp local_time(std::int64_t unix_ms) override;
};
