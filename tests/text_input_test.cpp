// Reading an Arduino sketch's text lines as a sensor unit (textinput/): the lines, their times
// against the sketch's real reading instants, the bytes they make, and the watch that tells a
// sketch from a sensor unit.
#include "beat_detector.h"
#include "ecg_conditioning.h"
#include "ecg_record.h"
#include "real_ecg.h"
#include "sketch_text.h"
#include "text_input.h"
#include "text_watch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace {

std::vector<std::uint8_t> bytes_of(std::string_view text) {
    return {text.begin(), text.end()};
}

// A sketch read by a host: bursts every read_ms, arriving up to jitter_ms late. Returns the
// sensor bytes, and (time placed, true instant) for each reading line through times.
struct SketchRun {
    std::vector<std::uint8_t> sensor;
    std::vector<double> errors_s; // placed time minus true instant, mean removed
    double first_output_s = -1;   // from the first line's arrival to the first sensor byte
    double lines_per_s = 0;
    bool byte_paced = false;
};

SketchRun run_sketch(const SketchSettings& settings, double seconds,
                     const std::function<double(double)>& signal, double read_ms = 16,
                     double jitter_ms = 4) {
    SketchText sketch(settings, signal);
    TextInput input(settings.baud);
    std::mt19937 random(7);
    std::uniform_real_distribution<double> late(0, jitter_ms / 1000);
    SketchRun run;
    std::vector<std::uint8_t> raw;
    std::vector<double> placed, truth;
    std::deque<double> waiting;
    input.watch_times([&](const TextLine&, double time_s) {
        if (waiting.empty()) {
            ADD_FAILURE() << "a line with no reading";
            return;
        }
        placed.push_back(time_s);
        truth.push_back(1000 + waiting.front());
        waiting.pop_front();
    });
    double first_line_s = -1;
    for (double t = 0; t < seconds; t += read_ms / 1000) {
        raw.clear();
        sketch.sent_by(t, raw);
        auto& times = sketch.reading_times_s();
        if (first_line_s < 0 && !times.empty()) {
            first_line_s = t;
        }
        waiting.insert(waiting.end(), times.begin(), times.end());
        times.clear();
        input.decode(raw, 1000 + t + late(random), run.sensor);
        if (run.first_output_s < 0 && !run.sensor.empty()) {
            run.first_output_s = t - first_line_s;
        }
    }
    // From the third second on: the clock has seen enough by then.
    std::vector<double> d;
    for (std::size_t i = 0; i < placed.size(); ++i) {
        if (truth[i] >= 1002) {
            d.push_back(placed[i] - truth[i]);
        }
    }
    double mean = 0;
    for (const double x : d) {
        mean += x;
    }
    mean /= static_cast<double>(d.size());
    for (const double x : d) {
        run.errors_s.push_back(x - mean);
    }
    run.lines_per_s = input.lines_per_s();
    run.byte_paced = input.byte_paced();
    return run;
}

double rms(const std::vector<double>& values) {
    double sum = 0;
    for (const double v : values) {
        sum += v * v;
    }
    return values.empty() ? 0 : std::sqrt(sum / static_cast<double>(values.size()));
}

int beats_in(const std::vector<std::uint8_t>& bytes) {
    BeatDetector detector;
    return static_cast<int>(std::count_if(bytes.begin(), bytes.end(),
                                          [&](std::uint8_t b) { return detector.step(b); }));
}

} // namespace

TEST(TextLines, ClassifiesEachLine) {
    struct Case {
        const char* line;
        LineKind kind;
        int value;
    };
    const Case cases[] = {
        {"512",         LineKind::Sample,     512       },
        {"0",           LineKind::Sample,     0         },
        {"1023",        LineKind::Sample,     1023      },
        {"4095",        LineKind::Sample,     4095      },
        {"  338\t",     LineKind::Sample,     338       },
        {"0512",        LineKind::Sample,     512       },
        {"4096",        LineKind::OutOfRange, 4096      },
        {"-3",          LineKind::OutOfRange, -3        },
        {"99999999999", LineKind::OutOfRange, 2147483647},
        {"!",           LineKind::LeadsOff,   0         },
        {" ! ",         LineKind::LeadsOff,   0         },
        {"ECG: 512",    LineKind::Labelled,   0         },
        {"512,498",     LineKind::Labelled,   0         },
        {"+512",        LineKind::Labelled,   0         },
        {"5 12",        LineKind::Labelled,   0         },
        {"leads off",   LineKind::Garbled,    0         },
        {"-",           LineKind::Garbled,    0         },
        {"!!",          LineKind::Garbled,    0         },
        {"5\x01"
         "12", LineKind::Garbled,    0         },
        {"\xff\xfe",    LineKind::Garbled,    0         },
    };
    for (const Case& c : cases) {
        int value = -1;
        EXPECT_EQ(classify_line(c.line, value), c.kind) << "'" << c.line << "'";
        if (c.kind == LineKind::Sample || c.kind == LineKind::OutOfRange) {
            EXPECT_EQ(value, c.value) << "'" << c.line << "'";
        }
    }
}

