// The whole monitor on scripted keys, bytes and clock, looked at on its framebuffer and text grid.
#include "allocation_count.h"
#include "fakes/text_log_screen.h"
#include "golden_screen.h"
#include "monitor_run.h"
#include "monitor_services.h"
#include "monitor_state.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

using namespace std::string_literals;

namespace {

// A line at display step 12 is polls 1-7465 of its pass.
constexpr std::uint64_t line_polls = 7465;
const KeyText up_arrow = "\0H"s;
const KeyText down_arrow = "\0P"s;

// An 80-column row with texts at their columns.
std::string row_of(std::initializer_list<std::pair<int, std::string_view>> texts) {
    std::string row(80, ' ');
    for (const auto& [column, text] : texts) {
        row.replace(static_cast<std::size_t>(column - 1), text.size(), text);
    }
    return row;
}

struct CellColour {
    int row;
    int column;
    int colour;
};

void expect_colours(const MonitorRun& run, std::initializer_list<CellColour> cells) {
    for (const CellColour& c : cells) {
        EXPECT_EQ(run.screen.text_colour_at(c.row, c.column), c.colour)
            << "cell " << c.row << ", " << c.column << " '" << run.screen.text_at(c.row, c.column)
            << "'";
    }
}

// Trace pixels (colour 14) of strip k, between its boundary lines.
int strip_trace(const MonitorRun& run, int strip, int x0 = 8, int x1 = 630) {
    const int top = 28 + 28 * strip;
    return run.count(x0, top + 1, x1, top + 27, 14);
}

class WholeRun : public testing::Test {
  protected:
    void TearDown() override { save_screen_if_failed(run.screen.framebuffer()); }
    MonitorRun run;
};

} // namespace

TEST_F(WholeRun, StartUpScreen) {
    MonitorState state;
    MonitorServices services{run.screen, run.keyboard, run.clock, run.serial};
    start_up(state, services);

    EXPECT_EQ(run.screen.framebuffer().background_value(), 1);
    EXPECT_EQ(run.screen.row_text(2), row_of({
                                          {3,  "QEV MIRTAL "                  },
                                          {14, "V1 "                          },
                                          {17, "END OF LINE    DATE AND TIME "},
                                          {29, "0"                            },
                                          {46, "07MAR1994 12:00:00"           },
                                          {66, "BPM RATE 0"                   }
    }));
    EXPECT_EQ(run.screen.row_text(10), std::string(80, ' ')); // "SETTING UP" wiped
    EXPECT_EQ(run.screen.row_text(23),
              row_of({
                  {3,  "<C>  INPUT VIA COM 2 "},
                  {58, "LINES (1 or 10) <L>"  }
    }));
    EXPECT_EQ(run.screen.row_text(24),
              row_of({
                  {3,  "<+-> DISPLAY STEP 1 / 12 "},
                  {58, "HOLD <H>   QUIT <Q>"      }
    }));
    for (const int row : {1, 3, 4, 12, 22, 25}) {
        EXPECT_EQ(run.screen.row_text(row), std::string(80, ' ')) << "row " << row;
    }
    expect_colours(run, {
                            {2,  3,  10},
                            {2,  14, 10},
                            {2,  17, 11},
                            {2,  29, 14},
                            {2,  46, 14},
                            {2,  63, 14},
                            {2,  66, 11},
                            {2,  75, 11},
                            {23, 3,  14},
                            {23, 8,  11},
                            {23, 18, 14},
                            {23, 21, 14},
                            {23, 58, 11},
                            {23, 74, 14},
                            {24, 3,  14},
                            {24, 8,  11},
                            {24, 21, 14},
                            {24, 25, 14},
                            {24, 58, 11},
                            {24, 63, 14},
                            {24, 69, 11},
                            {24, 74, 14}
    });

    // Frame: white outline, two grey pixels, white outline, on every side.
    struct Pixel {
        int x, y, colour;
    };
    const Pixel frame[] = {
        {2,   2,   15},
        {3,   3,   7 },
        {4,   4,   7 },
        {5,   5,   15},
        {6,   6,   0 },
        {637, 347, 15},
        {636, 346, 7 },
        {635, 345, 7 },
        {634, 344, 15},
        {3,   175, 7 },
        {320, 4,   7 },
        {320, 346, 7 },
        {636, 175, 7 },
        {1,   1,   0 },
        {638, 348, 0 }
    };
    for (const Pixel& p : frame) {
        EXPECT_EQ(run.colour(p.x, p.y), p.colour) << p.x << ", " << p.y;
    }
    // Eleven boundary lines from x 8 to 630 and nothing else inside the chart.
    for (int y = 28; y <= 308; y += 28) {
        EXPECT_EQ(run.count(8, y, 630, y, 11), 623) << "line at y " << y;
        EXPECT_EQ(run.colour(7, y), 0) << y;
        EXPECT_EQ(run.colour(631, y), 0) << y;
    }
    EXPECT_EQ(run.count(6, 28, 633, 307, 11), 10 * 623);
    EXPECT_EQ(run.count(6, 28, 633, 307, 14), 0);
    // The second port, 9600 baud 8N1; nothing read before the first pass.
    ASSERT_EQ(run.serial.inits.size(), 1u);
    EXPECT_EQ(run.serial.inits[0].port, 1);
    EXPECT_EQ(run.serial.inits[0].parameters, 0xE3);
    EXPECT_EQ(run.serial.receives[1], 0u);
}

