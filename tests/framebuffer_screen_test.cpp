/*
 * Drives a FramebufferScreen through its drawing, text and cursor calls and reads back pixels,
 * characters, cursor and last point. Tests on ScreenTest get a newly opened screen from SetUp, and
 * table loops clear it between cases where leftovers would spoil a count. The later tests build
 * their own screen, to give it a failing display or a text sink, and the last one uses a bare
 * Framebuffer. The expected numbers rest on text cells of 8 by 14 pixels: rows and columns count
 * from 1, pixels from 0, so the cell at row r, column c starts at x = 8(c - 1), y = 14(r - 1).
 */
#include "framebuffer_screen.h"

#include "console_font.h"
#include "golden_screen.h"
#include "program_stop.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

// googletest builds a new fixture for each test, so no pixels, cursor or colours carry over from
// one test to the next. They do carry over between the cases inside one test.
class ScreenTest : public testing::Test {
  protected:
    void SetUp() override { screen.open_graphics_screen(); }
    // Runs while the screen member still exists, so a failed test's picture can be saved.
    void TearDown() override { save_screen_if_failed(screen.framebuffer()); }

    int pixel(int x, int y) const { return screen.framebuffer().pixel(x, y); }
    // How many pixels of the rectangle (inclusive) have the colour.
    int count(int colour, int x0 = 0, int y0 = 0, int x1 = screen_width_px - 1,
              int y1 = screen_height_px - 1) const {
        int n = 0;
        for (int y = y0; y <= y1; ++y) {
            for (int x = x0; x <= x1; ++x) {
                n += pixel(x, y) == colour ? 1 : 0;
            }
        }
        return n;
    }
    // Gives the whole screen a known colour through 350 full-width lines, so that later painting
    // in colour 0 can be told from pixels left alone. It also moves the last point to (639, 349).
    void fill_screen(int colour) {
        for (int y = 0; y < screen_height_px; ++y) {
            screen.draw_line(0, static_cast<float>(y), screen_width_px - 1, static_cast<float>(y),
                             colour);
        }
    }

    // Declared before screen because members are built in this order: the screen's constructor
    // takes the display, which is also destroyed after it.
    Display display;
    FramebufferScreen screen{display};
};

TEST_F(ScreenTest, OpenAndClearGiveTheStartState) {
    // Every value checked below is first moved away from its start value, so a clear that did
    // nothing would fail.
    screen.set_text_colour(7, 1);
    screen.locate(5, 9);
    screen.set_point(3, 4, 14);
    screen.print_text("X", false);
    screen.clear_screen();
    EXPECT_EQ(count(0), screen_width_px * screen_height_px);
    EXPECT_EQ(screen.cursor_row(), 1);
    EXPECT_EQ(screen.cursor_column(), 1);
    EXPECT_EQ(screen.last_point_x(), 320);
    EXPECT_EQ(screen.last_point_y(), 175);
    EXPECT_EQ(screen.row_text(5), std::string(80, ' '));
    // Colours are not part of clearing.
    EXPECT_EQ(screen.text_colour(), 7);
    EXPECT_EQ(screen.framebuffer().background_value(), 1);

    // Opening goes further than clearing: it also puts back text colour 15 and background value 0.
    screen.open_graphics_screen();
    EXPECT_EQ(screen.text_colour(), 15);
    EXPECT_EQ(screen.framebuffer().background_value(), 0);
}

