#pragma once

#include "framebuffer.h"

#include <cstdint>
#include <string>
#include <vector>

// An image as read from a PNG: its pixels as seen, and for a palette image the palette index of
// each pixel too (empty otherwise).
struct PngImage {
    int width_px = 0;
    int height_px = 0;
    std::vector<Rgb> rgb;
    std::vector<std::uint8_t> index;
};

// Writes the framebuffer as a 16-entry palette PNG: each pixel keeps its colour number and is
// seen through the palette, colour 0 as the background value. False when it cannot be written.
bool write_framebuffer_png(const Framebuffer& framebuffer, const std::string& path);
// Writes width x height RGB pixels (row by row from the top) as a PNG.
bool write_rgb_png(const std::string& path, int width_px, int height_px,
                   const std::vector<Rgb>& pixels);
// Reads any 8-bit PNG. False when the file is missing or not a PNG this can read.
bool read_png(const std::string& path, PngImage& image);
