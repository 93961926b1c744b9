#include "bedside_alarms.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr std::int64_t rate_hz = BedsideAlarms::samples_per_second;

std::int64_t samples_of_s(double seconds) {
    return static_cast<std::int64_t>(seconds * rate_hz);
}

// Beats at a rate, with time passing in steps of 10 ms as the serial port delivers it; every
// event kept with the sample it came at.
struct Rhythm {
    BedsideAlarms alarms;
    std::int64_t now = 0;
    std::int64_t last_beat = 0;
    std::vector<AlarmEvent> events;

    explicit Rhythm(AlarmLimits limits = {}) : alarms(limits) {
        alarms.set_quality(SignalState::Good, 0);
    }
    void pass_to(std::int64_t sample) {
        while (now < sample) {
            now = std::min(now + rate_hz / 100, sample);
            alarms.advance(now);
            take();
        }
    }
    void beat_at(std::int64_t sample) {
        pass_to(sample);
        alarms.beat(sample);
        last_beat = sample;
        take();
    }
    // Beats at bpm for seconds, the first one an interval after the last beat.
    void beats(double bpm, double seconds) {
        const std::int64_t interval = samples_of_s(60.0 / bpm);
        const std::int64_t until = now + samples_of_s(seconds);
        while (last_beat + interval <= until) {
            beat_at(last_beat + interval);
        }
        pass_to(until);
    }
    void take() {
        for (AlarmEvent& event : alarms.take_events()) {
            events.push_back(std::move(event));
        }
    }
    std::vector<std::string> texts() const {
        std::vector<std::string> all;
        for (const AlarmEvent& event : events) {
            all.push_back(event.text());
        }
        return all;
    }
    // The first event starting this alarm, or nullptr.
    const AlarmEvent* first_start(AlarmKind alarm) const {
        for (const AlarmEvent& event : events) {
            if (event.alarm == alarm && event.starts) {
                return &event;
            }
        }
        return nullptr;
    }
};

TEST(BedsideAlarms, RateStepsAreAlarmedWithinEightSeconds) {
    struct Case {
        double to_bpm;
        AlarmKind alarm;
        const char* text;
    };
    const Case cases[] = {
        {120, AlarmKind::RateHigh, "ALARM RATE HIGH 120"},
        {131, AlarmKind::RateHigh, "ALARM RATE HIGH 131"},
        {40,  AlarmKind::RateLow,  "ALARM RATE LOW 40"  },
        {35,  AlarmKind::RateLow,  "ALARM RATE LOW 35"  },
    };
    for (const Case& c : cases) {
        // The step comes at every phase of the last interval at 80.
        for (double phase_s : {0.0, 0.2, 0.5, 0.74}) {
            Rhythm rhythm;
            rhythm.beats(80, 60);
            rhythm.pass_to(rhythm.last_beat + samples_of_s(phase_s));
            const std::int64_t step = rhythm.now;
            rhythm.beats(c.to_bpm, 20);
            const AlarmEvent* alarm = rhythm.first_start(c.alarm);
            ASSERT_NE(alarm, nullptr) << c.text << " phase " << phase_s;
            EXPECT_EQ(alarm->text(), c.text);
            EXPECT_LE(alarm->sample - step, samples_of_s(8)) << c.text << " phase " << phase_s;
            EXPECT_EQ(rhythm.events.size(), 1u) << c.text;
        }
    }
}

TEST(BedsideAlarms, APauseIsAsystoleFourSecondsAfterTheLastBeat) {
    Rhythm rhythm;
    rhythm.beats(80, 30);
    const std::int64_t last = rhythm.last_beat;
    rhythm.pass_to(last + samples_of_s(6));
    rhythm.beat_at(last + samples_of_s(6));
    rhythm.beats(80, 30);
    const std::vector<std::string> expected{"ALARM ASYSTOLE", "ALARM END ASYSTOLE"};
    EXPECT_EQ(rhythm.texts(), expected);
    ASSERT_EQ(rhythm.events.size(), 2u);
    // Raised once a beat told late could no longer have its R peak within the 4 s; time passes
    // in steps of 10 ms, and the alarm comes within one of them.
    const std::int64_t raised =
        last + BedsideAlarms::asystole_samples + BedsideAlarms::told_late_samples;
    EXPECT_GE(rhythm.events[0].sample, raised);
    EXPECT_LE(rhythm.events[0].sample, raised + rate_hz / 100);
    EXPECT_EQ(rhythm.events[1].sample, last + samples_of_s(6));
}

