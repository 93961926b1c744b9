// The live QRS detector on the sensor's bytes: beats of a real ECG at their R peaks, none from
// leads off, a stuck rail or noise, the quality changes as events, learning afresh on restart.

#include "qrs_detector.h"
#include "real_ecg.h"
#include "sensor_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <vector>

namespace {

constexpr std::int64_t ten_minutes = 600 * 960;

struct DetectorRun {
    std::vector<QrsBeat> beats;
    std::vector<QualityChange> changes;
};

DetectorRun run(const std::function<std::uint8_t(std::int64_t)>& byte_at, std::int64_t count) {
    DetectorRun r;
    QrsDetector detector;
    for (std::int64_t i = 0; i < count; ++i) {
        const QrsStep step = detector.step(byte_at(i));
        r.beats.insert(r.beats.end(), step.beats.begin(), step.beats.end());
        if (step.quality_changed) {
            r.changes.push_back(step.quality_change);
        }
    }
    return r;
}

// The simulator's noise (triangular, up to 8 counts) with no beats under it.
std::uint8_t quiet_noise(std::int64_t, std::uint64_t& state) {
    const auto uniform = [&state] {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<double>(state >> 11) / 9007199254740992.0;
    };
    return static_cast<std::uint8_t>(127 + std::nearbyint(8 * (uniform() + uniform() - 1)));
}

TEST(QrsDetector, NoBeatsWithoutAHeart) {
    struct Case {
        const char* name;
        std::function<std::uint8_t(std::int64_t)> byte_at;
        SignalQuality quality; // at the end
    };
    std::uint64_t state = 1;
    std::uint64_t loud = 7;
    double smooth = 0;
    const std::vector<Case> cases = {
        {"leads off",         [](std::int64_t) { return std::uint8_t{127}; },        SignalQuality::LeadsOff},
        {"stuck high",        [](std::int64_t) { return std::uint8_t{255}; },        SignalQuality::Stuck   },
        {"stuck low",         [](std::int64_t) { return std::uint8_t{0}; },          SignalQuality::Stuck   },
        {"simulator's noise", [&](std::int64_t i) { return quiet_noise(i, state); },
         SignalQuality::Noise                                                                               },
 // Muscle-like noise up to the rails: large slopes, no rhythm.
        {"loud noise",
         [&](std::int64_t i) {
             smooth = 0.7 * smooth + 0.3 * (quiet_noise(i, loud) - 127) * 20.0;
             return static_cast<std::uint8_t>(std::clamp(127 + std::nearbyint(smooth), 0.0, 255.0));
         },                                                                          SignalQuality::Noise   },
    };
    for (const Case& c : cases) {
        const DetectorRun r = run(c.byte_at, ten_minutes);
        EXPECT_TRUE(r.beats.empty()) << c.name << ": " << r.beats.size() << " beats";
        ASSERT_FALSE(r.changes.empty()) << c.name;
        EXPECT_EQ(r.changes.back().quality, c.quality) << c.name;
    }
}

// Record 100's first five minutes as the sensor sends them, with their annotated beats.
TEST(QrsDetector, FindsRecord100AtItsRPeaks) {
    const std::string bytes = real_ecg::read_file(real_ecg::data_dir + real_ecg::recording + ".u8");
    ASSERT_EQ(bytes.size(), 288000u);
    std::vector<std::int64_t> reference;
    std::istringstream lines(
        real_ecg::read_file(real_ecg::data_dir + real_ecg::recording + ".beats.txt"));
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line[0] != '#') {
            reference.push_back(std::atoll(line.c_str()));
        }
    }
    const DetectorRun r = run([&](std::int64_t i) { return static_cast<std::uint8_t>(bytes[i]); },
                              static_cast<std::int64_t>(bytes.size()));
    ASSERT_FALSE(r.changes.empty());
    EXPECT_EQ(r.changes.back().quality, SignalQuality::Good);
    // Every beat but those within the last half second (not decided when the bytes end).
    std::vector<double> errors_ms;
    std::size_t d = 0;
    int missed = 0;
    for (const std::int64_t ref : reference) {
        if (ref > static_cast<std::int64_t>(bytes.size()) - 480) {
            break;
        }
        while (d < r.beats.size() && r.beats[d].sample < ref - 144) {
            ADD_FAILURE() << "a beat at " << r.beats[d].sample << " that no annotation explains";
            ++d;
        }
        if (d < r.beats.size() && std::llabs(r.beats[d].sample - ref) <= 144) {
            errors_ms.push_back(std::abs(static_cast<double>(r.beats[d].sample - ref)) / 0.96);
            ++d;
        } else {
            ++missed;
        }
    }
    EXPECT_EQ(missed, 0);
    ASSERT_FALSE(errors_ms.empty());
    std::nth_element(errors_ms.begin(), errors_ms.begin() + errors_ms.size() / 2, errors_ms.end());
    EXPECT_LE(errors_ms[errors_ms.size() / 2], 10.0);
    for (std::size_t i = 1; i < r.beats.size(); ++i) {
        EXPECT_LT(r.beats[i - 1].sample, r.beats[i].sample);
    }
}

