#pragma once

#include <string>

// Local date and time.
class ClockService {
  public:
    virtual ~ClockService() = default;

    // "MM-DD-YYYY".
    virtual std::string date_text() = 0;
    // "HH:MM:SS" on the 24-hour clock, rounded to the nearest second with the carries; from
    // 23:59:59.50 until midnight it reads "24:00:00" while date_text still gives the ending day.
    virtual std::string time_text() = 0;
    // Seconds since midnight to the hundredth, as the nearest single-precision value.
    virtual float seconds_since_midnight() = 0;
};
