/*
 * Turns a session event into text in two forms: a short label for an annotation, and a CSV line
 * whose seven fields stand in the order of the header row, so that row and header must change
 * together.
 */
#include "event_log.h"

#include <cstdio>
#include <cstdlib>

namespace {

std::string number(const std::optional<double>& value) {
    if (!value) {
        return "";
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", *value);
    return text;
}

} // namespace

std::string event_text(const SessionEvent& event) {
    return event.detail.empty() ? event.kind : event.kind + " " + event.detail;
}

std::string iso8601_text(const LocalTimestamp& t) {
    // The sign is written apart from the digits, so an offset under an hour keeps it: -1800 s
    // gives 30 minutes and "-00:30".
    const int offset_min = std::abs(t.utc_offset_s) / 60;
    char text[48];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02d:%02d", t.year,
                  t.month, t.day, t.hour, t.minute, t.second, t.millisecond,
                  t.utc_offset_s < 0 ? '-' : '+', offset_min / 60, offset_min % 60);
    return text;
}

std::string event_log_header() {
    return "time,sample,kind,detail,interval_ms,rate_bpm,mean_rate_bpm\n";
}

std::string event_log_row(const std::string& time_text, const SessionEvent& event) {
    return time_text + "," + std::to_string(event.sample) + "," + event.kind + "," + event.detail +
           "," + number(event.figures.interval_ms) + "," + number(event.figures.rate_bpm) + "," +
           number(event.figures.mean_rate_bpm) + "\n";
}