TEST_F(ScreenTest, BackgroundValueShowsColourZeroThroughThe64ColourPalette) {
    struct Case {
        int value;
        Rgb seen;
    };
    // The value's six bits are two per primary: bits 0 to 2 add 0xAA to blue, green and red, bits
    // 3 to 5 add 0x55 to the same three. So 20 = 16 + 4 is 0x55 green and 0xAA red, the brown, and
    // 63 has both parts everywhere, which is white.
    const Case cases[] = {
        {0,  {0x00, 0x00, 0x00}},
        {1,  {0x00, 0x00, 0xAA}}, // the blue of colour 1
        {8,  {0x00, 0x00, 0x55}},
        {20, {0xAA, 0x55, 0x00}}, // brown
        {56, {0x55, 0x55, 0x55}},
        {63, {0xFF, 0xFF, 0xFF}},
    };
    for (const Case& c : cases) {
        screen.set_text_colour(15, c.value);
        EXPECT_EQ(screen.framebuffer().rgb(0), c.seen) << "value " << c.value;
    }
    // The background value is still 63 here: it changes the look of colour 0 and leaves the other
    // colour numbers as they were.
    EXPECT_EQ(screen.framebuffer().rgb(1), (Rgb{0x00, 0x00, 0xAA}));
    EXPECT_EQ(screen.framebuffer().rgb(14), (Rgb{0xFF, 0xFF, 0x55}));
    EXPECT_EQ(screen.framebuffer().rgb(6), (Rgb{0xAA, 0x55, 0x00}));
}

TEST_F(ScreenTest, CoordinatesRoundToNearestWithHalvesToEven) {
    struct Case {
        float x, y;
        int x_px, y_px;
    };
    // Rounding halves upward would put 8.5 at 9 and 2.5 at 3; to even they go to 8 and 2, while
    // 9.5 goes to 10. The -0.5 case lands on 0 and so is still drawn.
    const Case cases[] = {
        {8.5f,    9.5f,   8,   10 },
        {0.4f,    0.6f,   0,   1  },
        {-0.5f,   2.5f,   0,   2  },
        {638.5f,  348.5f, 638, 348},
        {100.49f, 3.51f,  100, 4  },
    };
    for (const Case& c : cases) {
        // Without the clear the points of earlier cases would add to the count of 1 expected
        // below.
        screen.clear_screen();
        screen.set_point(c.x, c.y, 14);
        EXPECT_EQ(pixel(c.x_px, c.y_px), 14) << c.x << ", " << c.y;
        EXPECT_EQ(count(14), 1) << c.x << ", " << c.y;
        EXPECT_EQ(screen.last_point_x(), c.x_px) << c.x << ", " << c.y;
        EXPECT_EQ(screen.last_point_y(), c.y_px) << c.x << ", " << c.y;
    }
}

TEST_F(ScreenTest, LinesIncludeBothEndPointsAndSetTheLastPoint) {
    struct Case {
        int x1, y1, x2, y2;
        int pixels; // drawn
    };
    // A line has one pixel per step along its longer side, both ends included: max(|dx|, |dy|) +
    // 1. From (0, 0) to (100, 7) that is 101, and from (3, 90) to (9, 2) it is 88 + 1 = 89. The
    // first case is a line of a single point.
    const Case cases[] = {
        {10, 10, 10,  10, 1  },
        {10, 10, 20,  10, 11 },
        {20, 10, 10,  10, 11 },
        {5,  5,  5,   50, 46 },
        {0,  0,  30,  30, 31 },
        {30, 0,  0,   30, 31 },
        {0,  0,  100, 7,  101},
        {3,  90, 9,   2,  89 },
    };
    for (const Case& c : cases) {
        screen.clear_screen();
        screen.draw_line(static_cast<float>(c.x1), static_cast<float>(c.y1),
                         static_cast<float>(c.x2), static_cast<float>(c.y2), 11);
        const std::string name = std::to_string(c.x1) + "," + std::to_string(c.y1) + " to " +
                                 std::to_string(c.x2) + "," + std::to_string(c.y2);
        EXPECT_EQ(count(11), c.pixels) << name;
        EXPECT_EQ(pixel(c.x1, c.y1), 11) << name;
        EXPECT_EQ(pixel(c.x2, c.y2), 11) << name;
        EXPECT_EQ(screen.last_point_x(), c.x2) << name;
        EXPECT_EQ(screen.last_point_y(), c.y2) << name;
    }
}

