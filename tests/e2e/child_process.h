#pragma once

#include "temporary_directory.h"

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace e2e {

// Helpers for tests that run real programs: Xvfb, xdotool, import, heartmon, heartmon-sim.

// Environment changes for a child: a value sets the variable, std::nullopt removes it.
using EnvironmentChanges = std::map<std::string, std::optional<std::string>>;

struct CommandResult {
    // The exit status, or -1 when the command could not start, was killed or ran past its
    // deadline.
    int exit_status = -1;
    std::string output;
};

// Runs argv to its end and collects its standard output; standard error is passed through.
CommandResult run_command(const std::vector<std::string>& argv,
                          const EnvironmentChanges& environment = {},
                          std::chrono::milliseconds deadline = std::chrono::seconds(30));

// A program running beside the test. Ended (SIGTERM, then SIGKILL) when the object goes.
class ChildProcess {
  public:
    struct Options {
        EnvironmentChanges environment;
        // Files for standard output and standard error; empty: inherited from the test.
        std::string stdout_path;
        std::string stderr_path;
        // Standard input from this file; empty: /dev/null.
        std::string stdin_path;
        // Keeps this descriptor open in the child under the same number (e.g. Xvfb -displayfd).
        int pass_fd = -1;
    };

    ChildProcess(const std::vector<std::string>& argv, const Options& options);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    // True while the program has not ended.
    bool running();
    // Waits for the program to end: its exit status, 128 + n for signal n, or std::nullopt when
    // it still runs at the deadline.
    std::optional<int> wait_for_exit(std::chrono::milliseconds deadline);
    // Sends a signal (when still running).
    void send_signal(int signal_number);
    // SIGTERM, and SIGKILL if it has not ended after grace.
    void stop(std::chrono::milliseconds grace = std::chrono::seconds(3));

  private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};

// The whole text of a file ("" when it cannot be read).
std::string read_text_file(const std::string& path);

// Polls condition every poll_interval until it holds or the deadline passes; returns its last
// value. For states that come about at their own pace (a window appearing, a file filling).
template <typename Condition>
bool poll_until(Condition condition, std::chrono::milliseconds deadline,
                std::chrono::milliseconds poll_interval = std::chrono::milliseconds(50));

void sleep_for_ms(int milliseconds);

template <typename Condition>
bool poll_until(Condition condition, std::chrono::milliseconds deadline,
                std::chrono::milliseconds poll_interval) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (true) {
        if (condition()) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= end) {
            return condition();
        }
        sleep_for_ms(static_cast<int>(poll_interval.count()));
    }
}

} // namespace e2e
