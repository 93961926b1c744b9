#pragma once

#include <algorithm>
#include <initializer_list>
#include <string>
#include <string_view>

// Text without its lines that start with one of prefixes.
inline std::string without_lines_starting(const std::string& text,
                                          std::initializer_list<std::string_view> prefixes) {
    std::string kept;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = std::min(text.find('\n', at), text.size() - 1) + 1;
        const std::string_view line(text.data() + at, end - at);
        if (std::none_of(prefixes.begin(), prefixes.end(),
                         [&](std::string_view p) { return line.starts_with(p); })) {
            kept += line;
        }
        at = end;
    }
    return kept;
}

// heartmon's standard error without the session's summary, which every run ends with.
inline std::string without_session_summary(const std::string& text) {
    return without_lines_starting(
        text, {"heartmon: session ", "heartmon: heart rate ", "heartmon: beat-to-beat "});
}

// heartmon's standard error without what it says about the port's condition.
inline std::string without_port_lines(const std::string& text) {
    return without_lines_starting(text, {"heartmon: COM"});
}