TEST_F(ScreenTest, LineToStartsAtTheLastPointOfEveryDrawingCall) {
    screen.set_point(10, 10, 2);
    screen.draw_line_to(20, 10, 2);
    EXPECT_EQ(count(2, 10, 10, 20, 10), 11);
    screen.draw_box(30, 30, 40, 35, 3);
    // The line starts at (40, 35) on the box's edge and paints down to y = 45. The count begins
    // below the corner, at y = 36, which leaves 10 pixels.
    screen.draw_line_to(40, 45, 4); // from the box's second corner
    EXPECT_EQ(count(4, 40, 36, 40, 45), 10);
    // No pixel has the border colour 15, so this fill covers the whole screen. What matters here
    // is that its start point becomes the last point, which the short line down to (100, 102)
    // shows.
    screen.flood_fill(100, 100, 5, 15);
    screen.draw_line_to(100, 102, 6);
    EXPECT_EQ(pixel(100, 101), 6);
    // Text, colour and cursor calls leave the last point where it is.
    screen.set_point(200, 200, 7);
    screen.locate(3, 3);
    screen.print_text("hello", true);
    screen.print_number(12, false);
    screen.set_text_colour(9, 1);
    EXPECT_EQ(screen.last_point_x(), 200);
    EXPECT_EQ(screen.last_point_y(), 200);
}

TEST_F(ScreenTest, DrawingOffTheScreenIsClippedWhileTheLastPointMoves) {
    // Of x = -10 to 10 just 0 to 10 are on the screen, 11 pixels. The last point keeps the
    // coordinates as given, not the clipped ones, since a following draw_line_to has to start from
    // the true end.
    screen.draw_line(-10, 5, 10, 5, 14);
    EXPECT_EQ(count(14), 11);
    screen.draw_line_to(700, 400, 14);
    EXPECT_EQ(screen.last_point_x(), 700);
    EXPECT_EQ(screen.last_point_y(), 400);
    screen.set_point(-3, 1000, 14);
    EXPECT_EQ(screen.last_point_x(), -3);
    EXPECT_EQ(screen.last_point_y(), 1000);

    // The part on the screen is the same as if the line had started on it.
    screen.clear_screen();
    // Both lines have slope 1/2 and pass through (0, 0). Clipping that restarted the line at the
    // edge with a different rounding would shift some pixels against the other screen's line,
    // which the comparison below would catch.
    screen.draw_line(-100, -50, 100, 50, 10);
    Display other_display;
    FramebufferScreen other(other_display);
    other.draw_line(0, 0, 100, 50, 10);
    int differing = 0;
    for (int y = 0; y < screen_height_px; ++y) {
        for (int x = 0; x < screen_width_px; ++x) {
            differing += pixel(x, y) != other.framebuffer().pixel(x, y) ? 1 : 0;
        }
    }
    EXPECT_EQ(differing, 0);
    EXPECT_EQ(count(10), 101);

    // Far off, in any direction: nothing drawn, nothing broken.
    screen.clear_screen();
    // These floats are far outside the range of int, where a plain conversion is undefined in C++,
    // so they have to be limited or rejected first. The flood fill starts off the screen and must
    // paint nothing.
    screen.draw_line(-1e30f, 5, -1e20f, 9, 10);
    screen.draw_box(1e9f, 1e9f, 2e9f, 2e9f, 10);
    screen.flood_fill(-5, 5, 10, 15);
    EXPECT_EQ(count(10), 0);
    // A huge line across the screen still crosses it.
    screen.draw_line(-1e6f, 100, 1e6f, 100, 12);
    EXPECT_EQ(count(12), screen_width_px);
}

TEST_F(ScreenTest, BoxIsAnOutline) {
    screen.draw_box(12, 4, 2, 2, 13); // corners in any order
    // The box is 11 wide and 3 high: 11 pixels in the top and in the bottom row, and 2 at the
    // sides of the single row between them, 24 in all.
    EXPECT_EQ(count(13), 2 * 11 + 2 * 1);
    EXPECT_EQ(count(13, 3, 3, 11, 3), 0);
    EXPECT_EQ(pixel(2, 2), 13);
    EXPECT_EQ(pixel(12, 4), 13);
    // The last point is the second corner as passed, (2, 2), even though it is the upper left one.
    EXPECT_EQ(screen.last_point_x(), 2);
    EXPECT_EQ(screen.last_point_y(), 2);
    // Clipped at the screen's edge; the edges on the screen stay.
    screen.clear_screen();
    screen.draw_box(-5, -5, 639, 349, 13);
    // The left and top edges are off the screen. The bottom row has 640 pixels and the right
    // column 350, and they share the corner (639, 349), so 989 remain.
    EXPECT_EQ(count(13), 640 + 350 - 1);
}