TEST(WholeRunText, StartUpTextsInTheirOrder) {
    MonitorRun run(true);
    run.key_at(1, "Q");
    run.run();
    const std::string expected_start = "SETTING UP\r\n<C>  INPUT VIA COM 2 LINES (1 or 10) <L>\r\n"
                                       "          QEV MIRTAL V1 END OF LINE    DATE AND TIME \r\n"
                                       "BPM RATE 0\r\n07MAR1994 12:00:00\r\n\r\n0\r\n"
                                       "HOLD <H>   QUIT <Q>";
    EXPECT_EQ(run.text_output.substr(0, expected_start.size()), expected_start);
}

TEST_F(WholeRun, QuitInTheFirstLineCompletesItsEndProcessing) {
    run.key_at(line_polls, "q");
    run.run();
    EXPECT_FALSE(run.stopped_by_service);
    EXPECT_EQ(run.keyboard.polls, line_polls);
    // Line number, date and time, rate: ten beats of two changes in 7.77 s.
    EXPECT_EQ(run.text(2, 28, 4), " 1  ");
    EXPECT_EQ(run.text(2, 46, 18), "07MAR1994 12:00:08");
    EXPECT_EQ(run.text(2, 74, 5), " 77  ");
    expect_colours(run, {
                            {2, 29, 14},
                            {2, 47, 14},
                            {2, 75, 14}
    });
    // The whole line is drawn in strip 0 and only there; the pen did not move on.
    EXPECT_GT(strip_trace(run, 0, 600, 630), 0);
    EXPECT_EQ(run.count(8, 57, 630, 307, 14), 0);
    EXPECT_TRUE(matches_golden(run.screen.framebuffer(), "ten_line_first_line"));
}

TEST_F(WholeRun, LineEndRefreshesHeaderAndWipesTheNextStrip) {
    // "Q" on the last pen step of line 3.
    run.clock.date = "10-31-2024";
    run.clock.seconds = 23 * 3600 + 59 * 60;
    run.key_at(3 * line_polls, "Q");
    run.run();
    EXPECT_EQ(run.text(2, 28, 4), " 3  ");
    EXPECT_EQ(run.text(2, 46, 18), "31OCT2024 23:59:23");
    EXPECT_EQ(run.text(2, 74, 5), " 69  "); // nine beats in line 3
    for (int strip = 0; strip < 3; ++strip) {
        EXPECT_GT(strip_trace(run, strip, 600, 630), 0) << "strip " << strip;
    }
    EXPECT_EQ(strip_trace(run, 3), 0);
    // Boundary lines of the strips drawn are intact.
    for (int y = 28; y <= 112; y += 28) {
        EXPECT_EQ(run.count(8, y, 630, y, 11), 623) << y;
    }
}

