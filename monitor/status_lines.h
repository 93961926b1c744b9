#pragma once

#include "monitor_services.h"
#include "monitor_state.h"
#include "screen_texts.h"

#include <string_view>

// The version after the title on row 2.
inline constexpr std::string_view version_text = "V1 ";

// Row 2 (title, line number, date, time, rate) and the hold and quit legend on row 24; wipes
// the start-up message.
void show_header(MonitorState& state, MonitorServices& services);
// header_date from the clock's "MM-DD-YYYY": day, month abbreviation, year ("07MAR1994").
void format_date_text(MonitorState& state, ClockService& clock);
// At the end of every line or sweep: line number (ten-line mode), date, time and rate.
void refresh_header(MonitorState& state, MonitorServices& services, bool with_line_number);
// Row 24: "<+-> DISPLAY STEP 1 /" and the display step.
void show_step_legend(const MonitorState& state, ScreenService& screen);

void show_hold_pending(ScreenService& screen);
void show_holding(ScreenService& screen);
void wipe_hold_message(ScreenService& screen);
// Shows "HOLDING - PRESS ANY KEY ", waits for a key (discarded) and clears the request.
void hold_at_end_of_line(MonitorState& state, MonitorServices& services);

// Prints blank_line from column 2 of each row, first_row to last_row.
void wipe_text_rows(ScreenService& screen, int first_row, int last_row);
// The numeric value at the start of a text, as the month is read from the date text: leading
// blanks, an optional sign, digits and an optional fraction; 0 when there is no number.
double leading_value(std::string_view text);
