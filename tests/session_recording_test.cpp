// The session's recording, log and figures in-process: the detector and rates on their own, then
// the recorder on the monitor with its fakes (the serial port telling the recorder every byte as
// the monitor receives it), files read back with EDFlib and BioSig.

#include "display.h"
#include "ecg_signal.h"
#include "edf_plus.h"
#include "fakes/fake_clock.h"
#include "fakes/fake_event_pump.h"
#include "fakes/fake_keyboard.h"
#include "fakes/fake_serial_port.h"
#include "fakes/fake_session_clock.h"
#include "framebuffer_screen.h"
#include "heart_rate.h"
#include "hrv.h"
#include "mit_annotations.h"
#include "monitor.h"
#include "posix_serial_port.h"
#include "readers/edflib_reading.h"
#include "session_keeping.h"
#include "session_recorder.h"
#include "session_status.h"
#include "strip_fixtures.h"
#include "support/pseudo_terminal.h"
#include "support/temporary_directory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <latch>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
constexpr int rate_per_s = 960;

std::vector<std::uint8_t> ecg_bytes(std::size_t n, double bpm = 72, std::uint64_t seed = 3) {
    EcgSignal signal(EcgShape{bpm, 2, 2, seed, rate_per_s});
    std::vector<std::uint8_t> bytes(n);
    for (std::uint8_t& b : bytes) {
        b = signal.next_byte();
    }
    return bytes;
}

// The events of an EDFlib reading but the beats, as "sample text".
std::vector<std::string> events_but_beats(const EdfFile& edf) {
    std::vector<std::string> events;
    for (const EdfFile::Annotation& a : edf.annotations) {
        // The signal's quality has tests of its own.
        if (a.text != "BEAT" && !a.text.starts_with("SUMMARY") && !a.text.starts_with("SIGNAL")) {
            // The rate shown is the monitor's business; here only where it was shown.
            const std::string text = a.text.starts_with("RATE ") ? "RATE" : a.text;
            events.push_back(std::to_string(EdfFile::sample_of(a, rate_per_s)) + " " + text);
        }
    }
    return events;
}

std::vector<std::int64_t> beat_samples(const EdfFile& edf) {
    std::vector<std::int64_t> beats;
    for (const EdfFile::Annotation& a : edf.annotations) {
        if (a.text == "BEAT") {
            beats.push_back(EdfFile::sample_of(a, rate_per_s));
        }
    }
    return beats;
}

// The fake serial port as the real one behaves to its observer: every byte the monitor
// receives is shown as it is read, every time-out too; the session's clock moves one sample
// period a byte and the receive time-out for a time-out.
struct ObservedSerialPort final : SerialPortService {
    FakeSerialPort& port;
    ReceiveObserver& observer;
    FakeSessionClock& clock;
    std::int64_t timeout_us = 1'000'000;

    ObservedSerialPort(FakeSerialPort& port_, ReceiveObserver& observer_, FakeSessionClock& clock_)
        : port(port_), observer(observer_), clock(clock_) {}

    void serial_init(int index, std::uint8_t parameters) override {
        port.serial_init(index, parameters);
        observer.port_selected(index);
    }
    std::uint16_t serial_receive(int index) override {
        const std::uint16_t result = port.serial_receive(index);
        if ((result & receive_timed_out) != 0) {
            clock.advance_us(timeout_us);
            observer.receive_timed_out(index);
        } else {
            const auto byte = static_cast<std::uint8_t>(result);
            clock.advance_us(1'000'000 / rate_per_s);
            observer.bytes_received(index, std::span(&byte, 1));
        }
        return result;
    }
};

// The monitor with the session's decorators around its fakes, as main wires the real services:
// its text and its pixels kept.
struct SessionRun {
    TemporaryDirectory dir;
    FakeSessionClock session_clock;
    std::vector<std::string> failures;
    SessionRecorder recorder{session_clock, "heartmon 9.9.9",
                             [this](const std::string& m) { failures.push_back(m); }};
    Display display;
    std::string text;
    FramebufferScreen screen{display, [this](std::string_view t) { text += t; }};
    FakeKeyboard keyboard;
    FakeClock clock;
    FakeSerialPort serial;
    ObservedSerialPort observed{serial, recorder, session_clock};
    SessionScreen session_screen{screen, recorder};
    SessionKeyboard session_keyboard{keyboard, recorder};
    std::vector<std::string> summary;

    SessionRun() {
        serial.on_receive = [this] { clock.advance(1.0 / rate_per_s); };
    }
    fs::path path(const char* name) const { return dir.path() / name; }
    void open(const SessionFiles& files) {
        std::string error;
        ASSERT_TRUE(recorder.open(files, error)) << error;
    }
    void run() {
        run_monitor(session_screen, session_keyboard, clock, observed);
        summary = recorder.finish();
    }
    std::vector<std::uint8_t> pixels() const {
        std::vector<std::uint8_t> all;
        for (int y = 0; y < 350; ++y) {
            for (int x = 0; x < 640; ++x) {
                all.push_back(screen.framebuffer().pixel(x, y));
            }
        }
        return all;
    }
};

} // namespace

