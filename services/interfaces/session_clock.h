#pragma once

#include <cstdint>

// Local date and time to the millisecond, with the zone's offset from UTC at that moment.
struct LocalTimestamp {
    int year = 1985;
    int month = 1; // 1-12
    int day = 1;   // 1-31
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millisecond = 0;
    int utc_offset_s = 0; // east of Greenwich positive
};

// The time a session keeps: a steady clock for the gaps in the signal, the calendar for the
// start and the log's times.
class SessionClock {
  public:
    virtual ~SessionClock() = default;

    // Microseconds on a clock that never jumps.
    virtual std::int64_t steady_us() = 0;
    // Milliseconds since 1970-01-01 00:00 UTC.
    virtual std::int64_t unix_ms() = 0;
    // The local time at a moment given as unix_ms() does.
    virtual LocalTimestamp local_time(std::int64_t unix_ms) = 0;
};
