#pragma once

#include "window_placement.h"

#include <string>
#include <string_view>
#include <vector>

// What goes where inside the window, and how the 640 x 350 screen is scaled to it: pure
// arithmetic, so that it can be checked without a display.

// Where the screen's 4:3 picture sits in an area of the given size: as large as fits, centred.
PixelArea picture_in(int width_px, int height_px);

// One line of status text, from its top left corner in the window.
struct StatusLine {
    int x_px = 0;
    int y_px = 0;
    std::string text; // ASCII
    bool operator==(const StatusLine&) const = default;
};

struct PictureLayout {
    PixelArea picture;
    // Black, with the text in it; nothing (0 x 0) when there is no text.
    PixelArea status;
    int text_scale = 0; // window pixels a font pixel, each way
    std::vector<StatusLine> lines;
    bool operator==(const PictureLayout&) const = default;
};

// The picture in a window of the given size, with text (UTF-8, all but ASCII shown as '?';
// empty: none) outside it in the console font's 8 x 14 glyphs, enlarged by a whole number (up
// to the times 640 x 480 fits the window). The text goes into the letterbox bars where it fits
// there: centred in the bar below the picture, or from the bottom of the bar left of it, words
// wrapped. Where it does not (a window of the picture's own shape), into a bar of up to two
// lines along the window's bottom edge, the picture shrinking to keep its shape above it; but
// only when may_shrink (full screen): a window keeps its picture's size and shows no text.
PictureLayout picture_layout(int window_width_px, int window_height_px, std::string_view text,
                             bool may_shrink = true);

// Whether a picture of this size is shown by nearest neighbour: at whole multiples of 640 x 480,
// where every column is as wide as every other and nothing is blurred. At other sizes nearest
// neighbour would make some columns or rows wider than others, which shows in the glyphs: there
// the picture is scaled sharply (sharp_scaling).
bool shown_by_nearest(int picture_width_px, int picture_height_px);

// How one window column (or row) of a sharply scaled picture is made: from source pixel `first`,
// and with weight_next / 256 from the one after it (0: first alone).
struct ScalingTap {
    int first = 0;
    int weight_next = 0; // 0-255
    bool operator==(const ScalingTap&) const = default;
};

// Sharp scaling, as emulators do it: the source enlarged by a whole factor, nearest neighbour,
// and that scaled to the size shown with linear filtering (centre to centre, the edges
// repeated), so that only the window pixels that straddle two source pixels blend them. The
// factor is the largest whose linear step down is at most 2 to 1 (none is skipped, and blends
// are at most about half a pixel wide), and at least 1. One tap per window pixel of shown_px.
std::vector<ScalingTap> sharp_scaling(int source_px, int shown_px);
