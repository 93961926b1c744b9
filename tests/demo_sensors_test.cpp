/*
 * Starts the demo's pair of simulated sensors for real and checks that both send bytes on separate
 * pseudo-terminals, then that they are gone once the DemoSensors object is destroyed. Two further
 * tests cover a simulator path that does not exist and the lookup of the simulator beside the
 * running program.
 */
#include "demo_sensors.h"
#include "support/child_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Bytes that arrive on a pseudo-terminal within timeout_ms.
std::size_t bytes_arriving(const std::string& path, int timeout_ms) {
    // O_NONBLOCK keeps read from hanging past the deadline, and O_NOCTTY keeps the terminal from
    // becoming the test's controlling terminal.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return 0;
    }
    // In raw mode bytes are handed over as they come; the default line mode would hold them back
    // until a newline.
    termios settings{};
    ::tcgetattr(fd, &settings);
    ::cfmakeraw(&settings);
    ::tcsetattr(fd, TCSANOW, &settings);
    std::size_t total = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < deadline) {
        // Waits of at most 50 ms let the loop look at the deadline even when nothing arrives.
        pollfd entry{fd, POLLIN, 0};
        if (::poll(&entry, 1, 50) > 0) {
            char chunk[4096];
            const ssize_t n = ::read(fd, chunk, sizeof chunk);
            total += n > 0 ? static_cast<std::size_t>(n) : 0;
        }
    }
    ::close(fd);
    return total;
}

} // namespace

TEST(DemoSensors, StartsTwoSimulatorsAndStopsThem) {
    // Declared outside the block so that the process numbers outlive the demo object, whose
    // destruction is what the last checks are about.
    pid_t pids[2] = {-1, -1};
    {
        DemoSensors demo;
        std::string error;
        ASSERT_TRUE(demo.start(HEARTMON_SIM_PATH, error)) << error;
        EXPECT_NE(demo.com1_path(), demo.com2_path());
        // rfind with position 0 can match only at the start, so this is a prefix test.
        EXPECT_EQ(demo.com1_path().rfind("/dev/pts/", 0), 0u) << demo.com1_path();
        EXPECT_GT(bytes_arriving(demo.com1_path(), 500), 100u);
        EXPECT_GT(bytes_arriving(demo.com2_path(), 500), 100u);
        pids[0] = demo.com1_pid();
        pids[1] = demo.com2_pid();
        EXPECT_TRUE(process_alive(pids[0]));
        EXPECT_TRUE(process_alive(pids[1]));
    }
    // Stopped and reaped: not even a zombie is left.
    EXPECT_FALSE(process_alive(pids[0]));
    EXPECT_FALSE(process_alive(pids[1]));
    EXPECT_EQ(::access(("/proc/" + std::to_string(pids[0])).c_str(), F_OK), -1);
}

TEST(DemoSensors, AMissingSimulatorIsReported) {
    DemoSensors demo;
    std::string error;
    EXPECT_FALSE(demo.start("/nonexistent/heartmon-sim", error));
    EXPECT_NE(error.find("/nonexistent/heartmon-sim"), std::string::npos) << error;
}

TEST(DemoSensors, SimulatorIsLookedUpBesideTheProgram) {
    // The test binary's own folder: build/tests/heartmon-sim.
    const std::string path = simulator_beside_program();
    // Compares only what follows the last slash, the file name itself.
    EXPECT_EQ(path.substr(path.rfind('/') + 1), "heartmon-sim");
    EXPECT_NE(path.find("/tests/heartmon-sim"), std::string::npos) << path;
}
