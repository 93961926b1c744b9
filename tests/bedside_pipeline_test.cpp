// The bedside fed as heartmon feeds it (BedsideFeed over the session's recorder) from the
// simulator's scripted rhythms, byte by byte at the sensor's pace on a frozen clock: time to
// alarm after rate steps and a pause, no false alarm in an hour of steady rhythm or in ten
// minutes of leads off; the beat tone close after every R peak.

#include "bedside.h"
#include "bedside_feed.h"
#include "fakes/fake_session_clock.h"
#include "qrs_detector.h"
#include "rhythm_script.h"
#include "session_recorder.h"
#include "sound_mixer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr std::int64_t rate_hz = 960;

struct Heard {
    std::int64_t sample;
    std::string text;
};

struct Pipeline {
    FakeSessionClock clock;
    SessionRecorder session{clock, "heartmon 9.9.9", {}};
    std::vector<Heard> lines;
    Bedside bedside{BedsideSettings{}, nullptr, sinks()};
    BedsideFeed feed{session, bedside, clock};
    // The session's live detector again, for the test's own record of the beats (their R
    // peaks): asystole counts from the last of them, not from when it was decided.
    QrsDetector beats;
    std::vector<std::int64_t> beat_samples;
    std::int64_t sample = 0;

    Bedside::Sinks sinks() {
        Bedside::Sinks heard;
        heard.line = [this](const std::string& line) {
            lines.push_back({session.sample_count(), line});
        };
        return heard;
    }

    // Seconds of the stream, 10 bytes a read as the port delivers them.
    void run(SensorStream& stream, double seconds) {
        const auto until = sample + static_cast<std::int64_t>(seconds * rate_hz);
        std::uint8_t chunk[10];
        while (sample < until) {
            stream.fill(chunk);
            for (int i = 0; i < 10; ++i) {
                for (const QrsBeat& beat : beats.step(chunk[i]).beats) {
                    beat_samples.push_back(beat.sample);
                }
            }
            clock.advance_us(10'000'000 / rate_hz);
            feed.bytes_received(0, chunk);
            sample += 10;
        }
    }
    const Heard* first(const std::string& prefix) const {
        for (const Heard& line : lines) {
            if (line.text.rfind(prefix, 0) == 0) {
                return &line;
            }
        }
        return nullptr;
    }
    std::int64_t last_beat_before(std::int64_t at) const {
        std::int64_t last = -1;
        for (const std::int64_t beat : beat_samples) {
            if (beat < at) {
                last = beat;
            }
        }
        return last;
    }
    std::string all_lines() const {
        std::string text;
        for (const Heard& line : lines) {
            text += std::to_string(line.sample) + " " + line.text + "\n";
        }
        return text;
    }
};

std::vector<RhythmStep> script(const std::string& text) {
    std::vector<RhythmStep> steps;
    std::string error;
    EXPECT_TRUE(parse_rhythm_script(text, "test", steps, error)) << error;
    return steps;
}

EcgShape shape(double bpm, std::uint64_t seed, double variability = 2, double noise = 2) {
    EcgShape s;
    s.bpm = bpm;
    s.seed = seed;
    s.variability_percent = variability;
    s.noise_counts = noise;
    return s;
}

TEST(BedsidePipeline, RateStepsAreAlarmedWithinEightSeconds) {
    struct Case {
        double to_bpm;
        const char* alarm;
    };
    // A step just beyond the limits, so that the simulator's variation of 2 % never takes the
    // rate back inside.
    const Case cases[] = {
        {123, "ALARM RATE HIGH"},
        {39,  "ALARM RATE LOW" },
    };
    for (const Case& c : cases) {
        double worst_s = 0;
        for (std::uint64_t seed = 1; seed <= 8; ++seed) {
            Pipeline pipeline;
            const double step_s = 60 + 0.09 * static_cast<double>(seed);
            ScriptedStream stream(shape(80, seed), script(std::to_string(step_s) + " rate " +
                                                          std::to_string(c.to_bpm)));
            pipeline.run(stream, 80);
            const Heard* alarm = pipeline.first(c.alarm);
            ASSERT_NE(alarm, nullptr) << c.alarm << " seed " << seed << "\n"
                                      << pipeline.all_lines();
            const double after_s = static_cast<double>(alarm->sample) / rate_hz - step_s;
            EXPECT_LE(after_s, 8.0) << c.alarm << " seed " << seed;
            EXPECT_EQ(pipeline.lines.size(), 1u) << pipeline.all_lines();
            worst_s = std::max(worst_s, after_s);
        }
        std::printf("time to alarm after a step from 80 to %g: at most %.2f s\n", c.to_bpm,
                    worst_s);
    }
}

