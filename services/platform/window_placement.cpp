#include "window_placement.h"

#include <algorithm>

namespace {

// 640 x 350 at 4:3: each screen pixel 1 x 1.37 or 2 x 2.74 window pixels, shown by nearest
// neighbour with every column the same width.
constexpr WindowSize whole_multiples[] = {
    {1280, 960},
    {640,  480},
};
// The largest window opened unasked (the window may be made larger by hand).
constexpr WindowSize largest{1280, 960};
// The smallest 4:3 window worth opening (the window may be made smaller by hand).
constexpr WindowSize smallest{320, 240};

bool fits(const WindowSize& size, const PixelArea& usable, const WindowFrame& frame) {
    return size.width + frame.left + frame.right <= usable.width &&
           size.height + frame.top + frame.bottom <= usable.height;
}

WindowSize largest_fitting(const PixelArea& usable, const WindowFrame& frame) {
    const int room_width = usable.width - frame.left - frame.right;
    const int room_height = usable.height - frame.top - frame.bottom;
    const int width = std::min({room_width, room_height * 4 / 3, largest.width});
    if (width < smallest.width) {
        return smallest;
    }
    // A whole multiple is worth a smaller window, but not a much smaller one: 640 x 480 is a
    // quarter of the 1280 x 960 that a 1366 x 768 screen or a projector has room for.
    for (const WindowSize& size : whole_multiples) {
        if (fits(size, usable, frame) && size.width * 4 >= width * 3) {
            return size;
        }
    }
    return {width, width * 3 / 4};
}

} // namespace

PixelArea first_window_area(const PixelArea& usable, const WindowFrame& frame,
                            std::optional<WindowSize> asked) {
    const WindowSize size = asked ? *asked : largest_fitting(usable, frame);
    const int outer_width = size.width + frame.left + frame.right;
    const int outer_height = size.height + frame.top + frame.bottom;
    // Centred; a window larger than the area starts at its top left corner.
    const int outer_x = usable.x + std::max(0, (usable.width - outer_width) / 2);
    const int outer_y = usable.y + std::max(0, (usable.height - outer_height) / 2);
    return {outer_x + frame.left, outer_y + frame.top, size.width, size.height};
}
