// heartmon-strip's readers, beat finding and rates, on recordings made by other writers (EDFlib,
// PhysioNet's WFDB record of the same ECG) and on the real ECG's reference beats.
#include "beats.h"
#include "recording.h"
#include "strip_fixtures.h"
#include "strip_options.h"
#include "support/temporary_directory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <optional>
#include <utility>

namespace {

// At 960 samples a second this is 24 samples. It is far shorter than the gap between heartbeats,
// so a found beat cannot pass by lying close to a neighbouring reference beat.
constexpr double beat_tolerance_s = 0.025;

// Pairs each reference beat with the nearest found one; every pairing within tolerance and
// none left over.
void expect_one_to_one(const std::vector<double>& found_s, const std::vector<double>& reference_s,
                       double tolerance_s) {
    // Beats are paired by index, so both lists must be in ascending order. Equal sizes keep the
    // indexing below in range, and one missed or extra beat already fails here. A miss and an
    // extra that cancel out in the count shift the pairs between them, which the tolerance then
    // catches. The ASSERT leaves this helper, not the test that called it.
    ASSERT_EQ(found_s.size(), reference_s.size());
    double worst_s = 0;
    for (std::size_t i = 0; i < found_s.size(); ++i) {
        const double error_s = std::abs(found_s[i] - reference_s[i]);
        worst_s = std::max(worst_s, error_s);
        EXPECT_LE(error_s, tolerance_s) << "beat " << i << " at " << reference_s[i] << " s";
    }
    // Printed on success too, so the margin left under the tolerance can be read from the test
    // log. Two empty lists pass and print 0.0.
    std::printf("worst beat %.1f ms from its reference\n", worst_s * 1000);
}

std::vector<double> reference_beat_times_s() {
    std::vector<double> times;
    for (const long index : real_ecg_reference_beats()) {
        // The reference indices count samples at 960 a second, so index 480 becomes 0.5 s. Without
        // the cast this would be an integer division and give 0.
        times.push_back(static_cast<double>(index) / 960);
    }
    return times;
}

} // namespace

TEST(StripReading, EdfPlusFromEdflibsWriterReadsBackSampleForSample) {
    const TemporaryDirectory folder;
    const std::string path = (folder.path() / "session.edf").string();
    const std::vector<std::uint8_t> bytes = real_ecg_bytes();
    std::string error;
    // The annotations are given out of time order, with the beat at 1.5 s before the one at 0.5 s,
    // so that the sorting done by the reader is really put to the test.
    ASSERT_TRUE(write_sensor_edf(path, bytes,
                                 {
                                     {1.5,  "BEAT"             },
                                     {2.25, "MARK 1"           },
                                     {7.8,  "RATE 73"          },
                                     {3,    "HOLD"             },
                                     {0.5,  "BEAT"             },
                                     {299,  "SUMMARY beats 371"}
    },
                                 FixtureStart{}, error))
        << error;
    Recording recording;
    ASSERT_TRUE(read_recording(path, recording, error)) << error;
    EXPECT_EQ(recording.format, "EDF+");
    EXPECT_EQ(recording.signal_label, "ECG");
    EXPECT_EQ(recording.rate_hz, 960);
    EXPECT_EQ(recording.unit, "counts");
    EXPECT_TRUE(recording.sensor_bytes);
    // Comes before the loop because the loop indexes both containers by the same number. The
    // ASSERT inside the loop stops at the first difference instead of reporting one failure per
    // sample.
    ASSERT_EQ(recording.digital.size(), bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        ASSERT_EQ(recording.digital[i], bytes[i]) << "sample " << i;
    }
    // The physical value is the byte less 127, so a byte of 130 reads as 3 counts. Whole numbers
    // this small are exact in a double, which is why a plain equality is enough.
    EXPECT_EQ(recording.physical(0), bytes[0] - 127.0);
    // The start is optional, so it is checked before being dereferenced below.
    ASSERT_TRUE(recording.start);
    EXPECT_EQ(recording.start->year, 2026);
    EXPECT_EQ(recording.start->day, 30);
    // The default FixtureStart stands for 14:05:09, which is 50400 + 300 + 9 = 50709 seconds after
    // midnight.
    EXPECT_EQ(recording.start->seconds_of_day(), 14 * 3600 + 5 * 60 + 9);
    // Beats apart, sorted; the screen's rate and the summary left out; markers and holds kept in
    // time order.
    EXPECT_EQ(recording.beat_times_s, (std::vector<double>{0.5, 1.5}));
    // Six annotations went in: two became beats, RATE and SUMMARY were dropped, and two remain as
    // events. The size must hold before the elements are read.
    ASSERT_EQ(recording.events.size(), 2U);
    EXPECT_EQ(recording.events[0].text, "MARK 1");
    EXPECT_DOUBLE_EQ(recording.events[0].time_s, 2.25);
    EXPECT_EQ(recording.events[1].text, "HOLD");
}