TEST_F(WholeRun, TenLinesThenWrapToStripZero) {
    // Pass 1 is polls 1-74 650; "Q" 30 pen steps into line 1 of pass 2.
    run.key_at(10 * line_polls + 30, "Q");
    run.run();
    EXPECT_EQ(run.text(2, 28, 4), " 1  ");
    // Strip 0 was wiped before line 1 of pass 2: only its first 30 pen steps (2.5 columns).
    EXPECT_GT(strip_trace(run, 0, 8, 11), 0);
    EXPECT_EQ(strip_trace(run, 0, 12, 630), 0);
    for (int strip = 1; strip < 10; ++strip) {
        EXPECT_GT(strip_trace(run, strip, 600, 630), 0) << "strip " << strip;
    }
    // One placing sample per pass, then one per pen step.
    EXPECT_EQ(run.serial.receives[1], 1 + 10 * line_polls + 1 + 29);
}

TEST_F(WholeRun, FullPassGolden) {
    run.key_at(10 * line_polls, "Q");
    run.run();
    EXPECT_EQ(run.text(2, 28, 4), " 10 ");
    EXPECT_TRUE(matches_golden(run.screen.framebuffer(), "ten_line_full_pass"));
}

// A key at the limit still restarts the line: after the presses line 1 is drawn again, at the
// limit, so "Q" on its last pen step ends line 1, not line 2.
TEST(WholeRunSteps, LimitsStillRestartTheLine) {
    struct Case {
        const char* what;
        const char* key;
        std::uint64_t presses;   // one a poll from poll 1, the last of them at the limit
        std::uint64_t pen_steps; // of a line at the limit
        const char* step_text;
    };
    const Case cases[] = {
        {"eleven \"-\" to 1, one more at 1", "-", 12, 623,   " 1 "},
        {"38 \"+\" to 50, one more at 50",   "+", 39, 31101, " 50"},
    };
    for (const Case& c : cases) {
        MonitorRun run;
        for (std::uint64_t poll = 1; poll <= c.presses; ++poll) {
            run.key_at(poll, c.key);
        }
        run.key_at(c.presses + c.pen_steps, "Q");
        run.run();
        EXPECT_EQ(run.keyboard.polls, c.presses + c.pen_steps) << c.what;
        EXPECT_EQ(run.text(24, 24, 3), c.step_text) << c.what;
        EXPECT_EQ(run.screen.text_colour_at(24, 25), 14) << c.what;
        EXPECT_EQ(run.text(2, 28, 4), " 1  ") << c.what;
        if (testing::Test::HasFailure()) {
            save_screen_png(run.screen.framebuffer(), "step_limit_"s + c.key);
        }
    }
}

TEST_F(WholeRun, PortChangeRestartsOnStripZeroKeepingTheLineNumber) {
    // "c" in line 4 (strip 3): line 4 is drawn again on strip 0 from the first port, lines 5-10
    // on strips 1-6, and line 1 of the next pass on strip 7.
    const std::uint64_t c_poll = 3 * line_polls + 5;
    run.key_at(c_poll, "c");
    run.key_at(c_poll + line_polls, "Q"); // last pen step of the redrawn line 4
    run.run();
    EXPECT_EQ(run.text(2, 28, 4), " 4  ");
    EXPECT_EQ(run.text(23, 3, 21), "<C>  INPUT VIA COM 1 ");
    ASSERT_EQ(run.serial.inits.size(), 2u);
    EXPECT_EQ(run.serial.inits[1].port, 0);
    EXPECT_EQ(run.serial.inits[1].parameters, 0xE3);
    EXPECT_EQ(run.serial.receives[1], 1 + 3 * line_polls + 4);
    EXPECT_EQ(run.serial.receives[0], line_polls - 1);
    // Strip 0 holds the redrawn line 4, strip 3 the abandoned start of the first line 4.
    EXPECT_GT(strip_trace(run, 0, 600, 630), 0);
    EXPECT_GT(strip_trace(run, 3, 8, 8), 0);
    EXPECT_EQ(strip_trace(run, 3, 10, 630), 0);
}

TEST_F(WholeRun, StripAndLineNumberDriftApartAfterAPortChange) {
    const std::uint64_t c_poll = 3 * line_polls + 5;
    run.key_at(c_poll, "C");
    // After line 10 (strip 6) the next pass starts on strip 7; "Q" 100 pen steps into it.
    const std::uint64_t pass_two = c_poll + 7 * line_polls;
    run.key_at(pass_two + 100, "Q");
    run.run();
    EXPECT_EQ(run.text(2, 28, 4), " 1  ");
    EXPECT_GT(strip_trace(run, 7, 8, 16), 0);
    EXPECT_EQ(strip_trace(run, 7, 18, 630), 0);
    EXPECT_EQ(strip_trace(run, 8), 0);
    EXPECT_GT(strip_trace(run, 6, 600, 630), 0); // line 10
}

