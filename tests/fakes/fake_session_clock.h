#pragma once

#include "session_clock.h"

#include <cstdint>
#include <ctime>

// A session clock that moves only when the test says: steady time in microseconds, and the
// calendar that far on from a fixed start, in a zone one hour east of UTC.
struct FakeSessionClock final : SessionClock {
    std::int64_t now_us = 0;
    std::int64_t start_unix_ms = 1'700'000'000'123; // 2023-11-14 22:13:20.123 UTC
    int utc_offset_s = 3600;

    void advance_us(std::int64_t us) { now_us += us; }

    std::int64_t steady_us() override { return now_us; }
    std::int64_t unix_ms() override { return start_unix_ms + now_us / 1000; }
    LocalTimestamp local_time(std::int64_t at_ms) override {
        const std::time_t shifted = static_cast<std::time_t>(at_ms / 1000 + utc_offset_s);
        std::tm t{};
        ::gmtime_r(&shifted, &t);
        return {t.tm_year + 1900,
                t.tm_mon + 1,
                t.tm_mday,
                t.tm_hour,
                t.tm_min,
                t.tm_sec,
                static_cast<int>(at_ms % 1000),
                utc_offset_s};
    }
};
