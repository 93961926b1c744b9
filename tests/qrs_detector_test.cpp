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

} // namespace
