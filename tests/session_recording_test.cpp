#include "display.h"
#include "ecg_signal.h"
#include "fakes/fake_clock.h"
#include "fakes/fake_keyboard.h"
#include "fakes/fake_serial_port.h"
#include "framebuffer_screen.h"
#include "monitor.h"
#include "session_recording.h"
#include "support/temporary_directory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> file_bytes(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::vector<std::uint8_t> ecg_bytes(std::size_t n) {
    EcgSignal signal(EcgShape{72, 2, 2, 5, 960});
    std::vector<std::uint8_t> bytes(n);
    for (std::uint8_t& b : bytes) {
        b = signal.next_byte();
    }
    return bytes;
}

// What a whole run leaves: the screen's pixels and everything it printed.
struct RunResult {
    std::vector<std::uint8_t> pixels;
    std::string text;
};

// The monitor on the given bytes (port 2) until a few ten-line lines are done, recording to
// record_path when it is not empty.
RunResult run_on(const std::vector<std::uint8_t>& bytes, const std::string& record_path,
                 std::vector<std::string>* failures = nullptr) {
    RunResult result;
    Display display;
    FramebufferScreen screen(display, [&](std::string_view t) { result.text += t; });
    FakeKeyboard keyboard;
    // A key no command uses, then "Q": the run ends with the line that holds poll 30 000.
    keyboard.script = {
        {30'000, KeyText("x")}
    };
    FakeClock clock;
    FakeSerialPort serial;
    serial.bytes[1] = bytes;
    serial.on_receive = [&] { clock.advance(1.0 / 960); };
    if (record_path.empty()) {
        run_monitor(screen, keyboard, clock, serial);
    } else {
        SessionRecording recording([&](const std::string& message) {
            if (failures) {
                failures->push_back(message);
            }
        });
        std::string error;
        EXPECT_TRUE(recording.open(record_path, error)) << error;
        serial.observer = &recording;
        RecordingFlushClock flushing_clock(clock, recording);
        run_monitor(screen, keyboard, flushing_clock, serial);
    }
    EXPECT_EQ(serial.timeouts, 0u) << "the bytes ran out";
    for (int y = 0; y < 350; ++y) {
        for (int x = 0; x < 640; ++x) {
            result.pixels.push_back(screen.framebuffer().pixel(x, y));
        }
    }
    return result;
}

} // namespace

TEST(Recording, WritesReceivedBytesNotTimeOuts) {
    TemporaryDirectory dir;
    const std::string recording_path = dir.file("session.u8").string();
    FakeSerialPort serial;
    serial.bytes[1] = {0, 10, 13, 10, 255};
    serial.bytes[0] = {77};
    serial.timeout_byte = 127;
    std::vector<std::string> failures;
    {
        SessionRecording recording(
            [&](const std::string& message) { failures.push_back(message); });
        std::string error;
        ASSERT_TRUE(recording.open(recording_path, error)) << error;
        serial.observer = &recording;
        serial.serial_init(1, 0xE3);
        for (int i = 0; i < 5; ++i) {
            serial.serial_receive(1);
        }
        serial.serial_receive(1); // time-out
        serial.serial_receive(0); // the other port, after a switch
        serial.serial_receive(0); // time-out
    }
    EXPECT_EQ(file_bytes(recording_path), (std::vector<std::uint8_t>{0, 10, 13, 10, 255, 77}));
    EXPECT_TRUE(failures.empty());
}

TEST(Recording, FlushedWhenTheMonitorReadsTheClock) {
    TemporaryDirectory dir;
    const std::string recording_path = dir.file("session.u8").string();
    FakeSerialPort serial;
    serial.bytes[1] = {1, 2, 3};
    FakeClock clock;
    SessionRecording recording({});
    std::string error;
    ASSERT_TRUE(recording.open(recording_path, error)) << error;
    serial.observer = &recording;
    RecordingFlushClock flushing_clock(clock, recording);
    serial.serial_receive(1);
    serial.serial_receive(1);
    EXPECT_TRUE(file_bytes(recording_path).empty()) << "written before the end of the line";
    EXPECT_EQ(flushing_clock.seconds_since_midnight(), clock.seconds_since_midnight());
    EXPECT_EQ(file_bytes(recording_path), (std::vector<std::uint8_t>{1, 2}));
    EXPECT_EQ(flushing_clock.date_text(), clock.date_text());
    EXPECT_EQ(flushing_clock.time_text(), clock.time_text());
}

TEST(Recording, AFileThatCannotBeCreatedIsNamed) {
    FakeSerialPort serial;
    SessionRecording recording({});
    std::string error;
    EXPECT_FALSE(recording.open("/nonexistent-dir/session.u8", error));
    EXPECT_NE(error.find("/nonexistent-dir/session.u8"), std::string::npos) << error;
    EXPECT_NE(error.find("No such file"), std::string::npos) << error;
    // Without a file it takes bytes and writes nothing.
    serial.bytes[1] = {9};
    serial.observer = &recording;
    EXPECT_EQ(serial.serial_receive(1), 9);
    recording.flush();
    EXPECT_FALSE(recording.is_open());
}

// A recorded run played back gives the same trace, texts and rates.
TEST(Recording, ReplayOfARecordedRunShowsTheSameScreen) {
    TemporaryDirectory dir;
    const std::string recording_path = dir.file("session.u8").string();
    const std::vector<std::uint8_t> bytes = ecg_bytes(200'000);
    const RunResult recorded = run_on(bytes, recording_path);
    const std::vector<std::uint8_t> recording = file_bytes(recording_path);
    ASSERT_GT(recording.size(), 30'000u);
    ASSERT_TRUE(std::equal(recording.begin(), recording.end(), bytes.begin()))
        << "the recording is not what the monitor received";
    const RunResult replayed = run_on(recording, "");
    EXPECT_EQ(replayed.text, recorded.text);
    EXPECT_TRUE(replayed.pixels == recorded.pixels) << "the replayed trace differs";
}

// Disk full: reported once, recording stops, the monitor runs on as without a recording.
TEST(Recording, AFailingDiskLeavesTheMonitorRunning) {
    const std::vector<std::uint8_t> bytes = ecg_bytes(200'000);
    std::vector<std::string> failures;
    const RunResult full = run_on(bytes, "/dev/full", &failures);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_NE(failures[0].find("/dev/full"), std::string::npos) << failures[0];
    EXPECT_NE(failures[0].find("No space left"), std::string::npos) << failures[0];
    const RunResult plain = run_on(bytes, "");
    EXPECT_EQ(full.text, plain.text);
    EXPECT_TRUE(full.pixels == plain.pixels);
}
