#pragma once

// The program's glyph table (console_font.cpp) as made from a PSF font by make_font_source.

#include "psf_font.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

inline constexpr int glyph_table_height_px = 14;

// The C++ source of console_font_glyphs: one glyph for every byte value 0-255, laid out as code
// page 437, found through the font's Unicode table (in the font's own order when it has none).
// A code point the font lacks is a blank cell and is added to `missing`. font_name is named in
// the source's first line. The font must be 8 x 14.
std::string glyph_table_source(const std::vector<std::uint8_t>& bytes, const PsfFont& font,
                               std::string_view font_name, std::vector<std::uint32_t>& missing);