// The live detector tells a beat up to 0.75 s after its R peak: a beat 3.9 s after the last one,
// told 0.6 s after that, ends no pause of 4 s.
TEST(BedsideAlarms, ABeatToldLateWithinFourSecondsIsNoAsystole) {
    Rhythm rhythm;
    rhythm.beats(80, 30);
    const std::int64_t beat = rhythm.last_beat + samples_of_s(3.9);
    rhythm.pass_to(beat + samples_of_s(0.6));
    rhythm.alarms.beat(beat);
    rhythm.last_beat = beat;
    rhythm.beats(80, 30);
    EXPECT_TRUE(rhythm.events.empty()) << rhythm.texts().front();
}

// What takes the rate over the high limit for a few seconds is mostly the detector's own: a noisy
// stretch or tall T waves counted as beats. Beats at double the rate (each real one and one
// between) for a while, at 80 a minute: the rate is 160 from the third extra beat on until the
// third interval after the run, 4.1 s for a run of 3 s.
TEST(BedsideAlarms, AShortRunOverTheHighLimitIsNoAlarm) {
    struct Case {
        double run_s;
        bool alarmed;
    };
    const Case cases[] = {
        {2.0,  false},
        {3.0,  false},
        {6.0,  true },
        {20.0, true },
    };
    for (const Case& c : cases) {
        Rhythm rhythm;
        rhythm.beats(80, 30);
        rhythm.beats(160, c.run_s);
        rhythm.beats(80, 30);
        EXPECT_EQ(rhythm.first_start(AlarmKind::RateHigh) != nullptr, c.alarmed) << c.run_s;
    }
}

TEST(BedsideAlarms, ASingleExtraOrMissedBeatIsNoAlarm) {
    struct Case {
        const char* name;
        double bpm;
        std::vector<double> offsets_s; // beats added (+) or the next beat left out (0)
    };
    // Near the limits, where one odd interval would tip a mean over them.
    const Case cases[] = {
        {"extra beat at 110",         110, {0.25}  },
        {"extra beat at 100",         100, {0.2}   },
        {"missed beat at 45",         45,  {0}     },
        {"missed beat at 60",         60,  {0}     },
        {"extra, later missed at 90", 90,  {0.3, 0}},
    };
    for (const Case& c : cases) {
        Rhythm rhythm;
        rhythm.beats(c.bpm, 30);
        for (const double offset_s : c.offsets_s) {
            const std::int64_t interval = samples_of_s(60.0 / c.bpm);
            if (offset_s > 0) {
                rhythm.beat_at(rhythm.last_beat + samples_of_s(offset_s));
                rhythm.last_beat = rhythm.last_beat - samples_of_s(offset_s);
                rhythm.beat_at(rhythm.last_beat + interval);
            } else {
                rhythm.last_beat += interval; // left out
            }
            rhythm.beats(c.bpm, 20);
        }
        EXPECT_TRUE(rhythm.events.empty()) << c.name << ": " << rhythm.texts().front();
    }
}

TEST(BedsideAlarms, LeadsOffIsOnlyTheTechnicalAlarm) {
    Rhythm rhythm;
    rhythm.beats(75, 20);
    rhythm.alarms.set_quality(SignalState::LeadsOff, rhythm.now);
    const std::int64_t off = rhythm.now;
    rhythm.take();
    // Ten minutes of no beats, then of beats from a loose electrode's noise.
    rhythm.pass_to(rhythm.now + samples_of_s(300));
    rhythm.beats(200, 150);
    rhythm.beats(25, 150);
    EXPECT_EQ(rhythm.alarms.rate_bpm(), std::nullopt);
    rhythm.alarms.set_quality(SignalState::Good, rhythm.now);
    rhythm.take();
    rhythm.beats(75, 20);
    const std::vector<std::string> expected{"ALARM LEADS OFF", "ALARM END LEADS OFF"};
    EXPECT_EQ(rhythm.texts(), expected);
    ASSERT_EQ(rhythm.events.size(), 2u);
    EXPECT_EQ(rhythm.events[0].sample, off + BedsideAlarms::technical_hold_samples);
}

