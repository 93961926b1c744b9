/*
 * Draws one fixed picture and checks that it survives being saved as a PNG and read back, and that
 * the golden comparison accepts it unchanged and rejects it altered. draw_sample is shared by the
 * three tests and by the stored baseline "sample_screen", so a change to what it draws means a new
 * baseline. The comparison leaves its pictures in HEARTMON_TEST_OUTPUT_DIR, where the last test
 * looks for them.
 */
#include "framebuffer_png.h"

#include "framebuffer_screen.h"
#include "golden_screen.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace {

// A screen with text in every colour, lines, a box and a fill: the fixed picture of the golden.
void draw_sample(FramebufferScreen& screen) {
    screen.open_graphics_screen();
    screen.set_text_colour(15, 1);
    screen.locate(1, 1);
    screen.print_text("heartmon 0123456789 ABCDEFGHIJKLMNOPQRSTUVWXYZ abcdefghijklmnopqrstuvwxyz",
                      true);
    for (int colour = 0; colour < 16; ++colour) {
        screen.set_text_colour(colour);
        screen.print_number(colour, false);
    }
    screen.draw_box(8, 40, 631, 300, 7);
    screen.draw_line(8, 170, 631, 170, 10);
    // The first stroke starts at (631, 170), where the line above ended, and runs back to (8,
    // 158). From there y climbs with x % 40 and drops at each multiple of 40: x = 36 gives 186, x
    // = 40 gives 150.
    for (int x = 8; x <= 631; x += 4) {
        screen.draw_line_to(static_cast<float>(x), static_cast<float>(170 + (x % 40) - 20), 14);
    }
    screen.draw_box(40, 200, 80, 240, 11);
    screen.flood_fill(60, 220, 12, 11);
    screen.set_text_colour(11);
    screen.locate(25, 1);
    screen.print_text("<C>  INPUT VIA COM2", false);
}

TEST(FramebufferPng, RoundTripKeepsColourNumbersAndTheirLook) {
    Display display;
    FramebufferScreen screen(display);
    draw_sample(screen);
    const std::string path = save_screen_png(screen.framebuffer(), "round_trip");
    PngImage image;
    ASSERT_TRUE(read_png(path, image));
    ASSERT_EQ(image.width_px, 640);
    ASSERT_EQ(image.height_px, 350);
    ASSERT_EQ(image.index.size(), 640u * 350u);
    int differing = 0;
    for (int y = 0; y < 350; ++y) {
        for (int x = 0; x < 640; ++x) {
            const auto i = static_cast<std::size_t>(y * 640 + x);
            const int colour = screen.framebuffer().pixel(x, y);
            differing += image.index[i] != colour ? 1 : 0;
            // The colour number and the RGB value are counted apart, so a pixel wrong in both adds
            // 2.
            differing += image.rgb[i] != screen.framebuffer().rgb(colour) ? 1 : 0;
        }
    }
    EXPECT_EQ(differing, 0);
    EXPECT_FALSE(read_png(path + ".missing", image));
}

TEST(GoldenScreen, SampleScreenMatchesItsBaseline) {
    Display display;
    FramebufferScreen screen(display);
    draw_sample(screen);
    EXPECT_TRUE(matches_golden(screen.framebuffer(), "sample_screen"));
}

TEST(GoldenScreen, MismatchAndMissingBaselineFailAndLeaveThePictures) {
    // The skip comes before the altered picture is compared under the real baseline's name.
    if (std::getenv("HEARTMON_UPDATE_GOLDEN") != nullptr) {
        GTEST_SKIP() << "rewriting baselines";
    }
    Display display;
    FramebufferScreen screen(display);
    draw_sample(screen);
    // Both points lie in text row 1, which holds just colours 15 and 0, so 13 differs at exactly
    // two pixels.
    screen.set_point(3, 2, 13);
    screen.set_point(5, 2, 13);
    const testing::AssertionResult result = matches_golden(screen.framebuffer(), "sample_screen");
    EXPECT_FALSE(result);
    EXPECT_NE(std::string(result.message()).find("2 pixels differ, first at (3, 2)"),
              std::string::npos)
        << result.message();
    const std::filesystem::path out = HEARTMON_TEST_OUTPUT_DIR;
    EXPECT_TRUE(std::filesystem::exists(out / "sample_screen.actual.png"));
    PngImage diff;
    ASSERT_TRUE(read_png((out / "sample_screen.diff.png").string(), diff));
    // Pixels are stored row by row, so (3, 2) is entry 1283; a differing pixel is pure red.
    EXPECT_EQ(diff.rgb[2 * 640 + 3], (Rgb{0xFF, 0, 0}));

    // A picture left by an earlier run would make the last check pass by itself.
    std::filesystem::remove(out / "no_such_baseline.actual.png");
    EXPECT_FALSE(matches_golden(screen.framebuffer(), "no_such_baseline"));
    EXPECT_TRUE(std::filesystem::exists(out / "no_such_baseline.actual.png"));
}

} // namespace
