#pragma once

#include <optional>

// Where the window opens: pure arithmetic on the display's usable area and the window
// manager's frame, so that it can be checked without a display.

struct PixelArea {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const PixelArea&) const = default;
};

// The decorations a window manager puts around a window: title bar, borders.
struct WindowFrame {
    int top = 0;
    int left = 0;
    int bottom = 0;
    int right = 0;
    bool operator==(const WindowFrame&) const = default;
};

struct WindowSize {
    int width = 0;
    int height = 0;
    bool operator==(const WindowSize&) const = default;
};

// The window's inside, in display coordinates: the asked size, or else the largest size of the
// screen's 4:3 shape whose frame fits in usable, 1280 x 960 at most; a whole multiple of
// 640 x 480 (shown by nearest neighbour, the crispest) where one fits that is at least three
// quarters as wide as that. Centred in usable with its frame, and placed so that the title bar
// is never above or left of it.
PixelArea first_window_area(const PixelArea& usable, const WindowFrame& frame,
                            std::optional<WindowSize> asked);
