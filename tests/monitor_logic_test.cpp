// Pure behaviour of the monitor's procedures: sampling, beat counting, dates, keys, pen steps.
#include "beat_counting.h"
#include "fakes/counting_rig.h"
#include "key_commands.h"
#include "monitor.h"
#include "sampling.h"
#include "status_lines.h"
#include "ten_line_display.h"

#include <gtest/gtest.h>

#include <map>

namespace {

// Each byte gets a fresh rig, so no state carries over. The byte is queued on port 1, the port a
// new state reads from, and ten_line_deflection works on the sample that read_sample has just
// stored, so the order of the two calls matters.
float deflection_of_byte(std::uint8_t byte) {
    CountingRig rig;
    rig.serial.bytes[1] = {byte};
    read_sample(rig.state, rig.serial);
    ten_line_deflection(rig.state);
    return rig.state.deflection;
}

} // namespace

// The rows fit sample = 255 - byte and deflection = (sample - 128) / 12, cut toward zero. Byte 7
// gives sample 248 and 120 / 12 = 10, while byte 8 gives 247 and 119 / 12 = 9.9, which becomes 9.
// Neighbouring bytes on both sides of a step would reveal a shift by one or a change to rounding.
TEST(Sampling, ByteIsInvertedAndTenLineDeflectionTruncates) {
    struct Case {
        int byte;
        float sample;
        float deflection;
    };
    const Case cases[] = {
        {0,   255, 10 },
        {255, 0,   -10},
        {139, 116, -1 },
        {138, 117, 0  },
        {127, 128, 0  },
        {116, 139, 0  },
        {115, 140, 1  },
        {7,   248, 10 },
        {8,   247, 9  },
        {246, 9,   -9 },
        {247, 8,   -10},
    };
    for (const Case& c : cases) {
        CountingRig rig;
        rig.serial.bytes[1] = {static_cast<std::uint8_t>(c.byte)};
        read_sample(rig.state, rig.serial);
        ten_line_deflection(rig.state);
        EXPECT_EQ(rig.state.sample, c.sample) << "byte " << c.byte;
        EXPECT_EQ(rig.state.deflection, c.deflection) << "byte " << c.byte;
    }
}

// Cutting toward zero makes the middle band nearly twice as wide as an ordinary one: samples 117
// to 139 give 0, which is 23 values against 12. The byte range cuts the ends short, so 10 takes
// samples 248 to 255 and -10 takes 0 to 8. Together 23 + 8 + 9 + 18 * 12 = 256.
TEST(Sampling, TenLineDeflectionBandWidths) {
    // Float keys work here because the deflections are whole numbers, and a negative zero falls
    // under the same key as zero.
    std::map<float, int> width; // deflection -> number of samples giving it
    for (int byte = 0; byte <= 255; ++byte) {
        ++width[deflection_of_byte(static_cast<std::uint8_t>(byte))];
    }
    ASSERT_EQ(width.size(), 21u);
    for (const auto& [deflection, samples] : width) {
        const int expected = deflection == 0     ? 23
                             : deflection == 10  ? 8
                             : deflection == -10 ? 9
                                                 : 12;
        EXPECT_EQ(samples, expected) << "deflection " << deflection;
    }
}

// Port 0 has no bytes queued, so the read times out and yields timeout_byte, which is inverted
// like a received byte: 255 - 64 = 191. Port 1 then yields its queued 1 as 254, so port_index
// takes effect at the next read.
TEST(Sampling, TimeOutByteIsTheSampleAndPortIsTheOneInUse) {
    CountingRig rig;
    rig.serial.timeout_byte = 0x40;
    rig.serial.bytes[1] = {1};
    rig.state.port_index = 0;
    read_sample(rig.state, rig.serial);
    EXPECT_EQ(rig.state.sample, 255 - 0x40);
    EXPECT_EQ(rig.serial.timeouts, 1u);
    rig.state.port_index = 1;
    read_sample(rig.state, rig.serial);
    EXPECT_EQ(rig.state.sample, 254);
}

