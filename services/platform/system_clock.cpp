#include "system_clock.h"

#include <cstdio>
#include <ctime>
#include <utility>

LocalTime read_local_time() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    std::tm local{};
    ::localtime_r(&now.tv_sec, &local);
    return LocalTime{local.tm_year + 1900,
                     local.tm_mon + 1,
                     local.tm_mday,
                     local.tm_hour,
                     local.tm_min,
                     local.tm_sec,
                     static_cast<int>(now.tv_nsec / 10'000'000)};
}

SystemClock::SystemClock(TimeSource time_source) : source(std::move(time_source)) {}

std::string SystemClock::date_text() {
    const LocalTime now = source();
    char text[16];
    std::snprintf(text, sizeof text, "%02d-%02d-%04d", now.month, now.day, now.year);
    return text;
}

std::string SystemClock::time_text() {
    const LocalTime now = source();
    // 50 hundredths or more count as the next second. The carry stops at the hour, so the last
    // half second of a day reads 24:00:00 while the date is still that day's.
    int total_s = (now.hour * 60 + now.minute) * 60 + now.second + (now.hundredths >= 50 ? 1 : 0);
    const int second = total_s % 60;
    total_s /= 60;
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", total_s / 60, total_s % 60, second);
    return text;
}

float SystemClock::seconds_since_midnight() {
    const LocalTime now = source();
    const long hundredths =
        ((now.hour * 60L + now.minute) * 60L + now.second) * 100L + now.hundredths;
    // Division in double then one rounding to float gives the nearest single-precision value for
    // every hundredth of a day.
    return static_cast<float>(static_cast<double>(hundredths) / 100.0);
}