// Record 100 again: an early beat for every beat once learnt, told the moment its peak is taken
// (within 200 ms of the R peak), each before its beat is decided and paired with it, and none
// left unconfirmed.
TEST(QrsDetector, AnEarlyBeatForEveryBeatOfRecord100) {
    const std::string bytes = real_ecg::read_file(real_ecg::data_dir + real_ecg::recording + ".u8");
    ASSERT_EQ(bytes.size(), 288000u);
    QrsDetector detector;
    struct Early {
        std::int64_t sample;
        std::int64_t told_at;
    };
    std::vector<Early> early;
    std::size_t paired = 0; // early beats whose beat has been reported
    int beats = 0;
    for (std::int64_t i = 0; i < std::ssize(bytes); ++i) {
        const QrsStep step = detector.step(static_cast<std::uint8_t>(bytes[i]));
        for (const QrsBeat& beat : step.beats) {
            ++beats;
            if (!beat.early) {
                // The learning time's, decided where it ends.
                EXPECT_LT(beat.sample, 5 * 960) << "a beat with no early one at " << beat.sample;
                continue;
            }
            // Its early beat is the last one told, not yet paired.
            ASSERT_EQ(paired + 1, early.size()) << "a beat at " << beat.sample;
            EXPECT_EQ(early.back().sample, beat.sample); // no larger peak moved it
            EXPECT_GT(i, early.back().told_at);
            ++paired;
        }
        if (step.early_beat) {
            ASSERT_EQ(paired, early.size()) << "a second early beat at " << i;
            EXPECT_GE(i, step.early_sample);
            EXPECT_LE(i - step.early_sample, 192) << "an early beat at " << i;
            early.push_back({step.early_sample, i});
        }
    }
    EXPECT_GE(beats, 360);
    EXPECT_LE(early.size() - paired, 1u); // the last, not decided when the bytes end
}

// A peak that would be a beat, 190 ms before a larger one (a large P wave before its QRS): the
// early beat comes at the first, and the larger only moves the beat there, with no second early
// beat. Beats of two slope lobes of 20 samples each, 800 ms apart, the line between them
// trembling by a count (exactly 127 would be leads off).
TEST(QrsDetector, ALargerPeakMovesTheBeatButGivesNoSecondEarlyBeat) {
    constexpr std::int64_t period = 768;
    constexpr std::int64_t qrs_at = 400; // in each period
    constexpr std::int64_t before = 182; // the smaller peak's start before the QRS's
    const auto lobes = [](std::int64_t i, std::int64_t from, int height) {
        return i >= from && i < from + 20 ? height : i >= from + 20 && i < from + 40 ? -height : 0;
    };
    const auto byte_at = [&](std::int64_t i) {
        const std::int64_t beat = i / period;
        const std::int64_t at = i % period;
        const bool early_peak = beat >= 20 && beat < 25;
        int slope = lobes(at, qrs_at, 60) + (early_peak ? lobes(at, qrs_at - before, 45) : 0);
        if (slope == 0) {
            slope = i % 2 == 0 ? 1 : -1;
        }
        return static_cast<std::uint8_t>(127 + slope);
    };
    QrsDetector detector;
    std::vector<std::int64_t> early;
    std::vector<QrsBeat> beats;
    for (std::int64_t i = 0; i < 30 * period; ++i) {
        const QrsStep step = detector.step(byte_at(i));
        beats.insert(beats.end(), step.beats.begin(), step.beats.end());
        if (step.early_beat) {
            early.push_back(step.early_sample);
        }
    }
    // Every beat at its QRS: where the lobes meet, less the filter's delay.
    ASSERT_GE(beats.size(), 28u);
    int moved = 0;
    for (const QrsBeat& beat : beats) {
        EXPECT_NEAR(static_cast<double>(beat.sample % period), qrs_at + 20 - 15, 3) << beat.sample;
        const std::int64_t n = beat.sample / period;
        if (!beat.early) {
            EXPECT_LT(n, 6) << "no early beat for the beat at " << beat.sample;
            continue;
        }
        // Its early beat: the only one since the last beat's.
        const auto first = std::lower_bound(early.begin(), early.end(), n * period);
        ASSERT_NE(first, early.end());
        EXPECT_LT(*first, (n + 1) * period);
        EXPECT_TRUE(first + 1 == early.end() || *(first + 1) >= (n + 1) * period)
            << "two early beats for the beat at " << beat.sample;
        if (n >= 20 && n < 25) {
            EXPECT_NEAR(static_cast<double>(*first % period), qrs_at - before + 20 - 15, 3);
            ++moved;
        } else {
            EXPECT_EQ(*first, beat.sample);
        }
    }
    EXPECT_EQ(moved, 5);
}