// CR LF, LF and CR mixed; a line split across reads; a line too long; the byte count at each end.
TEST(TextLines, SplitsAtAnyLineEnd) {
    LineReader reader;
    std::vector<TextLine> lines;
    reader.take(bytes_of("1\r\n22\n333\r4"), lines);
    reader.take(bytes_of("44\n\r\n5"), lines);
    ASSERT_EQ(lines.size(), 4u);
    const int values[] = {1, 22, 333, 444};
    const std::uint64_t ends[] = {2, 6, 10, 14};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(lines[i].kind, LineKind::Sample);
        EXPECT_EQ(lines[i].value, values[i]);
        EXPECT_EQ(lines[i].end_byte, ends[i]);
    }
    lines.clear();
    reader.take(bytes_of(std::string(100, '7') + "\n8\n"), lines);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].kind, LineKind::Garbled) << "the 5 before it and 100 digits";
    EXPECT_EQ(lines[1].value, 8);
}

// The figures the text input is held to: each reading's time within 1 ms RMS of the sketch's
// own instant, at 9600 baud (the line paces it) and at 115200 with and without the delay.
TEST(LineClock, PlacesReadingsWithinAMillisecond) {
    // A signal whose readings go between two and three digits, so that the two ways of pacing
    // differ; the ECG alone stays at three.
    const auto swinging = [](double t) { return -0.3 + std::sin(2 * 3.14159 * 0.5 * t); };
    const auto ecg = [](double t) { return synthetic_ecg_mv(t, 72); };
    struct Case {
        SketchSettings sketch;
        bool swings;
        bool byte_paced; // checked where the signal swings
    };
    const Case cases[] = {
        {{9600, 1, 10},   false, true },
        {{9600, 1, 10},   true,  true },
        {{9600, 0, 12},   false, true },
        {{115200, 1, 10}, false, false},
        {{115200, 1, 10}, true,  false},
        {{115200, 0, 10}, true,  true },
        {{9600, 20, 10},  true,  false},
    };
    for (const Case& c : cases) {
        const SketchRun run = run_sketch(c.sketch, 12, c.swings ? swinging : ecg);
        const double error_ms = rms(run.errors_s) * 1000;
        std::printf("%d baud, delay %g ms, %d bits%s: %.1f lines/s, %s, time error %.3f ms RMS, "
                    "first sample %.2f s after the first line\n",
                    c.sketch.baud, c.sketch.delay_ms, c.sketch.adc_bits,
                    c.swings ? ", 2-3 digits" : "", run.lines_per_s,
                    run.byte_paced ? "paced by its bytes" : "paced by its delay", error_ms,
                    run.first_output_s);
        EXPECT_LE(run.first_output_s, 0.5);
        EXPECT_LE(error_ms, 1.0) << c.sketch.baud << " baud, delay " << c.sketch.delay_ms;
        if (c.swings) {
            EXPECT_EQ(run.byte_paced, c.byte_paced) << c.sketch.baud << " " << c.sketch.delay_ms;
        }
        EXPECT_NEAR(static_cast<double>(run.sensor.size()) / 12, 960, 40);
    }
}

// MIT-BIH record 100 through the sketch at both speeds finds the beats the sensor unit's path
// finds, on the same stretch.
TEST(TextInput, RealEcgThroughTheSketchCountsTheSensorUnitsBeats) {
    EcgRecord record;
    std::string error;
    ASSERT_TRUE(read_ecg_record(std::string(HEARTMON_SOURCE_DIR) +
                                    "/tests/data/mitdb100_0000_0500/mitdb100_0000_0500",
                                "", record, error))
        << error;
    const double seconds = 60;
    const std::vector<double> stretch(record.samples_mv.begin(),
                                      record.samples_mv.begin() +
                                          static_cast<long>(seconds * record.rate_hz));
    const int reference = beats_in(sensor_bytes_of(stretch, record.rate_hz, 0).bytes);
    const auto signal = [&](double t) {
        const double at = t * record.rate_hz;
        const auto i = std::min(static_cast<std::size_t>(at), stretch.size() - 2);
        const double share = std::min(1.0, at - static_cast<double>(i));
        return stretch[i] + share * (stretch[i + 1] - stretch[i]);
    };
    for (const SketchSettings sketch : {
             SketchSettings{9600,   1, 10},
             SketchSettings{115200, 1, 12}
    }) {
        const SketchRun run = run_sketch(sketch, seconds, signal);
        const int found = beats_in(run.sensor);
        std::printf("%d baud: %d beats, the sensor unit's path %d\n", sketch.baud, found,
                    reference);
        EXPECT_NEAR(found, reference, 1) << sketch.baud;
    }
}

