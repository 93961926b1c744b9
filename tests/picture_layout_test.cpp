#include "picture_layout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

// For the failure messages; beside the types, where the printer looks for them.
static void PrintTo(const PixelArea& area, std::ostream* out) {
    *out << area.width << "x" << area.height << " at (" << area.x << ", " << area.y << ")";
}
static void PrintTo(const StatusLine& line, std::ostream* out) {
    *out << "\"" << line.text << "\" at (" << line.x_px << ", " << line.y_px << ")";
}
static void PrintTo(const ScalingTap& tap, std::ostream* out) {
    *out << "{" << tap.first << ", " << tap.weight_next << "}";
}

namespace {

const std::string missing = "COM2 /dev/ttyUSB0: no such device; trying again every second";

bool inside(const PixelArea& inner, const PixelArea& outer) {
    return inner.x >= outer.x && inner.y >= outer.y &&
           inner.x + inner.width <= outer.x + outer.width &&
           inner.y + inner.height <= outer.y + outer.height;
}

bool overlap(const PixelArea& a, const PixelArea& b) {
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height &&
           b.y < a.y + a.height;
}

PixelArea line_area(const PictureLayout& layout, const StatusLine& line) {
    return {line.x_px, line.y_px, static_cast<int>(line.text.size()) * 8 * layout.text_scale,
            14 * layout.text_scale};
}

TEST(PictureLayout, TextGoesIntoTheBarsWhereItFitsElseIntoABarOfItsOwn) {
    struct Case {
        const char* what;
        int width;
        int height;
        std::string text;
        PixelArea picture;
        PixelArea status;
        int scale;
        std::vector<StatusLine> lines;
    };
    // Laid out by hand: one case a paragraph, the lines last.
    // clang-format off
    const Case cases[] = {
        {"no text: as large as fits", 1366, 768, "",
         {171, 0, 1024, 768}, {}, 0, {}},
        {"blanks are no text", 1280, 960, "  ",
         {0, 0, 1280, 960}, {}, 0, {}},
        // 32-pixel bars above and below: one line at scale 1 in the lower, the picture as it
        // was.
        {"1280x1024 full screen", 1280, 1024, missing,
         {0, 32, 1280, 960}, {0, 992, 1280, 32}, 1,
         {{400, 1001, missing}}},
        // A laptop screen: 171 pixels left of the picture, 20 characters a line, from the bottom.
        {"1366x768 full screen", 1366, 768, missing,
         {171, 0, 1024, 768}, {0, 0, 171, 768}, 1,
         {{2, 710, "COM2 /dev/ttyUSB0:"},
          {2, 724, "no such device;"},
          {2, 738, "trying again every"},
          {2, 752, "second"}}},
        // 240 pixels beside the picture: 14 characters a line at scale 2; a long word is broken.
        {"1920x1080 full screen", 1920, 1080, "COM1 /dev/serial/by-id/usb-FTDI: silent",
         {240, 0, 1440, 1080}, {0, 0, 240, 1080}, 2,
         {{4, 992, "COM1 /dev/seri"},
          {4, 1020, "al/by-id/usb-F"},
          {4, 1048, "TDI: silent"}}},
        // The picture's own shape: a bar of 28 + 8 pixels below a picture that shrinks to keep
        // its shape.
        {"1280x960, no window manager", 1280, 960,
         "COM1 /dev/ttyS0: silent: nothing received for 3 s",
         {24, 0, 1232, 924}, {0, 924, 1280, 36}, 2,
         {{248, 928, "COM1 /dev/ttyS0: silent: nothing received for 3 s"}}},
        // Two lines at scale 2, a long word broken where the first is full.
        {"1280x960, a long text", 1280, 960,
         "COM2 /dev/serial/by-id/usb-Silicon_Labs_CP2102_USB_to_UART_Bridge_Controller_0001-"
         "if00-port0: permission denied",
         {43, 0, 1194, 896}, {0, 896, 1280, 64}, 2,
         {{8, 900, "COM2 /dev/serial/by-id/usb-Silicon_Labs_CP2102_USB_to_UART_Bridge_"
                   "Controller_00"},
          {384, 928, "01-if00-port0: permission denied"}}},
        // Too long for two lines at scale 2: two at scale 1.
        {"1280x960, a longer text", 1280, 960, missing + " " + missing + " " + missing,
         {21, 0, 1237, 928}, {0, 928, 1280, 32}, 1,
         {{16, 930, missing + " " + missing + " COM2 /dev/ttyUSB0: no such device;"},
          {540, 944, "trying again every second"}}},
        // Bars of 5 pixels take no text: the picture moves up over a bar of its own.
        {"1280x970", 1280, 970, missing,
         {17, 0, 1245, 934}, {0, 934, 1280, 36}, 2,
         {{160, 938, missing}}},
        // A bar left of the picture too narrow for 12 characters.
        {"1100x768", 1100, 768, missing,
         {50, 0, 1000, 750}, {0, 750, 1100, 18}, 1,
         {{310, 752, missing}}},
        // Not ASCII: a '?' for each character.
        {"640x480, a path in UTF-8", 640, 480, "COM1 /tmp/\xC3\xBC\xE2\x82\xAC: in use",
         {12, 0, 616, 462}, {0, 462, 640, 18}, 1,
         {{240, 464, "COM1 /tmp/??: in use"}}},
    };
    // clang-format on
    for (const Case& c : cases) {
        const PictureLayout layout = picture_layout(c.width, c.height, c.text);
        EXPECT_EQ(layout.picture, c.picture) << c.what;
        EXPECT_EQ(layout.status, c.status) << c.what;
        EXPECT_EQ(layout.text_scale, c.scale) << c.what;
        EXPECT_EQ(layout.lines, c.lines) << c.what;
    }
}

// A window, not full screen, keeps its picture whole: the text goes into letterbox bars where
// there are some, and nowhere when the window has the picture's own shape.
TEST(PictureLayout, AWindowNeverShrinksItsPicture) {
    const PictureLayout own_shape = picture_layout(1280, 960, missing, false);
    EXPECT_EQ(own_shape.picture, (PixelArea{0, 0, 1280, 960}));
    EXPECT_TRUE(own_shape.lines.empty());
    EXPECT_EQ(own_shape.status, PixelArea{});
    const PictureLayout wider = picture_layout(1366, 768, missing, false);
    EXPECT_EQ(wider, picture_layout(1366, 768, missing, true));
    EXPECT_FALSE(wider.lines.empty());
}

// Over the sizes a window may have: the text is always shown, inside its area, which lies in
// the window beside the picture; the picture keeps its 4:3 shape and, where the bars have room,
// its place and size.
TEST(PictureLayout, TextNeverCoversThePictureAtAnySize) {
    const std::string long_text = missing + " " + missing;
    for (const std::string& text : {missing, long_text}) {
        for (int width = 320; width <= 2000; width += 17) {
            for (int height = 175; height <= 1300; height += 13) {
                const PictureLayout layout = picture_layout(width, height, text);
                const PixelArea window{0, 0, width, height};
                const std::string at = std::to_string(width) + "x" + std::to_string(height);
                ASSERT_FALSE(layout.lines.empty()) << at;
                ASSERT_GE(layout.text_scale, 1) << at;
                ASSERT_TRUE(inside(layout.picture, window)) << at;
                ASSERT_TRUE(inside(layout.status, window)) << at;
                ASSERT_FALSE(overlap(layout.picture, layout.status)) << at;
                for (const StatusLine& line : layout.lines) {
                    ASSERT_TRUE(inside(line_area(layout, line), layout.status))
                        << at << ": \"" << line.text << "\"";
                }
                const PixelArea& p = layout.picture;
                EXPECT_LE(std::abs(p.width * 3 - p.height * 4), 4)
                    << at << ": " << p.width << "x" << p.height << " is not 4:3";
                const PixelArea alone = picture_in(width, height);
                if (layout.status.x == 0 && layout.status.width < width) {
                    EXPECT_EQ(p, alone) << at << ": the bar left of the picture moved it";
                }
                if (layout.status.y == alone.y + alone.height) {
                    EXPECT_EQ(p, alone) << at << ": the bar below the picture moved it";
                }
            }
        }
    }
}

TEST(SharpScaling, NearestNeighbourOnlyAtWholeMultiplesOf640x480) {
    struct Case {
        int width;
        int height;
        bool nearest;
    };
    const Case cases[] = {
        {640,  480,  true },
        {1280, 960,  true },
        {1920, 1440, true },
        {1024, 768,  false},
        {960,  720,  false},
        {990,  742,  false},
        {1280, 959,  false},
        {640,  350,  false},
        {1232, 924,  false},
        {1440, 1080, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(shown_by_nearest(c.width, c.height), c.nearest) << c.width << "x" << c.height;
    }
}

TEST(SharpScaling, TapsBlendOnlyWhereAWindowPixelStraddlesTwoSourcePixels) {
    struct Case {
        int source;
        int shown;
        std::vector<ScalingTap> taps;
    };
    const Case cases[] = {
  // Enlarged 3 times and stepped down 2 to 1: the middle pixel half and half.
        {2, 3, {{0, 0}, {0, 128}, {1, 0}}                                },
 // Twice: enlarged 4 times, every window pixel one source pixel, as nearest neighbour.
        {3, 6, {{0, 0}, {0, 0}, {1, 0}, {1, 0}, {2, 0}, {2, 0}}          },
 // The same size: the source itself.
        {3, 3, {{0, 0}, {1, 0}, {2, 0}}                                  },
 // 4 into 5: enlarged twice, 8 into 5, centre to centre.
        {4, 5, {{0, 0}, {0, 230}, {1, 128}, {2, 26}, {3, 0}}             },
 // 2 into 7: enlarged 7 times, every window pixel one source pixel but the middle one.
        {2, 7, {{0, 0}, {0, 0}, {0, 0}, {0, 128}, {1, 0}, {1, 0}, {1, 0}}},
 // Smaller than the source: not enlarged, linear filtering alone.
        {4, 3, {{0, 43}, {1, 128}, {2, 213}}                             },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sharp_scaling(c.source, c.shown), c.taps) << c.source << " into " << c.shown;
    }
}

// The window sizes the window opens at and may be given: the taps run left to right over
// neighbouring source pixels, and from about one and a half times the source's size every source
// pixel has a window pixel of its own colour, so that no line of the picture disappears into a
// blend.
TEST(SharpScaling, EverySourcePixelKeepsAPixelOfItsOwnWhenEnlarged) {
    for (const int source : {640, 350}) {
        for (int shown = source; shown <= 4 * source; ++shown) {
            const std::vector<ScalingTap> taps = sharp_scaling(source, shown);
            ASSERT_EQ(static_cast<int>(taps.size()), shown);
            std::vector<int> pure(static_cast<std::size_t>(source), 0);
            int last_end = 0;
            for (const ScalingTap& tap : taps) {
                const int end = tap.first + (tap.weight_next > 0 ? 1 : 0);
                ASSERT_GE(tap.first, 0);
                ASSERT_LT(end, source);
                ASSERT_GE(end, last_end) << source << " into " << shown << ": not in order";
                last_end = end;
                if (tap.weight_next == 0) {
                    ++pure[static_cast<std::size_t>(tap.first)];
                }
            }
            if (shown * 2 >= source * 3) {
                const auto none = std::find(pure.begin(), pure.end(), 0);
                EXPECT_EQ(none, pure.end()) << source << " into " << shown << ": source pixel "
                                            << (none - pure.begin()) << " only blended";
            }
        }
    }
}

} // namespace