TEST(BedsideAlarms, TheTitleShowsTheMostUrgentFirstAndTheSilence) {
    Rhythm rhythm;
    EXPECT_EQ(rhythm.alarms.title_text(), "");
    rhythm.beats(150, 20);
    EXPECT_EQ(rhythm.alarms.title_text(), "ALARM RATE HIGH 150");
    EXPECT_EQ(rhythm.alarms.sounding(), AlarmPriority::Medium);
    rhythm.alarms.silence(rhythm.now);
    EXPECT_EQ(rhythm.alarms.title_text(), "ALARM RATE HIGH 150 SILENCED");
    EXPECT_EQ(rhythm.alarms.sounding(), AlarmPriority::None);
    rhythm.beats(150, 119);
    EXPECT_EQ(rhythm.alarms.sounding(), AlarmPriority::None);
    rhythm.beats(150, 2);
    EXPECT_EQ(rhythm.alarms.sounding(), AlarmPriority::Medium);
    rhythm.pass_to(rhythm.now + samples_of_s(5));
    EXPECT_EQ(rhythm.alarms.title_text(), "ALARM ASYSTOLE");
    EXPECT_EQ(rhythm.alarms.sounding(), AlarmPriority::High);
    rhythm.alarms.set_quality(SignalState::NoSignal, rhythm.now);
    EXPECT_EQ(rhythm.alarms.title_text(), "");
    rhythm.pass_to(rhythm.now + BedsideAlarms::technical_hold_samples);
    EXPECT_EQ(rhythm.alarms.title_text(), "ALARM NO SIGNAL");
    EXPECT_EQ(rhythm.alarms.sounding(), AlarmPriority::Low);
}

TEST(BedsideAlarms, AShortDropOutOrNoiseFasterThanAnyHeartIsNoAlarm) {
    Rhythm rhythm;
    rhythm.beats(75, 20);
    rhythm.alarms.set_quality(SignalState::LeadsOff, rhythm.now);
    rhythm.pass_to(rhythm.now + BedsideAlarms::technical_hold_samples - 10);
    rhythm.alarms.set_quality(SignalState::Good, rhythm.now);
    rhythm.beats(75, 20);
    // Beats 0.15 s apart: 400 a minute is no heart rate, and beats keep asystole away.
    rhythm.beats(400, 60);
    EXPECT_EQ(rhythm.alarms.rate_bpm(), std::nullopt);
    EXPECT_TRUE(rhythm.events.empty()) << rhythm.texts().front();
}

TEST(BedsideAlarms, LimitsCanBeOffOrElsewhere) {
    struct Case {
        AlarmLimits limits;
        double bpm;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {{std::nullopt, 40},  200, {}                    },
        {{120, std::nullopt}, 30,  {}                    },
        {{90, 50},            95,  {"ALARM RATE HIGH 95"}},
        {{90, 50},            89,  {}                    },
        {{300, 20},           21,  {}                    },
        {{300, 25},           24,  {"ALARM RATE LOW 24"} },
    };
    for (const Case& c : cases) {
        Rhythm rhythm(c.limits);
        rhythm.beats(70, 10);
        rhythm.beats(c.bpm, 30);
        EXPECT_EQ(rhythm.texts(), c.expected) << c.bpm;
    }
}

TEST(BedsideAlarms, ARateAlarmEndsWhenTheRateIsBackInside) {
    Rhythm rhythm;
    rhythm.beats(80, 20);
    rhythm.beats(140, 20);
    rhythm.beats(80, 20);
    const std::vector<std::string> expected{"ALARM RATE HIGH 140", "ALARM END RATE HIGH"};
    EXPECT_EQ(rhythm.texts(), expected);
}