// PhysioNet's own record of the ECG: format 212, two signals in one file. The header gives the
// first value and the 16-bit sum of every sample of each signal, an independent check of the
// unpacking.
TEST(StripReading, WfdbFormat212AgreesWithItsHeadersFirstValueAndChecksum) {
    Recording recording;
    std::string error;
    ASSERT_TRUE(read_recording(test_data_dir() + "mitdb100_0000_0500/mitdb100_0000_0500.hea",
                               recording, error))
        << error;
    EXPECT_EQ(recording.signal_label, "MLII");
    EXPECT_EQ(recording.rate_hz, 360);
    EXPECT_EQ(recording.unit, "mV");
    // 300 seconds at 360 samples a second, counting one of the two signals. A reader that failed
    // to separate the interleaved pair would give another number.
    ASSERT_EQ(recording.digital.size(), 108000U);
    EXPECT_EQ(recording.digital[0], 995);
    int sum = 0;
    for (const std::int32_t sample : recording.digital) {
        // Masking at each step keeps the sum within 16 bits. It also works for negative samples,
        // since the AND takes the low bits of the two's complement value.
        sum = (sum + sample) & 0xFFFF;
    }
    // The checksum is a signed 16-bit number, while the sum was kept unsigned. The minus binds
    // before the AND, so this compares with 65536 - 20101 = 45435.
    EXPECT_EQ(sum, -20101 & 0xFFFF);
    // Zero lies at 1024 and 200 steps make one millivolt, so the first sample of 995 is -0.145 mV.
    EXPECT_DOUBLE_EQ(recording.physical(0), (995 - 1024) / 200.0);
    EXPECT_FALSE(recording.start);
    EXPECT_FALSE(recording.sensor_bytes);
}

TEST(StripReading, MitAnnotationsGiveTheReferenceBeatsAndTheRhythmLabel) {
    Recording recording;
    std::string error;
    ASSERT_TRUE(read_recording(test_data_dir() + "mitdb100_0000_0500/mitdb100_0000_0500.hea",
                               recording, error))
        << error;
    EXPECT_TRUE(recording.beats_annotated);
    // These indices count samples of the source record at 360 a second, unlike the 960 a second
    // used for the sensor bytes.
    const std::vector<long> reference = real_ecg_reference_source_samples();
    ASSERT_EQ(recording.beat_times_s.size(), reference.size());
    for (std::size_t i = 0; i < reference.size(); ++i) {
        // The reader gives seconds, so they are multiplied back into sample numbers. Rounding is
        // needed because dividing by 360 and multiplying again can land just beside the whole
        // number.
        EXPECT_EQ(std::lround(recording.beat_times_s[i] * 360), reference[i]) << "beat " << i;
    }
    // The rhythm label sits at sample 18, or 0.05 s. It must come out as an event and not as a
    // beat, or the beat count above would be one too high.
    ASSERT_EQ(recording.events.size(), 1U);
    EXPECT_EQ(recording.events[0].text, "(N");
    EXPECT_DOUBLE_EQ(recording.events[0].time_s, 18 / 360.0);
}