// Deflection is sample - 128 - vertical_offset, and the pen row is baseline_y + deflection. For
// the baseline of 170 the limits are -140, which is row 30, and 136, which is row 306. Sample 100
// with offset -5 gives -28 + 5 = -23, which is within the limits and left alone.
TEST(Sampling, OneLineDeflectionKeepsThePenOnRows30To306) {
    struct Case {
        float sample;
        float vertical_offset;
        float deflection;
    };
    const Case cases[] = {
        {128, 0,    0   },
        {255, 0,    127 },
        {0,   0,    -128},
        {128, 140,  -140}, // y 30
        {128, -138, 136 }, // y 306, clamped from 138
        {255, -138, 136 },
        {0,   140,  -140}, // clamped from -268
        {148, 0,    20  },
        {100, -5,   -23 },
    };
    for (const Case& c : cases) {
        MonitorState state;
        state.baseline_y = 170;
        state.sample = c.sample;
        state.vertical_offset = c.vertical_offset;
        one_line_deflection(state);
        EXPECT_EQ(state.deflection, c.deflection)
            << "sample " << c.sample << " offset " << c.vertical_offset;
    }
}

TEST(Sampling, PortInitialisedAt9600Baud8N1) {
    CountingRig rig;
    rig.state.port_index = 0;
    initialise_port(rig.state, rig.services);
    ASSERT_EQ(rig.serial.inits.size(), 1u);
    EXPECT_EQ(rig.serial.inits[0].port, 0);
    EXPECT_EQ(rig.serial.inits[0].parameters, 0xE3);
}

// The threshold has to be passed, not just met: 5 and -5 leave the polarity as it was, 6 and -6
// set it. Within the band the last polarity stays, so small movements around zero add no changes.
// The steps share one state and depend on their order; leaving the initial polarity 0 already
// counts as a change, and a repeated 10 adds none.
TEST(BeatCounting, DetectorHasHysteresisAndCountsChanges) {
    // deflections and the polarity and count after each step; threshold 5
    struct Step {
        float deflection;
        float polarity;
        float change_count;
    };
    const Step steps[] = {
        {0,   0,  0},
        {5,   0,  0},
        {6,   1,  1},
        {0,   1,  1},
        {-5,  1,  1},
        {-6,  -1, 2},
        {10,  1,  3},
        {10,  1,  3},
        {-10, -1, 4},
    };
    MonitorState state;
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        const Step& s = steps[i];
        state.deflection = s.deflection;
        detector_step(state, ten_line_threshold);
        EXPECT_EQ(state.polarity, s.polarity) << "step " << i << ", deflection " << s.deflection;
        EXPECT_EQ(state.change_count, s.change_count)
            << "step " << i << ", deflection " << s.deflection;
    }
    // A cleared previous polarity counts one change at once: the pass and sweep start.
    state.previous_polarity = 0;
    // Deflection 0 lies within the band, so polarity stays -1, and the count goes from 4 to 5 only
    // because -1 differs from the cleared value.
    state.deflection = 0;
    detector_step(state, ten_line_threshold);
    EXPECT_EQ(state.change_count, 5);
}

// Two changes make one beat, so the rate is change_count / elapsed * 30: 29 changes in 12 seconds
// give 72.5, written as 72. Less than one second gives 0, and so does midnight, where the clock
// falls from 86399 to 5 and the difference is negative. The text is cut or padded to five
// characters, counting the blank in the sign's place, so 12345 shows as 1234.
TEST(BeatCounting, RateAndItsText) {
    struct Case {
        const char* what;
        float change_count;
        double start_s;
        double end_s; // clock seconds at the end; past 86400 wraps to the next day
        Mode mode;
        const char* rate_text;
    };
    const Case cases[] = {
        {"evaluated in double, stored as float", 15,    0,     2.4,    Mode::TenLine, " 188 "},
        {"72.5 goes to the even neighbour",      29,    100,   112,    Mode::TenLine, " 72  "},
        {"73.5 goes to the even neighbour",      49,    100,   120,    Mode::TenLine, " 74  "},
        {"five characters at most",              12345, 100,   130,    Mode::TenLine, " 1234"},
        {"three digits and a blank",             500,   100,   160,    Mode::TenLine, " 250 "},
        {"shorter than one second",              10,    100,   100.99, Mode::TenLine, " 0   "},
        {"exactly one second",                   2,     100,   101,    Mode::TenLine, " 60  "},
        {"across midnight",                      20,    86399, 86405,  Mode::TenLine, " 0   "},
        {"ten-line counts one change",           1,     100,   107.8,  Mode::TenLine, " 4   "},
        {"one-line drops one change",            1,     100,   107.8,  Mode::OneLine, " 0   "},
        {"one-line counts two changes",          2,     100,   107.8,  Mode::OneLine, " 8   "},
    };
    for (const Case& c : cases) {
        CountingRig rig;
        rig.clock.seconds = c.start_s;
        start_sweep_count(rig.state, rig.clock);
        rig.state.change_count = c.change_count;
        rig.clock.seconds = c.end_s;
        // The mode decides what a single change is worth: one-line layout reports 0, ten-line
        // layout 30 / 7.8 = 3.8, shown as 4. Two changes count in full in one-line layout, 60 /
        // 7.8 = 7.7, shown as 8.
        finish_sweep_rate(rig.state, rig.clock, c.mode);
        EXPECT_EQ(rig.state.rate_text, c.rate_text) << c.what << ": rate " << rig.state.rate;
    }
}

