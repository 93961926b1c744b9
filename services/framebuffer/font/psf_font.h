#pragma once

// Reading PSF console fonts (as Debian ships them in /usr/share/consolefonts), for the build-time
// tool that makes the program's glyph table.

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

struct PsfFont {
    int glyph_count = 0;
    int bytes_per_glyph = 0;
    int height_px = 0;
    int width_px = 0;
    std::size_t glyphs_offset = 0; // where glyph 0 starts in the file's bytes
    // From the font's Unicode table; empty when it has none. Sequences are left out.
    std::map<std::uint32_t, int> glyph_of_code_point;
};

// The whole decompressed content of a gzip file (a plain file reads as itself); false when it
// cannot be read.
bool read_gzip_file(const char* path, std::vector<std::uint8_t>& bytes);

// PSF version 1 (magic 36 04) or 2 (magic 72 B5 4A 86); false for anything else and for a file
// shorter than its glyphs.
bool parse_psf(const std::vector<std::uint8_t>& bytes, PsfFont& font);
// The two halves of parse_psf, each for a file that starts with its magic.
bool parse_psf1(const std::vector<std::uint8_t>& bytes, PsfFont& font);
bool parse_psf2(const std::vector<std::uint8_t>& bytes, PsfFont& font);

// The 14 rows of `glyph` (8 pixels wide, one byte a row, the leftmost pixel the top bit).
std::vector<std::uint8_t> glyph_rows(const std::vector<std::uint8_t>& bytes, const PsfFont& font,
                                     int glyph);