// A raw recording is found through its header, named either way.
TEST(StripReading, RawRecordingWithItsHeaderBeside) {
    const TemporaryDirectory folder;
    std::vector<std::uint8_t> bytes = real_ecg_bytes();
    // 9600 bytes are ten seconds at 960 samples a second, enough to check the header and the data
    // without the whole recording.
    bytes.resize(9600);
    write_sensor_wfdb(folder.path().string(), "session", bytes, FixtureStart{});
    for (const char* name : {"session.u8", "session.hea"}) {
        // Declared inside the loop so that nothing read through the first name can make the second
        // one pass.
        Recording recording;
        std::string error;
        ASSERT_TRUE(read_recording((folder.path() / name).string(), recording, error))
            << name << ": " << error;
        EXPECT_EQ(recording.format, "WFDB");
        EXPECT_EQ(recording.rate_hz, 960);
        EXPECT_TRUE(recording.sensor_bytes) << name;
        EXPECT_FALSE(recording.beats_annotated);
        // This must be an ASSERT: std::equal below takes the length of the first range only and
        // would read past the end of a shorter second one.
        ASSERT_EQ(recording.digital.size(), bytes.size());
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), recording.digital.begin())) << name;
        EXPECT_EQ(recording.physical(0), bytes[0] - 127.0);
        ASSERT_TRUE(recording.start);
        EXPECT_EQ(recording.start->month, 12);
        EXPECT_EQ(recording.start->seconds_of_day(), 14 * 3600 + 5 * 60 + 9);
    }
}

// Where the monitor's recordings hold no signal: from SENSOR SILENT to SENSOR BACK (a silence,
// or a change to a port where nothing comes), to the end when the sensor never came back, and
// the fill of the last second after the session's SUMMARY.
TEST(StripReading, DropoutsFromTheMonitorsEvents) {
    // One row for find_dropouts. An empty session_end_s means that no summary was found, and
    // expected holds the from and to times in seconds.
    struct Case {
        const char* name;
        std::vector<RecordingEvent> events;
        std::optional<double> session_end_s;
        std::vector<std::pair<double, double>> expected;
    };
    // Dropouts must not overlap or repeat. With silences at 10 and 11 s the second changes
    // nothing, the return at 20 s closes the stretch as 10 to 20, and the return at 21 s has
    // nothing to close. A silence still open at the summary, as from 47 s with a summary at 59.5
    // s, gives one stretch to 60 and not a second one from 59.5.
    const Case cases[] = {
        {"a silence",
         {{12, "SENSOR SILENT"}, {12.5, "MARK 1"}, {17, "SENSOR BACK"}},
         std::nullopt,
         {{12, 17}}                                                                                                          },
        {"a change to a silent port, never back",
         {{47, "PORT COM1"}, {47, "SENSOR SILENT"}},
         59.5,                                                                                                   {{47, 60}}  },
        {"the last second filled after the summary",            {{3, "MARK 1"}},                   59.5,         {{59.5, 60}}},
        {"a summary at the end of the file",                    {},                                60,           {}          },
        {"no summary: a file of other equipment",               {},                                std::nullopt, {}          },
        {"silent twice before back, back twice",
         {{10, "SENSOR SILENT"}, {11, "SENSOR SILENT"}, {20, "SENSOR BACK"}, {21, "SENSOR BACK"}},
         std::nullopt,
         {{10, 20}}                                                                                                          },
        {"silent at the summary, after the end of the session",
         {{59.5, "SENSOR SILENT"}},
         59.5,                                                                                                   {{59.5, 60}}},
    };
    for (const Case& c : cases) {
        // The 60 is the length of the recording in seconds, where a dropout that is still open
        // ends.
        const std::vector<Dropout> dropouts = find_dropouts(c.events, c.session_end_s, 60);
        // Copied into pairs so that whole lists can be compared and printed without Dropout
        // needing an equality operator.
        std::vector<std::pair<double, double>> found;
        for (const Dropout& dropout : dropouts) {
            found.emplace_back(dropout.from_s, dropout.to_s);
        }
        EXPECT_EQ(found, c.expected) << c.name;
    }
    // Read from an EDF+ file: the summary is no event, but its time ends the session; a silence
    // starts the rate afresh, as a change of port does.
    const TemporaryDirectory folder;
    const std::string path = (folder.path() / "session.edf").string();
    std::vector<std::uint8_t> bytes = real_ecg_bytes();
    // Cut to 20 seconds, so the stretch after the summary at 19.25 s must end at 20.
    bytes.resize(960 * 20);
    std::string error;
    ASSERT_TRUE(write_sensor_edf(path, bytes,
                                 {
                                     {4,     "SENSOR SILENT"                             },
                                     {6.5,   "SENSOR BACK"                               },
                                     {19.25, "SUMMARY beat-to-beat intervals: SDNN 20 ms"}
    },
                                 FixtureStart{}, error))
        << error;
    Recording recording;
    ASSERT_TRUE(read_recording(path, recording, error)) << error;
    // The first dropout is closed by SENSOR BACK, the second runs from the summary to the end of
    // the file.
    ASSERT_EQ(recording.dropouts.size(), 2U);
    EXPECT_EQ(recording.dropouts[0].from_s, 4);
    EXPECT_EQ(recording.dropouts[0].to_s, 6.5);
    EXPECT_EQ(recording.dropouts[1].from_s, 19.25);
    EXPECT_EQ(recording.dropouts[1].to_s, 20);
    ASSERT_EQ(recording.events.size(), 2U);
    // Beats on either side of a silence are not neighbours, so an average must not run across it.
    // SENSOR BACK need not restart it again, since the silence before it already did.
    EXPECT_TRUE(restarts_average("SENSOR SILENT"));
    EXPECT_TRUE(restarts_average("PORT COM2"));
    EXPECT_FALSE(restarts_average("SENSOR BACK"));
}

