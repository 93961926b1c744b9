#pragma once

#include "clock_service.h"

#include <functional>

// Local date and time as the clock reads it, hundredths truncated.
struct LocalTime {
    int year = 1980;
    int month = 1; // 1-12
    int day = 1;   // 1-31
    int hour = 0;  // 0-23
    int minute = 0;
    int second = 0;
    int hundredths = 0; // 0-99
};

// The system's local time, to the hundredth.
LocalTime read_local_time();

// The clock service over a time source; the default source is the system's local time, a test
// passes its own.
class SystemClock final : public ClockService {
  public:
    using TimeSource = std::function<LocalTime()>;

    explicit SystemClock(TimeSource source = read_local_time);

    std::string date_text() override;
    std::string time_text() override;
    float seconds_since_midnight() override;

  private:
    TimeSource source;
};
