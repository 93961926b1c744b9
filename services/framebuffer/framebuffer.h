#pragma once

#include <array>
#include <cstdint>
#include <vector>

// The screen's geometry: 640 x 350 pixels under an 80 x 25 grid of 8 x 14 text cells.
inline constexpr int screen_width_px = 640;
inline constexpr int screen_height_px = 350;
inline constexpr int text_rows = 25;
inline constexpr int text_columns = 80;
inline constexpr int cell_width_px = 8;
inline constexpr int cell_height_px = 14;

struct Rgb {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

// Colour numbers 0-15 of the standard 16-colour palette.
Rgb standard_palette_rgb(int colour);
// Value 0-63 of the 64-colour palette. Bits, low to high: blue 2/3, green 2/3, red 2/3,
// blue 1/3, green 1/3, red 1/3 (so 1 is the blue of colour 1, 63 white).
Rgb palette64_rgb(int value);

// A rectangle of pixels, for presenting only what changed.
struct PixelRect {
    int x_px = 0;
    int y_px = 0;
    int width_px = 0;
    int height_px = 0;
    friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

// 640 x 350 colour numbers 0-15 and the 64-colour value that colour 0 is shown as. Keeps a
// dirty region: per band of 14 pixel rows (one text row) the span of columns changed since the
// last clear_dirty().
class Framebuffer {
  public:
    Framebuffer();

    std::uint8_t pixel(int x_px, int y_px) const {
        return pixels[static_cast<std::size_t>(y_px * screen_width_px + x_px)];
    }
    // The row's 640 colour numbers.
    const std::uint8_t* row(int y_px) const {
        return pixels.data() + static_cast<std::size_t>(y_px * screen_width_px);
    }
    // x, y on the screen, colour 0-15: the caller checks.
    void set_pixel(int x_px, int y_px, std::uint8_t colour) {
        pixels[static_cast<std::size_t>(y_px * screen_width_px + x_px)] = colour;
        mark_dirty(x_px, y_px, x_px, y_px);
    }
    // Inclusive corners on the screen, x0 <= x1, y0 <= y1.
    void fill_rect(int x0_px, int y0_px, int x1_px, int y1_px, std::uint8_t colour);
    // Moves pixel rows [from_y, from_y + height) to start at to_y.
    void move_rows(int from_y_px, int to_y_px, int height_px);

    int background_value() const { return background; }
    // 0-63: the caller checks. Every colour-0 pixel changes, so all of the screen is dirty.
    void set_background_value(int value);
    // What a person sees for a colour number: the standard palette, colour 0 as the background.
    Rgb rgb(int colour) const {
        return colour == 0 ? palette64_rgb(background) : standard_palette_rgb(colour);
    }

    bool dirty() const;
    // The changed region as a few rectangles (adjacent bands with the same span merged).
    std::vector<PixelRect> dirty_rects() const;
    void mark_all_dirty();
    void clear_dirty();

  private:
    static constexpr int band_count = screen_height_px / cell_height_px;
    struct Span {
        int x0_px = screen_width_px; // empty while x0 > x1
        int x1_px = -1;
    };
    void mark_dirty(int x0_px, int y0_px, int x1_px, int y1_px);

    std::vector<std::uint8_t> pixels;
    int background = 0;
    std::array<Span, band_count> bands{};
};
