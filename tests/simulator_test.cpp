/*
 * Checks the simulated sensor unit from signal to command line, with no device or terminal
 * involved. The ECG tests turn an EcgShape into bytes with generate(), run those bytes through the
 * monitor's own deflection and detector code in detector_changes(), and compare the polarity
 * changes of the two views with each other and with the requested rate. The pacing and replay
 * tests call their functions directly with fixed numbers, and the command-line tests look at the
 * exit status, options and message that parsing returns. Each test builds its own inputs, so the
 * tests share no state and can run in any order.
 */
#include "beat_counting.h"
#include "ecg_signal.h"
#include "monitor_state.h"
#include "pacing.h"
#include "sampling.h"
#include "sensor_stream.h"
#include "sim_options.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace {

// One polarity change: the position in the byte sequence of the byte that caused it, and the
// polarity the detector holds afterwards, -1 after a high byte and 1 after a low one.
struct Change {
    std::size_t index;
    int polarity;
};

// Selects which deflection function and which threshold detector_changes() uses; the two must be
// paired, since each threshold belongs to its own view's deflection.
enum class View { TenLine, OneLine };

// The bytes through the monitor's own sampling and detector, in one of its two views (one-line
// at vertical offset 0): where the polarity changed, and to what.
std::vector<Change> detector_changes(const std::vector<std::uint8_t>& bytes, View view) {
    std::vector<Change> changes;
    // One state serves the whole run: the detector carries its polarity and count from sample to
    // sample, so a fresh state per byte would lose every change.
    MonitorState state;
    state.baseline_y = 170; // the one-line sweep's centre row
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // The sample runs opposite to the byte: mid-scale 127 becomes 128, and a high byte such as
        // 200 becomes 55. This is why a high byte ends up as polarity -1.
        state.sample = static_cast<float>(255 - bytes[i]);
        // The change is found by comparing the count around the step, so the old value must be
        // taken before detector_step() can raise it.
        const float before = state.change_count;
        if (view == View::TenLine) {
            ten_line_deflection(state);
            detector_step(state, ten_line_threshold);
        } else {
            one_line_deflection(state);
            detector_step(state, one_line_threshold);
        }
        if (state.change_count != before) {
            changes.push_back({i, static_cast<int>(state.polarity)});
        }
    }
    return changes;
}

// Makes the bytes of a whole run from a new EcgSignal, so equal shapes can be compared from their
// first byte. The length is seconds times sample rate, cut to a whole number: 120 s at 960 per
// second gives 115200 bytes.
std::vector<std::uint8_t> generate(const EcgShape& shape, double seconds) {
    EcgSignal signal(shape);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(seconds * shape.sample_rate_per_s));
    for (std::uint8_t& b : bytes) {
        b = signal.next_byte();
    }
    return bytes;
}

} // namespace

