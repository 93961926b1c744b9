#pragma once

#include "framebuffer.h"
#include "sdl_window.h"

#include <string>

// What an SdlWindow shows and how it stands, for the tests and the presentation bench: read from
// the window's own state, none of it anything the program asks of its window.
struct SdlWindowAccess {
    static bool is_open(const SdlWindow& window);
    static bool is_fullscreen(const SdlWindow& window);
    // The title shown now; empty when closed.
    static std::string shown_title(const SdlWindow& window);
    // How many times the window has been presented to.
    static long frames_presented(const SdlWindow& window);
    // What the window shows at (x, y) of its own pixels; black outside it or when closed.
    static Rgb shown_at(const SdlWindow& window, int window_x_px, int window_y_px);
};
