/*
 * Checks the clock's date, time and seconds texts and values, first against fixed readings passed
 * in through a callback, then against the machine's own time, where only ranges and text lengths
 * can be known.
 */
#include "system_clock.h"

#include <gtest/gtest.h>

TEST(SystemClock, RoundsToTheSecondWithCarries) {
    struct Case {
        LocalTime now;
        const char* date;
        const char* time;
        float seconds;
    };
    // The time text rounds at 50 hundredths and carries upward, but the date stays: 23:59:59.50 on
    // 12-31 reads 24:00:00 of the same day. The seconds keep their hundredths unrounded:
    // 12:34:56.49 is 43200 + 2040 + 56.49 = 45296.49.
    const Case cases[] = {
        {{2024, 3, 7, 12, 34, 56, 49},   "03-07-2024", "12:34:56", 45296.49F},
        {{2024, 3, 7, 12, 34, 56, 50},   "03-07-2024", "12:34:57", 45296.50F},
        {{2024, 3, 7, 12, 34, 59, 50},   "03-07-2024", "12:35:00", 45299.50F},
        {{2024, 3, 7, 12, 59, 59, 99},   "03-07-2024", "13:00:00", 46799.99F},
        {{1999, 12, 31, 23, 59, 59, 49}, "12-31-1999", "23:59:59", 86399.49F},
        {{1999, 12, 31, 23, 59, 59, 50}, "12-31-1999", "24:00:00", 86399.50F},
        {{1999, 12, 31, 23, 59, 59, 99}, "12-31-1999", "24:00:00", 86399.99F},
        {{2000, 1, 1, 0, 0, 0, 0},       "01-01-2000", "00:00:00", 0.0F     },
        {{2000, 1, 1, 0, 0, 0, 1},       "01-01-2000", "00:00:00", 0.01F    },
        {{2000, 1, 1, 0, 0, 0, 50},      "01-01-2000", "00:00:01", 0.5F     },
        {{987, 10, 5, 9, 8, 7, 6},       "10-05-0987", "09:08:07", 32887.06F},
    };
    for (const Case& c : cases) {
        SystemClock clock([&c] { return c.now; });
        SCOPED_TRACE(testing::Message() << c.date << " " << c.now.hour << ":" << c.now.minute << ":"
                                        << c.now.second << "." << c.now.hundredths);
        EXPECT_EQ(clock.date_text(), c.date);
        EXPECT_EQ(clock.time_text(), c.time);
        // The float literal is the nearest single-precision value, so equality is exact.
        EXPECT_EQ(clock.seconds_since_midnight(), c.seconds);
    }
}

TEST(SystemClock, SystemTimeIsPlausible) {
    SystemClock clock;
    const LocalTime now = read_local_time();
    // Needs a machine whose clock is set to 2000 or later.
    EXPECT_GE(now.year, 2000);
    EXPECT_GE(now.hundredths, 0);
    EXPECT_LE(now.hundredths, 99);
    EXPECT_EQ(clock.date_text().size(), 10U);
    EXPECT_EQ(clock.time_text().size(), 8U);
    const float seconds = clock.seconds_since_midnight();
    EXPECT_GE(seconds, 0.0F);
    // Strictly below a full day, since the last reading, 23:59:59.99, gives 86399.99 even where
    // the text says 24:00:00.
    EXPECT_LT(seconds, 86400.0F);
}
