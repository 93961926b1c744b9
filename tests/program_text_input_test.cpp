// heartmon on an Arduino sketch's text lines: heartmon-sim --text on a pseudo-terminal at 9600
// and 115200 baud, read with --input text, gives a trace, a rate and an EDF+ recording that
// EDFlib reads; read as a sensor unit's bytes, the port is said to carry text. Standard output
// is a pipe (the screen's text), the window SDL's dummy driver.
#include "readers/edflib_reading.h"
#include "support/child_process.h"
#include "support/simulator_child.h"
#include "support/temporary_directory.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct FirstLine {
    double rate_s = -1; // the first line's rate shown; -1: none
    int rate = 0;
};

// Reads the screen's text until the first line's rate comes (the line after the second date
// and time: the first is the start-up header's), timing from start.
FirstLine read_first_line(ChildProcess& heartmon, Clock::time_point start, int timeout_ms) {
    static const std::regex date_time("[0-9]{2}[A-Z ]{3}[0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}");
    FirstLine first;
    int dates = 0;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (Clock::now() < deadline) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        auto line = heartmon.read_stdout_line(static_cast<int>(left.count()));
        if (!line) {
            break;
        }
        std::erase(*line, '\r');
        if (std::regex_match(*line, date_time) && ++dates == 2) {
            const auto rate = heartmon.read_stdout_line(static_cast<int>(left.count()));
            if (rate) {
                first.rate_s = std::chrono::duration<double>(Clock::now() - start).count();
                first.rate = std::atoi(rate->c_str());
            }
            break;
        }
    }
    return first;
}

void run_text_sketch(const std::vector<std::string>& sim_args,
                     const std::vector<std::string>& heartmon_args, const std::string& baud) {
    TemporaryDirectory dir;
    const std::string recording = (dir.path() / "session.edf").string();
    ChildProcess sim;
    const auto start = Clock::now();
    const std::string port = start_sim(sim, sim_args);
    ASSERT_FALSE(port.empty());
    std::vector<std::string> args = {HEARTMON_PROGRAM, "--no-config", "--com2",   port,
                                     "--input",        "text",        "--record", recording};
    args.insert(args.end(), heartmon_args.begin(), heartmon_args.end());
    ChildProcess heartmon;
    std::string error;
    ChildOptions options;
    options.in = ChildStream::pipe();
    ASSERT_TRUE(heartmon.start(args, error, options)) << error;
    const FirstLine first = read_first_line(heartmon, start, 30'000);
    ASSERT_GT(first.rate_s, 0) << "stderr: " << heartmon.read_stderr_to_end(100);
    std::printf("%s baud: the first line's rate %d after %.1f s\n", baud.c_str(), first.rate,
                first.rate_s);
    // The screen's rate is the line's beats over its time by the clock. A line is 7.8 s at 960
    // samples a second, 60 / 7.8 = 7.7 bpm for one beat more or less; by the clock the first
    // line ends 7.8 s after the simulator started, so it lasted less (10 beats in 7.5 s show
    // 80), a little less still on a loaded machine.
    EXPECT_NEAR(first.rate, 72, 12);
    heartmon.close_stdin();
    EXPECT_EQ(heartmon.wait_exit(15'000), 0);
    sim.send_signal(SIGTERM);
    const std::string err = heartmon.read_stderr_to_end(1000);
    EXPECT_NE(err.find("heartmon: text input, " + baud + " baud, "), std::string::npos) << err;

    const EdfFile edf = read_with_edflib(recording);
    ASSERT_TRUE(edf.opened) << edflib_error_text(edf.error);
    EXPECT_GE(edf.records, 8);
    EXPECT_EQ(edf.samples_per_record, 960);
    EXPECT_TRUE(edf.transducer.starts_with("text input, " + baud + " baud, ")) << edf.transducer;
    const double lines_per_s =
        std::atof(edf.transducer.substr(edf.transducer.rfind(", ") + 2).c_str());
    EXPECT_GT(lines_per_s, 100) << edf.transducer;
}

} // namespace

TEST(ProgramWithTextInput, ASketchAt9600BaudGivesATraceARateAndARecording) {
    run_text_sketch({"--text"}, {}, "9600");
}

TEST(ProgramWithTextInput, ASketchAt115200BaudGivesATraceARateAndARecording) {
    run_text_sketch({"--text", "--baud", "115200", "--bits", "12"}, {"--baud", "115200"}, "115200");
}

// Read as the sensor unit's bytes (no option), a sketch's lines are said to be what they are,
// once, on standard error, after 2 s of them; the monitor goes on reading bytes.
TEST(ProgramWithTextInput, ASketchReadAsBytesIsNamed) {
    ChildProcess sim;
    const std::string port = start_sim(sim, {"--text"});
    ASSERT_FALSE(port.empty());
    ChildProcess heartmon;
    std::string error;
    ChildOptions options;
    options.in = ChildStream::pipe();
    ASSERT_TRUE(heartmon.start({HEARTMON_PROGRAM, "--no-config", "--com2", port}, error, options))
        << error;
    // Detected after 2 s of lines; the monitor starts in well under a second.
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));
    heartmon.close_stdin();
    EXPECT_EQ(heartmon.wait_exit(15'000), 0);
    sim.send_signal(SIGTERM);
    const std::string err = heartmon.read_stderr_to_end(1000);
    const std::string note = ": text lines of numbers, an Arduino sketch? Start with --input text";
    EXPECT_NE(err.find("heartmon: COM2 " + port + note + "\n"), std::string::npos) << err;
    EXPECT_EQ(err.find(note), err.rfind(note)) << "said twice: " << err;
}
