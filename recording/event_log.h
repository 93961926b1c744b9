#pragma once

#include "heart_rate.h"
#include "session_clock.h"

#include <cstdint>
#include <string>

// One event of a session: what happened at which sample. Its text in an EDF+ annotation is the
// kind, a blank and the detail ("RATE 73", "MARK 2"), or the kind alone ("BEAT").
struct SessionEvent {
    std::int64_t sample = 0;
    std::string kind;
    std::string detail;
    BeatFigures figures; // beats only
};

std::string event_text(const SessionEvent& event);

// "2024-12-30T14:03:05.123+01:00": ISO 8601, local time with milliseconds and its offset.
std::string iso8601_text(const LocalTimestamp& time);

// The log is CSV as every reader takes it without options: a header row, then one row an event,
// comma-separated, no quoting (no field holds a comma, a quote or a line end), numbers with a
// decimal point, empty fields where a figure does not apply.
std::string event_log_header();
std::string event_log_row(const std::string& time_text, const SessionEvent& event);