// The simulator's own ECG, its QRS lobes clipped at the rails: a clipped lobe is no fault.
TEST(QrsDetector, SyntheticBeatsAndLearningAfresh) {
    EcgShape shape;
    shape.bpm = 72;
    SyntheticStream stream(shape);
    std::vector<std::uint8_t> bytes(60 * 960);
    stream.fill(bytes);
    QrsDetector detector(1000);
    std::vector<QrsBeat> beats;
    std::vector<QualityChange> changes;
    const auto feed = [&] {
        for (const std::uint8_t b : bytes) {
            const QrsStep step = detector.step(b);
            beats.insert(beats.end(), step.beats.begin(), step.beats.end());
            if (step.quality_changed) {
                changes.push_back(step.quality_change);
            }
        }
    };
    feed();
    EXPECT_NEAR(static_cast<double>(beats.size()), 72, 1);
    ASSERT_FALSE(changes.empty());
    EXPECT_EQ(changes.back().quality, SignalQuality::Good);
    EXPECT_GE(beats.front().sample, 1000);
    // A port change: learning afresh, on the caller's timeline.
    detector.restart(200000);
    EXPECT_EQ(detector.quality(), SignalQuality::Learning);
    EXPECT_EQ(detector.next_sample(), 200000);
    const std::size_t before = beats.size();
    feed();
    EXPECT_NEAR(static_cast<double>(beats.size() - before), 72, 1);
    EXPECT_GE(beats[before].sample, 200000);
}

// The step at which the first beat is reported, -1 for none.
std::int64_t first_beat_step(const std::vector<std::uint8_t>& bytes) {
    QrsDetector detector;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (!detector.step(bytes[i]).beats.empty()) {
            return static_cast<std::int64_t>(i);
        }
    }
    return -1;
}

} // namespace

// A clean start is learnt in 2 s, the first of the 2 s noise blocks; a start whose first block
// is noisy learns on until a clean block has been judged.
TEST(QrsDetector, LearnsInTwoSecondsUnlessTheFirstBlockIsNoisy) {
    EcgShape shape;
    shape.bpm = 72;
    SyntheticStream stream(shape);
    std::vector<std::uint8_t> clean(8 * 960);
    stream.fill(clean);
    std::vector<std::uint8_t> noisy_start = clean;
    std::uint64_t state = 7;
    double smooth = 0;
    for (std::size_t i = 0; i < 1920; ++i) {
        smooth = 0.7 * smooth + 0.3 * (quiet_noise(0, state) - 127) * 20.0;
        noisy_start[i] =
            static_cast<std::uint8_t>(std::clamp(127 + std::nearbyint(smooth), 0.0, 255.0));
    }
    struct Case {
        const char* name;
        const std::vector<std::uint8_t>& bytes;
        std::int64_t first_step; // where learning ends
    };
    const Case cases[] = {
        {"clean",                    clean,       1920},
        {"the first 2 s loud noise", noisy_start, 3840},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(first_beat_step(c.bytes), c.first_step) << c.name;
    }
}
