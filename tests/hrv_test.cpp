// Heart-rate variability from beats: which intervals count and where a stretch or a run of the
// spectrum ends, the spectrum against sines of known power, and the text forms. The figures
// themselves are held against SciPy in hrv_oracle_test.py.

#include "hrv.h"
#include "hrv_spectrum.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int rate = 960;
constexpr std::int64_t first_beat = 480;

// Intervals of about 800 ms (768 samples), 20 ms of 0.25 Hz breathing on them, rounded to
// samples: each beat's time from the last.
std::vector<HrvBeat> rhythm(int beats, std::int64_t start = first_beat) {
    std::vector<HrvBeat> out;
    double t = static_cast<double>(start) / rate;
    for (int i = 0; i < beats; ++i) {
        out.push_back({static_cast<std::int64_t>(std::nearbyint(t * rate)), false});
        t += 0.8 + 0.02 * std::sin(2 * std::numbers::pi * 0.25 * t);
    }
    return out;
}

struct Session {
    std::vector<HrvBeat> beats;
    std::vector<std::int64_t> breaks;
};

Session plain(int beats) {
    return {rhythm(beats), {}};
}

Session with_doubtful(int beats, int from, int to) {
    Session s = plain(beats);
    for (int i = from; i <= to; ++i) {
        s.beats[static_cast<std::size_t>(i)].doubtful = true;
    }
    return s;
}

Session with_break_after(int beats, int beat, std::int64_t offset) {
    Session s = plain(beats);
    s.breaks.push_back(s.beats[static_cast<std::size_t>(beat)].sample + offset);
    return s;
}

// 200 beats, the interval between the 100th and the 101st of this many samples.
Session pause_of(std::int64_t samples) {
    Session s = plain(200);
    const std::int64_t shift = s.beats[99].sample + samples - s.beats[100].sample;
    for (std::size_t i = 100; i < s.beats.size(); ++i) {
        s.beats[i].sample += shift;
    }
    return s;
}