// elapsed is a float and has to be compared with 2.4f, because the double 2.4 is a slightly
// different number. That difference can reach the display: 15 / 2.4f * 30 worked step by step in
// single precision ends just below 187.5 and would be written as 187, while the same sum in
// double, rounded to float at the end, gives 187.5 and the text 188.
TEST(BeatCounting, RateOf15ChangesIn2Point4SecondsIsStoredAs187Point5) {
    MonitorState state;
    FakeClock clock;
    clock.seconds = 2.4;
    state.change_count = 15;
    finish_sweep_rate(state, clock, Mode::TenLine);
    EXPECT_EQ(state.elapsed, 2.4f);
    EXPECT_EQ(state.rate, 187.5f);
}

TEST(BeatCounting, ResetRateDisplay) {
    MonitorState state;
    // A rate other than 0 is set first, so that the 0 below comes from the reset and not from the
    // initial state.
    state.rate = 99;
    reset_rate_display(state);
    EXPECT_EQ(state.rate, 0);
    EXPECT_EQ(state.rate_text, " 0   ");
}

// The parts are taken by position from MM-DD-YYYY, not by splitting at the hyphens: in -1-05-1990
// the first two characters read as -1 and the day 05 is still found. A month that is no number
// counts as 0. A month outside 1 to 12 leaves day and year in their places, so the header stays
// nine characters long.
TEST(StatusLines, DateText) {
    struct Case {
        const char* date;
        const char* header_date;
        float month_number;
    };
    const Case cases[] = {
        {"03-07-1994", "07MAR1994", 3 },
        {"10-31-2024", "31OCT2024", 10},
        {"01-15-1999", "15JAN1999", 1 },
        {"12-01-2000", "01DEC2000", 12},
        {"13-01-2000", "01   2000", 13}, // outside the table: three blanks
        {"00-05-1990", "05   1990", 0 },
        {"ab-05-1990", "05   1990", 0 },
        {"-1-05-1990", "05   1990", -1},
    };
    for (const Case& c : cases) {
        CountingRig rig;
        MonitorState& state = rig.state;
        rig.clock.date = c.date;
        format_date_text(state, rig.clock);
        EXPECT_EQ(state.header_date, c.header_date) << c.date;
        EXPECT_EQ(state.month_number, c.month_number) << c.date;
        EXPECT_EQ(rig.clock.date_reads, 3) << c.date;
    }
}

// The number at the start of the text counts and the rest is ignored, so "1-" gives 1. A leading
// blank is skipped, a sign and a decimal part are accepted, and text that does not start with a
// number gives 0, not an error.
TEST(StatusLines, LeadingValue) {
    struct Case {
        const char* text;
        double value;
    };
    const Case cases[] = {
        {"03",  3  },
        {"10",  10 },
        {" 7",  7  },
        {"1-",  1  },
        {"",    0  },
        {"x1",  0  },
        {"-1",  -1 },
        {"2.5", 2.5},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(leading_value(c.text), c.value) << '"' << c.text << '"';
    }
}

