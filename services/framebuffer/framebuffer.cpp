/*
 * Stores the screen as one byte a pixel, row after row, and records which parts have changed.
 * Every drawing call writes the pixels first and then widens the column span of each 14-row band
 * it touched. A presenter can read those spans as rectangles through dirty_rects() and then empty
 * them with clear_dirty(); until then they only grow. Colour numbers become RGB only on lookup, so
 * a new background value alters no stored pixel.
 */
#include "framebuffer.h"

#include <algorithm>
#include <cstring>

namespace {

// 0 black, 1 blue, 2 green, 3 cyan, 4 red, 5 magenta, 6 brown, 7 light grey, 8 dark grey,
// 9-15 the light versions of 1-7 (14 yellow, 15 white).
constexpr std::array<Rgb, 16> standard_palette = {
    {
     {0x00, 0x00, 0x00},
     {0x00, 0x00, 0xAA},
     {0x00, 0xAA, 0x00},
     {0x00, 0xAA, 0xAA},
     {0xAA, 0x00, 0x00},
     {0xAA, 0x00, 0xAA},
     {0xAA, 0x55, 0x00},
     {0xAA, 0xAA, 0xAA},
     {0x55, 0x55, 0x55},
     {0x55, 0x55, 0xFF},
     {0x55, 0xFF, 0x55},
     {0x55, 0xFF, 0xFF},
     {0xFF, 0x55, 0x55},
     {0xFF, 0x55, 0xFF},
     {0xFF, 0xFF, 0x55},
     {0xFF, 0xFF, 0xFF},
     }
};

} // namespace

// The mask keeps the index inside the table, so 17 gives colour 1.
Rgb standard_palette_rgb(int colour) {
    return standard_palette[static_cast<std::size_t>(colour & 15)];
}

// Each channel adds 0xAA for its one bit and 0x55 for the other. Value 20 (bits 2 and 4) gives red
// AA, green 55, blue 00, the same brown as colour 6.
Rgb palette64_rgb(int value) {
    const auto level = [value](int two_thirds_bit, int one_third_bit) {
        return static_cast<std::uint8_t>(((value >> two_thirds_bit) & 1) * 0xAA +
                                         ((value >> one_third_bit) & 1) * 0x55);
    };
    return Rgb{level(2, 5), level(1, 4), level(0, 3)};
}

Framebuffer::Framebuffer()
    : pixels(static_cast<std::size_t>(screen_width_px * screen_height_px), 0) {
    mark_all_dirty();
}

void Framebuffer::fill_rect(int x0_px, int y0_px, int x1_px, int y1_px, std::uint8_t colour) {
    if (x0_px == x1_px) {
        // One column: a byte a row is cheaper than a call of memset for each.
        std::uint8_t* pixel =
            pixels.data() + static_cast<std::size_t>(y0_px * screen_width_px + x0_px);
        for (int y = y0_px; y <= y1_px; ++y, pixel += screen_width_px) {
            *pixel = colour;
        }
    } else {
        for (int y = y0_px; y <= y1_px; ++y) {
            std::memset(pixels.data() + static_cast<std::size_t>(y * screen_width_px + x0_px),
                        colour, static_cast<std::size_t>(x1_px - x0_px + 1));
        }
    }
    mark_dirty(x0_px, y0_px, x1_px, y1_px);
}

// The ranges may overlap, hence memmove. Only the destination is marked: source rows outside it
// keep their pixels, so a scroll must still fill the rows it vacates.
void Framebuffer::move_rows(int from_y_px, int to_y_px, int height_px) {
    std::memmove(pixels.data() + static_cast<std::size_t>(to_y_px * screen_width_px),
                 pixels.data() + static_cast<std::size_t>(from_y_px * screen_width_px),
                 static_cast<std::size_t>(height_px * screen_width_px));
    mark_dirty(0, to_y_px, screen_width_px - 1, to_y_px + height_px - 1);
}

void Framebuffer::set_background_value(int value) {
    if (value != background) {
        background = value;
        mark_all_dirty();
    }
}

void Framebuffer::mark_dirty(int x0_px, int y0_px, int x1_px, int y1_px) {
    for (int band = y0_px / cell_height_px; band <= y1_px / cell_height_px; ++band) {
        // An empty span (640, -1) needs no special case, as min and max replace both ends at the
        // first change.
        Span& span = bands[static_cast<std::size_t>(band)];
        span.x0_px = std::min(span.x0_px, x0_px);
        span.x1_px = std::max(span.x1_px, x1_px);
    }
}

void Framebuffer::mark_all_dirty() {
    mark_dirty(0, 0, screen_width_px - 1, screen_height_px - 1);
}

void Framebuffer::clear_dirty() {
    bands.fill(Span{});
}

bool Framebuffer::dirty() const {
    return std::any_of(bands.begin(), bands.end(),
                       [](const Span& span) { return span.x0_px <= span.x1_px; });
}

std::vector<PixelRect> Framebuffer::dirty_rects() const {
    std::vector<PixelRect> rects;
    const Span* previous = nullptr;
    for (int band = 0; band < band_count; ++band) {
        const Span& span = bands[static_cast<std::size_t>(band)];
        if (span.x0_px > span.x1_px) {
            // A clean band breaks the run, so equal spans on either side of it stay separate
            // rectangles.
            previous = nullptr;
            continue;
        }
        if (previous != nullptr && previous->x0_px == span.x0_px && previous->x1_px == span.x1_px) {
            // Bands 2 and 3 both spanning columns 8-15 become one rectangle at (8, 28), 8 wide and
            // 28 high.
            rects.back().height_px += cell_height_px;
        } else {
            rects.push_back(PixelRect{span.x0_px, band * cell_height_px,
                                      span.x1_px - span.x0_px + 1, cell_height_px});
        }
        previous = &span;
    }
    return rects;
}