TEST_F(WholeRun, HoldAtEndOfLineInTenLineMode) {
    run.key_at(100, "h");
    run.key_at(200, "H"); // only redraws the message: one hold
    run.key_at(line_polls + 50, "Q");
    std::string while_holding;
    run.keyboard.on_wait = [&] {
        while_holding = run.screen.row_text(24);
        EXPECT_EQ(run.text(2, 28, 4), " 1  "); // after the end-of-line processing
        EXPECT_EQ(run.text(2, 74, 5), " 77  ");
        EXPECT_TRUE(matches_golden(run.screen.framebuffer(), "ten_line_hold"));
    };
    run.run();
    // The hold ended with the "Q" of the end of input, which is not a quit: line 2 was drawn.
    EXPECT_EQ(run.keyboard.waits, 1u);
    EXPECT_EQ(while_holding.substr(29, 24), "HOLDING - PRESS ANY KEY ");
    EXPECT_EQ(run.text(2, 28, 4), " 2  ");
    EXPECT_EQ(run.text(24, 30, 24), std::string(24, ' '));
}

TEST_F(WholeRun, HoldPendingIsShownAndQuitStopsWithoutHolding) {
    run.key_at(100, "H");
    run.key_at(200, "Q");
    run.run();
    EXPECT_EQ(run.keyboard.waits, 0u);
    EXPECT_EQ(run.text(24, 30, 24), "WILL HOLD AT END OF LINE");
    expect_colours(run, {
                            {24, 30, 10},
                            {24, 53, 10}
    });
    EXPECT_EQ(run.text(2, 28, 4), " 1  ");
}

TEST_F(WholeRun, StepChangeWithHoldPendingHoldsAtOnce) {
    run.key_at(100, "H");
    run.key_at(200, "+");
    std::uint64_t polls_at_hold = 0;
    std::string line_number_at_hold;
    run.keyboard.on_wait = [&] {
        polls_at_hold = run.keyboard.polls;
        line_number_at_hold = run.text(2, 28, 4);
    };
    run.key_at(300, "Q");
    run.run();
    EXPECT_EQ(polls_at_hold, 200u);
    // The interrupted line's end processing runs with the line number already taken back.
    EXPECT_EQ(line_number_at_hold, " 0  ");
    EXPECT_EQ(run.text(24, 24, 3), " 13");
    EXPECT_EQ(run.text(2, 28, 4), " 1  ");
}

TEST_F(WholeRun, HoldInOneLineModeAndQuitWithHoldPending) {
    run.key_at(10, "L");
    run.key_at(20, "h");
    run.key_at(30, "q"); // one-line mode: hold first, then stop
    run.run();
    EXPECT_EQ(run.keyboard.waits, 1u);
    EXPECT_EQ(run.keyboard.polls, 30u);
    EXPECT_EQ(run.text(24, 30, 24), std::string(24, ' '));
}

