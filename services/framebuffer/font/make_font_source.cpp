// Build-time tool: turns an 8 x 14 PSF console font (gzip-compressed, as Debian ships them) into
// a C++ source holding one glyph per byte value 0-255, laid out as code page 437. The program
// itself reads no font file at run time.
//
//   make_font_source FONT.psf.gz OUTPUT.cpp
//
// Glyphs are found through the font's Unicode table; a code point the font lacks is drawn as a
// blank cell (and named on standard error so the choice of font can be judged).

#include <zlib.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr int glyph_height_px = 14;

// Unicode code points of code page 437, byte 0 to 255 (0-31 and 127 as the PC shows them).
constexpr std::array<std::uint16_t, 256> cp437 = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9, 0x2642,
    0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC, 0x0020, 0x0021, 0x0022, 0x0023,
    0x0024, 0x0025, 0x0026, 0x0027, 0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037, 0x0038, 0x0039, 0x003A, 0x003B,
    0x003C, 0x003D, 0x003E, 0x003F, 0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F, 0x0050, 0x0051, 0x0052, 0x0053,
    0x0054, 0x0055, 0x0056, 0x0057, 0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067, 0x0068, 0x0069, 0x006A, 0x006B,
    0x006C, 0x006D, 0x006E, 0x006F, 0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302, 0x00C7, 0x00FC, 0x00E9, 0x00E2,
    0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2,
    0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566,
    0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0,
    0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A,
    0x207F, 0x00B2, 0x25A0, 0x00A0,
};

bool read_gzip(const char* path, std::vector<std::uint8_t>& bytes) {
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

struct Font {
    int glyph_count = 0;
    int bytes_per_glyph = 0;
    int height_px = 0;
    int width_px = 0;
    std::size_t glyphs_offset = 0;
    std::map<std::uint32_t, int> glyph_of_code_point;
};

std::uint32_t little_endian32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
           static_cast<std::uint32_t>(b[at + 2]) << 16 |
           static_cast<std::uint32_t>(b[at + 3]) << 24;
}