TEST(StripBeats, SensorDetectorFindsEveryReferenceBeat) {
    const std::vector<std::uint8_t> bytes = real_ecg_bytes();
    const std::vector<std::int32_t> samples(bytes.begin(), bytes.end());
    // The rate passed here must match the 960 by which the reference indices are divided, or the
    // two time scales drift apart.
    expect_one_to_one(sensor_beat_times(samples, 960), reference_beat_times_s(), beat_tolerance_s);
}

TEST(StripBeats, TwelveIntervalRates) {
    struct Case {
        const char* name;
        std::vector<double> beats_s;
        std::vector<double> restarts_s;
        std::vector<double> expected; // -1: no rate
    };
    // Each rate is 60 divided by the mean interval so far: beats at 0, 1 and 1.5 s have intervals
    // of 1 and 0.5 s, a mean of 0.75 s and a rate of 80. An interval of 3.5 s is left out and its
    // beat gets no rate, while one of exactly 3 s counts as 20. A restart at 0.7 s spoils the
    // interval from 0.5 to 1 s, and a restart at the very time of a beat spoils the interval
    // ending there.
    const Case cases[] = {
        {"first beat has none",     {0, 1, 2},        {},    {-1, 60, 60}      },
        {"fewer than 12 at first",  {0, 1, 1.5},      {},    {-1, 60, 80}      },
        {"an interval over 3 s",    {0, 1, 4.5, 5.5}, {},    {-1, 60, -1, 60}  },
        {"exactly 3 s is kept",     {0, 3, 4},        {},    {-1, 20, 30}      },
        {"a restart between beats", {0, 0.5, 1, 1.5}, {0.7}, {-1, 120, -1, 120}},
        {"a restart at a beat",     {0, 0.5, 1},      {1},   {-1, 120, -1}     },
    };
    for (const Case& c : cases) {
        const std::vector<BeatRate> rates = twelve_interval_rates(c.beats_s, c.restarts_s);
        ASSERT_EQ(rates.size(), c.expected.size()) << c.name;
        for (std::size_t i = 0; i < rates.size(); ++i) {
            if (c.expected[i] < 0) {
                EXPECT_FALSE(rates[i].rate_per_min) << c.name << ", beat " << i;
            } else {
                // The rate is optional, so its presence is asserted before it is dereferenced on
                // the next line.
                ASSERT_TRUE(rates[i].rate_per_min) << c.name << ", beat " << i;
                EXPECT_NEAR(*rates[i].rate_per_min, c.expected[i], 1e-9)
                    << c.name << ", beat " << i;
            }
        }
    }
}

