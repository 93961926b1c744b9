#pragma once

#include "system_clock.h"

#include <string>
#include <string_view>

// "heartmon-2026-12-30-14-05-09" and then tail (".png", "-4x3.png"): the names of the files a
// session leaves, which sort by date and time.
std::string dated_file_name(const LocalTime& time, std::string_view tail);
