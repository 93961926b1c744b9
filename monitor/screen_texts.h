#pragma once

#include <string_view>

// The places on the 80 × 25 text grid and the texts the monitor prints there that a session
// notes (the rate, the view, the display step, a hold). The monitor prints from these and the
// session keeping recognises them by these, so the two cannot drift apart.

struct TextPlace {
    int row;
    int column;
};

// Printed from column 2 to wipe a text row: 78 blanks.
inline constexpr std::string_view blank_line =
    "                                                                              ";
static_assert(blank_line.size() == 78 && blank_line.find_first_not_of(' ') == blank_line.npos);

// The header row: the date and time at the end of every line or sweep, then the rate.
inline constexpr TextPlace date_and_time_place{2, 46};
inline constexpr TextPlace rate_place{2, 74};

// The one-line view's vertical-offset legend, and its wipe when the ten-line view returns: it
// covers "SHIFT <UP/DN ARROWS> " and the offset's number text and blank, which reach column 55
// for a three-digit offset.
inline constexpr TextPlace offset_legend_place{23, 30};
inline constexpr std::string_view offset_legend_start = "SHIFT ";
inline constexpr std::string_view offset_legend_wipe = blank_line.substr(0, 26);

// The display step's value after "1 /".
inline constexpr TextPlace step_place{24, 24};

// The hold's messages, and their wipe when the hold ends.
inline constexpr TextPlace hold_message_place{24, 30};
inline constexpr std::string_view holding_message = "HOLDING - PRESS ANY KEY ";
inline constexpr std::string_view will_hold_message = "WILL HOLD AT END OF LINE";
inline constexpr std::string_view hold_message_wipe = blank_line.substr(0, holding_message.size());
static_assert(holding_message.size() == will_hold_message.size());