TEST_F(ScreenTest, FloodFillIsFourConnectedAndStopsAtTheBorder) {
    // A diagonal of border colour closes the corner for a 4-connected fill, not for 8.
    screen.draw_line(0, 10, 10, 0, 14);
    screen.set_point(2, 2, 7); // other colours inside are painted over
    screen.flood_fill(0, 0, 2, 14);
    // The triangle above the diagonal has rows of 10, 9 and so on down to 1, which makes 55. That
    // includes the pixel of colour 7 at (2, 2), since nothing but the border colour stops the
    // fill.
    EXPECT_EQ(count(2), 55); // x + y < 10
    EXPECT_EQ(count(14), 11);
    EXPECT_EQ(pixel(11, 0), 0);

    // Started on the border colour: nothing.
    screen.flood_fill(5, 5, 3, 14);
    EXPECT_EQ(count(3), 0);

    // Paint the same as the border, and a fill of the whole screen.
    screen.draw_box(100, 100, 200, 150, 15);
    // With paint equal to the border, painted pixels themselves become border, and the fill must
    // still reach the entire inside. Outline and inside together are 101 by 51 pixels.
    screen.flood_fill(150, 120, 15, 15);
    EXPECT_EQ(count(15, 100, 100, 200, 150), 101 * 51);
    screen.clear_screen();
    // Colour 4 is nowhere on the cleared screen, so the screen's edges alone end this fill.
    screen.flood_fill(320, 175, 9, 4);
    EXPECT_EQ(count(9), screen_width_px * screen_height_px);
    EXPECT_EQ(screen.last_point_x(), 320);
}

TEST_F(ScreenTest, PrintingFillsWholeCellsInTheTextColour) {
    // Colour 7 marks pixels that printing left alone; on a black screen the cell's painted
    // background could not be told from them.
    fill_screen(7);
    screen.set_text_colour(14);
    screen.locate(2, 3);
    screen.print_text("A", false);
    const Glyph& glyph = console_font_glyphs['A'];
    int bits = 0;
    for (const auto row : glyph) {
        bits += __builtin_popcount(row);
    }
    // An almost empty glyph would make the pixel counts below agree without showing anything.
    EXPECT_GT(bits, 10);
    // Row 2, column 3 covers x 16 to 23 and y 14 to 27. Of its 112 pixels the glyph's set bits get
    // the text colour and the rest colour 0, so no 7 is left inside, while the pixels on either
    // side keep it.
    EXPECT_EQ(count(14, 16, 14, 23, 27), bits);
    EXPECT_EQ(count(0, 16, 14, 23, 27), 8 * 14 - bits);
    EXPECT_EQ(count(7, 16, 14, 23, 27), 0);
    EXPECT_EQ(pixel(15, 14), 7);
    EXPECT_EQ(pixel(24, 14), 7);
    EXPECT_EQ(screen.text_at(2, 3), 'A');
    EXPECT_EQ(screen.text_colour_at(2, 3), 14);
    EXPECT_EQ(screen.cursor_column(), 4);

    // 78 blanks from column 2 wipe x 8 to 631 of the row.
    screen.locate(5, 2);
    screen.print_text(std::string(78, ' '), false);
    // Columns 2 to 79 are 78 x 8 = 624 pixels wide, and row 5 covers y 56 to 69. Columns 1 and 80
    // and the pixel rows just above and below must stay as they were.
    EXPECT_EQ(count(0, 8, 56, 631, 69), 624 * 14);
    EXPECT_EQ(count(7, 0, 56, 7, 69), 8 * 14);
    EXPECT_EQ(count(7, 632, 56, 639, 69), 8 * 14);
    EXPECT_EQ(count(7, 0, 55, 639, 55), 640);
    EXPECT_EQ(count(7, 0, 70, 639, 70), 640);
    EXPECT_EQ(screen.cursor_row(), 5);
    EXPECT_EQ(screen.cursor_column(), 80);
}

