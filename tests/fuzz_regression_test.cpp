// Replays the fuzzers' seed corpus and every input a fuzzer once found a fault with
// (tests/fuzz/regressions/, once there is one), so that each stays fixed in the ordinary test run.

#include "fuzz/fuzz_inputs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

std::vector<std::filesystem::path> inputs_of(const std::string& target) {
    std::vector<std::filesystem::path> paths;
    for (const char* folder : {"corpus", "regressions"}) {
        const std::filesystem::path dir =
            std::filesystem::path(HEARTMON_SOURCE_DIR) / "tests/fuzz" / folder / target;
        if (!std::filesystem::is_directory(dir)) {
            continue;
        }
        for (const auto& entry : std::filesystem::directory_iterator(dir)) {
            if (entry.is_regular_file()) {
                paths.push_back(entry.path());
            }
        }
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

void replay(const std::string& target, void (*run)(const std::uint8_t*, std::size_t)) {
    const std::vector<std::filesystem::path> paths = inputs_of(target);
    ASSERT_FALSE(paths.empty()) << "no inputs for " << target;
    for (const std::filesystem::path& path : paths) {
        std::ifstream file(path, std::ios::binary);
        const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(file), {}};
        // A broken invariant aborts the test program; this line tells which input did it.
        std::fprintf(stderr, "replaying %s\n", path.filename().c_str());
        run(bytes.data(), bytes.size());
    }
}

} // namespace

TEST(FuzzRegression, CommandLineInputs) {
    replay("command_line", run_command_line_input);
}

TEST(FuzzRegression, EcgRecordInputs) {
    replay("ecg_record", run_ecg_record_input);
}

TEST(FuzzRegression, EdfRecordingInputs) {
    replay("edf_recording", run_edf_recording_input);
}

TEST(FuzzRegression, ServeRequestInputs) {
    replay("serve_request", run_serve_request_input);
}

TEST(FuzzRegression, ClientFramesInputs) {
    replay("client_frames", run_client_frames_input);
}

TEST(FuzzRegression, TextLinesInputs) {
    replay("text_lines", run_text_lines_input);
}

TEST(FuzzRegression, MonitorInputs) {
    replay("monitor", run_monitor_input);
}

// The fuzzer's screen keeps the cursor and last point by rules of its own: on every input they
// must be those of the real screen.
TEST(FuzzRegression, MonitorInputsBesideTheFramebuffer) {
    replay("monitor", run_monitor_input_beside_framebuffer);
}