// An ordinary key is one character, an extended key a zero character followed by a second one.
// Those literals need the s suffix, because a plain literal would end at the zero and arrive as an
// empty key. Upper-casing also reaches the second character, which is why two Alt keys act as
// arrows. The whole text has to match, so a zero followed by Q does not quit.
TEST(KeyCommands, KeyTableInItsTestOrder) {
    using namespace std::string_literals;
    struct Case {
        KeyText key;
        KeyCommand command;
    };
    const Case cases[] = {
        {"+",    KeyCommand::StepUp      },
        {"-",    KeyCommand::StepDown    },
        {"c",    KeyCommand::SwitchPort  },
        {"C",    KeyCommand::SwitchPort  },
        {"l",    KeyCommand::SwitchLayout},
        {"L",    KeyCommand::SwitchLayout},
        {"\0H"s, KeyCommand::OffsetUp    }, // Up arrow
        {"\0h"s, KeyCommand::OffsetUp    }, // Alt+F1, scan code 104
        {"\0P"s, KeyCommand::OffsetDown  }, // Down arrow
        {"\0p"s, KeyCommand::OffsetDown  }, // Alt+F9, scan code 112
        {"h",    KeyCommand::Hold        },
        {"H",    KeyCommand::Hold        },
        {"q",    KeyCommand::Quit        },
        {"Q",    KeyCommand::Quit        },
        {"",     KeyCommand::None        },
        {"x",    KeyCommand::None        },
        {"++",   KeyCommand::None        }, // equal means same length too
        {"\x03", KeyCommand::None        }, // Ctrl-C is an ordinary key
        {"\0K"s, KeyCommand::None        }, // Left arrow
        {"\0Q"s, KeyCommand::None        }, // PgDn: scan-code character "Q" is no quit
        {"\0C"s, KeyCommand::None        }, // F9: scan-code character "C"
        {"\xE3", KeyCommand::None        }, // only a-z are upper-cased
        {"\xEC", KeyCommand::None        },
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(key_command(cases[i].key), cases[i].command) << "case " << i;
    }
}

// The step is held between 1 and 50, and step_text is built from the limited value: a blank for
// the sign, then the digits, padded to three characters. A restart is requested even at a limit,
// so "+" at 50 passes through 51, ends at 50 again and still restarts.
TEST(KeyCommands, StepTextAndLimits) {
    struct Case {
        float display_step; // after the change, before the limit
        float limited;
        const char* step_text;
    };
    const Case cases[] = {
        {5,  5,  " 5 "},
        {12, 12, " 12"},
        {51, 50, " 50"},
        {0,  1,  " 1 "},
        {1,  1,  " 1 "},
        {50, 50, " 50"},
    };
    for (const Mode mode : {Mode::TenLine, Mode::OneLine}) {
        const char* layout = mode == Mode::TenLine ? "ten-line" : "one-line";
        for (const Case& c : cases) {
            MonitorState state;
            CountingScreen screen;
            state.display_step = c.display_step;
            apply_display_step(state, screen, mode);
            EXPECT_EQ(state.display_step, c.limited) << layout << ", step " << c.display_step;
            EXPECT_EQ(state.step_text, c.step_text) << layout << ", step " << c.display_step;
            EXPECT_TRUE(state.restart_requested) << layout << ", step " << c.display_step;
        }
    }
}

TEST(KeyCommands, ArrowsDoNothingInTenLineMode) {
    using namespace std::string_literals;
    for (const KeyText& key : {"\0H"s, "\0P"s}) {
        CountingRig rig;
        // Set beforehand, so that the false below shows handle_key clearing the flag even for a
        // key that has no effect in this layout.
        rig.state.restart_requested = true;
        rig.state.key_text = key;
        EXPECT_EQ(handle_key(rig.state, rig.services, Mode::TenLine), ModeChange::None);
        EXPECT_FALSE(rig.state.restart_requested);
        EXPECT_EQ(rig.state.vertical_offset, 0);
        EXPECT_EQ(rig.screen.calls, 0u);
    }
}

// A key press moves the offset by one until it stops at 140 or -138. Up raises the offset, which
// lowers the deflection and moves the pen to a smaller row number. Moving the trace requests no
// restart, unlike a change of step or port.
TEST(KeyCommands, VerticalOffsetLimits) {
    using namespace std::string_literals;
    struct Case {
        float from;
        KeyText key;
        float to;
    };
    const Case cases[] = {
        {0,    "\0H"s, 1   },
        {139,  "\0H"s, 140 },
        {140,  "\0H"s, 140 },
        {0,    "\0P"s, -1  },
        {-137, "\0p"s, -138},
        {-138, "\0P"s, -138},
    };
    for (const Case& c : cases) {
        CountingRig rig;
        rig.state.vertical_offset = c.from;
        rig.state.key_text = c.key;
        handle_key(rig.state, rig.services, Mode::OneLine);
        const char* key = upper_case(c.key[1]) == 'H' ? "Up" : "Down";
        EXPECT_EQ(rig.state.vertical_offset, c.to) << key << " from " << c.from;
        EXPECT_FALSE(rig.state.restart_requested) << key << " from " << c.from;
    }
}