// The live detector tells a beat 0.3 to 0.6 s after its R peak. A rate alarm starts when its hold
// runs out; the beat that ends it may have its R peak before that moment and be told after it.
TEST(BedsideAlarms, AnAlarmNeverEndsBeforeItStarts) {
    std::mt19937 random(7);
    std::uniform_real_distribution<double> jitter(0.95, 1.05);
    std::uniform_real_distribution<double> told_after_s(0.3, 0.6);
    std::uniform_real_distribution<double> segment_s(0.5, 5.0);
    std::uniform_real_distribution<double> segment_bpm(100, 150);
    Rhythm rhythm;
    std::int64_t peak = 0;
    int rate_alarms = 0;
    // About half an hour hovering either side of 120 a minute.
    for (int segment = 0; segment < 600; ++segment) {
        const double bpm = segment_bpm(random);
        const std::int64_t until = peak + samples_of_s(segment_s(random));
        while (peak < until) {
            peak += samples_of_s(60.0 / bpm * jitter(random));
            rhythm.pass_to(peak + samples_of_s(told_after_s(random)));
            rhythm.alarms.beat(peak);
            rhythm.take();
        }
    }
    // A pause of 4.5 s, its closing beat told after asystole was raised.
    peak += samples_of_s(4.5);
    rhythm.pass_to(peak + samples_of_s(0.5));
    rhythm.alarms.beat(peak);
    rhythm.take();
    ASSERT_NE(rhythm.first_start(AlarmKind::Asystole), nullptr);
    std::array<std::optional<std::int64_t>, 4> started{};
    for (const AlarmEvent& event : rhythm.events) {
        auto& start = started[static_cast<std::size_t>(event.alarm)];
        if (event.starts) {
            start = event.sample;
            rate_alarms += event.alarm == AlarmKind::RateHigh ? 1 : 0;
        } else {
            ASSERT_TRUE(start.has_value()) << event.text();
            EXPECT_GE(event.sample, *start) << event.text() << " at " << event.sample;
            start.reset();
        }
    }
    EXPECT_GE(rate_alarms, 5);
}

TEST(BedsideAlarms, NoAlarmWhileTheDetectorIsLearning) {
    BedsideAlarms alarms;
    alarms.advance(samples_of_s(60));
    alarms.set_quality(SignalState::Good, samples_of_s(60));
    alarms.advance(samples_of_s(64.7));
    EXPECT_TRUE(alarms.take_events().empty());
    alarms.advance(samples_of_s(64.8));
    const std::vector<AlarmEvent> events = alarms.take_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].text(), "ALARM ASYSTOLE");
}

} // namespace

#include "rhythm_script.h"

namespace {

TEST(RhythmScript, ReadsStepsAndNamesTheBadLine) {
    struct Case {
        const char* text;
        std::size_t steps;
        const char* error;
    };
    const Case cases[] = {
        {"# steps\n0 rate 80\n\n60 rate 120\n120 pause 6\n200 leads-off 10\n", 4, ""                                                          },
        {"0 rate 80\n10 rate 250\n",                                           0, "s:2: a rate is 30 to 240 beats a minute"                   },
        {"10 rate 80\n5 pause 3\n",                                            0, "s:2: the steps' times must not go back"                    },
        {"10 jump 3\n",                                                        0, "s:1: unknown step 'jump': rate, pause or leads-off"        },
        {"10 pause\n",                                                         0, "s:1: 'pause' needs one number after it"                    },
        {"soon rate 80\n",                                                     0, "s:1: a step starts with its time in seconds from the start"},
    };
    for (const Case& c : cases) {
        std::vector<RhythmStep> steps;
        std::string error;
        EXPECT_EQ(parse_rhythm_script(c.text, "s", steps, error), *c.error == '\0') << c.text;
        EXPECT_EQ(error, c.error) << c.text;
        EXPECT_EQ(steps.size(), c.steps) << c.text;
    }
}

TEST(RhythmScript, LeadsOffIsTheNoSignalLevelAndAPauseHasNoBeats) {
    std::vector<RhythmStep> steps;
    std::string error;
    ASSERT_TRUE(parse_rhythm_script("2 leads-off 1\n5 pause 3\n", "s", steps, error));
    EcgShape shape;
    shape.bpm = 120;
    ScriptedStream stream(shape, steps);
    std::vector<std::uint8_t> bytes(10 * 960);
    stream.fill(bytes);
    for (int i = 2 * 960; i < 3 * 960; ++i) {
        ASSERT_EQ(bytes[static_cast<std::size_t>(i)], 127) << i;
    }
    // No QRS swing from the last beat before 5 s to 8 s; beats again by 8.5 s.
    for (int i = 5 * 960 + 480; i < 8 * 960; ++i) {
        ASSERT_LT(bytes[static_cast<std::size_t>(i)], 199) << i;
    }
    bool beat_after = false;
    for (int i = 8 * 960; i < 8 * 960 + 480; ++i) {
        beat_after = beat_after || bytes[static_cast<std::size_t>(i)] >= 199;
    }
    EXPECT_TRUE(beat_after);
}

} // namespace
