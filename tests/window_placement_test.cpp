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
        {"1920x1080, no frame",         {0, 0, 1920, 1080},  none,    {},                     {320, 60, 1280, 960} },
        {"1920x1080 with a panel",      {0, 32, 1920, 1048}, openbox, {},                     {320, 83, 1280, 960} },
        {"1600x1200 framed",            {0, 0, 1600, 1200},  openbox, {},                     {160, 127, 1280, 960}},
        {"2560x1440 framed",            {0, 0, 2560, 1440},  openbox, {},                     {640, 247, 1280, 960}},
 // 1280 x 960 with its frame fits 1280 x 1024 only without side borders; 640 x 480 would be
  // half as wide as what fits.
        {"1280x1024, no frame",         {0, 0, 1280, 1024},  none,    {},                     {0, 32, 1280, 960}   },
        {"1280x1024 framed",            {0, 0, 1280, 1024},  openbox, {},                     {1, 40, 1278, 958}   },
 // The laptop screen (and the projector it drives): not a quarter of it at 640 x 480, but
  // the
  // largest 4:3 that fits, title bar on screen.
        {"1366x768 framed",             {0, 0, 1366, 768},   openbox, {},                     {188, 20, 990, 742}  },
        {"1366x768, no frame",          {0, 0, 1366, 768},   none,    {},                     {171, 0, 1024, 768}  },
        {"1024x768 framed",             {0, 0, 1024, 768},   openbox, {},                     {17, 20, 990, 742}   },
 // 640 x 480 where it is at least three quarters as wide as the largest that fits.
        {"850x640, no frame",           {0, 0, 850, 640},    none,    {},                     {105, 80, 640, 480}  },
        {"860x645, no frame",           {0, 0, 860, 645},    none,    {},                     {0, 0, 860, 645}     },
        {"second display at x 1920",    {1920, 0, 800, 600}, none,    {},                     {2000, 60, 640, 480} },
 // Smaller than 640 x 480 with its frame: the largest 4:3 that fits.
        {"800x480 framed",              {0, 0, 800, 480},    openbox, {},                     {97, 20, 606, 454}   },
 // Tiny: not below 320 x 240, from the corner.
        {"300x200",                     {0, 0, 300, 200},    none,    {},                     {0, 0, 320, 240}     },
 // Asked: any size, centred; larger than the display from its top left corner, so that
  // the title bar stays on the screen.
        {"asked 800x600 on 1366x768",
         {0, 0, 1366, 768},
         openbox,                                                     WindowSize{800, 600},
         {283, 91, 800, 600}                                                                                       },
        {"asked 2000x1500 on 1366x768",
         {0, 0, 1366, 768},
         openbox,                                                     WindowSize{2000, 1500},
         {1, 20, 2000, 1500}                                                                                       },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(first_window_area(c.usable, c.frame, c.asked), c.expected) << c.display;
    }
}
