#pragma once

#include "clock_service.h"

#include <cmath>
#include <cstdio>
#include <string>

// A clock you set (seconds) or advance, e.g. one sample period per receive.
struct FakeClock final : ClockService {
    double seconds = 12 * 3600.0; // since midnight of `date`
    std::string date = "03-07-1994";
    bool to_hundredths = true; // as the real clock reads; false: the nearest float to `seconds`
    int date_reads = 0;

    void advance(double by_s) { seconds += by_s; }

    std::string date_text() override {
        ++date_reads;
        return date;
    }
    // Rounded to the nearest second; reads 24:00:00 in the last half second of the day.
    std::string time_text() override {
        const int total = static_cast<int>(std::floor(std::fmod(seconds, 86400.0) + 0.5));
        char text[32];
        std::snprintf(text, sizeof text, "%02d:%02d:%02d", total / 3600 % 100, total / 60 % 60,
                      total % 60);
        return text;
    }
    // To the hundredth, like the real clock; 0 again at midnight.
    float seconds_since_midnight() override {
        const double day_s = std::fmod(seconds, 86400.0);
        if (!to_hundredths) {
            return static_cast<float>(day_s);
        }
        return static_cast<float>(std::floor(day_s * 100 + 1e-6) / 100);
    }
};