TEST_F(WholeRun, OneLineModeEnteredMidSweep) {
    run.key_at(100, "l");
    // Second sweep, about a third across: the previous sweep is still ahead of the cursor.
    const std::uint64_t look_at = 100 + line_polls + 2500;
    run.keyboard.on_poll = [&](std::uint64_t poll) {
        if (poll != look_at) {
            return;
        }
        EXPECT_EQ(run.screen.row_text(23), row_of({
                                               {3,  "<C>  INPUT VIA COM 2 "   },
                                               {30, "SHIFT <UP/DN ARROWS>  0 "},
                                               {58, "LINES (1 or 10) <L>"     }
        }));
        expect_colours(run, {
                                {23, 30, 11},
                                {23, 36, 14},
                                {23, 52, 11}
        });
        EXPECT_EQ(run.text(2, 28, 4), " 0  ");
        EXPECT_EQ(run.text(2, 74, 5),
                  " 73  "); // first sweep: nine beats and the sweep-start change
        for (int row = 3; row <= 22; ++row) {
            EXPECT_EQ(run.text(row, 2, 78), std::string(78, ' ')) << row;
        }
        // Boundary lines at 28 and 308 only; the ten-line ones are gone.
        EXPECT_EQ(run.count(8, 28, 630, 28, 11), 623);
        EXPECT_EQ(run.count(8, 308, 630, 308, 11), 623);
        EXPECT_EQ(run.count(8, 29, 630, 307, 11), 0);
        // One cursor bar, two columns ahead of the pen (at 8 + 2498/12), a wiped column before
        // it, never touching the boundary lines.
        std::vector<int> bars;
        for (int x = 8; x <= 633; ++x) {
            if (run.count(x, 30, x, 306, 7) == 277) {
                bars.push_back(x);
            }
        }
        ASSERT_EQ(bars.size(), 1u);
        EXPECT_NEAR(bars[0], 218, 1);
        EXPECT_EQ(run.count(bars[0] - 1, 30, bars[0] - 1, 306, 0), 277);
        EXPECT_EQ(run.count(6, 28, 633, 28, 7) + run.count(6, 308, 633, 308, 7), 0);
        EXPECT_EQ(run.count(8, 29, 630, 29, 7) + run.count(8, 307, 630, 307, 7), 0);
        // Threshold marks behind the pen; the previous sweep's marks ahead of the cursor.
        EXPECT_EQ(run.colour(150, 150), 10);
        EXPECT_EQ(run.colour(150, 190), 10);
        EXPECT_EQ(run.colour(500, 150), 10);
        EXPECT_TRUE(matches_golden(run.screen.framebuffer(), "one_line_mid_sweep"));
    };
    run.key_at(look_at + 1, "Q");
    run.run();
    EXPECT_EQ(run.keyboard.polls, look_at + 1);
}

TEST_F(WholeRun, OneLineModeLeftRestoresTheChart) {
    run.key_at(100, "L");
    run.key_at(101, up_arrow);
    run.key_at(102, up_arrow);
    run.key_at(103, up_arrow);
    run.key_at(3000, "L");
    run.key_at(3000 + line_polls, "Q");
    run.run();
    EXPECT_EQ(run.screen.row_text(23),
              row_of({
                  {3,  "<C>  INPUT VIA COM 2 "},
                  {58, "LINES (1 or 10) <L>"  }
    }));
    EXPECT_EQ(run.text(2, 28, 4), " 1  ");
    for (int y = 28; y <= 308; y += 28) {
        EXPECT_EQ(run.count(8, y, 630, y, 11), 623) << "line at y " << y;
    }
    EXPECT_EQ(run.count(8, 57, 630, 307, 7), 0);  // no cursor bar left
    EXPECT_EQ(run.count(8, 57, 630, 307, 10), 0); // no threshold marks left
    EXPECT_GT(strip_trace(run, 0, 600, 630), 0);
}

TEST(WholeRunOffset, OffsetMovesTheTraceAndIsClampedAt30And306) {
    struct Case {
        KeyText key;
        int presses;
        const char* shown;
        int trace_y;
    };
    const Case cases[] = {
        {up_arrow,   150, " 140 ", 30 }, // mid-scale sample drawn at 30
        {down_arrow, 150, "-138 ", 306}, // 128 + 138 clamped to 306
    };
    for (const Case& c : cases) {
        MonitorRun run;
        run.serial.waveform = [](int, std::uint64_t) { return std::uint8_t{127}; };
        run.key_at(1, "L");
        for (int i = 0; i < c.presses; ++i) {
            run.key_at(2 + static_cast<std::uint64_t>(i), c.key);
        }
        // One more sweep after the presses, "Q" at its end.
        run.key_at(2 + static_cast<std::uint64_t>(c.presses) + 12 * 300, "Q");
        run.run();
        EXPECT_EQ(run.text(23, 51, 5), c.shown) << c.shown;
        // Columns 400-407 under the number: the boundary line is restored through them.
        EXPECT_EQ(run.count(400, 308, 407, 308, 11), 8) << c.shown;
        EXPECT_GT(run.count(100, c.trace_y, 300, c.trace_y, 14), 150) << c.shown;
        EXPECT_EQ(run.count(8, 29, 630, 29, 14) + run.count(8, 307, 630, 307, 14), 0) << c.shown;
        if (testing::Test::HasFailure()) {
            save_screen_png(run.screen.framebuffer(),
                            "offset_"s + (c.trace_y == 30 ? "up" : "down"));
        }
    }
}

