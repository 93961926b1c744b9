#include "psf_font.h"

#include <zlib.h>

#include <array>

namespace {

constexpr std::array<std::uint8_t, 2> psf1_magic = {0x36, 0x04};
constexpr std::array<std::uint8_t, 4> psf2_magic = {0x72, 0xB5, 0x4A, 0x86};

template <std::size_t n>
bool starts_with(const std::vector<std::uint8_t>& bytes, const std::array<std::uint8_t, n>& magic) {
    if (bytes.size() < n) {
        return false;
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (bytes[i] != magic[i]) {
            return false;
        }
    }
    return true;
}

std::uint32_t little_endian32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
           static_cast<std::uint32_t>(b[at + 2]) << 16 |
           static_cast<std::uint32_t>(b[at + 3]) << 24;
}

// The offset just past the glyphs, where a Unicode table starts.
std::size_t end_of_glyphs(const PsfFont& font) {
    return font.glyphs_offset + static_cast<std::size_t>(font.glyph_count) *
                                    static_cast<std::size_t>(font.bytes_per_glyph);
}

// PSF1 Unicode table from `at`: for each glyph, 16-bit little-endian code points ended by FFFF;
// FFFE starts a sequence of code points drawn as one glyph, which is skipped.
void read_psf1_unicode_table(const std::vector<std::uint8_t>& b, std::size_t at, PsfFont& font) {
    for (int glyph = 0; glyph < font.glyph_count && at + 1 < b.size(); ++glyph) {
        bool in_sequence = false;
        while (at + 1 < b.size()) {
            const std::uint32_t entry = b[at] | static_cast<std::uint32_t>(b[at + 1]) << 8;
            at += 2;
            if (entry == 0xFFFF) {
                break;
            }
            if (entry == 0xFFFE) {
                in_sequence = true;
            } else if (!in_sequence) {
                font.glyph_of_code_point.emplace(entry, glyph);
            }
        }
    }
}

// One UTF-8 character from b[at], at moved past it.
std::uint32_t read_utf8(const std::vector<std::uint8_t>& b, std::size_t& at) {
    std::uint32_t code = b[at];
    int extra = code >= 0xF0 ? 3 : code >= 0xE0 ? 2 : code >= 0xC0 ? 1 : 0;
    code &= extra == 3 ? 0x07u : extra == 2 ? 0x0Fu : extra == 1 ? 0x1Fu : 0x7Fu;
    ++at;
    for (; extra > 0 && at < b.size(); --extra, ++at) {
        code = code << 6 | (b[at] & 0x3Fu);
    }
    return code;
}

// PSF2 Unicode table from `at`: for each glyph, UTF-8 characters ended by FF; FE starts a
// sequence, which is skipped.
void read_psf2_unicode_table(const std::vector<std::uint8_t>& b, std::size_t at, PsfFont& font) {
    for (int glyph = 0; glyph < font.glyph_count && at < b.size(); ++glyph) {
        bool in_sequence = false;
        while (at < b.size() && b[at] != 0xFF) {
            if (b[at] == 0xFE) {
                in_sequence = true;
                ++at;
                continue;
            }
            const std::uint32_t code = read_utf8(b, at);
            if (!in_sequence) {
                font.glyph_of_code_point.emplace(code, glyph);
            }
        }
        ++at;
    }
}

using UnicodeTableReader = void (*)(const std::vector<std::uint8_t>&, std::size_t, PsfFont&);

// After the header: the glyphs must fit in the file; the Unicode table, if any, follows them.
bool read_rest(const std::vector<std::uint8_t>& bytes, PsfFont& font, bool has_unicode_table,
               UnicodeTableReader read_unicode_table) {
    const std::size_t table = end_of_glyphs(font);
    if (table > bytes.size()) {
        return false;
    }
    if (has_unicode_table) {
        read_unicode_table(bytes, table, font);
    }
    return true;
}

} // namespace

bool read_gzip_file(const char* path, std::vector<std::uint8_t>& bytes) {
    gzFile file = gzopen(path, "rb");
    if (file == nullptr) {
        return false;
    }
    std::array<std::uint8_t, 4096> buffer{};
    int got = 0;
    while ((got = gzread(file, buffer.data(), static_cast<unsigned>(buffer.size()))) > 0) {
        bytes.insert(bytes.end(), buffer.begin(), buffer.begin() + got);
    }
    const bool ok = got == 0;
    gzclose(file);
    return ok;
}

// Header: magic (2 bytes), mode (bit 0: 512 glyphs, not 256; bit 1: a Unicode table follows the
// glyphs), bytes per glyph, which is also the height; always 8 pixels wide.
bool parse_psf1(const std::vector<std::uint8_t>& bytes, PsfFont& font) {
    if (!starts_with(bytes, psf1_magic) || bytes.size() < 4) {
        return false;
    }
    const int mode = bytes[2];
    font.glyph_count = (mode & 1) != 0 ? 512 : 256;
    font.bytes_per_glyph = bytes[3];
    font.height_px = bytes[3];
    font.width_px = 8;
    font.glyphs_offset = 4;
    return read_rest(bytes, font, (mode & 2) != 0, read_psf1_unicode_table);
}

// Header of 32-bit little-endian fields: magic, version, header size, flags (bit 0: a Unicode
// table follows the glyphs), glyph count, bytes per glyph, height, width.
bool parse_psf2(const std::vector<std::uint8_t>& bytes, PsfFont& font) {
    if (!starts_with(bytes, psf2_magic) || bytes.size() < 32) {
        return false;
    }
    const std::uint32_t flags = little_endian32(bytes, 12);
    font.glyphs_offset = little_endian32(bytes, 8);
    font.glyph_count = static_cast<int>(little_endian32(bytes, 16));
    font.bytes_per_glyph = static_cast<int>(little_endian32(bytes, 20));
    font.height_px = static_cast<int>(little_endian32(bytes, 24));
    font.width_px = static_cast<int>(little_endian32(bytes, 28));
    return read_rest(bytes, font, (flags & 1) != 0, read_psf2_unicode_table);
}

bool parse_psf(const std::vector<std::uint8_t>& bytes, PsfFont& font) {
    if (starts_with(bytes, psf1_magic)) {
        return parse_psf1(bytes, font);
    }
    if (starts_with(bytes, psf2_magic)) {
        return parse_psf2(bytes, font);
    }
    return false;
}

std::vector<std::uint8_t> glyph_rows(const std::vector<std::uint8_t>& bytes, const PsfFont& font,
                                     int glyph) {
    const std::size_t first =
        font.glyphs_offset +
        static_cast<std::size_t>(glyph) * static_cast<std::size_t>(font.bytes_per_glyph);
    const auto begin = bytes.begin() + static_cast<std::ptrdiff_t>(first);
    return {begin, begin + font.height_px};
}
