/*
 * Reads a window's private state without changing it. Each function first checks the state
 * pointer, which is null while the window is closed, and then answers with a neutral value: false,
 * an empty title, zero frames or a default Rgb.
 */
#include "support/sdl_window_access.h"

#include "sdl_window_state.h"

#include <SDL.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

bool SdlWindowAccess::is_open(const SdlWindow& window) {
    return window.window != nullptr;
}

bool SdlWindowAccess::is_fullscreen(const SdlWindow& window) {
    return window.window != nullptr && window.window->fullscreen;
}

std::string SdlWindowAccess::shown_title(const SdlWindow& window) {
    return window.window != nullptr ? SDL_GetWindowTitle(window.window->sdl_window) : "";
}

long SdlWindowAccess::frames_presented(const SdlWindow& window) {
    return window.window != nullptr ? window.window->frames : 0;
}

Rgb SdlWindowAccess::shown_at(const SdlWindow& window, int window_x_px, int window_y_px) {
    if (window.window == nullptr || window.window->surface == nullptr) {
        return Rgb{};
    }
    const SDL_Surface* surface = window.window->surface;
    if (window_x_px < 0 || window_y_px < 0 || window_x_px >= surface->w ||
        window_y_px >= surface->h) {
        return Rgb{};
    }
    Uint32 value = 0;
    // Rows are pitch bytes apart, which may be more than the width needs: with a pitch of 2560 and
    // 4 bytes a pixel, (3, 2) lies at 5120 + 12 = 5132. Copying bytes avoids an unaligned read.
    std::memcpy(&value,
                static_cast<const std::uint8_t*>(surface->pixels) +
                    static_cast<std::ptrdiff_t>(window_y_px) * surface->pitch +
                    static_cast<std::ptrdiff_t>(window_x_px) * surface->format->BytesPerPixel,
                surface->format->BytesPerPixel);
    Rgb rgb;
    SDL_GetRGB(value, surface->format, &rgb.r, &rgb.g, &rgb.b);
    return rgb;
}