// Beats every 768 samples with one exactly at the first stretch's end (sample 288000).
Session across_stretch_boundary() {
    Session s;
    for (std::int64_t j = -400; j < 300; ++j) {
        s.beats.push_back({288'000 + 768 * j, false});
    }
    return s;
}

Session doubtful_ends() {
    Session s = plain(750);
    s.beats.front().doubtful = s.beats.back().doubtful = true;
    return s;
}

// 100 beats, the 51st twice.
Session beat_twice() {
    Session s = plain(100);
    s.beats.insert(s.beats.begin() + 50, s.beats[50]);
    return s;
}

// Which figures a report gives, each level with those before it.
enum class Given { Nothing, MeanSdnn, AllTime, Spectrum, Vlf };

TEST(Hrv, WhichIntervalsCountAndWhereTheSpectrumRunsEnd) {
    struct Whole {
        std::int64_t intervals, left_out, pairs;
        int segments;
    };
    struct Stretch {
        std::int64_t intervals, pairs;
    };
    struct Case {
        const char* what;
        Session session;
        Whole whole;
        Given given;
        std::vector<Stretch> stretches; // checked when given
    };
    using enum Given;
    // Beats about 800 ms apart: ten minutes are 749 intervals, whose 4 Hz series holds 8
    // segments of 512 samples, 256 apart; a five-minute run holds 3. A break in the middle
    // leaves out one interval and two pairs, and splits the spectrum into two runs of 3
    // segments; a doubtful beat leaves out two intervals and three pairs, and the run is
    // bridged over the 1.6 s; eight of them leave 7.2 s uncovered, and the run ends. An
    // interval a sample longer than 3 s is left out, its 3 s bridged. A beat twice gives no
    // interval, and those on either side are adjacent. Of the beats across a stretch boundary,
    // one is at sample 288000: the interval ending there is the second stretch's, and the pair
    // across the boundary neither stretch's.
    const Session broken = with_break_after(750, 375, 1);
    const Session one_doubtful = with_doubtful(750, 375, 375);
    const Session eight_doubtful = with_doubtful(750, 370, 377);
    const Session boundary = across_stretch_boundary();
    const Case cases[] = {
        {"no beats",         plain(0),        {0, 0, 0, 0},     Nothing,  {}                      },
        {"one beat",         plain(1),        {0, 0, 0, 0},     Nothing,  {{0, 0}}                },
        {"59 intervals",     plain(60),       {59, 0, 58, 0},   Nothing,  {{59, 58}}              },
        {"60 NN, 59 pairs",  plain(61),       {60, 0, 59, 0},   MeanSdnn, {}                      },
        {"61 NN, 60 pairs",  plain(62),       {61, 0, 60, 0},   AllTime,  {}                      },
        {"150 s: 1 segment", plain(188),      {187, 0, 186, 1}, AllTime,  {}                      },
        {"ten minutes",      plain(750),      {749, 0, 748, 8}, Vlf,      {{374, 373}, {375, 374}}},
        {"a break",          broken,          {748, 1, 746, 6}, Vlf,      {}                      },
        {"a doubtful beat",  one_doubtful,    {747, 2, 745, 8}, Vlf,      {}                      },
        {"8 doubtful beats", eight_doubtful,  {740, 9, 738, 6}, Vlf,      {}                      },
        {"doubtful ends",    doubtful_ends(), {747, 2, 746, 8}, Vlf,      {}                      },
        {"3 s interval",     pause_of(2880),  {199, 0, 198, 1}, AllTime,  {}                      },
        {"3 s and a sample", pause_of(2881),  {198, 1, 196, 1}, AllTime,  {}                      },
        {"a beat twice",     beat_twice(),    {99, 1, 98, 0},   AllTime,  {}                      },
        {"stretch boundary", boundary,        {699, 0, 698, 7}, Vlf,      {{399, 398}, {300, 299}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const HrvReport r = hrv_report(c.session.beats, c.session.breaks, 0);
        EXPECT_EQ(r.whole.intervals, c.whole.intervals);
        EXPECT_EQ(r.whole.left_out, c.whole.left_out);
        EXPECT_EQ(r.whole.pairs, c.whole.pairs);
        EXPECT_EQ(r.whole.segments, c.whole.segments);
        EXPECT_EQ(r.whole.mean_nn_ms.has_value(), c.given >= MeanSdnn);
        EXPECT_EQ(r.whole.sdnn_ms.has_value(), c.given >= MeanSdnn);
        EXPECT_EQ(r.whole.rmssd_ms.has_value(), c.given >= AllTime);
        EXPECT_EQ(r.whole.pnn50_percent.has_value(), c.given >= AllTime);
        EXPECT_EQ(r.whole.sd2_ms.has_value(), c.given >= AllTime);
        EXPECT_EQ(r.whole.lf_ms2.has_value(), c.given >= Spectrum);
        EXPECT_EQ(r.whole.total_ms2.has_value(), c.given >= Spectrum);
        EXPECT_EQ(r.whole.vlf_ms2.has_value(), c.given >= Vlf);
        std::int64_t intervals = 0;
        std::int64_t left_out = 0;
        for (const HrvFigures& f : r.stretches) {
            intervals += f.intervals;
            left_out += f.left_out;
            EXPECT_LE(f.segments, 3) << "a five-minute stretch holds three segments at most";
            EXPECT_FALSE(f.vlf_ms2) << "VLF from five minutes";
        }
        EXPECT_EQ(intervals, r.whole.intervals);
        EXPECT_EQ(left_out, r.whole.left_out);
        const std::vector<Stretch>& expected = c.stretches;
        if (!expected.empty()) {
            ASSERT_EQ(r.stretches.size(), expected.size());
            for (std::size_t k = 0; k < expected.size(); ++k) {
                EXPECT_EQ(r.stretches[k].intervals, expected[k].intervals) << "stretch " << k;
                EXPECT_EQ(r.stretches[k].pairs, expected[k].pairs) << "stretch " << k;
            }
        }
    }
}

TEST(Hrv, ABreakBelongsToTheIntervalThatEndsAtOrAfterIt) {
    const std::vector<HrvBeat> beats = rhythm(5);
    for (std::size_t b = 1; b < beats.size(); ++b) {
        for (const std::int64_t offset : {-1, 0}) {
            const std::int64_t at = beats[b].sample + offset;
            const NnSeries s = nn_intervals(beats, std::vector<std::int64_t>{at});
            ASSERT_EQ(s.left_out.size(), 1u) << "break at " << at;
            EXPECT_EQ(s.left_out[0].end_sample, beats[b].sample) << "break at " << at;
        }
    }
    // Just after a beat, the next interval's; at the first beat, none.
    const NnSeries after = nn_intervals(beats, std::vector<std::int64_t>{beats[2].sample + 1});
    ASSERT_EQ(after.left_out.size(), 1u);
    EXPECT_EQ(after.left_out[0].start_sample, beats[2].sample);
    EXPECT_TRUE(nn_intervals(beats, std::vector<std::int64_t>{beats[0].sample}).left_out.empty());
}

TEST(Hrv, BeatsInAnyOrderGiveTheSameReport) {
    std::vector<HrvBeat> beats = rhythm(800);
    const HrvReport ordered = hrv_report(beats, {}, 0);
    std::mt19937 shuffle(26);
    std::shuffle(beats.begin(), beats.end(), shuffle);
    const HrvReport shuffled = hrv_report(beats, {}, 0);
    EXPECT_EQ(hrv_table_csv(shuffled), hrv_table_csv(ordered));
}

TEST(Hrv, SessionLengthGivesTheStretchesEvenWithoutBeats) {
    const HrvReport r = hrv_report(rhythm(100), {}, 40 * 60 * rate + 1);
    ASSERT_EQ(r.stretches.size(), 9u); // eight of five minutes, one of a sample
    EXPECT_EQ(r.stretches[8].start_sample, 8 * 300 * rate);
    EXPECT_EQ(r.stretches[8].end_sample, 40 * 60 * rate + 1);
    EXPECT_EQ(r.stretches[3].intervals, 0);
    EXPECT_FALSE(r.stretches[3].mean_nn_ms);
    EXPECT_EQ(r.whole.end_sample, 40 * 60 * rate + 1);
}

// Beats whose intervals follow sines of the time of their ending beat, at 960 samples a second.
std::vector<HrvBeat> modulated(double seconds, double mean_ms,
                               std::vector<std::pair<double, double>> hz_and_ms) {
    std::vector<HrvBeat> beats;
    double t = 0.5;
    while (t < seconds) {
        beats.push_back({static_cast<std::int64_t>(std::nearbyint(t * rate)), false});
        double value = mean_ms;
        for (int step = 0; step < 8; ++step) { // the value at the interval's own end
            value = mean_ms;
            for (const auto& [hz, ms] : hz_and_ms) {
                value += ms * std::sin(2 * std::numbers::pi * hz * (t + value / 1000));
            }
        }
        t += value / 1000;
    }
    return beats;
}

TEST(HrvSpectrum, SinesGiveTheirPowerInTheirBand) {
    struct Case {
        double lf_hz, lf_ms, hf_hz, hf_ms, mean_ms;
    };
    const Case cases[] = {
        {0.1,  30, 0.25, 20, 800},
        {0.07, 40, 0.3,  10, 600},
        {0.12, 15, 0.18, 25, 900},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.lf_hz << " Hz and " << c.hf_hz << " Hz");
        const std::vector<HrvBeat> beats = modulated(600, c.mean_ms,
                                                     {
                                                         {c.lf_hz, c.lf_ms},
                                                         {c.hf_hz, c.hf_ms}
        });
        const HrvFigures f = hrv_report(beats, {}, 0).whole;
        ASSERT_TRUE(f.lf_ms2 && f.hf_ms2 && f.vlf_ms2);
        EXPECT_NEAR(*f.lf_ms2, c.lf_ms * c.lf_ms / 2, 0.02 * c.lf_ms * c.lf_ms / 2);
        EXPECT_NEAR(*f.hf_ms2, c.hf_ms * c.hf_ms / 2, 0.02 * c.hf_ms * c.hf_ms / 2);
        EXPECT_LT(*f.vlf_ms2, 0.01 * *f.total_ms2);
        EXPECT_NEAR(*f.lf_nu + *f.hf_nu, 100, 1e-9);
        EXPECT_NEAR(*f.total_ms2, *f.vlf_ms2 + *f.lf_ms2 + *f.hf_ms2, 1e-9 * *f.total_ms2);
    }
}

TEST(HrvSpectrum, FftIsTheDiscreteFourierTransform) {
    std::mt19937 random(7);
    std::uniform_real_distribution<double> value(-1, 1);
    for (const std::size_t n : {1u, 2u, 8u, 64u}) {
        std::vector<std::complex<double>> data(n);
        for (auto& v : data) {
            v = {value(random), value(random)};
        }
        std::vector<std::complex<double>> fast = data;
        fft_radix2(fast);
        for (std::size_t k = 0; k < n; ++k) {
            std::complex<double> direct = 0;
            for (std::size_t i = 0; i < n; ++i) {
                direct += data[i] *
                          std::polar(1.0, -2 * std::numbers::pi * static_cast<double>(k * i % n) /
                                              static_cast<double>(n));
            }
            EXPECT_NEAR(std::abs(fast[k] - direct), 0, 1e-12) << "n " << n << " k " << k;
        }
    }
}

TEST(HrvText, SummaryLinesArePlainAsciiWithoutCommas) {
    const HrvReport none = hrv_report({}, {}, 0);
    EXPECT_EQ(hrv_summary_lines(none.whole),
              (std::vector<std::string>{
                  "HRV over 0 NN intervals (0 left out): mean NN none; SDNN none; RMSSD none; "
                  "NN50 none; pNN50 none",
                  "HRV Poincare plot: SD1 none; SD2 none; SD1/SD2 none",
                  "HRV spectrum by Welch's method over 0 Hann segments of 128 s at 4 Hz: VLF "
                  "none; LF none; HF none; total none",
                  "HRV balance: LF/HF none; LF n.u. none; HF n.u. none"}));
    // Figures far beyond any session's (a month of beats at 240 a minute, intervals and powers
    // of a signal that is all noise) still fit each line, with its port named, in one event of
    // the session's files: "SUMMARY " and 152 characters.
    HrvFigures huge;
    huge.intervals = 9'999'999;
    huge.left_out = 9'999'999;
    huge.segments = 99'999;
    huge.nn50 = 9'999'999;
    huge.mean_nn_ms = huge.sdnn_ms = huge.rmssd_ms = huge.sd1_ms = huge.sd2_ms = 9'999.9;
    huge.pnn50_percent = huge.lf_nu = huge.hf_nu = 100;
    huge.sd1_sd2 = huge.lf_hf = 99'999.99;
    huge.vlf_ms2 = huge.lf_ms2 = huge.hf_ms2 = huge.total_ms2 = 9'999'999;
    const std::vector<std::string> named = hrv_summary_lines(huge, "COM99");
    ASSERT_EQ(named.size(), 4U);
    EXPECT_TRUE(named[0].starts_with("HRV on COM99 over 9999999 NN intervals")) << named[0];
    EXPECT_TRUE(named[1].starts_with("HRV Poincare plot on COM99: SD1 ")) << named[1];
    EXPECT_TRUE(named[2].starts_with("HRV spectrum on COM99 by Welch's")) << named[2];
    EXPECT_TRUE(named[3].starts_with("HRV balance on COM99: LF/HF ")) << named[3];
    for (const std::string& line : named) {
        EXPECT_LE(line.size(), 152U) << line;
    }
    const HrvReport some = hrv_report(modulated(1200, 800,
                                                {
                                                    {0.1,  30},
                                                    {0.25, 20}
    }),
                                      {}, 0);
    for (const std::string& line : hrv_summary_lines(some.whole)) {
        EXPECT_EQ(line.find(','), std::string::npos) << line;
        EXPECT_EQ(line.find("none"), std::string::npos) << line;
        for (const char c : line) {
            EXPECT_TRUE(c >= ' ' && c <= '~') << line;
        }
    }
}

TEST(HrvText, TableAndCsvHaveARowPerStretchAndTheWhole) {
    const HrvReport r = hrv_report(modulated(700, 800,
                                             {
                                                 {0.1,  30},
                                                 {0.25, 20}
    }),
                                   {}, 0);
    ASSERT_EQ(r.stretches.size(), 3u);
    const std::string csv = hrv_table_csv(r);
    EXPECT_EQ(csv.substr(0, csv.find('\n')),
              "stretch,start_s,length_s,nn_intervals,left_out,pairs,mean_nn_ms,sdnn_ms,rmssd_ms,"
              "nn50,pnn50_percent,sd1_ms,sd2_ms,sd1_sd2,segments,vlf_ms2,lf_ms2,hf_ms2,total_ms2,"
              "lf_hf,lf_nu,hf_nu");
    std::vector<std::string> lines;
    for (std::size_t from = 0, to; (to = csv.find('\n', from)) != std::string::npos;
         from = to + 1) {
        lines.push_back(csv.substr(from, to - from));
    }
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[3].substr(0, 12), "3,600.000,99") << "the last stretch is short";
    EXPECT_EQ(lines[4].substr(0, 6), "whole,");
    for (const std::string& line : lines) {
        EXPECT_EQ(std::count(line.begin(), line.end(), ','), 21) << line;
    }

    const std::string text = hrv_table_text(r);
    std::size_t width = text.find('\n');
    std::size_t count = 0;
    for (std::size_t from = 0, to; (to = text.find('\n', from)) != std::string::npos;
         from = to + 1) {
        EXPECT_EQ(to - from, width) << "every line as wide as the first";
        ++count;
    }
    EXPECT_EQ(count, 6u) << "two heading lines, three stretches, the whole";
    EXPECT_NE(text.find("0:10:00"), std::string::npos) << text;
}

} // namespace