TEST_F(ScreenTest, AsciiGlyphsAreDistinct) {
    for (int a = 33; a < 127; ++a) {
        EXPECT_NE(console_font_glyphs[static_cast<std::size_t>(a)], Glyph{}) << char(a);
        // Starting at a + 1 compares each pair once and never a glyph with itself. Together with
        // the check against the empty glyph, two printable characters cannot look the same and
        // none can look like a space.
        for (int b = a + 1; b < 127; ++b) {
            EXPECT_NE(console_font_glyphs[static_cast<std::size_t>(a)],
                      console_font_glyphs[static_cast<std::size_t>(b)])
                << char(a) << " and " << char(b);
        }
    }
    EXPECT_EQ(console_font_glyphs[' '], Glyph{});
}

TEST_F(ScreenTest, CursorMovesWaitsAtColumn81AndWrapsNumbers) {
    struct Case {
        const char* name;
        int row, column;
        std::function<void(ScreenService&)> print;
        int end_row, end_column;
        const char* text_at_end; // what the starting row ends with, "" to skip
    };
    // A number prints as a sign or blank, its digits and a blank, so 2 takes 3 columns and 12345
    // takes 7. From column 74 the 7 columns just fit and the cursor waits at 81; from 75 six are
    // left, so the number moves whole to row 4 and ends at column 8. Text breaks between
    // characters instead: "xy" at column 80 leaves x there and puts y on the next row. Waiting at
    // 81 is not yet a new line, so a line end there moves down one row, not two.
    const Case cases[] = {
        {"text moves the cursor",                  3, 5,  [](ScreenService& s) { s.print_text("abc", false); },   3, 8,
         ""                                                                                                                       },
        {"line end",                               3, 5,  [](ScreenService& s) { s.print_text("abc", true); },    4, 1,  ""       },
        {"empty text with line end",               3, 5,  [](ScreenService& s) { s.print_text("", true); },       4, 1,
         ""                                                                                                                       },
        {"waits at 81",                            3, 79, [](ScreenService& s) { s.print_text("ab", false); },    3, 81, ""       },
        {"next character ends the line first",     3, 80,
         [](ScreenService& s) { s.print_text("xy", false); },                                                     4, 2,  "x"      },
        {"line end while waiting is one line end", 3, 80,
         [](ScreenService& s) { s.print_text("x", true); },                                                       4, 1,  "x"      },
        {"number item",                            3, 1,  [](ScreenService& s) { s.print_number(2, false); },     3, 4,  ""       },
        {"negative number item",                   3, 1,  [](ScreenService& s) { s.print_number(-5, false); },    3, 4,
         ""                                                                                                                       },
        {"number that fits exactly",               3, 74, [](ScreenService& s) { s.print_number(12345, false); },
         3,                                                                                                          81, " 12345 "},
        {"number too long for the columns left",   3, 75,
         [](ScreenService& s) { s.print_number(12345, false); },                                                  4, 8,  ""       },
        {"number while waiting",                   3, 80,
         [](ScreenService& s) {
             s.print_text("x", false);
             s.print_number(7, false);
         },                                                                                                       4, 4,  "x"      },
        {"number with line end",                   3, 10, [](ScreenService& s) { s.print_number(7, true); },      4, 1,
         ""                                                                                                                       },
    };
    for (const Case& c : cases) {
        screen.clear_screen();
        screen.locate(c.row, c.column);
        c.print(screen);
        EXPECT_EQ(screen.cursor_row(), c.end_row) << c.name;
        EXPECT_EQ(screen.cursor_column(), c.end_column) << c.name;
        const std::string ending = c.text_at_end;
        if (!ending.empty()) {
            // The row text is 80 characters long, so this cuts off exactly as many as the expected
            // ending has.
            EXPECT_EQ(screen.row_text(c.row).substr(80 - ending.size()), ending) << c.name;
        }
    }
    screen.clear_screen();
    screen.locate(3, 75);
    // The sign takes the place of the leading blank, so this needs 7 columns as well and six are
    // left. Row 3 staying blank shows that the number was not split.
    screen.print_number(-12345, false);
    EXPECT_EQ(screen.row_text(4).substr(0, 7), "-12345 ");
    EXPECT_EQ(screen.row_text(3), std::string(80, ' '));
}

