#pragma once

#include "child_process.h"
#include "console_streams.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

// heartmon as built, run by a test against a sensor (a pseudo-terminal, heartmon-sim or a path).

inline const std::string heartmon_program = HEARTMON_PROGRAM;

// What heartmon says on standard error when its standard output is not a terminal (a pipe in
// these tests), as the line it prints.
inline const std::string redirected_notice_line =
    "heartmon: " + std::string(redirected_output_notice) + "\n";

// Starts heartmon with args, standard input a pipe (its keys; its end quits), standard output
// and error pipes unless options say otherwise.
inline void start_heartmon(ChildProcess& heartmon, std::vector<std::string> args,
                           ChildOptions options = {}) {
    args.insert(args.begin(), heartmon_program);
    options.in = ChildStream::pipe();
    std::string error;
    ASSERT_TRUE(heartmon.start(args, error, options)) << error;
}

// One end of a line or sweep in the status text: the text line before the date (it ends with the
// line number) and the rate, as printed.
struct LineReport {
    std::string line_number;
    std::string rate_text;
};

// heartmon running, its status text read as it comes; standard error is kept for the end.
struct Heartmon {
    ChildProcess process;
    std::string output;                   // the status text so far, without carriage returns
    std::vector<LineReport> line_reports; // every line end after the start-up header
    std::vector<std::string> shown_rates; // their rates, trimmed
    bool started_up = false;

    explicit Heartmon(std::vector<std::string> args, ChildOptions options = {}) {
        start_heartmon(process, std::move(args), std::move(options));
    }

    // Reads status text for up to timeout_ms or to its end, or until a line holding `until`
    // came ("start-up": until the start-up header is out). False when `until` did not come.
    bool read_output(int timeout_ms, const std::string& until = "");
    // Reads until count line ends have come in all, for up to timeout_ms.
    bool read_line_ends(std::size_t count, int timeout_ms);
    // Ends it as the end of its input does ("Q"), reading what it still prints.
    std::optional<int> quit();
    std::string errors(int timeout_ms = 1000) { return process.read_stderr_to_end(timeout_ms); }

  private:
    std::string last_line;
};
