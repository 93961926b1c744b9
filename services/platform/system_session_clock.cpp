/*
 * Turns the system's monotonic and real-time clocks into single integer counts, and splits a Unix
 * time in milliseconds into local calendar fields.
 */
#include "system_session_clock.h"

#include <ctime>

std::int64_t SystemSessionClock::steady_us() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    // Widened before multiplying, so the product is 64-bit; nanoseconds are truncated: 1999 ns
    // adds 1 us.
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000 + now.tv_nsec / 1000;
}

std::int64_t SystemSessionClock::unix_ms() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

LocalTimestamp SystemSessionClock::local_time(std::int64_t at_ms) {
    const auto seconds = static_cast<std::time_t>(at_ms / 1000);
    std::tm local{};
    ::localtime_r(&seconds, &local);
    // tm_year counts from 1900 and tm_mon from 0; the remainder restores what the division
    // dropped: 1234 ms is 1 s and 234 ms.
    return {local.tm_year + 1900,
            local.tm_mon + 1,
            local.tm_mday,
            local.tm_hour,
            local.tm_min,
            local.tm_sec,
            static_cast<int>(at_ms % 1000),
            static_cast<int>(local.tm_gmtoff)};
}