// Every beat passes both thresholds of both views exactly once each, high byte first; nothing
// but the QRS leaves the dead band (bytes 107 to 147, deflection -20 to 20); the beats come at the
// requested rate.
TEST(SimulatedEcg, EveryBeatCountsTwiceInBothViewsAtTheRequestedRate) {
    struct Case {
        double bpm;
        double variability_percent;
        double noise_counts;
        double rate_per_s;
        std::uint64_t seed;
    };
    // The rates of 30 and 240 bpm and the variability of 20 % sit at the edge of what the command
    // line takes: RefusesBadOptionsWithOneLine has 29.9, 241 and 21 refused. The sample rates run
    // from 100 to 50000 per second, so the checks below must scale with the rate.
    const Case cases[] = {
        {72,  0,  0, 960,   1 },
        {72,  2,  2, 960,   1 },
        {110, 2,  2, 960,   7 },
        {30,  0,  8, 960,   3 },
        {240, 0,  8, 960,   4 },
        {240, 20, 8, 960,   5 },
        {60,  20, 8, 960,   6 },
        {150, 10, 5, 100,   8 },
        {90,  5,  8, 9600,  9 },
        {200, 20, 8, 50000, 10},
    };
    const double seconds = 120;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "bpm " << c.bpm << " variability " << c.variability_percent << " noise "
                     << c.noise_counts << " rate " << c.rate_per_s << " seed " << c.seed);
        // The initialiser goes by position, and here the seed comes before the sample rate, the
        // other way round from Case.
        const EcgShape shape{c.bpm, c.variability_percent, c.noise_counts, c.seed, c.rate_per_s};
        const std::vector<std::uint8_t> bytes = generate(shape, seconds);
        auto ten = detector_changes(bytes, View::TenLine);
        auto one = detector_changes(bytes, View::OneLine);
        // The longest a QRS may last, in samples: 80 ms plus 8 samples of slack, which matter most
        // at low rates. At 960 per second 76.8 is cut to 76, giving 84.
        const auto max_qrs = static_cast<std::size_t>(0.08 * c.rate_per_s) + 8;
        // A QRS cut off by the end of the bytes is left out.
        for (auto* changes : {&ten, &one}) {
            // Drops changes from the end until the last one lies more than max_qrs before the end
            // and the count is even. When only the low half of a beat falls in that tail, removing
            // it leaves an odd count, and the next pass removes its high half too.
            while (!changes->empty() &&
                   (changes->back().index + max_qrs >= bytes.size() || changes->size() % 2 == 1)) {
                changes->pop_back();
            }
        }

        // The beats at the requested rate: the interval varies by up to +-variability around
        // its mean, so the count may drift by a few standard deviations of that sum.
        const double beats_expected = c.bpm * seconds / 60;
        // A uniform spread of +-v has a standard deviation of v / sqrt(3), and the sum of n
        // independent intervals has sqrt(n) times that, here measured in beats. At 240 bpm and 20
        // % over 120 s, 480 beats are expected and the spread is 0.1155 * 21.9, about 2.5.
        const double spread =
            c.variability_percent / 100 / std::sqrt(3.0) * std::sqrt(beats_expected);
        const double beats = static_cast<double>(ten.size()) / 2;
        // The 1 allows for a beat cut off at either end, the rest for four standard deviations:
        // about 11 beats in the example of 480, and exactly 1 when the variability is 0.
        EXPECT_NEAR(beats, beats_expected, 1 + 4 * spread);

        ASSERT_EQ(ten.size() % 2, 0u);
        // This has to stop the test, not just report, because the loop below indexes both lists by
        // the size of the first.
        ASSERT_EQ(one.size(), ten.size()) << "the one-line view counts differently";
        for (std::size_t k = 0; k < ten.size(); ++k) {
            // High byte (polarity -1) first, then low, in both views, close together.
            const int expected = k % 2 == 0 ? -1 : 1;
            ASSERT_EQ(ten[k].polarity, expected) << "change " << k;
            ASSERT_EQ(one[k].polarity, expected) << "change " << k;
            // The indices are unsigned and either view may change first, so the smaller is taken
            // from the larger; a negative difference would wrap to a huge number.
            const std::size_t apart = ten[k].index > one[k].index ? ten[k].index - one[k].index
                                                                  : one[k].index - ten[k].index;
            ASSERT_LE(apart, max_qrs) << "change " << k;
            if (k % 2 == 1) {
                ASSERT_LE(ten[k].index - ten[k - 1].index, max_qrs) << "QRS " << k / 2;
            }
        }

        // Every byte beyond +-20 of mid-scale lies inside a QRS: within its span of a change.
        std::size_t next = 0;
        // The last max_qrs bytes are left out, because a QRS there may have had its changes
        // removed above.
        for (std::size_t i = 0; i + max_qrs < bytes.size(); ++i) {
            if (bytes[i] >= 107 && bytes[i] <= 147) {
                continue;
            }
            // Moves on once the following change lies too far behind i to cover it. Both i and the
            // changes only go up, so next never has to go back and the whole check is a single
            // pass.
            while (next + 1 < ten.size() && ten[next + 1].index + max_qrs < i) {
                ++next;
            }
            // The byte may belong to the change at next or to the one after it. With max_qrs 84
            // and changes at 1020 and 1800, byte 1790 passes through the second (1800 <= 1874),
            // while byte 1500 fails both. The second part needs no lower limit, as the loop above
            // stopped with that change at most max_qrs behind i.
            const bool near_change =
                (ten[next].index <= i + max_qrs && i <= ten[next].index + max_qrs) ||
                (next + 1 < ten.size() && ten[next + 1].index <= i + max_qrs);
            ASSERT_TRUE(near_change)
                << "byte " << int{bytes[i]} << " at sample " << i << " is outside every QRS";
        }
    }
}

