#pragma once
// The monitor in-process on a stream of sensor bytes from MIT-BIH record 100 (see
// data/README.md), and the reference counts of every full line and sweep.
#include "fakes/fake_clock.h"
#include "fakes/fake_keyboard.h"
#include "fakes/fake_serial_port.h"
#include "fakes/text_log_screen.h"
#include "monitor.h"
#include "monitor_services.h"
#include "monitor_state.h"
#include "one_line_display.h"
#include "ten_line_display.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace real_ecg {

inline const std::string data_dir = std::string(HEARTMON_SOURCE_DIR) + "/tests/data/";
inline const std::string recording = "ecg-mitbih100-0000-0500";

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Expected {
    int change_count;
    int shown_rate;
};

// The integer after "key": inside one flat JSON object.
inline int field(std::string_view object, std::string_view key) {
    // Strings here are appended, not "text" + std::string: GCC 12 takes that for overlapping
    // copies (-Wrestrict) in optimised builds.
    std::string quoted = "\"";
    quoted += key;
    quoted += "\":";
    const std::size_t at = object.find(quoted);
    if (at == std::string_view::npos) {
        ADD_FAILURE() << "no " << key << " in " << object;
        return -1;
    }
    return std::stoi(std::string(object.substr(at + quoted.size())));
}

// The objects of the array "name" (flat objects, no nesting), as change count and shown rate.
inline std::vector<Expected> read_expected(const std::string& json, std::string_view name) {
    std::vector<Expected> expected;
    std::string quoted = "\"";
    quoted += name;
    quoted += "\":";
    std::size_t at = json.find(quoted);
    if (at == std::string::npos) {
        ADD_FAILURE() << "no array " << name;
        return expected;
    }
    const std::size_t end = json.find(']', at);
    while ((at = json.find('{', at)) < end) {
        const std::size_t close = json.find('}', at);
        const std::string_view object(json.data() + at, close - at);
        expected.push_back({field(object, "change_count"), field(object, "shown_rate")});
        at = close;
    }
    return expected;
}

// The annotated beats, as indices into the .u8 file ("index symbol source_sample" lines; "#"
// starts a comment).
inline std::vector<std::size_t> read_beats() {
    std::istringstream lines(read_file(data_dir + recording + ".beats.txt"));
    std::vector<std::size_t> beats;
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line[0] != '#') {
            beats.push_back(std::stoul(line));
        }
    }
    return beats;
}

struct Measured {
    float change_count;
    std::string rate_text;
};

// The monitor on the recording from its first byte, clock advancing one sample period per
// receive; records change_count and rate_text whenever the rate is shown on the header row.
struct EcgRun {
    TextLogScreen screen;
    FakeKeyboard keyboard;
    FakeClock clock;
    FakeSerialPort serial;
    MonitorServices services{screen, keyboard, clock, serial};
    MonitorState state;
    std::vector<Measured> shown;
    std::size_t byte_count = 0;

    EcgRun() : EcgRun(read_file(data_dir + recording + ".u8")) {}
    explicit EcgRun(const std::string& bytes) {
        serial.bytes[1].assign(bytes.begin(), bytes.end());
        byte_count = bytes.size();
        clock.seconds = 0; // a few minutes after midnight: no day change
        clock.to_hundredths = false;
        serial.on_receive = [this] { clock.advance(1.0 / 960); };
        keyboard.end_after_script = false;
        start_up(state, services);
        screen.on_print = [this](int row, int column, std::string_view text) {
            if (row == 2 && column == 74) {
                shown.push_back({state.change_count, std::string(text)});
            }
        };
    }
    bool bytes_left() const { return serial.next[1] < byte_count; }
};

inline std::string rate_text_of(int rate) {
    std::string text = " ";
    text += std::to_string(rate);
    text += "    ";
    return text.substr(0, 5);
}

inline void compare(const std::vector<Measured>& shown, const std::vector<Expected>& expected) {
    ASSERT_GE(shown.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(shown[i].change_count, expected[i].change_count) << "line " << i + 1;
        EXPECT_EQ(shown[i].rate_text, rate_text_of(expected[i].shown_rate)) << "line " << i + 1;
    }
}

// Every full line (ten-line mode) and every full sweep (one-line mode) of the monitor on bytes,
// against the reference counts of the shared stream.
inline void expect_reference_counts(const std::vector<std::uint8_t>& bytes) {
    const std::string json = read_file(data_dir + recording + ".expected.json");
    const std::string text(bytes.begin(), bytes.end());
    {
        SCOPED_TRACE("ten-line mode");
        EcgRun run(text);
        while (run.bytes_left()) {
            ASSERT_EQ(run_ten_line_pass(run.state, run.services), ModeChange::None);
        }
        compare(run.shown, read_expected(json, "lines"));
    }
    {
        SCOPED_TRACE("one-line mode");
        EcgRun run(text);
        enter_one_line_mode(run.state, run.services);
        run.shown.clear();
        while (run.bytes_left()) {
            ASSERT_EQ(run_one_line_sweep(run.state, run.services), ModeChange::None);
        }
        compare(run.shown, read_expected(json, "one_line_sweeps"));
    }
}

} // namespace real_ecg
