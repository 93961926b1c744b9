// heartmon recording to a storage whose sync is slow (fsync and fdatasync made 300 ms longer by
// the slow_sync library, LD_PRELOAD): the trace goes on as on a fast disk and the recording holds
// every byte. The window is SDL's dummy driver; the trace is measured by the program itself
// (HEARTMON_LATENCY_LOG), the sensor is a pseudo-terminal that drops what its queue cannot take.

#include "readers/edflib_reading.h"
#include "support/child_process.h"
#include "support/pseudo_terminal.h"
#include "support/temporary_directory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int rate_per_s = 960;
constexpr int sync_ms = 300;

// Random bytes, in which every run of 8 is found at one place only.
// A sanitizer build's heartmon refuses to start with a library preloaded before its runtime;
// the sync-slowing library replaces no call the runtime intercepts, so the order does not matter.
std::string asan_options_after_preload() {
    const char* options = std::getenv("ASAN_OPTIONS");
    std::string text = options != nullptr ? options : "";
    return text + (text.empty() ? "" : ":") + "verify_asan_link_order=0";
}

std::vector<std::uint8_t> random_bytes(std::size_t count) {
    std::vector<std::uint8_t> bytes(count);
    std::mt19937 random(815);
    for (std::uint8_t& b : bytes) {
        b = static_cast<std::uint8_t>(random() >> 24);
    }
    return bytes;
}

std::map<std::string, double> latency_log(const fs::path& path) {
    std::map<std::string, double> values;
    std::ifstream lines(path);
    std::string name;
    double value = 0;
    while (lines >> name >> value) {
        values[name] = value;
    }
    return values;
}

// Whether the recording is every byte sent from its first on, once and in order, to the last,
// followed by nothing but the zero level (with which an EDF+ recording fills its last second):
// "" when it is, else what is wrong.
std::string recorded_whole(const std::vector<std::uint8_t>& recorded,
                           const std::vector<std::uint8_t>& sent) {
    if (recorded.size() < 8) {
        return "the recording holds " + std::to_string(recorded.size()) + " bytes";
    }
    std::unordered_map<std::uint64_t, std::size_t> where_sent;
    const auto key = [](const std::uint8_t* p) {
        std::uint64_t k = 0;
        std::memcpy(&k, p, 8);
        return k;
    };
    for (std::size_t i = 0; i + 8 <= sent.size(); ++i) {
        where_sent.emplace(key(&sent[i]), i);
    }
    const auto start = where_sent.find(key(recorded.data()));
    if (start == where_sent.end()) {
        return "the recording does not start with bytes sent";
    }
    const auto from = static_cast<std::ptrdiff_t>(start->second);
    const auto sent_after = static_cast<std::ptrdiff_t>(sent.size()) - from;
    if (static_cast<std::ptrdiff_t>(recorded.size()) < sent_after) {
        return "the recording holds " + std::to_string(recorded.size()) + " bytes from byte " +
               std::to_string(from) + " of " + std::to_string(sent.size()) + " sent";
    }
    const auto difference = std::mismatch(sent.begin() + from, sent.end(), recorded.begin());
    if (difference.first != sent.end()) {
        return "recorded byte " + std::to_string(difference.second - recorded.begin()) +
               " is not the next one sent";
    }
    if (!std::all_of(recorded.begin() + sent_after, recorded.end(),
                     [](std::uint8_t b) { return b == 127; })) {
        return "the recording holds more than was sent";
    }
    return "";
}

} // namespace

// Both recordings at once, raw and EDF+, each heartmon on its own sensor at 960 bytes a second
// for 10 s. A sync of 300 ms once or twice a second on the thread that draws would stop the
// trace for as long (a byte waits that long for its frame) and then skip what queued meanwhile as
// stale, a third of the signal.
TEST(SlowStorage, ASyncOf300MsNeitherStallsTheTraceNorLosesAByte) {
    struct Run {
        std::string name;
        PseudoTerminal sensor;
        std::unique_ptr<PacedWriter> writer;
        ChildProcess heartmon;
        fs::path recording;
        fs::path latency;
    };
    TemporaryDirectory dir;
    Run runs[2];
    runs[0].name = "session.u8";
    runs[1].name = "session.edf";
    for (std::size_t i = 0; i < std::size(runs); ++i) {
        Run& run = runs[i];
        run.recording = dir.path() / run.name;
        run.latency = dir.path() / (run.name + ".latency");
        std::vector<std::uint8_t> bytes = random_bytes(20 * rate_per_s);
        // Each run its own bytes, so that neither recording can pass for the other's.
        std::rotate(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(i * 9999),
                    bytes.end());
        run.writer = std::make_unique<PacedWriter>(run.sensor.master, bytes, rate_per_s);
        ChildOptions options;
        options.in = ChildStream::pipe();
        options.environment = {
            {"LD_PRELOAD",           HEARTMON_SLOW_SYNC_LIBRARY  },
            {"SLOW_SYNC_MS",         std::to_string(sync_ms)     },
            {"HEARTMON_LATENCY_LOG", run.latency.string()        },
            {"ASAN_OPTIONS",         asan_options_after_preload()},
        };
        std::string error;
        ASSERT_TRUE(run.heartmon.start(
            {HEARTMON_PROGRAM, "--com2", run.sensor.path, "--record", run.recording.string()},
            error, options))
            << error;
    }
    std::this_thread::sleep_for(10s);
    // The sensors stop first, heartmon reads what is queued, then ends as at the end of its
    // input, writing out what its recording still holds.
    for (Run& run : runs) {
        run.writer->stop();
    }
    std::this_thread::sleep_for(300ms);
    for (Run& run : runs) {
        run.heartmon.close_stdin();
    }
    for (Run& run : runs) {
        SCOPED_TRACE(run.name);
        ASSERT_EQ(run.heartmon.wait_exit(30'000), 0) << run.heartmon.read_stderr_to_end(100);
        EXPECT_EQ(run.writer->dropped(), 0u) << "the sensor's bytes found no room in its queue";

        std::vector<std::uint8_t> recorded = file_bytes(run.recording);
        if (fs::path(run.name).extension() == ".edf") {
            const EdfFile file = read_with_edflib(run.recording.string());
            ASSERT_TRUE(file.opened) << edflib_error_text(file.error);
            recorded.assign(file.samples.begin(), file.samples.end());
        }
        EXPECT_GE(recorded.size(), 8u * rate_per_s);
        EXPECT_EQ(recorded_whole(recorded, run.writer->sent()), "");

        const std::map<std::string, double> trace = latency_log(run.latency);
        std::ostringstream figures;
        for (const auto& [name, value] : trace) {
            figures << name << " " << value << "\n";
        }
        SCOPED_TRACE(figures.str());
        EXPECT_GT(trace.at("bytes_shown"), 8 * rate_per_s) << "the trace showed too little";
        // Stale input is skipped only after the monitor did not ask for 100 ms: a whole machine
        // held up for that long now and then may skip a little, a sync on the drawing thread
        // skips a third.
        EXPECT_LE(trace.at("bytes_skipped"), 0.02 * trace.at("bytes_shown"));
        EXPECT_LE(trace.at("latency_p99_ms"), 50);
        EXPECT_LT(trace.at("latency_max_ms"), sync_ms - 50) << "the trace stood still";
    }
}