// With no noise and no variability, the first 96 samples must all be exactly 127, so the monitor
// sees a flat line before the first wave.
TEST(SimulatedEcg, StartsAtMidScaleAndStaysQuietWithoutNoise) {
    const EcgShape shape{72, 0, 0, 1, 960};
    const std::vector<std::uint8_t> bytes = generate(shape, 0.1);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        ASSERT_EQ(bytes[i], 127) << "sample " << i;
    }
}

// Each generate() call starts a new signal, so the first check compares two separate runs of one
// shape. The second changes nothing but the seed, with variability and noise both above zero.
TEST(SimulatedEcg, SameSeedSameBytesOtherSeedOtherBytes) {
    const EcgShape a{72, 5, 4, 42, 960};
    EcgShape b = a;
    b.seed = 43;
    EXPECT_EQ(generate(a, 30), generate(a, 30));
    EXPECT_NE(generate(a, 30), generate(b, 30));
}

TEST(SimulatorPacing, BytesDueCountFromTheStartWithoutDrift) {
    struct Case {
        std::int64_t elapsed_ns;
        std::uint32_t rate;
        std::uint64_t due;
    };
    // The count is elapsed * rate / 1e9 rounded down, and 0 before the start: 10 ms at 960 gives
    // 9.6, so 9. The year at the top rate has a product of about 3.15e22, beyond 64 bits, so a
    // plain 64-bit multiplication before the division would fail there.
    const Case cases[] = {
        {-5,                     960,       0                 },
        {0,                      960,       0                 },
        {1'041'666,              960,       0                 }, // just under 1/960 s
        {1'041'667,              960,       1                 },
        {10'000'000,             960,       9                 },
        {1'000'000'000,          960,       960               },
        {3'600'000'000'000,      960,       3'456'000         }, // an hour, exactly
        {3'600'000'000'001,      960,       3'456'000         },
        {31'536'000'000'000'000, 1'000'000, 31'536'000'000'000}, // a year at the top rate
        {999'999'999,            1,         0                 },
        {1'000'000'000,          1,         1                 },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(bytes_due(c.elapsed_ns, c.rate), c.due)
            << "elapsed " << c.elapsed_ns << " ns at " << c.rate;
    }
}

TEST(SimulatorPacing, TicksAndBursts) {
    struct TickCase {
        std::int64_t elapsed_ns;
        std::int64_t next_ns;
    };
    // The next tick is strictly later than now, so a time exactly on a tick (10) gives the
    // following one (20). Before the start, -1 must give 0; integer division that rounds towards
    // zero, plus one tick, would give 10.
    const TickCase ticks[] = {
        {-1, 0 },
        {0,  10},
        {9,  10},
        {10, 20},
        {55, 60}, // late by several ticks: the next one only
    };
    for (const TickCase& c : ticks) {
        EXPECT_EQ(next_tick_ns(c.elapsed_ns, 10), c.next_ns) << "elapsed " << c.elapsed_ns;
    }
    struct BurstCase {
        std::uint64_t due;
        std::uint64_t produced;
        std::uint64_t skip;
        std::uint64_t send;
    };
    // What is owed is due minus produced, and at most one second's worth (960) is sent. For 5000
    // due and 100 produced, 4900 are owed: 3940 are skipped and 960 sent, so the stream is level
    // again. With 5 due and 9 produced the unsigned difference would wrap, so that case must give
    // nothing.
    const BurstCase bursts[] = {
        {0,    0,   0,    0  },
        {9,    0,   0,    9  },
        {9,    9,   0,    0  },
        {5,    9,   0,    0  }, // never backwards
        {960,  0,   0,    960},
        {5000, 100, 3940, 960}, // far behind: only the latest second goes out
    };
    for (const BurstCase& c : bursts) {
        const Burst b = plan_burst(c.due, c.produced, 960);
        EXPECT_EQ(b.skip, c.skip) << "due " << c.due << " produced " << c.produced;
        EXPECT_EQ(b.send, c.send) << "due " << c.due << " produced " << c.produced;
    }
}

TEST(SimulatorReplay, PlaysOnceOrLoops) {
    const std::vector<std::uint8_t> recording{1, 2, 3};
    ReplayStream once(recording, false);
    std::vector<std::uint8_t> out(5, 0);
    // fill() reports how many bytes it supplied, and the caller must go by that number: the rest
    // of the buffer still holds its zeros, which look like data. At the end of a recording played
    // once it returns 0.
    EXPECT_EQ(once.fill(out), 3u);
    EXPECT_EQ(out, (std::vector<std::uint8_t>{1, 2, 3, 0, 0}));
    EXPECT_EQ(once.fill(out), 0u);

    ReplayStream looped(recording, true);
    out.assign(8, 0);
    // Eight bytes from a recording of three wrap twice and stop in the middle of the third pass.
    EXPECT_EQ(looped.fill(out), 8u);
    EXPECT_EQ(out, (std::vector<std::uint8_t>{1, 2, 3, 1, 2, 3, 1, 2}));

    // Looping over nothing must return 0 instead of going round for ever in search of a byte.
    ReplayStream empty({}, true);
    EXPECT_EQ(empty.fill(out), 0u);
}

TEST(SimulatorCommandLine, ReadsEveryOption) {
    // Values are given both as a separate argument and after an equals sign, since the parser has
    // to take either form.
    const SimCommandLine parsed = parse_sim_command_line(
        {"heartmon-sim", "--bpm", "110", "--variability=5", "--noise", "0.5", "--seed", "99",
         "--rate", "1920", "--duration", "2.5", "--link", "/tmp/x"});
    // An exit status of -1 means that the program should carry on and run; the options are looked
    // at only after that is certain.
    ASSERT_EQ(parsed.exit_status, -1) << parsed.message;
    const SimOptions& o = parsed.options;
    EXPECT_EQ(o.shape.bpm, 110);
    EXPECT_EQ(o.shape.variability_percent, 5);
    EXPECT_EQ(o.shape.noise_counts, 0.5);
    EXPECT_EQ(o.shape.seed, 99u);
    EXPECT_EQ(o.rate_bytes_per_s, 1920u);
    // The single --rate option sets two fields, the pace of sending and the sample rate of the
    // shape. If they differed, the heart rate on the line would not be the one asked for.
    EXPECT_EQ(o.shape.sample_rate_per_s, 1920);
    EXPECT_EQ(o.duration_s, 2.5);
    EXPECT_EQ(o.link_path, "/tmp/x");

    const SimCommandLine defaults = parse_sim_command_line({"heartmon-sim"});
    ASSERT_EQ(defaults.exit_status, -1);
    EXPECT_EQ(defaults.options.rate_bytes_per_s, 960u);
    EXPECT_EQ(defaults.options.shape.bpm, 72);
    // Zero stands for no --duration given; it cannot be confused with a typed value, because
    // --duration 0 is refused in the next test.
    EXPECT_EQ(defaults.options.duration_s, 0);
    EXPECT_TRUE(defaults.options.device_path.empty());

    const SimCommandLine replay = parse_sim_command_line(
        {"heartmon-sim", "--replay", "rec.u8", "--loop", "--device", "/dev/ttyS0"});
    ASSERT_EQ(replay.exit_status, -1) << replay.message;
    EXPECT_EQ(replay.options.replay_path, "rec.u8");
    EXPECT_TRUE(replay.options.loop);
    EXPECT_EQ(replay.options.device_path, "/dev/ttyS0");

    const SimCommandLine ecg =
        parse_sim_command_line({"heartmon-sim", "--ecg-file", "100.hea", "--signal", "V5", "--gain",
                                "2.5", "--loop", "--tee", "sent.u8"});
    ASSERT_EQ(ecg.exit_status, -1) << ecg.message;
    EXPECT_EQ(ecg.options.ecg_path, "100.hea");
    EXPECT_EQ(ecg.options.signal_name, "V5");
    EXPECT_EQ(ecg.options.gain_counts_per_mv_per_s, 2.5);
    EXPECT_TRUE(ecg.options.loop);
    EXPECT_EQ(ecg.options.tee_path, "sent.u8");
    EXPECT_EQ(defaults.options.gain_counts_per_mv_per_s, 0) << "calibrated by default";
}

TEST(SimulatorCommandLine, RefusesBadOptionsWithOneLine) {
    struct Case {
        std::vector<std::string> args;
        int exit_status;
        const char* message_part;
    };
    // Status 0 is for help and version, 2 for a refusal. Several rows aim at number parsing: 72x
    // has a valid start, nan passes a range check written as below-or-above, and
    // 18446744073709551616 is 2 to the 64th, one more than a 64-bit seed can hold. A seed of -1
    // needs its own refusal too, since strtoull would accept it and wrap.
    const Case cases[] = {
        {{"--help"},                            0, "Usage: heartmon-sim"           },
        {{"--version"},                         0, "heartmon-sim "                 },
        {{"-h"},                                0, "Usage: heartmon-sim"           },
        {{"-V"},                                0, "heartmon-sim " HEARTMON_VERSION},
        {{"--bpm", "29.9"},                     2, "--bpm needs a number"          },
        {{"--bpm", "241"},                      2, "--bpm needs a number"          },
        {{"--bpm", "72x"},                      2, "--bpm needs a number"          },
        {{"--bpm", ""},                         2, "--bpm needs a number"          },
        {{"--bpm", "nan"},                      2, "--bpm needs a number"          },
        {{"--bpm"},                             2, "'--bpm' needs a value"         },
        {{"--variability", "21"},               2, "--variability needs"           },
        {{"--noise", "-1"},                     2, "--noise needs"                 },
        {{"--seed", "-1"},                      2, "--seed needs"                  },
        {{"--seed", "18446744073709551616"},    2, "--seed needs"                  },
        {{"--rate", "0"},                       2, "--rate needs"                  },
        {{"--rate", "960.5"},                   2, "--rate needs"                  },
        {{"--duration", "0"},                   2, "--duration needs"              },
        {{"--replay", ""},                      2, "--replay needs a file name"    },
        {{"--loop"},                            2, "--loop needs --replay"         },
        {{"--replay", "f", "--bpm", "80"},      2, "do not apply to --replay"      },
        {{"--ecg-file", ""},                    2, "--ecg-file needs a file name"  },
        {{"--ecg-file", "r", "--replay", "f"},  2, "do not go together"            },
        {{"--ecg-file", "r", "--noise", "1"},   2, "do not apply to --ecg-file"    },
        {{"--signal", "MLII"},                  2, "need --ecg-file"               },
        {{"--gain", "3"},                       2, "need --ecg-file"               },
        {{"--ecg-file", "r", "--gain", "0"},    2, "--gain needs a number"         },
        {{"--ecg-file", "r", "--gain", "1001"}, 2, "--gain needs a number"         },
        {{"--ecg-file", "r", "--signal", ""},   2, "--signal needs a signal name"  },
        {{"--tee", ""},                         2, "--tee needs a file name"       },
        {{"--device", "d", "--link", "l"},      2, "--link applies"                },
        {{"--frobnicate"},                      2, "unknown option '--frobnicate'" },
        {{"-x"},                                2, "unknown option '-x'"           },
        {{"--frob=2"},                          2, "unknown option '--frob=2'"     },
        {{"--loop=1"},                          2, "option '--loop' takes no value"},
        {{"extra"},                             2, "unexpected argument 'extra'"   },
    };
    for (const Case& c : cases) {
        // The parser expects the program's name first, as in argv, so it is put in front of each
        // row's arguments.
        std::vector<std::string> args{"heartmon-sim"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const SimCommandLine parsed = parse_sim_command_line(args);
        // The arguments in brackets, so that a failure names its row and an empty argument still
        // shows as [].
        std::string shown;
        for (const std::string& a : c.args) {
            shown += " [" + a + "]";
        }
        EXPECT_EQ(parsed.exit_status, c.exit_status) << shown;
        EXPECT_NE(parsed.message.find(c.message_part), std::string::npos)
            << shown << " gave: " << parsed.message;
        // Only refusals have to fit on one line with the program's name in front; the help text is
        // exempt.
        if (c.exit_status == 2) {
            EXPECT_EQ(parsed.message.find('\n'), std::string::npos) << shown;
            // rfind with position 0 can match only at the very start, so this tests the prefix
            // without searching the rest of the message.
            EXPECT_EQ(parsed.message.rfind("heartmon-sim: ", 0), 0u) << shown;
        }
    }
}