// Twelve intervals of 1 s and then twelve of 0.5 s: the window forgets the slow ones one by one.
TEST(StripBeats, TheAverageKeepsTwelveIntervals) {
    // Beat 0 plus 24 intervals makes 25 beats. Beat 12 falls at 12 s and beat 24 at 18 s.
    std::vector<double> beats{0};
    for (int i = 0; i < 24; ++i) {
        beats.push_back(beats.back() + (i < 12 ? 1 : 0.5));
    }
    const std::vector<BeatRate> rates = twelve_interval_rates(beats, {});
    EXPECT_NEAR(*rates[12].rate_per_min, 60, 1e-9);
    // Beat 13 has eleven intervals of 1 s and one of 0.5 s behind it, 11.5 s in all, which gives
    // about 62.6 a minute. By beat 24 the slow intervals have all left the window.
    EXPECT_NEAR(*rates[13].rate_per_min, 60 / (11.5 / 12), 1e-9);
    EXPECT_NEAR(*rates[24].rate_per_min, 120, 1e-9);
    // The beat at exactly 12 s is included: beats 12 to 24 are 13 beats. The end at 100 s lies
    // beyond the last beat and is no error.
    const RateSummary summary = summarise(rates, 12, 100);
    EXPECT_EQ(summary.beats, 13);
    EXPECT_NEAR(*summary.lowest_per_min, 60, 1e-9);
    EXPECT_NEAR(*summary.highest_per_min, 120, 1e-9);
}

TEST(StripReading, EcgLabels) {
    struct Case {
        const char* label;
        bool ecg;
    };
    // Upper and lower case are alike, and a lead name counts with or without a word before it.
    // Trailing blanks are ignored because EDF pads its label fields with spaces. V7 shows that a V
    // followed by a digit is not enough.
    const Case cases[] = {
        {"ECG",        true },
        {"ecg",        true },
        {"ECG II",     true },
        {"EKG",        true },
        {"MLII",       true },
        {"V5",         true },
        {"aVF",        true },
        {"Lead I",     true },
        {"II  ",       true },
        {"EEG Fpz-Cz", false},
        {"Resp chest", false},
        {"V7",         false},
        {"",           false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_ecg_label(c.label), c.ecg) << "'" << c.label << "'";
    }
}

TEST(StripOptions, TimePoints) {
    // One row for parse_time_point. When clock is true, seconds counts from midnight; otherwise it
    // is the plain number as typed.
    struct Case {
        const char* text;
        bool valid;
        bool clock;
        double seconds;
    };
    // A colon decides between the two forms: 9:30 is 34200 s of the day, while 90 is just 90 s.
    // Hours stop below 24, minutes and seconds below 60, and the whole text must be used up, so a
    // trailing colon or letter is refused.
    const Case cases[] = {
        {"14:05",      true,  true,  14 * 3600 + 5 * 60    },
        {"14:05:09",   true,  true,  14 * 3600 + 5 * 60 + 9},
        {"00:00:00.5", true,  true,  0.5                   },
        {"9:30",       true,  true,  9 * 3600 + 30 * 60    },
        {"90",         true,  false, 90                    },
        {"12.5",       true,  false, 12.5                  },
        {"0",          true,  false, 0                     },
        {"24:00",      false, false, 0                     },
        {"14:60",      false, false, 0                     },
        {"14:05:60",   false, false, 0                     },
        {"14:05:",     false, false, 0                     },
        {"-5",         false, false, 0                     },
        {"1e3",        true,  false, 1000                  },
        {"",           false, false, 0                     },
        {"ten",        false, false, 0                     },
        {"14:05x",     false, false, 0                     },
    };
    for (const Case& c : cases) {
        const std::optional<TimePoint> point = parse_time_point(c.text);
        ASSERT_EQ(point.has_value(), c.valid) << "'" << c.text << "'";
        // For refused texts there is no value to look at, so the clock and seconds columns of
        // those rows are fillers.
        if (point) {
            EXPECT_EQ(point->clock, c.clock) << c.text;
            EXPECT_DOUBLE_EQ(point->seconds, c.seconds) << c.text;
        }
    }
}

