#include "beat_alarms.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace {

constexpr std::int64_t second = BedsideAlarms::samples_per_second;

MitAnnotation marked(std::int64_t sample, int code, std::string aux = "") {
    MitAnnotation annotation;
    annotation.sample = sample;
    annotation.code = code;
    annotation.aux = std::move(aux);
    return annotation;
}

// MIT-BIH marks flutter both ways: as '[' and ']', and as a rhythm "(VFL" (its aux text ends in a
// NUL there) until the next rhythm change; a record may end inside one.
TEST(BeatAlarms, FlutterEpisodesAreTheBracketsAndTheFlutterRhythms) {
    const std::vector<MitAnnotation> annotations{
        marked(10 * 360, mit_code::rhythm, std::string("(N\0", 3)),
        marked(40 * 360, mit_code::rhythm, std::string("(VFL\0", 5)),
        marked(41 * 360, mit_code::flutter_on),
        marked(50 * 360, mit_code::flutter_off),
        marked(51 * 360, mit_code::rhythm, "(N"),
        marked(60 * 360, mit_code::rhythm, "(VT"),
        marked(70 * 360, mit_code::flutter_on),
        marked(80 * 360, mit_code::flutter_off),
        marked(90 * 360, mit_code::rhythm, "(VF"),
    };
    const std::vector<FlutterEpisode> episodes = flutter_episodes(annotations, 360, 100 * second);
    ASSERT_EQ(episodes.size(), 3u);
    EXPECT_EQ(episodes[0].start, 40 * second);
    EXPECT_EQ(episodes[0].end, 50 * second);
    EXPECT_EQ(episodes[1].start, 70 * second);
    EXPECT_EQ(episodes[1].end, 80 * second);
    EXPECT_EQ(episodes[2].start, 90 * second);
    EXPECT_EQ(episodes[2].end, 100 * second);
}

// Beats at these seconds (at 360 a second), all normal.
std::vector<MitAnnotation> beats_at(std::initializer_list<double> seconds) {
    std::vector<MitAnnotation> annotations;
    for (const double at : seconds) {
        annotations.push_back(marked(static_cast<std::int64_t>(at * 360), mit_code::normal));
    }
    return annotations;
}

// After a pause the rules' median of 5 has no rate for 4 intervals: two intervals of 2.3 and 2.5 s
// there (26 and 24 a minute) are a run beyond the low limit. One such interval is not; nor are
// slow intervals once the median rates them; nor a run shorter than the hold (4 intervals under
// 0.5 s last under the 2 s: the high limit's runs are the median's).
TEST(BeatAlarms, ReferenceRunsAreTheIntervalsBeyondALimitBeforeAMedian) {
    struct Case {
        const char* name;
        std::vector<MitAnnotation> beats;
        std::vector<AlarmSpan> runs;
    };
    const Case cases[] = {
        {"slow after a pause",
         beats_at({10, 14, 16.3, 18.8, 20, 21, 22}),
         {{AlarmKind::RateLow, 14 * second, static_cast<std::int64_t>(18.8 * second),
           "RATE LOW 24"}}                                                             },
        {"one slow interval",  beats_at({10, 14, 16.3, 17.3, 18.3, 19.3}),           {}},
        {"slow once rated",    beats_at({10, 11, 12, 13, 14, 15, 16.6, 18.2, 19.2}), {}},
        {"fast after a pause", beats_at({10, 14, 14.4, 14.8, 15.2, 15.6, 16, 17}),   {}},
    };
    for (const Case& c : cases) {
        const std::vector<AlarmSpan> runs = reference_runs(c.beats, 360, AlarmLimits{});
        ASSERT_EQ(runs.size(), c.runs.size()) << c.name;
        for (std::size_t i = 0; i < runs.size(); ++i) {
            EXPECT_EQ(runs[i].alarm, c.runs[i].alarm) << c.name;
            EXPECT_NEAR(runs[i].start, c.runs[i].start, 3) << c.name;
            EXPECT_NEAR(runs[i].end, c.runs[i].end, 3) << c.name;
            EXPECT_EQ(runs[i].detail, c.runs[i].detail) << c.name;
        }
    }
}

TEST(BeatAlarms, EachAlarmIsJudgedByTheReferencesAlarmsThenItsRhythm) {
    ReferenceAlarms reference;
    reference.at_limits = {
        {AlarmKind::RateHigh, 100 * second, 110 * second, "RATE HIGH 130"}
    };
    reference.near_limits = {
        {AlarmKind::RateHigh, 100 * second, 110 * second, "RATE HIGH 130"},
        {AlarmKind::RateHigh, 300 * second, 305 * second, "RATE HIGH 119"},
        {AlarmKind::RateLow,  400 * second, 405 * second, "RATE LOW 41"  },
    };
    reference.runs = {
        {AlarmKind::RateLow, 700 * second, 705 * second, "RATE LOW 26"}
    };
    reference.flutter = {
        {500 * second, 600 * second}
    };
    struct Case {
        AlarmSpan detected;
        AlarmVerdict verdict;
    };
    const Case cases[] = {
        {{AlarmKind::RateHigh, 112 * second, 120 * second, ""},  AlarmVerdict::Explained },
        {{AlarmKind::RateHigh, 120 * second, 125 * second, ""},  AlarmVerdict::False     },
        {{AlarmKind::RateLow, 105 * second, 108 * second, ""},   AlarmVerdict::False     },
        {{AlarmKind::RateHigh, 302 * second, 310 * second, ""},  AlarmVerdict::AtTheLimit},
        {{AlarmKind::RateLow, 401 * second, 402 * second, ""},   AlarmVerdict::AtTheLimit},
        {{AlarmKind::Asystole, 300 * second, 305 * second, ""},  AlarmVerdict::False     },
        {{AlarmKind::RateHigh, 496 * second, 497 * second, ""},  AlarmVerdict::InFlutter },
        {{AlarmKind::RateLow, 604 * second, 606 * second, ""},   AlarmVerdict::InFlutter },
        {{AlarmKind::RateLow, 606 * second, 607 * second, ""},   AlarmVerdict::False     },
        {{AlarmKind::RateLow, 708 * second, 712 * second, ""},   AlarmVerdict::Explained },
        {{AlarmKind::RateHigh, 708 * second, 712 * second, ""},  AlarmVerdict::False     },
        {{AlarmKind::Asystole, 702 * second, 712 * second, ""},  AlarmVerdict::False     },
        {{AlarmKind::Technical, 100 * second, 110 * second, ""}, AlarmVerdict::Technical },
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(verdict_text(judge_alarm(c.detected, reference)), verdict_text(c.verdict))
            << static_cast<int>(c.detected.alarm) << " at " << c.detected.start / second;
    }
}

} // namespace
