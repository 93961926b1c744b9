#pragma once

#include "child_process.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Starts heartmon-sim with args and returns the pseudo-terminal path it prints on its first
// line; "" (and a test failure) when it could not start or printed none.
inline std::string start_sim(ChildProcess& sim, std::vector<std::string> args) {
    const std::string sim_path = HEARTMON_SIM_PATH;
    args.insert(args.begin(), sim_path);
    std::string error;
    if (!sim.start(args, error)) {
        ADD_FAILURE() << "cannot start " << sim_path << ": " << error;
        return {};
    }
    const auto line = sim.read_stdout_line(10'000);
    if (!line) {
        ADD_FAILURE() << "no pseudo-terminal path; stderr: " << sim.read_stderr_to_end(1000);
        return {};
    }
    return *line;
}
