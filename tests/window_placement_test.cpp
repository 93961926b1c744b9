#include "window_placement.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>

// For the failure messages; beside the type, where the printer looks for it.
static void PrintTo(const PixelArea& area, std::ostream* out) {
    *out << area.width << "x" << area.height << " at (" << area.x << ", " << area.y << ")";
}

TEST(WindowPlacement, LargestFittingSizeWholeMultiplesFirstCentredWithItsFrame) {
    const WindowFrame none{};
    const WindowFrame openbox{20, 1, 5, 1}; // title bar 20, borders 1, handle 5
    struct Case {
        const char* display;
        PixelArea usable;
        WindowFrame frame;
        std::optional<WindowSize> asked;
        PixelArea expected;
    };
    const Case cases[] = {
  // 1280 x 960 at most, even on a display with room for more.
        {"1920x1080, no frame",         {0, 0, 1920, 1080},  none,    {},                     {320, 60, 1280, 960}},
        {"1920x1080 with a panel",      {0, 32, 1920, 1048}, openbox, {},                     {320, 83, 1280, 960}},
 // 1280 x 960 with its frame fits 1280 x 1024 only without side borders.
        {"1280x1024, no frame",         {0, 0, 1280, 1024},  none,    {},                     {0, 32, 1280, 960}  },
        {"1280x1024 framed",            {0, 0, 1280, 1024},  openbox, {},                     {320, 279, 640, 480}},
 // The laptop screen where 1280 x 960 hung off the top: 640 x 480, title bar on screen.
        {"1366x768 framed",             {0, 0, 1366, 768},   openbox, {},                     {363, 151, 640, 480}},
        {"1366x768, no frame",          {0, 0, 1366, 768},   none,    {},                     {363, 144, 640, 480}},
 // Smaller than 640 x 480 with its frame: the largest 4:3 that fits.
        {"800x480 framed",              {0, 0, 800, 480},    openbox, {},                     {97, 20, 606, 454}  },
        {"second display at x 1920",    {1920, 0, 800, 600}, none,    {},                     {2000, 60, 640, 480}},
 // Tiny: not below 320 x 240, from the corner.
        {"300x200",                     {0, 0, 300, 200},    none,    {},                     {0, 0, 320, 240}    },
 // Asked: any size, centred; larger than the display from its top left corner, so that
  // the title bar stays on the screen.
        {"asked 800x600 on 1366x768",
         {0, 0, 1366, 768},
         openbox,                                                     WindowSize{800, 600},
         {283, 91, 800, 600}                                                                                      },
        {"asked 2000x1500 on 1366x768",
         {0, 0, 1366, 768},
         openbox,                                                     WindowSize{2000, 1500},
         {1, 20, 2000, 1500}                                                                                      },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(first_window_area(c.usable, c.frame, c.asked), c.expected) << c.display;
    }
}