TEST(TextInput, LeadsOffAndRefusedLinesAreTheZeroLevelAndSaidOnce) {
    std::vector<std::string> told;
    TextInput input(9600, [&](const std::string& words) { told.push_back(words); });
    std::vector<std::uint8_t> out;
    std::string text;
    for (int i = 0; i < 400; ++i) {
        text += i % 100 < 50 ? "!\r\n" : i % 100 < 75 ? "ECG: 512\r\n" : "5000\r\n";
    }
    for (std::size_t at = 0; at < text.size(); at += 16) {
        input.decode(bytes_of(text.substr(at, 16)), 1000 + static_cast<double>(at) / 960, out);
    }
    ASSERT_FALSE(out.empty());
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](std::uint8_t b) { return b == 127; }));
    EXPECT_EQ(input.line_count(LineKind::Sample), 0u);
    EXPECT_EQ(input.line_count(LineKind::LeadsOff), 200u);
    ASSERT_EQ(told.size(), 2u);
    EXPECT_NE(told[0].find("ECG: 512"), std::string::npos) << told[0];
    EXPECT_NE(told[1].find("outside 0-4095"), std::string::npos) << told[1];
}

// Real sensor bytes (MIT-BIH through the sensor unit, the simulator's synthetic ECG, leads off)
// never look like text; a sketch's lines do after 2 s and 100 lines, not before.
TEST(TextLineWatch, TellsASketchNeverASensorUnit) {
    const std::string shared =
        real_ecg::read_file(real_ecg::data_dir + real_ecg::recording + ".u8");
    TextLineWatch watch;
    for (std::size_t at = 0; at < shared.size(); at += 10) {
        ASSERT_FALSE(watch.take(bytes_of(shared.substr(at, 10)), static_cast<double>(at) / 960));
    }
    const std::vector<std::uint8_t> flat(9600, 127);
    EXPECT_FALSE(watch.take(flat, 400));

    TextLineWatch sketch;
    std::string lines;
    for (int i = 0; i < 1000; ++i) {
        lines += i % 50 == 0 ? "!\r\n" : std::to_string(300 + i % 90) + "\r\n";
    }
    bool told = false;
    double told_at = 0;
    for (std::size_t at = 0; at < lines.size(); at += 10) {
        const double t = static_cast<double>(at) / 960;
        if (sketch.take(bytes_of(lines.substr(at, 10)), t)) {
            EXPECT_FALSE(told) << "told twice";
            told = true;
            told_at = t;
        }
    }
    EXPECT_TRUE(told);
    EXPECT_NEAR(told_at, 2, 0.02);
}

// A board reset mid-line: the half line joins the first line after the reset, which is no
// sample; the 1.5 s the bootloader took are not filled in, and the signal goes on after them.
TEST(TextInput, ABoardResetMidLineIsNoSampleAndNoFilledGap) {
    std::vector<std::string> told;
    TextInput input(9600, [&](const std::string& words) { told.push_back(words); });
    std::vector<std::uint8_t> out;
    std::string before, after;
    for (int i = 0; i < 576; ++i) {
        before += std::to_string(330 + i % 20) + "\r\n";
        after += std::to_string(330 + i % 20) + "\r\n";
    }
    before += "51"; // the reset cuts this line short
    const auto feed = [&](const std::string& text, double start_s) {
        for (std::size_t at = 0; at < text.size(); at += 16) {
            input.decode(bytes_of(text.substr(at, 16)), start_s + static_cast<double>(at) / 960,
                         out);
        }
    };
    feed(before, 1000);
    const double resumed_s = 1000 + static_cast<double>(before.size()) / 960 + 1.5;
    feed(after, resumed_s);
    EXPECT_EQ(input.line_count(LineKind::OutOfRange), 1u) << "51330";
    EXPECT_EQ(input.line_count(LineKind::Sample), 576u + 575u);
    ASSERT_EQ(told.size(), 1u);
    // 6 s of lines, 3 s each side: those the clock waited for come out too; the gap does not.
    EXPECT_NEAR(static_cast<double>(out.size()) / 960, 6, 0.15);
}