TEST(WholeRunOffset, LeavingOneLineModeWipesTheWholeOffsetLegend) {
    struct Case {
        const char* what;
        KeyText key;
        int presses;
        const char* shown; // number text and blank from column 51
    };
    const Case cases[] = {
        {"one digit",             up_arrow,   5,   " 5 "  },
        {"two digits",            down_arrow, 12,  "-12 " },
        {"three digits",          up_arrow,   100, " 100 "},
        {"three digits negative", down_arrow, 138, "-138 "},
    };
    for (const Case& c : cases) {
        MonitorRun run;
        run.key_at(10, "L");
        for (int i = 0; i < c.presses; ++i) {
            run.key_at(11 + static_cast<std::uint64_t>(i), c.key);
        }
        const std::uint64_t leave_at = 20 + static_cast<std::uint64_t>(c.presses);
        std::string legend;
        run.keyboard.on_poll = [&](std::uint64_t poll) {
            if (poll == leave_at) {
                legend = run.text(23, 30, 26);
            }
        };
        run.key_at(leave_at, "L");
        run.key_at(leave_at + 100, "Q");
        run.run();
        std::string expected = "SHIFT <UP/DN ARROWS> "s + c.shown;
        expected.resize(26, ' ');
        EXPECT_EQ(legend, expected) << c.what;
        EXPECT_EQ(run.screen.row_text(23),
                  row_of({
                      {3,  "<C>  INPUT VIA COM 2 "},
                      {58, "LINES (1 or 10) <L>"  }
        }))
            << c.what;
        // Columns 30 to 56 of row 23 below the chart's lower boundary line: no pixel of text.
        EXPECT_EQ(run.count(232, 309, 447, 321, 0), 216 * 13) << c.what;
        EXPECT_EQ(run.count(8, 308, 630, 308, 11), 623) << c.what;
        if (testing::Test::HasFailure()) {
            save_screen_png(run.screen.framebuffer(), "offset_legend_left_"s + c.what);
        }
    }
}

TEST(WholeRunCursor, AWholeSweepTakesItsCursorBarWithItAtEveryStep) {
    struct Case {
        const char* what;
        int minus_presses; // from display step 12
    };
    const Case cases[] = {
        {"display step 1",  11},
        {"display step 2",  10},
        {"display step 12", 0 },
    };
    for (const Case& c : cases) {
        MonitorRun run;
        for (int i = 0; i < c.minus_presses; ++i) {
            run.key_at(1 + static_cast<std::uint64_t>(i), "-");
        }
        const std::uint64_t l_at = 1 + static_cast<std::uint64_t>(c.minus_presses);
        run.key_at(l_at, "L");
        run.key_at(l_at + 1, "h"); // holds at the end of the first one-line sweep
        // What the hold shows, and after the next sweep's first pen steps.
        int bars_at_hold = -1;
        int bar_pixels_at_hold = -1;
        run.keyboard.on_wait = [&] {
            bar_pixels_at_hold = run.count(8, 30, 633, 306, 7); // up to the frame
            bars_at_hold = run.count(632, 30, 632, 306, 7);
        };
        run.key_at(l_at + 2 + 7466 * 2, "Q");
        run.run();
        EXPECT_EQ(run.keyboard.waits, 1u) << c.what;
        EXPECT_EQ(bars_at_hold, 0) << c.what;
        EXPECT_EQ(bar_pixels_at_hold, 0) << c.what;
        EXPECT_EQ(run.count(632, 30, 632, 306, 7), 0) << c.what;
        EXPECT_EQ(run.count(632, 30, 633, 306, 0), 2 * 277) << c.what;
        if (testing::Test::HasFailure()) {
            save_screen_png(run.screen.framebuffer(), "cursor_bar_left_"s + c.what);
        }
    }
}

TEST(WholeRunBeats, BeatStraddlingTwoLinesIsCountedOnce) {
    // Up-swing at the last pen steps of line 1, down-swing at the first of line 2.
    TextLogScreen screen;
    FakeKeyboard keyboard;
    FakeClock clock;
    FakeSerialPort serial;
    serial.on_receive = [&] { clock.advance(1.0 / 960); };
    serial.waveform = [](int, std::uint64_t n) {
        return static_cast<std::uint8_t>(n >= 7460 && n <= 7465   ? 250
                                         : n >= 7466 && n <= 7470 ? 5
                                                                  : 127);
    };
    keyboard.script = {
        {3 * line_polls, "Q"}
    };
    std::vector<std::string> rates;
    screen.on_print = [&](int row, int column, std::string_view text) {
        if (row == 2 && column == 74) {
            rates.emplace_back(text);
        }
    };
    run_monitor(screen, keyboard, clock, serial);
    // Start-up shows the empty rate text, then lines 1, 2 and 3: one change each side.
    const std::vector<std::string> expected = {"", " 4   ", " 4   ", " 0   "};
    EXPECT_EQ(rates, expected);
}

