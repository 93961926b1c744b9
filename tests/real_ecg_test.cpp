// A real ECG (MIT-BIH record 100, see data/README.md) replayed through the monitor as sensor
// bytes at 960 samples/s; every full line's change count and shown rate against the reference.
#include "real_ecg.h"

#include <algorithm>
#include <cstdlib>

using namespace real_ecg;

TEST(RealEcg, TenLineModeCountsEveryFullLine) {
    const std::string json = read_file(data_dir + recording + ".expected.json");
    const std::vector<Expected> expected = read_expected(json, "lines");
    ASSERT_EQ(expected.size(), 38u);

    EcgRun run;
    while (run.bytes_left()) {
        ASSERT_EQ(run_ten_line_pass(run.state, run.services), ModeChange::None);
    }
    compare(run.shown, expected);
}

TEST(RealEcg, OneLineModeCountsEverySweep) {
    const std::string json = read_file(data_dir + recording + ".expected.json");
    const std::vector<Expected> expected = read_expected(json, "one_line_sweeps");
    ASSERT_EQ(expected.size(), 38u);

    EcgRun run;
    enter_one_line_mode(run.state, run.services);
    run.shown.clear(); // the " 0   " shown on entering
    while (run.bytes_left()) {
        ASSERT_EQ(run_one_line_sweep(run.state, run.services), ModeChange::None);
    }
    compare(run.shown, expected);
}

// Against the annotated beats themselves rather than the reference model's counts: each beat
// gives two polarity changes, both in the line where it is annotated or one on each side of a
// line boundary, and each pass (ten-line) or sweep (one-line) after the first adds one change
// that no beat caused, because previous_polarity starts again from 0 there.
TEST(RealEcg, EveryAnnotatedBeatGivesTwoChangesInBothLayouts) {
    const std::vector<std::size_t> beats = read_beats();
    ASSERT_EQ(beats.size(), 371u);
    struct Case {
        Mode layout;
        const char* what;
        std::size_t (*first_byte)(std::size_t line); // of the line's first pen step
        bool (*starts_afresh)(std::size_t line);     // a pass or sweep after the first
    };
    const Case cases[] = {
        {Mode::TenLine, "ten-line",
         [](std::size_t line) { return line / 10 * 74'651 + 1 + line % 10 * 7'465; },
         [](std::size_t line) { return line >= 10 && line % 10 == 0; }},
        {Mode::OneLine, "one-line", [](std::size_t line) { return line * 7'466 + 1; },
         [](std::size_t line) { return line > 0; }                    },
    };
    for (const Case& c : cases) {
        EcgRun run;
        if (c.layout == Mode::OneLine) {
            enter_one_line_mode(run.state, run.services);
            run.shown.clear(); // the " 0   " shown on entering
        }
        while (run.bytes_left()) {
            ASSERT_EQ(c.layout == Mode::TenLine ? run_ten_line_pass(run.state, run.services)
                                                : run_one_line_sweep(run.state, run.services),
                      ModeChange::None);
        }
        ASSERT_GE(run.shown.size(), 38u) << c.what;
        int carried = 0; // a change counted in the line before its beat's, or owed to the next
        std::size_t beats_in_full_lines = 0;
        for (std::size_t line = 0; line < 38; ++line) {
            const std::size_t first = c.first_byte(line);
            const auto in_line =
                static_cast<int>(std::count_if(beats.begin(), beats.end(), [&](std::size_t b) {
                    return b >= first && b < first + 7'465;
                }));
            beats_in_full_lines += static_cast<std::size_t>(in_line);
            const int unexplained = static_cast<int>(run.shown[line].change_count) - 2 * in_line -
                                    (c.starts_afresh(line) ? 1 : 0);
            EXPECT_LE(std::abs(unexplained), 1) << c.what << " line " << line + 1;
            carried += unexplained;
            EXPECT_LE(std::abs(carried), 1) << c.what << " line " << line + 1;
        }
        EXPECT_EQ(beats_in_full_lines, 366u) << c.what;
        EXPECT_EQ(carried, 0) << c.what;
    }
}