TEST_F(ScreenTest, LineEndOnRow24Or25ScrollsRows1To24) {
    // A line end on either row must scroll rows 1 to 24 up by one, leave row 25 in place and put
    // the cursor at row 24, column 1. The two passes differ just in where the "!" ends up: moved
    // to row 23 with its row, or still on row 25.
    for (const int end_row : {24, 25}) {
        screen.clear_screen();
        screen.locate(1, 1);
        screen.print_text("first", false);
        screen.locate(2, 1);
        screen.print_text("second", false);
        screen.set_point(600, 14 + 5, 12); // pixels scroll with the text
        screen.locate(24, 1);
        screen.print_text("row 24", false);
        screen.locate(25, 1);
        screen.print_text("row 25", false);
        screen.locate(end_row, 10);
        screen.print_text("!", true);

        const std::string at = "line end on row " + std::to_string(end_row);
        EXPECT_EQ(screen.cursor_row(), 24) << at;
        EXPECT_EQ(screen.cursor_column(), 1) << at;
        EXPECT_EQ(screen.row_text(1).substr(0, 6), "second") << at;
        EXPECT_EQ(screen.row_text(23).substr(0, 10), end_row == 24 ? "row 24   !" : "row 24    ")
            << at;
        EXPECT_EQ(screen.row_text(24), std::string(80, ' ')) << at;
        EXPECT_EQ(screen.row_text(25).substr(0, 10), end_row == 25 ? "row 25   !" : "row 25    ")
            << at;
        // The point was at y = 19 in row 2, and one row is 14 pixels, so it arrives at y = 5.
        EXPECT_EQ(pixel(600, 5), 12) << at;
        EXPECT_EQ(pixel(600, 19), 0) << at;
        // Row 24 must be blank in its pixels too, not just in the stored text, while row 25 still
        // shows text in colour 15.
        EXPECT_EQ(count(0, 0, 23 * 14, 639, 24 * 14 - 1), 640 * 14) << at;
        EXPECT_GT(count(15, 0, 24 * 14, 639, 349), 0) << at;
    }
    // Printing on and on keeps scrolling at row 24.
    screen.clear_screen();
    // 0 to 22 fill rows 1 to 23 without scrolling; from 23 on each number is printed on row 24 and
    // its line end scrolls it to row 23. At the end row r holds 76 + r: 77 on row 1 and 99 on row
    // 23.
    for (int i = 0; i < 100; ++i) {
        screen.print_number(i, true);
    }
    EXPECT_EQ(screen.cursor_row(), 24);
    EXPECT_EQ(screen.row_text(23).substr(0, 4), " 99 ");
    EXPECT_EQ(screen.row_text(1).substr(0, 4), " 77 ");
}