TEST(KeyCommands, PortSwitchInitialisesOnlyTheNewPort) {
    CountingRig rig;
    for (const std::int16_t expected : {0, 1, 0}) {
        // The rig is kept for the whole loop, so the port goes from its initial 1 to 0, to 1 and
        // to 0 again. Emptying the list before each key press makes a size of 1 mean that this
        // press initialised one port.
        rig.serial.inits.clear();
        rig.state.key_text = "c";
        handle_key(rig.state, rig.services, Mode::TenLine);
        EXPECT_EQ(rig.state.port_index, expected);
        ASSERT_EQ(rig.serial.inits.size(), 1u);
        EXPECT_EQ(rig.serial.inits[0].port, expected);
        EXPECT_EQ(rig.serial.inits[0].parameters, 0xE3);
        EXPECT_TRUE(rig.state.restart_requested);
    }
}

// The layouts are paired to show where they differ. The port key moves the baseline back to strip
// 0 only in ten-line mode, and the arrows change the offset only in one-line mode. "q" returns
// None and leaves the checked fields alone, since next_mode takes quitting as a separate argument.
TEST(KeyCommands, OneHandlerForBothLayouts) {
    using namespace std::string_literals;
    struct Case {
        const char* what;
        Mode layout;
        KeyText key;
        ModeChange change;
        float display_step;      // from 12
        float vertical_offset;   // from 0
        std::int16_t port_index; // from 1
        bool restart;
        bool hold;
        float baseline_y; // from 98 (strip 2); "C" in ten-line mode restarts on strip 0
    };
    const Case cases[] = {
        {"ten-line +",    Mode::TenLine, "+",    ModeChange::None,         13, 0,  1, true,  false, 98},
        {"one-line +",    Mode::OneLine, "+",    ModeChange::None,         13, 0,  1, true,  false, 98},
        {"ten-line -",    Mode::TenLine, "-",    ModeChange::None,         11, 0,  1, true,  false, 98},
        {"one-line -",    Mode::OneLine, "-",    ModeChange::None,         11, 0,  1, true,  false, 98},
        {"ten-line c",    Mode::TenLine, "c",    ModeChange::None,         12, 0,  0, true,  false, 42},
        {"one-line C",    Mode::OneLine, "C",    ModeChange::None,         12, 0,  0, true,  false, 98},
        {"ten-line h",    Mode::TenLine, "h",    ModeChange::None,         12, 0,  1, false, true,  98},
        {"one-line H",    Mode::OneLine, "H",    ModeChange::None,         12, 0,  1, false, true,  98},
        {"ten-line Up",   Mode::TenLine, "\0H"s, ModeChange::None,         12, 0,  1, false, false, 98},
        {"one-line Up",   Mode::OneLine, "\0H"s, ModeChange::None,         12, 1,  1, false, false, 98},
        {"one-line Down", Mode::OneLine, "\0P"s, ModeChange::None,         12, -1, 1, false, false, 98},
        {"ten-line l",    Mode::TenLine, "l",    ModeChange::SwitchLayout, 12, 0,  1, false, false, 98},
        {"one-line L",    Mode::OneLine, "L",    ModeChange::SwitchLayout, 12, 0,  1, false, false, 98},
        {"ten-line q",    Mode::TenLine, "q",    ModeChange::None,         12, 0,  1, false, false, 98},
        {"one-line Q",    Mode::OneLine, "Q",    ModeChange::None,         12, 0,  1, false, false, 98},
    };
    for (const Case& c : cases) {
        CountingRig rig;
        rig.state.restart_requested = true; // cleared by every call
        // 98 differs from the 42 of strip 0, so a baseline that was reset can be told from one
        // that was left alone.
        rig.state.baseline_y = 98;
        rig.state.key_text = c.key;
        EXPECT_EQ(handle_key(rig.state, rig.services, c.layout), c.change) << c.what;
        EXPECT_EQ(rig.state.display_step, c.display_step) << c.what;
        EXPECT_EQ(rig.state.vertical_offset, c.vertical_offset) << c.what;
        EXPECT_EQ(rig.state.port_index, c.port_index) << c.what;
        EXPECT_EQ(rig.state.restart_requested, c.restart) << c.what;
        EXPECT_EQ(rig.state.hold_requested, c.hold) << c.what;
        EXPECT_EQ(rig.state.baseline_y, c.baseline_y) << c.what;
    }
}

