// heartmon as a user runs it with simulated sensors: on a simulator's pseudo-terminal, with
// --demo and with --record. Standard input is a pipe (its end quits), standard output a pipe
// (the status lines come out as text), and the window uses SDL's dummy driver.

#include "support/child_process.h"
#include "support/heartmon_program.h"
#include "support/simulator_child.h"
#include "support/temporary_directory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::vector<pid_t> child_pids(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) +
                       "/children");
    std::vector<pid_t> pids;
    pid_t child = 0;
    while (file >> child) {
        pids.push_back(child);
    }
    return pids;
}

std::string process_exe_name(pid_t pid) {
    std::error_code error;
    const fs::path exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
    return error ? std::string() : exe.filename().string();
}

bool all_gone(const std::vector<pid_t>& pids, int timeout_ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        bool any = false;
        for (const pid_t p : pids) {
            any = any || process_alive(p);
        }
        if (!any) {
            return true;
        }
        if (Clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

int rate_of(const std::string& rate_text) {
    return std::atoi(rate_text.c_str());
}

} // namespace

// A 72 bpm sensor: every complete line (7465 samples, 7.78 s) shows 72 within one beat's worth,
// 60 / 7.78 s = 7.7 bpm; the end of standard input then stops the program with status 0.
TEST(ProgramWithSensor, EveryCompleteLineShowsTheRateOfA72BpmSensor) {
    ChildProcess sim;
    const std::string port = start_sim(sim, {"--bpm", "72"});
    ASSERT_FALSE(port.empty());
    Heartmon heartmon({"--com2", port});
    ASSERT_TRUE(heartmon.read_line_ends(3, 60'000)) << "stderr: " << heartmon.errors(100);
    const std::vector<LineReport>& reports = heartmon.line_reports;
    const double one_beat_bpm = 60.0 / (7465.0 / 960.0);
    for (std::size_t i = 0; i < 3; ++i) {
        // The line number ends its text line (the step legend may come before it).
        // Appended, not " " + std::string: GCC 12 takes that for overlapping copies
        // (-Wrestrict) in optimised builds.
        std::string number = " ";
        number += std::to_string(i + 1);
        number += ' ';
        EXPECT_TRUE(reports[i].line_number.ends_with(number))
            << "[" << reports[i].line_number << "]";
        EXPECT_EQ(reports[i].rate_text.size(), 5u) << "[" << reports[i].rate_text << "]";
        EXPECT_NEAR(rate_of(reports[i].rate_text), 72, one_beat_bpm + 0.5)
            << "line " << i + 1 << ": [" << reports[i].rate_text << "]";
    }
    heartmon.process.close_stdin();
    EXPECT_EQ(heartmon.process.wait_exit(15'000), 0);
}

// --demo: two simulator children while it runs, none after it ends, however it ends.
TEST(ProgramWithSensor, DemoStartsAndStopsItsSimulators) {
    enum class Ending { EndOfInput, Terminate, Kill };
    struct Case {
        Ending ending;
        int exit_status;
        const char* name;
    };
    const Case cases[] = {
        {Ending::EndOfInput, 0,             "end of input"},
        {Ending::Terminate,  0,             "SIGTERM"     },
        {Ending::Kill,       128 + SIGKILL, "SIGKILL"     },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Heartmon heartmon({"--demo"});
        // Running: the first line has been drawn from the simulated COM2.
        ASSERT_TRUE(heartmon.read_line_ends(1, 30'000)) << "stderr: " << heartmon.errors(100);
        EXPECT_NEAR(rate_of(heartmon.line_reports[0].rate_text), 72, 8)
            << "COM2 is the 72 bpm patient";
        const std::vector<pid_t> children = child_pids(heartmon.process.pid());
        ASSERT_EQ(children.size(), 2u);
        for (const pid_t p : children) {
            EXPECT_EQ(process_exe_name(p), "heartmon-sim");
        }
        switch (c.ending) {
        case Ending::EndOfInput:
            heartmon.process.close_stdin();
            break;
        case Ending::Terminate:
            heartmon.process.send_signal(SIGTERM);
            break;
        case Ending::Kill:
            heartmon.process.send_signal(SIGKILL);
            break;
        }
        EXPECT_EQ(heartmon.process.wait_exit(15'000), c.exit_status);
        EXPECT_TRUE(all_gone(children, 5000)) << "a simulator outlived heartmon";
    }
}

// The recording holds the bytes the simulator sent, every value passing unchanged (CR, LF, XON,
// 0 and 255 among them), in order, with nothing added, complete up to the end. The simulator
// replays random bytes, in which every run of 8 bytes is found at one place only.
TEST(ProgramWithSensor, RecordsWhatItReceives) {
    TemporaryDirectory dir;
    const fs::path sent_path = dir.path() / "sent.u8";
    const fs::path recording = dir.path() / "session.u8";
    std::vector<std::uint8_t> sent(600'000);
    std::mt19937 random(12345);
    for (std::uint8_t& b : sent) {
        b = static_cast<std::uint8_t>(random() >> 24);
    }
    write_file_bytes(sent_path, sent);
    ChildProcess sim;
    // Five times the usual pace: a line takes 1.6 s.
    const std::string port = start_sim(sim, {"--replay", sent_path.string(), "--rate", "4800"});
    ASSERT_FALSE(port.empty());
    Heartmon heartmon({"--com2", port, "--record", recording.string()});
    ASSERT_TRUE(heartmon.read_line_ends(3, 60'000)) << "stderr: " << heartmon.errors(100);
    heartmon.process.close_stdin();
    ASSERT_EQ(heartmon.process.wait_exit(15'000), 0);
    sim.send_signal(SIGTERM);

    const std::vector<std::uint8_t> bytes = file_bytes(recording);
    ASSERT_GE(bytes.size(), 3u * 7465);
    constexpr std::size_t window = 8;
    const auto key = [](const std::uint8_t* p) {
        std::uint64_t k = 0;
        std::memcpy(&k, p, window);
        return k;
    };
    std::unordered_map<std::uint64_t, std::size_t> where_sent;
    for (std::size_t i = 0; i + window <= sent.size(); ++i) {
        where_sent.emplace(key(&sent[i]), i);
    }
    // The port drops what queued while nobody asked (while starting up, after a stall of the
    // machine), so the recording is runs of the sent bytes with gaps between them. Every window
    // of a run is found, each further on than the last; only runs shorter than a window go
    // unchecked.
    std::vector<bool> checked(bytes.size(), false);
    std::size_t last_found = 0;
    bool any_found = false;
    for (std::size_t i = 0; i + window <= bytes.size(); ++i) {
        const auto found = where_sent.find(key(&bytes[i]));
        if (found == where_sent.end()) {
            continue; // spans a gap
        }
        ASSERT_TRUE(!any_found || found->second > last_found)
            << "recorded byte " << i << " comes out of order";
        last_found = found->second;
        any_found = true;
        std::fill_n(checked.begin() + static_cast<std::ptrdiff_t>(i), window, true);
    }
    // Short runs come only from stalls close together, as while starting up; after the first
    // line an unchecked byte is one that was never sent.
    const auto first_line_end = checked.begin() + 7466;
    EXPECT_LE(std::count(checked.begin(), first_line_end, false), 200);
    const auto later = std::find(first_line_end, checked.end(), false);
    EXPECT_EQ(later, checked.end())
        << "recorded byte " << later - checked.begin() << " was never sent";
}