TEST_F(ScreenTest, IllegalArgumentsEndTheProgramNamingTheOperation) {
    struct Case {
        const char* operation;
        const char* call_text; // tells the rows of one operation apart
        std::function<void(ScreenService&)> call;
    };
    // Each row is just outside a range or well beyond it: colours are 0 to 15, background values 0
    // to 63, rows 1 to 25 and columns 1 to 80. Coordinates have no such rows, because drawing off
    // the screen is clipped instead of refused.
    const Case cases[] = {
        {"set_text_colour", "set_text_colour(16)",       [](ScreenService& s) { s.set_text_colour(16); }},
        {"set_text_colour", "set_text_colour(-1)",       [](ScreenService& s) { s.set_text_colour(-1); }},
        {"set_text_colour", "set_text_colour(15, 64)",
         [](ScreenService& s) { s.set_text_colour(15, 64); }                                            },
        {"set_text_colour", "set_text_colour(16, 1)",
         [](ScreenService& s) { s.set_text_colour(16, 1); }                                             },
        {"set_text_colour", "set_text_colour(15, -1)",
         [](ScreenService& s) { s.set_text_colour(15, -1); }                                            },
        {"locate",          "locate(0, 1)",              [](ScreenService& s) { s.locate(0, 1); }       },
        {"locate",          "locate(26, 1)",             [](ScreenService& s) { s.locate(26, 1); }      },
        {"locate",          "locate(1, 0)",              [](ScreenService& s) { s.locate(1, 0); }       },
        {"locate",          "locate(1, 81)",             [](ScreenService& s) { s.locate(1, 81); }      },
        {"set_point",       "set_point(1, 1, 16)",       [](ScreenService& s) { s.set_point(1, 1, 16); }},
        {"draw_line",       "draw_line(1, 1, 2, 2, -1)",
         [](ScreenService& s) { s.draw_line(1, 1, 2, 2, -1); }                                          },
        {"draw_line_to",    "draw_line_to(1, 1, 99)",
         [](ScreenService& s) { s.draw_line_to(1, 1, 99); }                                             },
        {"draw_box",        "draw_box(1, 1, 2, 2, 16)",
         [](ScreenService& s) { s.draw_box(1, 1, 2, 2, 16); }                                           },
        {"flood_fill",      "flood_fill(1, 1, 16, 1)",
         [](ScreenService& s) { s.flood_fill(1, 1, 16, 1); }                                            },
        {"flood_fill",      "flood_fill(1, 1, 1, 16)",
         [](ScreenService& s) { s.flood_fill(1, 1, 1, 16); }                                            },
    };
    for (const Case& c : cases) {
        try {
            c.call(screen);
            // Reached just when the call returned without a ProgramStop, and the loop then goes
            // on, so one run reports every case that fails.
            ADD_FAILURE() << c.call_text << " returned";
        } catch (const ProgramStop& stop) {
            EXPECT_EQ(stop.exit_status, 1) << c.call_text;
            // A call has to name itself, so draw_line_to may not report draw_line even though both
            // draw a line.
            EXPECT_EQ(stop.failed_operation, c.operation) << c.call_text;
        }
    }
}

TEST_F(ScreenTest, TheEdgesOfTheRangesAreLegal) {
    struct Case {
        const char* call_text;
        std::function<void(ScreenService&)> call;
        std::function<bool(const FramebufferScreen&)> took_effect;
    };
    // took_effect catches a limit value that is accepted but ignored. The order of the rows
    // matters, since state carries over: locate(1, 1) would prove nothing if locate(25, 80) had
    // not moved the cursor away first.
    const Case cases[] = {
        {"set_text_colour(0, 0)",   [](ScreenService& s) { s.set_text_colour(0, 0); },
         [](const FramebufferScreen& f) {
             return f.text_colour() == 0 && f.framebuffer().background_value() == 0;
         }                                                                                       },
        {"set_text_colour(15, 63)", [](ScreenService& s) { s.set_text_colour(15, 63); },
         [](const FramebufferScreen& f) {
             return f.text_colour() == 15 && f.framebuffer().background_value() == 63;
         }                                                                                       },
        {"locate(25, 80)",          [](ScreenService& s) { s.locate(25, 80); },
         [](const FramebufferScreen& f) {
             return f.cursor_row() == 25 && f.cursor_column() == 80;
         }                                                                                       },
        {"locate(1, 1)",            [](ScreenService& s) { s.locate(1, 1); },
         [](const FramebufferScreen& f) { return f.cursor_row() == 1 && f.cursor_column() == 1; }},
        {"set_point(639, 349, 15)", [](ScreenService& s) { s.set_point(639, 349, 15); },
         [](const FramebufferScreen& f) { return f.framebuffer().pixel(639, 349) == 15; }        },
    };
    for (const Case& c : cases) {
        EXPECT_NO_THROW(c.call(screen)) << c.call_text;
        EXPECT_TRUE(c.took_effect(screen)) << c.call_text;
    }
}

