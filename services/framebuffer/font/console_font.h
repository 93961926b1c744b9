#pragma once

#include <array>
#include <cstdint>

// One 8 x 14 character cell: 14 rows from the top, the most significant bit the leftmost pixel.
using Glyph = std::array<std::uint8_t, 14>;

// The glyph of every byte value, laid out as code page 437 (ASCII exact), in console_font.cpp:
// made from a console font by make_font_source and kept in the repository (see
// services/framebuffer/CMakeLists.txt).
extern const std::array<Glyph, 256> console_font_glyphs;
