/*
 * Turns a running program's status text into reports, each made of a date line, the line before it
 * and the rate after it. read_output does the parsing and keeps its place in output, last_line and
 * started_up between calls; read_line_ends and quit drive it.
 */
#include "heartmon_program.h"

#include <algorithm>
#include <chrono>
#include <regex>

namespace {
using Clock = std::chrono::steady_clock;
}

bool Heartmon::read_output(int timeout_ms, const std::string& until) {
    // The header prints the line number, then "DDMMMYYYY HH:MM:SS", then the rate, each on its
    // own line.
    static const std::regex date_time("[0-9]{2}[A-Z ]{3}[0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}");
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (Clock::now() < deadline) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        auto line = process.read_stdout_line(static_cast<int>(std::max<long>(left.count(), 1)));
        if (!line) {
            return until.empty();
        }
        std::erase(*line, '\r');
        output += *line + "\n";
        if (std::regex_match(*line, date_time)) {
            // The rate has its own 5 seconds, so a report begun near the deadline is not split,
            // and the call may outlast timeout_ms.
            auto rate = process.read_stdout_line(5000);
            if (rate) {
                std::erase(*rate, '\r');
                output += *rate + "\n";
                // The first date line is the start-up header's and only sets started_up; reports
                // begin with the second.
                if (started_up) {
                    line_reports.push_back({last_line, *rate});
                    // "  72 " has first 2 and last 3, so 2 characters, "72", are kept.
                    const std::size_t first = rate->find_first_not_of(' ');
                    shown_rates.push_back(
                        first == std::string::npos
                            ? ""
                            : rate->substr(first, rate->find_last_not_of(' ') - first + 1));
                }
                started_up = true;
                if (until == "start-up") {
                    return true;
                }
            }
        }
        last_line = *line;
        if (!until.empty() && line->find(until) != std::string::npos) {
            return true;
        }
    }
    return until.empty();
}

bool Heartmon::read_line_ends(std::size_t count, int timeout_ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (line_reports.size() < count && Clock::now() < deadline) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // Asked before reading: a program that ended by then can print nothing more, whereas
        // asking afterwards could miss lines printed in between.
        const bool ended = !process.running();
        read_output(static_cast<int>(std::clamp<long>(left.count(), 1, 100)));
        if (ended) {
            break; // all it printed has been read
        }
    }
    return line_reports.size() >= count;
}

std::optional<int> Heartmon::quit() {
    process.close_stdin();
    // Reads to the end of the output first, so its last reports are recorded before the exit is
    // awaited.
    read_output(30'000);
    return process.wait_exit(30'000);
}
