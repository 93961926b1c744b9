/*
 * Formats the local time's fields, zero-padded to fixed widths, into a bounded buffer and appends
 * the caller's tail unchanged.
 */
#include "dated_file_name.h"

#include <cstdio>

std::string dated_file_name(const LocalTime& time, std::string_view tail) {
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "heartmon-%04d-%02d-%02d-%02d-%02d-%02d", time.year,
                  time.month, time.day, time.hour, time.minute, time.second);
    return std::string(stamp) + std::string(tail);
}