TEST(HeartRate, MeanOfTheLast12IntervalsStartingAfreshAfterLongIntervalsAndRestarts) {
    struct Case {
        std::vector<std::int64_t> beats;   // samples
        std::optional<int> restart_before; // index of the beat a restart precedes
        std::optional<double> last_interval_ms;
        std::optional<double> last_mean_bpm;
        const char* what;
    };
    std::vector<std::int64_t> steady;      // 800 ms: 75 a minute
    std::vector<std::int64_t> speeding_up; // 12 of 800 ms, then 12 of 600 ms
    for (int i = 0; i < 20; ++i) {
        steady.push_back(768 * i);
    }
    for (int i = 0; i <= 24; ++i) {
        speeding_up.push_back(i <= 12 ? 768 * i : 768 * 12 + 576 * (i - 12));
    }
    std::vector<std::int64_t> mixed{0, 768, 1536, 2112}; // 800, 800, 600
    std::vector<std::int64_t> pause{0, 768, 768 + 2881, 768 + 2881 + 960};
    const Case cases[] = {
        {{0},         std::nullopt, std::nullopt, std::nullopt,            "the first beat has no interval"},
        {steady,      std::nullopt, 800.0,        75.0,                    "steady"                        },
        {speeding_up, std::nullopt, 600.0,        100.0,                   "only the last 12 count"        },
        {mixed,       std::nullopt, 600.0,        60'000.0 / (2200.0 / 3), "fewer than 12 at first"        },
        {pause,       std::nullopt, 1000.0,       60.0,                    "a pause over 3 s starts afresh"},
        {steady,      19,           std::nullopt, std::nullopt,            "a restart: no interval"        },
    };
    for (const Case& c : cases) {
        HeartRate rate;
        BeatFigures last;
        for (std::size_t i = 0; i < c.beats.size(); ++i) {
            if (c.restart_before && static_cast<std::size_t>(*c.restart_before) == i) {
                rate.restart();
            }
            last = rate.beat(c.beats[i]);
        }
        ASSERT_EQ(last.interval_ms.has_value(), c.last_interval_ms.has_value()) << c.what;
        ASSERT_EQ(last.mean_rate_bpm.has_value(), c.last_mean_bpm.has_value()) << c.what;
        if (c.last_interval_ms) {
            EXPECT_NEAR(*last.interval_ms, *c.last_interval_ms, 1e-9) << c.what;
            EXPECT_NEAR(*last.rate_bpm, 60'000 / *c.last_interval_ms, 1e-9) << c.what;
        }
        if (c.last_mean_bpm) {
            EXPECT_NEAR(*last.mean_rate_bpm, *c.last_mean_bpm, 1e-9) << c.what;
        }
    }
    // The pause's own interval is reported, not averaged.
    HeartRate rate;
    rate.beat(0);
    rate.beat(768);
    const BeatFigures after_pause = rate.beat(768 + 2881);
    EXPECT_NEAR(*after_pause.interval_ms, 2881 * 1000.0 / 960, 1e-9);
    EXPECT_FALSE(after_pause.mean_rate_bpm.has_value());
}

// SDNN and RMSSD of intervals 800, 850, 750, 800 ms (numpy: std(ddof=1) = 40.82, RMSSD of
// 50, -100, 50 = 70.71), with the mean rates of 1 to 4 intervals.
TEST(HeartRate, SummaryFigures) {
    HeartRate rate;
    for (const std::int64_t beat : {0, 768, 1584, 2304, 3072}) {
        rate.beat(beat);
    }
    const SessionSummary s = rate.summary(4000);
    EXPECT_EQ(s.samples, 4000);
    EXPECT_EQ(s.beats, 5);
    EXPECT_NEAR(*s.sdnn_ms, 40.8248, 1e-3);
    EXPECT_NEAR(*s.rmssd_ms, 70.7107, 1e-3);
    const double means[] = {75, 60'000.0 / 825, 60'000.0 / 800, 60'000.0 / 800};
    EXPECT_NEAR(*s.last_mean_rate_bpm, means[3], 1e-9);
    EXPECT_NEAR(*s.min_mean_rate_bpm, means[1], 1e-9);
    EXPECT_NEAR(*s.max_mean_rate_bpm, means[0], 1e-9);
    EXPECT_NEAR(*s.mean_of_mean_rate_bpm, (means[0] + means[1] + means[2] + means[3]) / 4, 1e-9);
    EXPECT_EQ(summary_lines(s)[0], "session 4.167 s (4000 samples); 5 beats");
    EXPECT_EQ(summary_lines(s)[2], "beat-to-beat intervals: SDNN 40.8 ms; RMSSD 70.7 ms");

    const std::vector<std::string> none = summary_lines(HeartRate().summary(0));
    EXPECT_EQ(none[1], "heart rate as the mean of the last 12 intervals: last none; mean none; "
                       "lowest none; highest none beats a minute");
    EXPECT_EQ(none[2], "beat-to-beat intervals: SDNN none; RMSSD none");
}

// Up to four decimals, enough that every sample comes back from its onset.
TEST(EdfPlus, OnsetsGiveTheirSampleBack) {
    struct Case {
        std::int64_t sample;
        const char* onset;
    };
    const Case cases[] = {
        {0,                "+0"         },
        {1,                "+0.001"     },
        {480,              "+0.5"       },
        {959,              "+0.999"     },
        {960,              "+1"         },
        {86'400 * 960 + 2, "+86400.0021"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tal_onset(c.sample), c.onset) << c.sample;
    }
    for (std::int64_t sample = 0; sample < 3 * 960; ++sample) {
        const double seconds = std::stod(tal_onset(sample).substr(1));
        ASSERT_EQ(std::llround(seconds * 960), sample) << tal_onset(sample);
    }
}

// At 240 beats a minute a second holds 4 beats (5 when the intervals vary), a line at display
// step 1 lasts 0.65 s (2 line ends a second); with two markers all fit in the record of their
// onset, at onsets of 11 days.
TEST(EdfPlus, ARecordHoldsASecondAt240BeatsAMinuteWithMarkers) {
    const std::int64_t record = 1'000'000;
    const std::int64_t first = record * 960;
    std::deque<Annotation> pending;
    for (int i = 0; i < 5; ++i) {
        pending.push_back({first + 190 * i, "BEAT"});
    }
    pending.push_back({first + 300, "RATE 240"});
    pending.push_back({first + 930, "RATE 240"});
    pending.push_back({first + 400, "MARK 9999"});
    pending.push_back({first + 959, "MARK 10000"});
    const std::vector<std::uint8_t> samples(960, 127);
    const std::vector<std::uint8_t> bytes = edf_data_record(record, samples, pending);
    EXPECT_EQ(bytes.size(), edf::record_bytes);
    EXPECT_TRUE(pending.empty()) << pending.size() << " annotations left for the next record";
}

// A session on the monitor: each event at the sample the monitor had received when it came;
// the samples in the file are the bytes received, the hold's among them.
TEST(SessionRecorder, EventsLandAtTheirSamples) {
    SessionRun run;
    run.open({run.path("events.edf").string(), true, run.path("events.csv").string()});
    const std::vector<std::uint8_t> com2 = ecg_bytes(40'000);
    const std::vector<std::uint8_t> com1 = ecg_bytes(40'000, 110, 9);
    const std::vector<std::uint8_t> held = ecg_bytes(1920, 72, 5);
    run.serial.bytes[1] = com2;
    run.serial.bytes[0] = com1;
    run.keyboard.script = {
        {2000,  "M"},
        {3000,  "H"},
        {9000,  "C"},
        {12000, "+"},
        {15000, "m"},
        {20000, "L"},
    };
    // The hold at the end of line 1: two seconds of signal come in while the monitor waits.
    run.keyboard.wait_keys = {"x"};
    run.keyboard.on_wait = [&run, &held] {
        run.session_clock.advance_us(2'000'000);
        run.recorder.bytes_received(1, held);
    };
    run.run();
    // At poll k the monitor has received k bytes (the pass's first sample, then one a poll but
    // at the polls whose key restarts the line: "C" and "+"), and 1920 more after the hold at the
    // end of line 1 (7465 samples a line).
    const std::vector<std::string> expected{
        "2000 MARK 1",           "7466 RATE",       "7466 HOLD",
        "9386 RELEASE",          "10920 PORT COM1", "10920 RATE",
        "13919 DISPLAY STEP 13", "13919 RATE",      "16918 MARK 2",
        "21918 LINES 1",         "21919 RATE",
    };
    const EdfFile edf = read_with_edflib(run.path("events.edf").string());
    ASSERT_TRUE(edf.opened) << edflib_error_text(edf.error);
    EXPECT_EQ(events_but_beats(edf), expected);

    std::vector<int> received(com2.begin(), com2.begin() + 7466);
    received.insert(received.end(), held.begin(), held.end());
    received.insert(received.end(), com2.begin() + 7466, com2.begin() + 9000);
    received.insert(received.end(), com1.begin(), com1.begin() + 10999);
    ASSERT_EQ(received.size(), 21919u);
    ASSERT_GE(edf.samples.size(), received.size());
    EXPECT_TRUE(std::equal(received.begin(), received.end(), edf.samples.begin()));
    EXPECT_TRUE(run.failures.empty());
    const std::vector<std::int64_t> beats = beat_samples(edf);
    EXPECT_GE(std::count_if(beats.begin(), beats.end(),
                            [](std::int64_t b) { return b >= 7466 && b < 9386; }),
              2)
        << "the beats in the hold";

    // The log has the same events at the same samples, and the summary.
    std::istringstream log(file_text(run.path("events.csv")));
    std::string line;
    std::vector<std::string> logged;
    while (std::getline(log, line)) {
        std::vector<std::string> fields;
        std::istringstream cells(line);
        for (std::string cell; std::getline(cells, cell, ',');) {
            fields.push_back(cell);
        }
        if (fields.size() >= 3 && fields[2] != "BEAT" && fields[2] != "SUMMARY" &&
            fields[2] != "SIGNAL" && fields[2] != "kind") {
            const bool rate = fields[2] == "RATE";
            logged.push_back(fields[1] + " " + fields[2] +
                             (fields[3].empty() || rate ? "" : " " + fields[3]));
        }
    }
    EXPECT_EQ(logged, expected);
    // Beats from both ports: the session's line and three lines a port.
    EXPECT_EQ(run.summary.size(), 7u);
}

// Every view switch, hold, step and marker the monitor shows is logged, in the monitor's order:
// key scripts through the real monitor, the events each must log (rates, beats and the summary
// aside).
TEST(SessionRecorder, EveryChangeTheMonitorShowsIsLogged) {
    struct Case {
        const char* name;
        std::vector<KeyText> keys; // one every 5000 polls
        std::deque<KeyText> wait_keys;
        std::vector<std::string> events;
    };
    const std::vector<Case> cases{
        {"L L L L",      {"L", "L", "L", "L"}, {},    {"LINES 1", "LINES 10", "LINES 1", "LINES 10"}           },
        {"H then a key", {"H"},                {"x"}, {"HOLD", "RELEASE"}                                      },
        {"+ and -",      {"+", "-", "-"},      {},    {"DISPLAY STEP 13", "DISPLAY STEP 12", "DISPLAY STEP 11"}},
        {"C",            {"C", "C"},           {},    {"PORT COM1", "PORT COM2"}                               },
        {"M in a hold",
         {"H", "L", "L"},
         {"M"},
         {"HOLD", "MARK 1", "RELEASE", "LINES 1", "LINES 10"}                                                  },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SessionRun run;
        run.open({"", false, run.path("keys.csv").string()});
        run.serial.waveform = [](int port, std::uint64_t n) {
            static const std::vector<std::uint8_t> heart = ecg_bytes(60'000);
            return heart[(n + static_cast<std::uint64_t>(port) * 333) % heart.size()];
        };
        std::uint64_t poll = 0;
        for (const KeyText& key : c.keys) {
            run.keyboard.script.push_back({poll += 5000, key});
        }
        // No key for two more lines, so that a hold asked for comes, then the end of input.
        run.keyboard.script.push_back({poll + 15000, KeyText()});
        run.keyboard.wait_keys = c.wait_keys;
        run.run();

        std::istringstream log(file_text(run.path("keys.csv")));
        std::vector<std::string> logged;
        for (std::string line; std::getline(log, line);) {
            std::vector<std::string> fields;
            std::istringstream cells(line);
            for (std::string cell; std::getline(cells, cell, ',');) {
                fields.push_back(cell);
            }
            if (fields.size() >= 3 && fields[2] != "BEAT" && fields[2] != "SUMMARY" &&
                fields[2] != "RATE" && fields[2] != "SIGNAL" && fields[2] != "kind") {
                logged.push_back(fields[2] + (fields.size() > 3 && !fields[3].empty()
                                                  ? " " + fields[3]
                                                  : std::string()));
            }
        }
        EXPECT_EQ(logged, c.events);
    }
}

// The beats are found in the bytes, not on the screen: the two views give the same ones.
TEST(SessionRecorder, BeatsDoNotDependOnTheView) {
    const std::vector<std::uint8_t> bytes = ecg_bytes(30'000);
    std::vector<std::vector<std::int64_t>> beats;
    for (const char* first_key : {"x", "L"}) {
        SessionRun run;
        run.open({run.path("view.edf").string(), true, ""});
        run.serial.bytes[1] = bytes;
        run.keyboard.script = {
            {1,      first_key},
            {29'000, "Q"      },
        };
        run.run();
        std::vector<std::int64_t> found =
            beat_samples(read_with_edflib(run.path("view.edf").string()));
        // The views take a few more or fewer samples up to the 29 000th poll.
        std::erase_if(found, [](std::int64_t b) { return b >= 28'900; });
        beats.push_back(found);
    }
    EXPECT_EQ(beats[0], beats[1]);
    // 72 a minute over 29 000 samples (30.2 s): 36 beats.
    EXPECT_NEAR(static_cast<double>(beats[0].size()), 36, 1.5);
}

// A silent sensor: from the time-out that finds it silent the timeline runs on with the zero
// level, between "SENSOR SILENT" and "SENSOR BACK", and the rate starts afresh after it.
TEST(SessionRecorder, SilenceIsFilledWithTheZeroLevel) {
    TemporaryDirectory dir;
    FakeSessionClock clock;
    std::vector<std::string> failures;
    SessionRecorder recorder(clock, "heartmon 9.9.9",
                             [&](const std::string& m) { failures.push_back(m); });
    std::string error;
    ASSERT_TRUE(recorder.open(
        {(dir.path() / "s.edf").string(), true, (dir.path() / "s.csv").string()}, error))
        << error;
    recorder.port_selected(1);
    const std::vector<std::uint8_t> before = ecg_bytes(3000);
    // Long enough for the detector to learn the signal afresh (2 to 4 s) and decide its beats.
    const std::vector<std::uint8_t> after = ecg_bytes(6000, 72, 8);
    const auto feed = [&](const std::vector<std::uint8_t>& bytes) {
        for (std::size_t i = 0; i < bytes.size(); i += 16) { // bursts of 16 ms
            const std::size_t n = std::min<std::size_t>(16, bytes.size() - i);
            clock.advance_us(static_cast<std::int64_t>(n) * 1'000'000 / rate_per_s);
            recorder.bytes_received(1, std::span(bytes).subspan(i, n));
        }
    };
    feed(before);
    for (int i = 0; i < 3; ++i) {
        clock.advance_us(1'000'000);
        recorder.receive_timed_out(1);
    }
    clock.advance_us(250'000); // then the sensor is back, a quarter second on
    feed(after);
    recorder.finish();
    const EdfFile edf = read_with_edflib((dir.path() / "s.edf").string());
    ASSERT_TRUE(edf.opened) << edflib_error_text(edf.error);
    // Three time-outs' worth and the quarter second: the first burst after it was sent after it.
    const std::int64_t silence = 3 * 960 + 240;
    EXPECT_EQ(events_but_beats(edf), (std::vector<std::string>{
                                         "3000 SENSOR SILENT",
                                         std::to_string(3000 + silence) + " SENSOR BACK",
                                     }));
    std::vector<int> expected(before.begin(), before.end());
    expected.insert(expected.end(), static_cast<std::size_t>(silence), 127);
    expected.insert(expected.end(), after.begin(), after.end());
    ASSERT_GE(edf.samples.size(), expected.size());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), edf.samples.begin()));
    // The first beat after the silence has no interval.
    const std::string log = file_text(dir.path() / "s.csv");
    const std::size_t back = log.find("SENSOR BACK");
    const std::size_t next_beat = log.find(",BEAT,", back);
    ASSERT_NE(next_beat, std::string::npos);
    EXPECT_EQ(log.substr(next_beat, 10), ",BEAT,,,,\n") << log.substr(next_beat, 40);
    EXPECT_TRUE(failures.empty());
}

// A raw recording is what was received, nothing else, silences or not: the format the simulator
// replays; its WFDB header counts those bytes.
TEST(SessionRecorder, ARawRecordingKeepsOnlyTheBytesReceived) {
    TemporaryDirectory dir;
    FakeSessionClock clock;
    SessionRecorder recorder(clock, "heartmon 9.9.9", {});
    std::string error;
    ASSERT_TRUE(recorder.open({(dir.path() / "r.u8").string(), false, ""}, error)) << error;
    const std::vector<std::uint8_t> before = ecg_bytes(2000);
    const std::vector<std::uint8_t> after = ecg_bytes(1500, 72, 8);
    clock.advance_us(2000 * 1'000'000 / rate_per_s);
    recorder.bytes_received(1, before);
    for (int i = 0; i < 2; ++i) {
        clock.advance_us(1'000'000);
        recorder.receive_timed_out(1);
    }
    clock.advance_us(1500 * 1'000'000 / rate_per_s);
    recorder.bytes_received(1, after);
    EXPECT_EQ(recorder.sample_count(), 2000 + 2 * 960 + 1500) << "the session's timeline";
    recorder.finish();
    std::vector<std::uint8_t> expected = before;
    expected.insert(expected.end(), after.begin(), after.end());
    EXPECT_EQ(file_bytes(dir.path() / "r.u8"), expected);
    EXPECT_TRUE(file_text(dir.path() / "r.hea").starts_with("r 1 960 3500 "))
        << file_text(dir.path() / "r.hea");
}

// Reads come in bursts (a frame's worth, or whatever a short time-out leaves): gaps between them
// shorter than 100 ms add nothing; a longer one without any time-out (the sensor stopped while
// the monitor held) is a silence all the same.
TEST(SessionRecorder, OnlyGapsOver100MsAreSilence) {
    struct Case {
        std::int64_t gap_us;                    // from one burst to the next
        std::optional<std::int64_t> timeout_us; // a receive timed out this far into it
        bool silence;
    };
    const Case cases[] = {
        {20'000,  10'000,       false},
        {95'000,  90'000,       false},
        {250'000, std::nullopt, true },
        {250'000, 200'000,      true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.gap_us);
        FakeSessionClock clock;
        TemporaryDirectory dir;
        SessionRecorder recorder(clock, "heartmon 9.9.9", {});
        std::string error;
        ASSERT_TRUE(recorder.open({(dir.path() / "g.edf").string(), true, ""}, error));
        const std::vector<std::uint8_t> burst(16, 127);
        recorder.bytes_received(1, burst);
        if (c.timeout_us) {
            clock.advance_us(*c.timeout_us);
            recorder.receive_timed_out(1);
        }
        clock.advance_us(c.gap_us - c.timeout_us.value_or(0));
        recorder.bytes_received(1, burst); // sent over the last 16 ms
        const std::int64_t filled = recorder.sample_count() - 32;
        EXPECT_EQ(filled, c.silence ? c.gap_us * 960 / 1'000'000 - 16 : 0);
    }
}

// An event's whole text is cut to longest_event_text, its detail first: its annotation then
// fits a record, so that it and every event after it go out with the second they are in (a
// longer one was never written, and held back all later ones to the end of the session). The
// log keeps the same text.
TEST(SessionRecorder, ALongEventTextIsCutToFitARecord) {
    struct Case {
        std::string kind, detail, text;
    };
    const std::string k(300, 'K'), d(300, 'd');
    const Case cases[] = {
        {k.substr(0,  200),        d.substr(0, 200),     k.substr(0, 160)},
        {"SCREENSHOT",       d,                  "SCREENSHOT " + d.substr(0,                 149)                 },
        {k.substr(0,       158),                  "ab,c",   k.substr(0,158) + " a"},
        {k.substr(0, 159), "ab",         k.substr(0,                         159)},
        {"NOTE",       "a\tb\"c" + d,        "NOTE a b c" + d.substr(0,      150)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 20));
        TemporaryDirectory dir;
        FakeSessionClock clock;
        SessionRecorder recorder(clock, "heartmon 9.9.9", {});
        std::string error;
        const fs::path edf_path = dir.path() / "t.edf";
        ASSERT_TRUE(
            recorder.open({edf_path.string(), true, (dir.path() / "t.csv").string()}, error))
            << error;
        // Past the detector's learning time (2 to 4 s), which holds the samples back.
        const std::vector<std::uint8_t> bytes = ecg_bytes(7 * 960);
        recorder.bytes_received(1, std::span(bytes).first(960 + 100));
        recorder.add_event(c.kind, c.detail);
        recorder.add_marker();
        recorder.bytes_received(1, std::span(bytes).subspan(960 + 100));
        recorder.wait_until_written();
        // Before the end: both are in the records written so far.
        std::vector<std::string> texts;
        for (const EdfFile::Annotation& a : read_with_edflib(edf_path.string()).annotations) {
            if (a.text != "BEAT" && !a.text.starts_with("SIGNAL")) {
                texts.push_back(std::to_string(EdfFile::sample_of(a, rate_per_s)) + " " + a.text);
            }
        }
        EXPECT_EQ(texts, (std::vector<std::string>{"1060 " + c.text, "1060 MARK 1"}));
        recorder.finish();
        const std::string log = file_text(dir.path() / "t.csv");
        const std::size_t detail_end = c.text.size() == c.kind.size() ? c.text.size() : 0;
        std::string row = ",1060," + c.text + ",";
        if (detail_end != 0) {
            row = ",1060," + c.text + ",,"; // a kind alone: its detail field empty
        } else {
            row[6 + c.text.find(' ')] = ','; // the kind's field, then the detail's
        }
        EXPECT_NE(log.find(row), std::string::npos) << row;
    }
}

// The files on the disk at every moment: the EDF+ file is whole records that its header counts
// (EDFlib opens it) as soon as the first second is out, and the raw recording's WFDB header
// counts and sums exactly the bytes written. What is out lags what came by as long as the beat
// detector holds samples back (up to the 4 s it dates noise back, a clean signal less), and by
// the second being filled.
TEST(SessionRecorder, TheFilesAreValidAfterEveryWrite) {
    for (const bool edf : {true, false}) {
        SCOPED_TRACE(edf ? "EDF+" : "raw");
        TemporaryDirectory dir;
        const fs::path path = dir.path() / (edf ? "live.edf" : "live.u8");
        FakeSessionClock clock;
        SessionRecorder recorder(clock, "heartmon 9.9.9", {});
        std::string error;
        ASSERT_TRUE(recorder.open({path.string(), edf, ""}, error)) << error;
        const std::vector<std::uint8_t> bytes = ecg_bytes(20 * 960);
        constexpr std::size_t held_back = 4 * 960 + 960 / 2;
        std::mt19937 random(4);
        std::size_t given = 0;
        int checks = 0;
        while (given < bytes.size()) {
            const std::size_t n = std::min<std::size_t>(1 + random() % 700, bytes.size() - given);
            clock.advance_us(static_cast<std::int64_t>(n) * 1'000'000 / rate_per_s);
            recorder.bytes_received(1, std::span(bytes).subspan(given, n));
            recorder.wait_until_written(); // written on a thread of its own
            given += n;
            if (given < held_back + 960) {
                continue;
            }
            ++checks;
            if (edf) {
                const EdfFile file = read_with_edflib(path.string());
                ASSERT_TRUE(file.opened) << "after " << given << " bytes";
                ASSERT_LE(file.records, static_cast<std::int64_t>(given / 960));
                ASSERT_GE(file.records, static_cast<std::int64_t>((given - held_back) / 960));
                ASSERT_TRUE(std::equal(file.samples.begin(), file.samples.end(), bytes.begin()));
                continue;
            }
            // Written out a second at a time: at most a second behind what is held back.
            const std::vector<std::uint8_t> raw = file_bytes(path);
            ASSERT_GT(raw.size() + 960 + held_back, given);
            ASSERT_TRUE(std::equal(raw.begin(), raw.end(), bytes.begin()));
            std::uint16_t sum = 0;
            for (const std::uint8_t b : raw) {
                sum = static_cast<std::uint16_t>(sum + (b - 128));
            }
            std::istringstream header(file_text(dir.path() / "live.hea"));
            std::string record_line;
            std::string signal_line;
            std::getline(header, record_line);
            std::getline(header, signal_line);
            EXPECT_TRUE(record_line.starts_with("live 1 960 " + std::to_string(raw.size()) + " "))
                << record_line;
            EXPECT_TRUE(signal_line.starts_with(
                "live.u8 80 1(-1)/counts 8 0 " + std::to_string(raw[0] - 128) + " " +
                std::to_string(static_cast<std::int16_t>(sum)) + " 0 ECG"))
                << signal_line;
        }
        EXPECT_GT(checks, 10);
    }
}

// The raw recording is the bytes received, nothing else, as heartmon-sim --replay streams them:
// replayed, the monitor shows the same screen, text and trace.
TEST(SessionRecorder, ARawRecordingReplaysTheSameScreen) {
    const std::vector<std::uint8_t> bytes = ecg_bytes(60'000);
    std::vector<std::string> texts;
    std::vector<std::vector<std::uint8_t>> pixels;
    std::vector<std::vector<std::uint8_t>> recordings;
    for (int round = 0; round < 2; ++round) {
        SessionRun run;
        run.open({run.path("replay.u8").string(), false, ""});
        run.serial.bytes[1] = round == 0 ? bytes : recordings[0];
        run.keyboard.script = {
            {40'000, "Q"},
        };
        run.run();
        texts.push_back(run.text);
        pixels.push_back(run.pixels());
        recordings.push_back(file_bytes(run.path("replay.u8")));
    }
    ASSERT_EQ(recordings[0].size(), 40'000u);
    EXPECT_TRUE(std::equal(recordings[0].begin(), recordings[0].end(), bytes.begin()));
    EXPECT_EQ(texts[1], texts[0]);
    EXPECT_TRUE(pixels[1] == pixels[0]) << "the replayed trace differs";
}

// A disk that fails: each file is reported once and stops; the monitor shows just what it shows
// without them.
TEST(SessionRecorder, AFailingDiskLeavesTheMonitorAsItIs) {
    const std::vector<std::uint8_t> bytes = ecg_bytes(40'000);
    std::vector<std::string> texts;
    std::vector<std::vector<std::uint8_t>> pixels;
    for (const bool full : {false, true}) {
        SessionRun run;
        if (full) {
            run.open({"/dev/full", true, "/dev/full"});
        }
        run.serial.bytes[1] = bytes;
        run.keyboard.script = {
            {30'000, "Q"},
        };
        run.run();
        texts.push_back(run.text);
        pixels.push_back(run.pixels());
        if (full) {
            std::sort(run.failures.begin(), run.failures.end());
            EXPECT_EQ(run.failures, (std::vector<std::string>{
                                        "log to /dev/full stopped: No space left on device",
                                        "recording to /dev/full stopped: No space left on device",
                                    }));
        }
    }
    EXPECT_EQ(texts[1], texts[0]);
    EXPECT_TRUE(pixels[1] == pixels[0]);
}

// Whether the recording still runs ("REC" in the title): a recording that fails stops it, a log
// that fails does not; it is known by the time the failure is reported.
TEST(SessionRecorder, ARecordingRunsUntilItsOwnWriteFails) {
    struct Case {
        const char* record;
        bool edf;
        const char* log;
        bool recording_at_end;
    };
    const Case cases[] = {
        {"/dev/full", true,  "",          false},
        {"/dev/full", false, "",          false},
        {"good.edf",  true,  "/dev/full", true },
        {"good.u8",   false, "/dev/full", true },
        {"/dev/full", false, "good.csv",  false},
    };
    const std::vector<std::uint8_t> bytes = ecg_bytes(3 * rate_per_s);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.record) + " " + c.log);
        TemporaryDirectory dir;
        FakeSessionClock clock;
        std::vector<bool> running_when_reported;
        std::vector<std::thread::id> reported_on;
        SessionRecorder* reported_by = nullptr;
        SessionRecorder recorder(clock, "heartmon 9.9.9", [&](const std::string&) {
            running_when_reported.push_back(reported_by->is_recording());
            reported_on.push_back(std::this_thread::get_id());
        });
        reported_by = &recorder;
        const auto in_dir = [&](const char* name) {
            return *name == '\0' || *name == '/' ? std::string(name) : (dir.path() / name).string();
        };
        std::string error;
        ASSERT_TRUE(recorder.open({in_dir(c.record), c.edf, in_dir(c.log)}, error)) << error;
        EXPECT_TRUE(recorder.is_recording());
        recorder.port_selected(1);
        for (std::size_t at = 0; at < bytes.size(); at += 96) {
            clock.advance_us(100'000);
            recorder.bytes_received(1, std::span(bytes).subspan(at, 96));
        }
        recorder.finish();
        EXPECT_EQ(recorder.is_recording(), c.recording_at_end);
        ASSERT_EQ(running_when_reported.size(), 1u);
        EXPECT_EQ(running_when_reported[0], c.recording_at_end);
        // Where the title is set, though the recording is written on a thread of its own.
        EXPECT_EQ(reported_on[0], std::this_thread::get_id());
    }
}

// A storage that takes nothing more (a FIFO nobody reads, to which a raw recording can go): the
// samples never wait for it. Once more than recording_queue_bytes wait, the recording stops as
// after a failed write, reported once on the thread that gives the samples; what waited goes
// out, in order, when the storage takes again, and finish() waits for it.
TEST(SessionRecorder, ARecordingTheStorageCannotKeepUpWithStopsAndKeepsWhatWaited) {
    TemporaryDirectory dir;
    const fs::path fifo = dir.path() / "slow.u8";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    FakeSessionClock clock;
    std::vector<std::string> failures;
    std::vector<std::thread::id> reported_on;
    SessionRecorder recorder(clock, "heartmon 9.9.9", [&](const std::string& message) {
        failures.push_back(message);
        reported_on.push_back(std::this_thread::get_id());
    });
    std::string error;
    ASSERT_TRUE(recorder.open({fifo.string(), false, ""}, error)) << error;
    recorder.port_selected(1);
    const std::vector<std::uint8_t> bytes = ecg_bytes(recording_queue_bytes + 200 * 960);
    std::size_t given = 0;
    while (recorder.is_recording() && given < bytes.size()) {
        clock.advance_us(1'000'000);
        recorder.bytes_received(1, std::span(bytes).subspan(given, 960));
        given += 960;
    }
    EXPECT_FALSE(recorder.is_recording());
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0], "recording to " + fifo.string() +
                               " stopped: the storage is too slow: more than 2 MiB waited to be "
                               "written");
    EXPECT_EQ(reported_on[0], std::this_thread::get_id());

    ::fcntl(reader, F_SETFL, 0); // the storage takes again
    std::vector<std::uint8_t> read_back;
    std::thread storage([&] {
        std::uint8_t buffer[4096];
        ssize_t n = 0;
        while ((n = ::read(reader, buffer, sizeof buffer)) > 0) {
            read_back.insert(read_back.end(), buffer, buffer + n);
        }
    });
    recorder.finish();
    storage.join();
    ::close(reader);
    EXPECT_EQ(failures.size(), 1u);
    // All but the second that found no room and what the beat detector held back then (up to
    // 4.5 s; the recording takes nothing after it stopped).
    ASSERT_LE(read_back.size(), given - 960);
    ASSERT_GE(read_back.size() + 960 + 4 * 960 + 480, given);
    EXPECT_TRUE(std::equal(read_back.begin(), read_back.end(), bytes.begin()));
}

// The real port tells the session which port is in use: the bytes of the port not in use, read
// or queued, are never the session's, and each switch is an event.
TEST(SessionRecorder, TheRealPortNamesThePortInUse) {
    TemporaryDirectory dir;
    FakeSessionClock clock;
    SessionRecorder recorder(clock, "heartmon 9.9.9", {});
    std::string error;
    ASSERT_TRUE(recorder.open(
        {(dir.path() / "p.u8").string(), false, (dir.path() / "p.csv").string()}, error))
        << error;
    PseudoTerminal com1;
    PseudoTerminal com2;
    FakeEventPump pump;
    PosixSerialPort port(com1.path, com2.path, 300, pump, PortObservers{&recorder});
    const auto receive = [&port](int index) {
        std::vector<std::uint16_t> got;
        for (int i = 0; i < 3; ++i) {
            got.push_back(port.serial_receive(index));
        }
        return got;
    };
    port.serial_init(1, 0xE3);
    com2.write(std::string{0, 10, 13});
    EXPECT_EQ(receive(1), (std::vector<std::uint16_t>{0, 10, 13}));
    com1.write("abc"); // queued on the port not in use, dropped when it is taken up
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    port.serial_init(0, 0xE3);
    com1.write("MNO");
    EXPECT_EQ(receive(0), (std::vector<std::uint16_t>{'M', 'N', 'O'}));
    com2.write("xyz"); // the port not in use is not read
    port.serial_init(0, 0xE3);
    com1.write("P");
    EXPECT_EQ(port.serial_receive(0), 'P');
    recorder.finish();
    EXPECT_EQ(file_bytes(dir.path() / "p.u8"),
              (std::vector<std::uint8_t>{0, 10, 13, 'M', 'N', 'O', 'P'}));
    EXPECT_NE(file_text(dir.path() / "p.csv").find(",PORT,COM1"), std::string::npos);
}

TEST(SessionRecorder, AFileThatCannotBeCreatedIsNamed) {
    TemporaryDirectory dir;
    fs::create_directory(dir.path() / "taken.hea");
    fs::create_directory(dir.path() / "folder.edf");
    const std::string raw = (dir.path() / "taken.u8").string();
    const std::string folder = (dir.path() / "folder.edf").string();
    struct Case {
        SessionFiles files;
        std::string error;
    };
    const Case cases[] = {
        {{"/nonexistent-dir/s.edf", true, ""},
         "cannot create the recording /nonexistent-dir/s.edf: No such file or directory"                    },
        {{"", false, "/nonexistent-dir/s.csv"},
         "cannot create the log /nonexistent-dir/s.csv: No such file or directory"                          },
        {{raw, false, ""},
         "cannot create the WFDB header " + (dir.path() / "taken.hea").string() +
             ": Is a directory"                                                                             },
        {{folder, true, ""},                    "cannot create the recording " + folder + ": Is a directory"},
    };
    for (const Case& c : cases) {
        FakeSessionClock clock;
        SessionRecorder recorder(clock, "heartmon 9.9.9", {});
        std::string error;
        EXPECT_FALSE(recorder.open(c.files, error));
        EXPECT_EQ(error, c.error);
    }
    // Nothing is left of a recording whose header could not be made.
    EXPECT_FALSE(fs::exists(raw));
}

namespace {

// A sensor's bytes with a beat every period samples (a low byte, then a high one), exact to
// the sample, so that its figures are exact: period 0 is a signal without beats.
std::vector<std::uint8_t> pulses(std::size_t n, std::size_t period) {
    std::vector<std::uint8_t> bytes(n, 127);
    for (std::size_t i = 0; period != 0 && i < n; ++i) {
        const std::size_t phase = (i + period / 2) % period; // the first whole, half a period in
        // A line that wavers by a count between them: a flat 127 is a lead off.
        bytes[i] = phase < 4 ? 20 : phase < 8 ? 250 : i % 2 == 0 ? 126 : 128;
    }
    return bytes;
}

} // namespace

// After C the summary never mixes two sensors: with beats from one port it is the lines of a
// session on one sensor, exactly (the other port's time counts to the session, its beats were
// none); with beats from both each port has its own lines, and a port switched back to carries
// on with its own figures. No interval spans a switch: on a sensor beating exactly every 800 ms
// (COM2) or 500 ms (COM1), SDNN and RMSSD stay 0, and the rates the sensor's own.
//
// The beats counted: a stretch's pulses lie at half a period and then every period; the
// detector learns from its first 4 s and reports their beats then, and decides a beat about
// 0.6 s after it, so that a pulse closer than that to a switch or the end is never one. 10 s at
// 768: the 12 pulses up to 8832; at 480: 19 of the 20 (the last, at 9360, is too close).
TEST(SessionRecorder, TheSummaryIsPerPortAfterASwitch) {
    struct Stretch {
        int port;
        std::size_t period; // samples; 0: no beats
        std::size_t samples;
    };
    struct Case {
        const char* what;
        std::vector<Stretch> stretches;
        std::vector<std::string> summary;
    };
    const std::string com2_figures = " as the mean of the last 12 intervals: last 75.0; mean "
                                     "75.0; lowest 75.0; highest 75.0 beats a minute";
    const std::string com1_figures = " as the mean of the last 12 intervals: last 120.0; mean "
                                     "120.0; lowest 120.0; highest 120.0 beats a minute";
    const std::string exact = ": SDNN 0.0 ms; RMSSD 0.0 ms";
    const Case cases[] = {
        {"one port",
         {{1, 768, 9600}},
         {"session 10.000 s (9600 samples); 12 beats", "heart rate" + com2_figures,
          "beat-to-beat intervals" + exact}        },
        {"to a port without beats and back",
         {{1, 768, 9600}, {0, 0, 4800}, {1, 768, 9600}},
         {"session 25.000 s (24000 samples); 24 beats", "heart rate" + com2_figures,
          "beat-to-beat intervals" + exact}        },
        {"both ports",
         {{1, 768, 9600}, {0, 480, 9600}},
         {"session 20.000 s (19200 samples); 31 beats",
          "session on COM1 10.000 s (9600 samples); 19 beats", "heart rate on COM1" + com1_figures,
          "beat-to-beat intervals on COM1" + exact,
          "session on COM2 10.000 s (9600 samples); 12 beats", "heart rate on COM2" + com2_figures,
          "beat-to-beat intervals on COM2" + exact}},
 // Away for 2 s, too short for COM1's beats to be learnt: COM2 carries on with its own
  // figures, and its next beat is no interval of it.
        {"back to the first port",
         {{1, 768, 9600}, {0, 480, 1920}, {1, 768, 9600}},
         {"session 22.000 s (21120 samples); 24 beats", "heart rate" + com2_figures,
          "beat-to-beat intervals" + exact}        },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TemporaryDirectory dir;
        FakeSessionClock clock;
        SessionRecorder recorder(clock, "heartmon 9.9.9", {});
        std::string error;
        ASSERT_TRUE(recorder.open(
            {(dir.path() / "s.edf").string(), true, (dir.path() / "s.csv").string()}, error))
            << error;
        for (const Stretch& stretch : c.stretches) {
            recorder.port_selected(stretch.port);
            const std::vector<std::uint8_t> bytes = pulses(stretch.samples, stretch.period);
            for (std::size_t i = 0; i < bytes.size(); i += 16) {
                clock.advance_us(16 * 1'000'000 / rate_per_s);
                recorder.bytes_received(stretch.port, std::span(bytes).subspan(i, 16));
            }
        }
        const std::vector<std::string> summary = recorder.finish();
        EXPECT_EQ(summary, c.summary);
        // The same lines end the recording and the log.
        std::vector<std::string> annotated;
        for (const EdfFile::Annotation& a :
             read_with_edflib((dir.path() / "s.edf").string()).annotations) {
            if (a.text.starts_with("SUMMARY ")) {
                annotated.push_back(a.text.substr(8));
            }
        }
        EXPECT_EQ(annotated, c.summary);
        std::vector<std::string> logged;
        std::istringstream log(file_text(dir.path() / "s.csv"));
        for (std::string row; std::getline(log, row);) {
            const std::size_t kind = row.find(",SUMMARY,");
            if (kind != std::string::npos && row.ends_with(",,,")) { // no figures of a beat
                logged.push_back(row.substr(kind + 9, row.size() - (kind + 9) - 3));
            }
        }
        EXPECT_EQ(logged, c.summary);
    }
}

namespace {

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

// A name already there is never written over but when asked: the session takes the first
// number at which all of its files are free (a raw recording's header and annotations are
// among them, and so is the log), says so, and leaves nothing under a name it gave up.
TEST(SessionRecorder, NothingAlreadyThereIsReplacedUnlessAsked) {
    struct Case {
        const char* what;
        std::vector<std::string> there; // files there before, each holding its own name
        SessionFiles asked;             // names in the folder
        std::vector<std::string> after; // the folder's names afterwards
        std::string renaming;           // with "D/" for the folder
    };
    const Case cases[] = {
        {"free",                                               {}, {"s.edf", true, "s.csv"}, {"s.csv", "s.edf"}, ""},
        {"a recording there",
         {"s.edf"},
         {"s.edf", true, ""},
         {"s-2.edf", "s.edf"},
         "D/s.edf is already there: recording to D/s-2.edf"                                                        },
        {"the numbered name there too",
         {"s.edf", "s-2.edf"},
         {"s.edf", true, ""},
         {"s-2.edf", "s-3.edf", "s.edf"},
         "D/s.edf is already there: recording to D/s-3.edf"                                                        },
        {"a raw recording's header there, not its bytes",
         {"r.hea"},
         {"r.u8", false, ""},
         {"r-2.atr", "r-2.hea", "r-2.u8", "r.hea"},
         "D/r.hea is already there: recording to D/r-2.u8"                                                         },
        {"a raw recording's annotations there, not its bytes",
         {"r.atr"},
         {"r.u8", false, ""},
         {"r-2.atr", "r-2.hea", "r-2.u8", "r.atr"},
         "D/r.atr is already there: recording to D/r-2.u8"                                                         },
        {"a raw recording without extension",
         {"r"},
         {"r", false, ""},
         {"r", "r-2", "r-2.atr", "r-2.hea"},
         "D/r is already there: recording to D/r-2"                                                                },
        {"the log there: the recording takes its number",
         {"s.csv"},
         {"s.edf", true, "s.csv"},
         {"s-2.csv", "s-2.edf", "s.csv"},
         "D/s.csv is already there: recording to D/s-2.edf, logging to D/s-2.csv"                                  },
        {"the log alone",
         {"s.csv"},
         {"", false, "s.csv"},
         {"s-2.csv", "s.csv"},
         "D/s.csv is already there: logging to D/s-2.csv"                                                          },
        {"replaced as asked",
         {"s.edf", "s.csv"},
         {"s.edf", true, "s.csv", true, true},
         {"s.csv", "s.edf"},
         ""                                                                                                        },
        {"the log replaced, the recording kept",
         {"s.edf", "s.csv"},
         {"s.edf", true, "s.csv", false, true},
         {"s-2.edf", "s.csv", "s.edf"},
         "D/s.edf is already there: recording to D/s-2.edf"                                                        },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TemporaryDirectory dir;
        const std::string d = dir.path().string();
        for (const std::string& name : c.there) {
            std::ofstream(dir.path() / name) << name << " from yesterday\n";
        }
        SessionFiles files = c.asked;
        for (std::string* path : {&files.record_path, &files.log_path}) {
            *path = path->empty() ? "" : d + "/" + *path;
        }
        FakeSessionClock clock;
        SessionRecorder recorder(clock, "heartmon 9.9.9", {});
        std::string error;
        ASSERT_TRUE(recorder.open(files, error)) << error;
        std::string renaming = c.renaming;
        // From past each replacement: the folder's own name may end in "D".
        for (std::size_t at = 0; (at = renaming.find("D/", at)) != std::string::npos;
             at += d.size() + 1) {
            renaming.replace(at, 2, d + "/");
        }
        EXPECT_EQ(recorder.renaming(), renaming);
        recorder.finish();
        EXPECT_EQ(names_in(dir.path()), c.after);
        for (const std::string& name : c.there) {
            const bool replaced = (c.asked.replace_record && name == c.asked.record_path) ||
                                  (c.asked.replace_log && name == c.asked.log_path);
            EXPECT_EQ(file_text(dir.path() / name) == name + " from yesterday\n", !replaced)
                << name;
        }
    }
}

// Sessions that start together in one folder under one name (--record-dir in the same second)
// each get a file of their own: the names are taken in one step, never looked at first and
// made after. Each session records its own bytes; every file holds one session's, whole.
TEST(SessionRecorder, SessionsStartingTogetherNeverShareAName) {
    constexpr int sessions = 8;
    for (int round = 0; round < 10; ++round) {
        TemporaryDirectory dir;
        const std::string path = (dir.path() / "same.u8").string();
        std::vector<std::thread> threads;
        std::latch all_there(sessions);
        std::vector<std::string> errors(sessions);
        for (int i = 0; i < sessions; ++i) {
            threads.emplace_back([&, i] {
                FakeSessionClock clock;
                SessionRecorder recorder(clock, "heartmon 9.9.9", {});
                all_there.arrive_and_wait();
                if (!recorder.open({path, false, (dir.path() / "same.csv").string()},
                                   errors[static_cast<std::size_t>(i)])) {
                    return;
                }
                const std::vector<std::uint8_t> own(2 * rate_per_s, static_cast<std::uint8_t>(i));
                clock.advance_us(2'000'000);
                recorder.bytes_received(1, own);
                recorder.finish();
            });
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
        for (const std::string& error : errors) {
            EXPECT_EQ(error, "");
        }
        std::vector<int> recorded;
        for (const auto& entry : fs::directory_iterator(dir.path())) {
            if (entry.path().extension() != ".u8") {
                continue;
            }
            const std::vector<std::uint8_t> bytes = file_bytes(entry.path());
            ASSERT_EQ(bytes.size(), 2u * rate_per_s) << entry.path();
            EXPECT_TRUE(std::all_of(bytes.begin(), bytes.end(),
                                    [&](std::uint8_t b) { return b == bytes[0]; }))
                << entry.path() << " holds the bytes of two sessions";
            recorded.push_back(bytes[0]);
            EXPECT_TRUE(fs::exists(fs::path(entry.path()).replace_extension(".hea")));
        }
        std::sort(recorded.begin(), recorded.end());
        ASSERT_EQ(recorded.size(), static_cast<std::size_t>(sessions)) << "round " << round;
        for (int i = 0; i < sessions; ++i) {
            EXPECT_EQ(recorded[static_cast<std::size_t>(i)], i);
        }
        EXPECT_EQ(names_in(dir.path()).size(), 4u * sessions);
    }
}

// The recorder's beats are heartmon-beats' on the same recording, row for row: the real ECG in
// reads of uneven size, recorded raw with a log, then heartmon-beats run on the recording. The
// rate the title is told is the log's 12-interval mean of the last beat, each time it changes.
TEST(SessionRecorder, ItsBeatsAreHeartmonBeatsOnTheRecording) {
    TemporaryDirectory dir;
    FakeSessionClock clock;
    SessionRecorder recorder(clock, "heartmon 9.9.9", {});
    std::vector<std::optional<double>> told;
    recorder.set_rate_listener([&](std::optional<double> rate) { told.push_back(rate); });
    std::string error;
    const fs::path raw = dir.path() / "r.u8";
    ASSERT_TRUE(recorder.open({raw.string(), false, (dir.path() / "r.csv").string()}, error))
        << error;
    recorder.port_selected(1);
    const std::vector<std::uint8_t> bytes = real_ecg_bytes();
    std::mt19937 random(9);
    for (std::size_t given = 0; given < bytes.size();) {
        const std::size_t n = std::min<std::size_t>(1 + random() % 90, bytes.size() - given);
        clock.advance_us(static_cast<std::int64_t>(n) * 1'000'000 / rate_per_s);
        recorder.bytes_received(1, std::span(bytes).subspan(given, n));
        given += n;
    }
    recorder.finish();
    // Rows as "sample,kind,detail,interval,rate,mean": the beats and the signal's quality.
    const auto rows_of = [](const std::string& csv) {
        std::vector<std::string> rows;
        std::istringstream lines(csv);
        for (std::string line; std::getline(lines, line);) {
            const std::string rest = line.substr(line.find(',') + 1);
            if (rest.find(",BEAT,") != std::string::npos ||
                rest.find(",SIGNAL,") != std::string::npos) {
                rows.push_back(rest);
            }
        }
        return rows;
    };
    const std::vector<std::string> logged = rows_of(file_text(dir.path() / "r.csv"));
    const fs::path out = dir.path() / "beats.csv";
    const std::string command =
        std::string(HEARTMON_BEATS_PATH) + " " + raw.string() + " > " + out.string();
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const std::vector<std::string> offline = rows_of(file_text(out));
    EXPECT_EQ(logged, offline);
    // The real ECG's 371 reference beats, all of them found.
    EXPECT_EQ(
        std::count_if(logged.begin(), logged.end(),
                      [](const std::string& r) { return r.find(",BEAT,") != std::string::npos; }),
        371);
    // As the log writes them, consecutive repeats as one: "" for no rate.
    const auto text_of = [](std::optional<double> rate) {
        char text[32] = "";
        if (rate) {
            std::snprintf(text, sizeof text, "%.1f", *rate);
        }
        return std::string(text);
    };
    std::vector<std::string> means{""};
    for (const std::string& row : logged) {
        std::vector<std::string> fields;
        std::istringstream cells(row);
        for (std::string cell; std::getline(cells, cell, ',');) {
            fields.push_back(cell);
        }
        fields.resize(6);
        const bool counts = fields[1] == "BEAT" || fields[2] != "GOOD";
        if (counts && fields[5] != means.back()) {
            means.push_back(fields[5]);
        }
    }
    std::vector<std::string> told_texts;
    for (const std::optional<double>& rate : told) {
        if (told_texts.empty() || text_of(rate) != told_texts.back()) {
            told_texts.push_back(text_of(rate));
        }
    }
    EXPECT_EQ(told_texts, means);
}

// No beat is made up where there is none: ten minutes of leads off (the sensor unit sends 127)
// and ten minutes of the simulator's signal without beats (its "pause": P waves and noise, at its
// default noise) give no BEAT row in the log and no beat tone, and the title says "no valid
// rate" all along.
TEST(SessionRecorder, NoBeatsAndNoRateWithoutAHeart) {
    struct Case {
        const char* what;
        std::function<std::uint8_t()> next_byte;
    };
    const auto paused = [](double noise_counts) {
        auto signal = std::make_shared<EcgSignal>(EcgShape{72, 2, noise_counts, 5, rate_per_s});
        signal->pause_beats(); // from the first interval on: no QRS at all
        return [signal] { return signal->next_byte(); };
    };
    const Case cases[] = {
        {"leads off",                   [] { return std::uint8_t{127}; }},
        {"the simulator's noise alone", paused(2)                       },
    };
    constexpr std::int64_t ten_minutes = 600 * rate_per_s;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TemporaryDirectory dir;
        FakeSessionClock clock;
        SessionRecorder recorder(clock, "heartmon 9.9.9", {});
        SessionStatus status("heartmon 9.9", [](const std::string&) {});
        status.port_status_changed({1, "/dev/pts/7", PortCondition::Receiving});
        std::vector<std::string> titles;
        status.show_title_with([&](const std::string& title) { titles.push_back(title); });
        std::vector<std::optional<double>> told;
        recorder.set_rate_listener([&](std::optional<double> rate) {
            told.push_back(rate);
            status.set_rate(rate);
        });
        std::int64_t beats_told = 0;
        recorder.on_beat([&](std::int64_t) { ++beats_told; });
        std::int64_t early_told = 0; // the tone's
        recorder.on_early_beat([&](std::int64_t) { ++early_told; });
        std::string error;
        const fs::path log = dir.path() / "s.csv";
        ASSERT_TRUE(recorder.open({"", false, log.string()}, error)) << error;
        recorder.port_selected(1);
        std::vector<std::uint8_t> read(96); // a tenth of a second a read
        for (std::int64_t given = 0; given < ten_minutes;
             given += static_cast<std::int64_t>(read.size())) {
            std::generate(read.begin(), read.end(), c.next_byte);
            clock.advance_us(100'000);
            recorder.bytes_received(1, read);
        }
        const std::vector<std::string> summary = recorder.finish();
        EXPECT_EQ(recorder.sample_count(), ten_minutes);
        EXPECT_EQ(beats_told, 0);
        EXPECT_EQ(early_told, 0);
        const std::string text = file_text(log);
        EXPECT_EQ(text.find(",BEAT,"), std::string::npos) << text.substr(0, 2000);
        EXPECT_TRUE(std::all_of(told.begin(), told.end(),
                                [](const std::optional<double>& rate) { return !rate; }));
        ASSERT_FALSE(titles.empty());
        for (const std::string& title : titles) {
            EXPECT_TRUE(title.ends_with(" - no valid rate")) << title;
        }
        ASSERT_FALSE(summary.empty());
        EXPECT_TRUE(summary[0].ends_with("; 0 beats")) << summary[0];
    }
}

// A raw recording's beats go beside it as NAME.atr, which BioSig reads with the record's header:
// the log's beats, each at its sample, as normal beats (WFDB code 1). The file parses as a whole
// after every flush, as it stands on the storage.
TEST(SessionRecorder, ARawRecordingsBeatsAreWfdbAnnotationsBioSigReads) {
    TemporaryDirectory dir;
    FakeSessionClock clock;
    SessionRecorder recorder(clock, "heartmon 9.9.9", {});
    std::string error;
    const fs::path raw = dir.path() / "r.u8";
    const fs::path atr = dir.path() / "r.atr";
    ASSERT_TRUE(recorder.open({raw.string(), false, (dir.path() / "r.csv").string()}, error))
        << error;
    recorder.port_selected(1);
    const std::vector<std::uint8_t> bytes = real_ecg_bytes();
    std::size_t checked = 0;
    for (std::size_t given = 0; given < bytes.size();) {
        const std::size_t n = std::min<std::size_t>(480, bytes.size() - given);
        clock.advance_us(static_cast<std::int64_t>(n) * 1'000'000 / rate_per_s);
        recorder.bytes_received(1, std::span(bytes).subspan(given, n));
        given += n;
        if (given % (30 * rate_per_s) == 0) {
            recorder.wait_until_written();
            std::vector<MitAnnotation> so_far;
            ASSERT_TRUE(read_mit_annotations(atr.string(), so_far, error)) << error;
            const std::vector<std::uint8_t> on_storage = file_bytes(atr);
            ASSERT_GE(on_storage.size(), 2u);
            EXPECT_EQ(on_storage[on_storage.size() - 1] | on_storage[on_storage.size() - 2], 0)
                << "the end word";
            const auto recorded = static_cast<std::int64_t>(file_bytes(raw).size());
            for (const MitAnnotation& a : so_far) {
                EXPECT_LT(a.sample, recorded);
            }
            ++checked;
        }
    }
    recorder.finish();
    EXPECT_GT(checked, 5u);
    std::vector<std::string> logged;
    std::istringstream lines(file_text(dir.path() / "r.csv"));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream cells(line);
        std::string time, sample, kind, detail;
        std::getline(cells, time, ',');
        std::getline(cells, sample, ',');
        std::getline(cells, kind, ',');
        std::getline(cells, detail, ',');
        if (kind == "BEAT") {
            logged.push_back(sample + (detail == "?" ? " 13" : " 1"));
        }
    }
    ASSERT_EQ(logged.size(), 371u);
    std::vector<MitAnnotation> beats;
    ASSERT_TRUE(read_mit_annotations(atr.string(), beats, error)) << error;
    std::vector<std::string> own;
    for (const MitAnnotation& beat : beats) {
        own.push_back(std::to_string(beat.sample) + " " + std::to_string(beat.code));
    }
    EXPECT_EQ(own, logged) << "the annotations as WFDB's format has them";
    const fs::path facts = dir.path() / "biosig.txt";
    const std::string command = "/usr/bin/python3 " + std::string(HEARTMON_SOURCE_DIR) +
                                "/tests/readers/session_readers.py biosig-wfdb " +
                                (dir.path() / "r.hea").string() + " " + raw.string() + " > " +
                                facts.string();
    ASSERT_EQ(std::system(command.c_str()), 0) << command << "\n" << file_text(facts);
    std::vector<std::string> read;
    std::istringstream fact_lines(file_text(facts));
    for (std::string line; std::getline(fact_lines, line);) {
        if (line.starts_with("annotation ")) {
            // BioSig 2.5 places an MIT annotation one sample early (its sample - 1 as the
            // position); its code as stored.
            std::istringstream fields(line.substr(11));
            std::int64_t sample = 0;
            std::string code;
            fields >> sample >> code;
            read.push_back(std::to_string(sample + 1) + " " + code);
        }
    }
    EXPECT_EQ(read, logged) << file_text(facts).substr(0, 1000);
}

// The summary ends with the heart-rate variability of each port with enough NN intervals, the
// figures of its beats as the log has them: the real ECG (371 beats in 5 minutes), with a silence
// and a time on another port in it. Worked out here from the log's rows alone: a "BEAT ?"
// doubtful, a SIGNAL or SENSOR row a break of the port in use, a PORT row a break of every port.
// With one port's beats the lines name no port; with two each port has its own, never the
// figures of both.
TEST(SessionRecorder, TheSummaryHasEachPortsHeartRateVariability) {
    struct Step {
        int port;
        double from_s; // of the real ECG; a port with no beats takes a flat line with noise
        double to_s;
        double silence_s = 0; // after it
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
        std::vector<std::string> ports; // named in the lines, in port order; "" for none
        bool spectrum;                  // a run long enough for its figures
        std::int64_t left_out;          // of each port: the interval across each break
    };
    const Case cases[] = {
        {"one sensor, a silence and a time away",
         {{1, 0, 30, 3}, {1, 30, 240}, {0, -1, 6}, {1, 240, 300}},
         {""},
         true,                                                                                           2},
 // Runs of 150 s: too short for two segments of the spectrum, whose figures are "none".
        {"two sensors",                           {{1, 0, 150}, {0, 150, 300}}, {"COM1", "COM2"}, false, 0},
    };
    const std::vector<std::uint8_t> ecg = real_ecg_bytes();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TemporaryDirectory dir;
        FakeSessionClock clock;
        SessionRecorder recorder(clock, "heartmon 9.9.9", {});
        std::string error;
        ASSERT_TRUE(recorder.open(
            {(dir.path() / "s.edf").string(), true, (dir.path() / "s.csv").string()}, error))
            << error;
        std::mt19937 random(5);
        for (const Step& step : c.steps) {
            recorder.port_selected(step.port);
            std::vector<std::uint8_t> bytes;
            if (step.from_s < 0) {
                for (int i = 0; i < static_cast<int>(step.to_s * rate_per_s); ++i) {
                    bytes.push_back(static_cast<std::uint8_t>(126 + random() % 3));
                }
            } else {
                const auto at = [&](double s) {
                    return std::min(ecg.size(), static_cast<std::size_t>(s * rate_per_s));
                };
                bytes.assign(ecg.begin() + static_cast<long>(at(step.from_s)),
                             ecg.begin() + static_cast<long>(at(step.to_s)));
            }
            for (std::size_t given = 0; given < bytes.size();) {
                const std::size_t n =
                    std::min<std::size_t>(1 + random() % 90, bytes.size() - given);
                clock.advance_us(static_cast<std::int64_t>(n) * 1'000'000 / rate_per_s);
                recorder.bytes_received(step.port, std::span(bytes).subspan(given, n));
                given += n;
            }
            if (step.silence_s > 0) {
                clock.advance_us(static_cast<std::int64_t>(step.silence_s * 1e6));
                recorder.receive_timed_out(step.port);
            }
        }
        const std::vector<std::string> summary = recorder.finish();

        // The log's rows, "time,sample,kind,detail,...": each port's beats and breaks.
        std::map<std::string, std::vector<HrvBeat>> beats;
        std::map<std::string, std::vector<std::int64_t>> breaks;
        std::string port = "COM" + std::to_string(c.steps.front().port + 1);
        std::int64_t silences = 0;
        std::istringstream log(file_text(dir.path() / "s.csv"));
        std::string row;
        std::getline(log, row); // the heading
        while (std::getline(log, row)) {
            std::vector<std::string> fields;
            std::istringstream cells(row);
            for (std::string cell; std::getline(cells, cell, ',');) {
                fields.push_back(cell);
            }
            fields.resize(4);
            const std::int64_t sample = std::stoll(fields[1]);
            if (fields[2] == "BEAT") {
                beats[port].push_back({sample, fields[3] == "?"});
            } else if (fields[2] == "SIGNAL" || fields[2].starts_with("SENSOR")) {
                breaks[port].push_back(sample);
                silences += fields[2] == "SENSOR SILENT" ? 1 : 0;
            } else if (fields[2] == "PORT") {
                port = fields[3];
                beats[port];
                for (auto& [name, own] : beats) {
                    breaks[name].push_back(sample);
                }
            }
        }
        EXPECT_EQ(silences, c.steps.front().silence_s > 0 ? 1 : 0);
        std::vector<std::string> expected;
        for (const std::string& named : c.ports) {
            const std::string of = named.empty() ? "COM2" : named;
            const HrvReport report = hrv_report(beats[of], breaks[of], recorder.sample_count());
            ASSERT_GE(report.whole.intervals, 60);
            EXPECT_EQ(report.whole.lf_ms2.has_value(), c.spectrum);
            EXPECT_EQ(report.whole.left_out, c.left_out);
            const std::vector<std::string> lines = hrv_summary_lines(report.whole, named);
            expected.insert(expected.end(), lines.begin(), lines.end());
        }
        ASSERT_GE(summary.size(), expected.size());
        EXPECT_EQ(std::vector(summary.end() - static_cast<long>(expected.size()), summary.end()),
                  expected);
        // The lines before are those of the summary without them: each port's three, named.
        EXPECT_EQ(summary.size(), expected.size() + (c.ports.size() == 1 ? 3 : 7));
        // EDFlib reads them back whole, at the end of the recording.
        std::vector<std::string> annotated;
        for (const EdfFile::Annotation& a :
             read_with_edflib((dir.path() / "s.edf").string()).annotations) {
            if (a.text.starts_with("SUMMARY ")) {
                annotated.push_back(a.text.substr(8));
            }
        }
        EXPECT_EQ(annotated, summary);
    }
}