TEST(BedsidePipeline, APauseIsAsystoleFourSecondsAfterTheLastBeat) {
    for (std::uint64_t seed = 1; seed <= 4; ++seed) {
        Pipeline pipeline;
        ScriptedStream stream(shape(80, seed), script("60 pause 6"));
        pipeline.run(stream, 80);
        const Heard* alarm = pipeline.first("ALARM ASYSTOLE");
        ASSERT_NE(alarm, nullptr) << pipeline.all_lines();
        const std::int64_t last = pipeline.last_beat_before(alarm->sample);
        const double after_s = static_cast<double>(alarm->sample - last) / rate_hz - 4.0;
        EXPECT_GE(after_s, 0.0);
        EXPECT_LE(after_s, 5.0);
        ASSERT_NE(pipeline.first("ALARM END ASYSTOLE"), nullptr);
        EXPECT_EQ(pipeline.lines.size(), 2u) << pipeline.all_lines();
        std::printf("asystole alarmed %.3f s after the last beat + 4 s\n", after_s);
    }
}

TEST(BedsidePipeline, TenMinutesOfLeadsOffAreTheTechnicalAlarmOnly) {
    Pipeline pipeline;
    ScriptedStream stream(shape(75, 3), script("30 leads-off 600"));
    pipeline.run(stream, 660);
    ASSERT_EQ(pipeline.lines.size(), 2u) << pipeline.all_lines();
    EXPECT_EQ(pipeline.lines[0].text, "ALARM LEADS OFF");
    EXPECT_EQ(pipeline.lines[1].text, "ALARM END LEADS OFF");
}

// Steady rhythms at 60 to 100 beats a minute, with the simulator's variation and noise, also
// with much more (as much as keeps every interval's rate inside the limits): no alarm at all in
// an hour of each (a few seconds here, on the frozen clock).
TEST(BedsidePipeline, NoFalseAlarmOnASteadyRhythmForAnHour) {
    const double seconds = 3600;
    struct Case {
        double bpm;
        double variability;
        double noise;
    };
    const Case cases[] = {
        {60,  2,  2},
        {80,  2,  2},
        {100, 2,  2},
        {60,  20, 8},
        {100, 10, 8},
    };
    for (const Case& c : cases) {
        Pipeline pipeline;
        SyntheticStream stream(shape(c.bpm, 7, c.variability, c.noise));
        pipeline.run(stream, seconds);
        EXPECT_TRUE(pipeline.lines.empty())
            << c.bpm << " bpm, " << c.variability << " %, noise " << c.noise << "\n"
            << pipeline.all_lines();
    }
}

// With the tone on, each tone is timed from the byte of the detector's early beat: within 200
// ms of the R peak of a beat the alarms are told, not after the beat's decision half a second
// on; one tone a beat once learnt.
TEST(BedsidePipeline, TheToneFollowsEachRPeakClosely) {
    FakeSessionClock clock;
    SessionRecorder session{clock, "heartmon 9.9.9", {}};
    SoundMixer mixer;
    mixer.keep_tone_starts(true);
    BedsideSettings settings;
    settings.beep = true;
    Bedside bedside{settings, &mixer, {}};
    BedsideFeed feed{session, bedside, clock};
    QrsDetector detector; // the session's again: its beats' R peaks
    std::vector<std::int64_t> peaks;
    std::vector<std::int64_t> told; // the tones' deciding bytes, as samples
    std::vector<std::int16_t> frames(256);
    std::int64_t sample = 0;
    SyntheticStream stream(shape(75, 5));
    std::uint8_t chunk[10];
    while (sample < 60 * rate_hz) {
        stream.fill(chunk);
        for (const std::uint8_t byte : chunk) {
            for (const QrsBeat& beat : detector.step(byte).beats) {
                peaks.push_back(beat.sample);
            }
        }
        clock.advance_us(10'000'000 / rate_hz);
        const std::int64_t arrived_us = clock.steady_us();
        feed.bytes_received(0, chunk);
        sample += 10;
        mixer.render(frames, arrived_us);
        for (const ToneStart& start : mixer.take_tone_starts()) {
            ASSERT_EQ(start.decided_us, arrived_us);
            told.push_back(sample - 1);
        }
    }
    ASSERT_GE(peaks.size(), 70u);
    const auto first_told = std::upper_bound(peaks.begin(), peaks.end(), told.front() - 192);
    std::size_t p = static_cast<std::size_t>(first_told - peaks.begin());
    ASSERT_LT(p, peaks.size());
    EXPECT_LT(peaks[p], 5 * rate_hz); // learnt in a few seconds
    // Each tone within 200 ms after the next R peak, in order, for every beat from the first;
    // the last tone's beat may not be decided yet.
    std::size_t undecided = 0;
    for (const std::int64_t at : told) {
        if (p == peaks.size()) {
            ++undecided;
            continue;
        }
        EXPECT_GE(at, peaks[p]);
        EXPECT_LE(at - peaks[p], 192) << "a tone " << at - peaks[p] << " samples after its peak";
        ++p;
    }
    EXPECT_EQ(p, peaks.size());
    EXPECT_LE(undecided, 1u);
}

} // namespace