// Switching the layout back and forth keeps the settings and accumulates nothing: the heap
// blocks in use after the switches are those in use before them, however many switches.
TEST(WholeRunModes, TogglingModesKeepsSettingsAndGrowsNothing) {
    for (const std::uint64_t switches : {200u, 2000u}) {
        MonitorRun run;
        run.key_at(1, "+");
        run.key_at(2, "c");
        run.key_at(3, "L");
        run.key_at(4, up_arrow);
        for (std::uint64_t i = 0; i < switches; ++i) {
            run.key_at(5 + i, "L"); // an even number: ends in one-line mode
        }
        const std::uint64_t last_poll = 5 + switches + 100;
        run.key_at(last_poll, "Q");
        // Both taken in one-line mode, at the top of a pen step.
        std::int64_t live_before = -1;
        std::int64_t live_after = -1;
        std::uint64_t allocations_before = 0;
        std::uint64_t made = 0;
        run.keyboard.on_poll = [&](std::uint64_t poll) {
            if (poll == 5) {
                live_before = live_allocations();
                allocations_before = allocations_so_far();
            } else if (poll == 5 + switches) {
                live_after = live_allocations();
                made = allocations_so_far() - allocations_before;
            }
        };
        run.run();
        EXPECT_EQ(live_after, live_before) << switches << " switches";
        std::printf("%llu switches: %llu heap blocks made and freed again\n",
                    static_cast<unsigned long long>(switches),
                    static_cast<unsigned long long>(made));
        EXPECT_EQ(run.keyboard.polls, last_poll) << switches << " switches";
        EXPECT_EQ(run.text(24, 24, 3), " 13") << switches << " switches";
        EXPECT_EQ(run.text(23, 51, 3), " 1 ") << switches << " switches";
        EXPECT_EQ(run.text(23, 3, 21), "<C>  INPUT VIA COM 1 ") << switches << " switches";
        EXPECT_EQ(run.text(2, 28, 4), " 0  ") << switches << " switches";
        EXPECT_EQ(run.serial.inits.size(), 2u) << switches << " switches";
    }
}

TEST_F(WholeRun, ModeSwitchAbandonsTheLineWithoutItsEndProcessing) {
    run.key_at(100, "L");
    int date_reads_after_switch = -1;
    std::string header_after_switch;
    run.keyboard.on_poll = [&](std::uint64_t poll) {
        if (poll == 101) {
            date_reads_after_switch = run.clock.date_reads;
            header_after_switch = run.text(2, 28, 36);
        }
    };
    run.key_at(102, "Q");
    run.run();
    EXPECT_EQ(date_reads_after_switch, 3); // the start-up header only
    EXPECT_EQ(header_after_switch, " 0  DATE AND TIME 07MAR1994 12:00:00");
    EXPECT_EQ(run.keyboard.waits, 0u);
}

TEST_F(WholeRun, PortChangeInOneLineModeRedrawsTheLowerBoundary) {
    run.key_at(10, "L");
    run.key_at(500, "C");
    run.key_at(600, "Q");
    run.run();
    EXPECT_EQ(run.text(23, 3, 21), "<C>  INPUT VIA COM 1 ");
    EXPECT_EQ(run.text(23, 30, 24), "SHIFT <UP/DN ARROWS>  0 ");
    EXPECT_EQ(run.count(8, 308, 630, 308, 11), 623);
    ASSERT_EQ(run.serial.inits.size(), 2u);
    EXPECT_EQ(run.serial.inits[1].port, 0);
    // The sweep ended and the next one started on a clean trace area from x = 8: 99 pen steps.
    EXPECT_EQ(run.serial.receives[0], 1 + 99u);
    EXPECT_EQ(run.count(20, 30, 630, 306, 14), 0);
    EXPECT_EQ(run.count(8, 28, 630, 28, 11), 623);
}