// PSF1: magic 36 04, mode, bytes per glyph; 256 or 512 glyphs; Unicode table of 16-bit entries,
// each glyph's list ended by FFFF, FFFE starting a sequence (sequences are skipped).
// PSF2: magic 72 B5 4A 86 and a header of 32-bit fields; Unicode table in UTF-8, lists ended by
// FF, FE starting a sequence.
bool parse_psf(const std::vector<std::uint8_t>& b, Font& font) {
    if (b.size() >= 4 && b[0] == 0x36 && b[1] == 0x04) {
        const int mode = b[2];
        font.glyph_count = (mode & 1) != 0 ? 512 : 256;
        font.bytes_per_glyph = b[3];
        font.height_px = b[3];
        font.width_px = 8;
        font.glyphs_offset = 4;
        std::size_t at = 4 + static_cast<std::size_t>(font.glyph_count) * font.bytes_per_glyph;
        if (at > b.size()) {
            return false;
        }
        if ((mode & 2) != 0) {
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
        return true;
    }
    if (b.size() >= 32 && b[0] == 0x72 && b[1] == 0xB5 && b[2] == 0x4A && b[3] == 0x86) {
        const std::uint32_t header_size = little_endian32(b, 8);
        const std::uint32_t flags = little_endian32(b, 12);
        font.glyph_count = static_cast<int>(little_endian32(b, 16));
        font.bytes_per_glyph = static_cast<int>(little_endian32(b, 20));
        font.height_px = static_cast<int>(little_endian32(b, 24));
        font.width_px = static_cast<int>(little_endian32(b, 28));
        font.glyphs_offset = header_size;
        std::size_t at =
            header_size + static_cast<std::size_t>(font.glyph_count) * font.bytes_per_glyph;
        if (at > b.size()) {
            return false;
        }
        if ((flags & 1) != 0) {
            for (int glyph = 0; glyph < font.glyph_count && at < b.size(); ++glyph) {
                bool in_sequence = false;
                while (at < b.size() && b[at] != 0xFF) {
                    if (b[at] == 0xFE) {
                        in_sequence = true;
                        ++at;
                        continue;
                    }
                    // One UTF-8 character.
                    std::uint32_t code = b[at];
                    int extra = code >= 0xF0 ? 3 : code >= 0xE0 ? 2 : code >= 0xC0 ? 1 : 0;
                    code &= extra == 3 ? 0x07u : extra == 2 ? 0x0Fu : extra == 1 ? 0x1Fu : 0x7Fu;
                    ++at;
                    for (; extra > 0 && at < b.size(); --extra, ++at) {
                        code = code << 6 | (b[at] & 0x3Fu);
                    }
                    if (!in_sequence) {
                        font.glyph_of_code_point.emplace(code, glyph);
                    }
                }
                ++at;
            }
        }
        return true;
    }
    return false;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_font_source FONT.psf.gz OUTPUT.cpp\n");
        return 2;
    }
    std::vector<std::uint8_t> bytes;
    Font font;
    if (!read_gzip(argv[1], bytes) || !parse_psf(bytes, font)) {
        std::fprintf(stderr, "make_font_source: %s is not a readable PSF font\n", argv[1]);
        return 1;
    }
    if (font.width_px != 8 || font.height_px != glyph_height_px) {
        std::fprintf(stderr, "make_font_source: %s is %d x %d, not 8 x 14\n", argv[1],
                     font.width_px, font.height_px);
        return 1;
    }

    std::string out;
    out += "// Generated at build time from ";
    const std::string path = argv[1];
    out += path.substr(path.find_last_of('/') + 1);
    out += " by make_font_source. Do not edit.\n\n#include \"console_font.h\"\n\n";
    out += "const std::array<Glyph, 256> console_font_glyphs = {{\n";
    std::string missing;        // the code points without a glyph, for one line at the end
    bool ascii_missing = false; // a printable ASCII character among them
    for (int byte = 0; byte < 256; ++byte) {
        const std::uint32_t code_point = byte == 0 ? 0x0020 : cp437[static_cast<std::size_t>(byte)];
        int glyph = -1;
        if (font.glyph_of_code_point.empty()) {
            glyph = byte; // no Unicode table: take the font's own order
        } else if (auto found = font.glyph_of_code_point.find(code_point);
                   found != font.glyph_of_code_point.end()) {
            glyph = found->second;
        } else {
            char name[16];
            std::snprintf(name, sizeof name, " U+%04X", code_point);
            missing += name;
            ascii_missing = ascii_missing || (byte >= 0x20 && byte < 0x7F);
        }
        out += "    {{";
        for (int row = 0; row < glyph_height_px; ++row) {
            unsigned bits = 0;
            if (glyph >= 0) {
                bits = bytes[font.glyphs_offset +
                             static_cast<std::size_t>(glyph) * font.bytes_per_glyph +
                             static_cast<std::size_t>(row)];
            }
            char hex[8];
            std::snprintf(hex, sizeof hex, "0x%02X", bits);
            out += hex;
            out += row + 1 < glyph_height_px ? ", " : "";
        }
        out += "}},\n";
    }
    out += "}};\n";

    std::ofstream file(argv[2], std::ios::binary);
    file << out;
    if (!file.good()) {
        std::fprintf(stderr, "make_font_source: cannot write %s\n", argv[2]);
        return 1;
    }
    // Uni2-VGA14 lacks eight of code page 437's symbols; the monitor's texts are plain ASCII.
    if (!missing.empty()) {
        std::fprintf(stderr, "make_font_source: %s: no glyph for%s, drawn blank; %s\n",
                     path.substr(path.find_last_of('/') + 1).c_str(), missing.c_str(),
                     ascii_missing ? "warning: heartmon's texts need the ASCII ones"
                                   : "expected: heartmon's texts use none of them");
    }
    return 0;
}