// For the layout key the handler only returns SwitchLayout. The screen, line_number and key_text
// stay as they were, so the caller has to carry out the change and will still find the "L" in
// key_text.
TEST(KeyCommands, LayoutSwitchIsLeftToTheModeLoop) {
    for (const Mode layout : {Mode::TenLine, Mode::OneLine}) {
        CountingRig rig;
        rig.state.key_text = "L";
        rig.state.line_number = 5;
        EXPECT_EQ(handle_key(rig.state, rig.services, layout), ModeChange::SwitchLayout);
        EXPECT_EQ(rig.screen.calls, 0u) << "layout " << static_cast<int>(layout);
        EXPECT_EQ(rig.state.line_number, 5) << "layout " << static_cast<int>(layout);
        EXPECT_EQ(rig.state.key_text, "L") << "layout " << static_cast<int>(layout);
    }
}

// A layout change wins over quitting: both together lead to the other layout, not to Ended.
// on_the_way depends on the direction of the change and is None when the mode stays the same or
// ends. Ended is final, as neither a layout change nor a quit leads out of it.
TEST(ModeLoop, Transitions) {
    struct Case {
        Mode mode;
        ModeChange change;
        bool quit;
        Mode next;
        ModeSwitch on_the_way;
    };
    const Case cases[] = {
        {Mode::TenLine, ModeChange::None,         false, Mode::TenLine, ModeSwitch::None        },
        {Mode::TenLine, ModeChange::None,         true,  Mode::Ended,   ModeSwitch::None        },
        {Mode::TenLine, ModeChange::SwitchLayout, false, Mode::OneLine, ModeSwitch::EnterOneLine},
        {Mode::TenLine, ModeChange::SwitchLayout, true,  Mode::OneLine, ModeSwitch::EnterOneLine},
        {Mode::OneLine, ModeChange::None,         false, Mode::OneLine, ModeSwitch::None        },
        {Mode::OneLine, ModeChange::None,         true,  Mode::Ended,   ModeSwitch::None        },
        {Mode::OneLine, ModeChange::SwitchLayout, false, Mode::TenLine, ModeSwitch::LeaveOneLine},
        {Mode::OneLine, ModeChange::SwitchLayout, true,  Mode::TenLine, ModeSwitch::LeaveOneLine},
        {Mode::Ended,   ModeChange::None,         false, Mode::Ended,   ModeSwitch::None        },
        {Mode::Ended,   ModeChange::None,         true,  Mode::Ended,   ModeSwitch::None        },
        {Mode::Ended,   ModeChange::SwitchLayout, false, Mode::Ended,   ModeSwitch::None        },
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        const ModeTransition t = next_mode(c.mode, c.change, c.quit);
        EXPECT_EQ(t.next, c.next) << "case " << i;
        EXPECT_EQ(t.on_the_way, c.on_the_way) << "case " << i;
    }
}

// The counts are near 622 per unit of display step but not exactly proportional: 5 gives 5 * 622 =
// 3110, while 12 gives 7465, one more than 12 * 622 = 7464. Rounding in the running float sum can
// decide whether a line takes one more step, so summing in double or multiplying instead of adding
// may change these numbers.
TEST(TenLineDisplay, PenStepsPerLineBySinglePrecisionSums) {
    struct Case {
        float display_step;
        std::uint64_t pen_steps;
    };
    const Case cases[] = {
        {1,  623  },
        {5,  3110 },
        {12, 7465 },
        {50, 31101},
    };
    for (const Case& c : cases) {
        CountingRig rig;
        rig.state.display_step = c.display_step;
        EXPECT_EQ(run_ten_line_pass(rig.state, rig.services), ModeChange::None);
        // A line leaves two entries, with the pen steps of its trace at the even index. The size
        // is asserted first because the loop reads up to index 18.
        ASSERT_EQ(rig.screen.segments_after_point.size(), 20u) << c.display_step;
        for (std::size_t line = 0; line < 10; ++line) {
            EXPECT_EQ(rig.screen.segments_after_point[2 * line], c.pen_steps)
                << "display step " << c.display_step << " line " << line + 1;
        }
        // One placing sample, then one per pen step.
        EXPECT_EQ(rig.serial.receives[1], 1 + 10 * c.pen_steps) << c.display_step;
        // The placing sample comes without a keyboard poll, so display step 12 makes 74651
        // receives but 74650 polls.
        EXPECT_EQ(rig.keyboard.polls, 10 * c.pen_steps) << c.display_step;
    }
}