TEST(StripOptions, CommandLine) {
    struct Case {
        std::vector<std::string> args;
        int status; // -1: runs
        const char* message_part;
    };
    // Status 2 marks a mistake in the arguments, and 0 a request such as --help that is answered
    // with a message alone. The -1 after --scale is taken as its value and refused as a number,
    // not treated as an option.
    const Case cases[] = {
        {{"rec.edf"},                                     -1, ""                                },
        {{"--paper", "letter", "--speed", "50", "r.edf"}, -1, ""                                },
        {{"-o", "out.pdf", "--dpi", "300", "r.edf"},      -1, ""                                },
        {{},                                              2,  "no recording named"              },
        {{"a.edf", "b.edf"},                              2,  "unexpected argument 'b.edf'"     },
        {{"--paper", "a3", "r.edf"},                      2,  "unknown paper 'a3'"              },
        {{"--speed", "0", "r.edf"},                       2,  "invalid speed '0'"               },
        {{"--speed", "200", "r.edf"},                     2,  "invalid speed '200'"             },
        {{"--scale", "-1", "r.edf"},                      2,  "invalid scale '-1'"              },
        {{"--scale", "x", "r.edf"},                       2,  "invalid scale 'x'"               },
        {{"--from", "25:00", "r.edf"},                    2,  "invalid time '25:00'"            },
        {{"--dpi", "72.5", "r.edf"},                      2,  "invalid resolution '72.5'"       },
        {{"--dpi", "2000", "r.edf"},                      2,  "invalid resolution '2000'"       },
        {{"--colour", "r.edf"},                           2,  "unrecognized option '--colour'"  },
        {{"r.edf", "--scale"},                            2,  "option '--scale' needs a value"  },
        {{"--png=yes", "r.edf"},                          2,  "option '--png' takes no value"   },
        {{"--help"},                                      0,  "Usage: heartmon-strip"           },
        {{"-V"},                                          0,  "heartmon-strip " HEARTMON_VERSION},
    };
    for (const Case& c : cases) {
        // The parser expects the program's name first, as in argv, so it is put before the
        // arguments of each row.
        std::vector<std::string> args{"heartmon-strip"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const StripCommandLine result = parse_strip_command_line(args);
        std::string shown;
        for (const std::string& arg : c.args) {
            shown += arg + " ";
        }
        EXPECT_EQ(result.exit_status, c.status) << shown << ": " << result.message;
        // An empty message_part is found in any string, so the rows that run are checked by their
        // status alone.
        EXPECT_NE(result.message.find(c.message_part), std::string::npos)
            << shown << ": " << result.message;
    }
    // Options given together must not disturb one another. The two time points mix the forms on
    // purpose, a clock time for the start and plain seconds for the end.
    const StripCommandLine full = parse_strip_command_line(
        {"heartmon-strip", "--paper", "letter", "--speed", "50", "--scale", "5", "--from", "14:06",
         "--to", "30", "-o", "x.pdf", "--png", "r.edf"});
    EXPECT_EQ(full.options.paper, Paper::Letter);
    EXPECT_EQ(full.options.speed_mm_per_s, 50);
    EXPECT_EQ(full.options.scale_per_mm, 5);
    EXPECT_TRUE(full.options.from && full.options.from->clock);
    EXPECT_TRUE(full.options.to && !full.options.to->clock);
    EXPECT_EQ(full.options.output, "x.pdf");
    EXPECT_TRUE(full.options.png);
    // No --dpi was given, so this checks the default.
    EXPECT_EQ(full.options.dpi, 150);
    EXPECT_EQ(full.options.input, "r.edf");
}