TEST(FramebufferScreen, OpenFailsWithTheDisplaysReason) {
    // Stands in for a display that cannot open: it fills in the reason and returns false. The
    // screen must turn that into a ProgramStop carrying the same text.
    struct NoDisplay final : Display {
        bool open(Framebuffer&, std::string& reason) override {
            reason = "no graphics here";
            return false;
        }
    } display;
    FramebufferScreen screen(display);
    try {
        screen.open_graphics_screen();
        ADD_FAILURE() << "open_graphics_screen returned";
    } catch (const ProgramStop& stop) {
        EXPECT_EQ(stop.exit_status, 1);
        EXPECT_EQ(stop.failed_operation, "open_graphics_screen");
        EXPECT_EQ(stop.reason, "no graphics here");
    }
}

TEST(FramebufferScreen, RedirectedTextGoesOutExactlyAsPrinted) {
    Display display;
    std::string out;
    // With a text sink given, printed text goes to it and not to the screen's text rows.
    FramebufferScreen screen(display, [&out](std::string_view text) { out += text; });
    screen.open_graphics_screen();
    // On the screen, ten characters from column 78 would break after column 80; the sink gets them
    // in one piece, with no sign of the cursor position.
    screen.locate(3, 78);
    screen.print_text("SETTING UP", true);
    screen.print_number(-5, false);
    screen.print_number(12345, false); // no wrapping inserted
    screen.print_text("", true);
    screen.locate(1, 1);
    screen.print_text(std::string(100, 'x'), false);
    screen.draw_line(0, 0, 9, 0, 14);
    // The two blanks before 12345 are the trailing one of "-5 " and the leading one of " 12345 ".
    // A line end is sent as CR LF, and the 100 x run on past column 80 without a break.
    EXPECT_EQ(out, "SETTING UP\r\n-5  12345 \r\n" + std::string(100, 'x'));
    EXPECT_EQ(screen.row_text(3), std::string(80, ' '));
    EXPECT_EQ(screen.framebuffer().pixel(9, 0), 14); // graphics stay on the screen
}

// A new framebuffer is dirty all over, so the first picture shown is complete. After that, changes
// are gathered by bands of 14 pixel rows, the height of a text row, with one rectangle (x, y,
// width, height) for each touched band.
TEST(Framebuffer, DirtyRegionCoversWhatChanged) {
    Framebuffer fb;
    EXPECT_TRUE(fb.dirty());
    EXPECT_EQ(fb.dirty_rects(), (std::vector<PixelRect>{
                                    {0, 0, 640, 350}
    }));
    fb.clear_dirty();
    EXPECT_FALSE(fb.dirty());
    EXPECT_TRUE(fb.dirty_rects().empty());
    fb.set_pixel(100, 20, 3);
    fb.set_pixel(110, 27, 3);
    fb.set_pixel(5, 300, 3);
    // y = 20 and y = 27 share the band from 14 to 27, so they give one rectangle over x 100 to
    // 110, 11 wide. y = 300 is in the band that starts at 21 x 14 = 294, with a single column
    // touched.
    EXPECT_EQ(fb.dirty_rects(), (std::vector<PixelRect>{
                                    {100, 14,  11, 14},
                                    {5,   294, 1,  14}
    }));
    fb.clear_dirty();
    fb.set_background_value(0); // unchanged: nothing to show
    EXPECT_FALSE(fb.dirty());
    // No pixel's colour number changes here, but colour 0 now looks different and may be anywhere,
    // so the whole screen has to be shown again.
    fb.set_background_value(1);
    EXPECT_EQ(fb.dirty_rects(), (std::vector<PixelRect>{
                                    {0, 0, 640, 350}
    }));
}

} // namespace
