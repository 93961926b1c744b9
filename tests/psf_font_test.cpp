// The PSF reader and the glyph table made from it, on small fonts made here and on the font the
// kept table came from.
#include "glyph_table.h"
#include "psf_font.h"
#include "support/files.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

void append(Bytes& bytes, std::initializer_list<unsigned> values) {
    for (const unsigned v : values) {
        bytes.push_back(static_cast<std::uint8_t>(v));
    }
}

void append32(Bytes& bytes, std::uint32_t value) {
    append(bytes, {value & 0xFF, value >> 8 & 0xFF, value >> 16 & 0xFF, value >> 24});
}

// `count` glyphs of 14 rows; every row of glyph g is the byte g.
void append_glyphs(Bytes& bytes, int count) {
    for (int glyph = 0; glyph < count; ++glyph) {
        bytes.insert(bytes.end(), 14, static_cast<std::uint8_t>(glyph));
    }
}

// 256 glyphs; glyph 0 is "A", glyph 1 is "é" and also the sequence "e" + combining acute, which
// is no glyph of "e"; the rest have no code points.
Bytes psf1_font() {
    Bytes bytes;
    append(bytes, {0x36, 0x04, 0x02, 14}); // mode: a Unicode table, 256 glyphs
    append_glyphs(bytes, 256);
    append(bytes, {0x41, 0x00, 0xFF, 0xFF});
    append(bytes, {0xE9, 0x00, 0xFE, 0xFF, 0x65, 0x00, 0x01, 0x03, 0xFF, 0xFF});
    for (int glyph = 2; glyph < 256; ++glyph) {
        append(bytes, {0xFF, 0xFF});
    }
    return bytes;
}

// The same in PSF2 with UTF-8, and glyph 2 as U+263A (three bytes), glyph 3 as U+1F600 (four).
Bytes psf2_font() {
    Bytes bytes;
    append(bytes, {0x72, 0xB5, 0x4A, 0x86});
    for (const std::uint32_t field : {0u, 32u, 1u, 256u, 14u, 14u, 8u}) {
        append32(bytes, field); // version, header size, flags, glyphs, bytes each, height, width
    }
    append_glyphs(bytes, 256);
    append(bytes, {'A', 0xFF});
    append(bytes, {0xC3, 0xA9, 0xFE, 'e', 0xCC, 0x81, 0xFF});
    append(bytes, {0xE2, 0x98, 0xBA, 0xFF});
    append(bytes, {0xF0, 0x9F, 0x98, 0x80, 0xFF});
    bytes.insert(bytes.end(), 252, 0xFF);
    return bytes;
}

} // namespace

TEST(PsfFont, HeaderAndUnicodeTableWithoutSequences) {
    struct Case {
        const char* what;
        Bytes bytes;
        std::size_t glyphs_offset;
        std::map<std::uint32_t, int> glyph_of_code_point;
    };
    const Case cases[] = {
        {"PSF1", psf1_font(), 4,  {{0x41, 0}, {0xE9, 1}}                           },
        {"PSF2", psf2_font(), 32, {{0x41, 0}, {0xE9, 1}, {0x263A, 2}, {0x1F600, 3}}},
    };
    for (const Case& c : cases) {
        PsfFont font;
        ASSERT_TRUE(parse_psf(c.bytes, font)) << c.what;
        EXPECT_EQ(font.glyph_count, 256) << c.what;
        EXPECT_EQ(font.bytes_per_glyph, 14) << c.what;
        EXPECT_EQ(font.height_px, 14) << c.what;
        EXPECT_EQ(font.width_px, 8) << c.what;
        EXPECT_EQ(font.glyphs_offset, c.glyphs_offset) << c.what;
        EXPECT_EQ(font.glyph_of_code_point, c.glyph_of_code_point) << c.what;
    }
}

TEST(PsfFont, Psf1ModeBitZeroMeans512Glyphs) {
    Bytes bytes;
    append(bytes, {0x36, 0x04, 0x01, 14}); // 512 glyphs, no Unicode table
    append_glyphs(bytes, 512);
    PsfFont font;
    ASSERT_TRUE(parse_psf1(bytes, font));
    EXPECT_EQ(font.glyph_count, 512);
    EXPECT_TRUE(font.glyph_of_code_point.empty());
    bytes.pop_back();
    EXPECT_FALSE(parse_psf1(bytes, font)) << "one byte short of its glyphs";
}

TEST(PsfFont, ForeignOrShortFilesAreNoFont) {
    struct Case {
        const char* what;
        Bytes bytes;
    };
    Bytes psf1_short = psf1_font();
    psf1_short.resize(4 + 256 * 14 - 1);
    Bytes psf2_short = psf2_font();
    psf2_short.resize(32 + 256 * 14 - 1);
    Bytes psf2_header_only = psf2_font();
    psf2_header_only.resize(31);
    const Case cases[] = {
        {"empty",                    {}                      },
        {"gzip magic",               {0x1F, 0x8B, 0x08, 0x00}},
        {"PSF1 magic alone",         {0x36, 0x04}            },
        {"PSF1 short of its glyphs", psf1_short              },
        {"PSF2 header cut",          psf2_header_only        },
        {"PSF2 short of its glyphs", psf2_short              },
    };
    for (const Case& c : cases) {
        PsfFont font;
        EXPECT_FALSE(parse_psf(c.bytes, font)) << c.what;
    }
}

TEST(GlyphTable, CodePage437ThroughTheUnicodeTableAndBlanksForWhatIsMissing) {
    const Bytes bytes = psf1_font();
    PsfFont font;
    ASSERT_TRUE(parse_psf(bytes, font));
    std::vector<std::uint32_t> missing;
    const std::string source = glyph_table_source(bytes, font, "test.psf", missing);
    // "A" (byte 0x41) is glyph 0, "é" (byte 0x82) glyph 1: rows of 0x00 and 0x01.
    EXPECT_NE(source.find("{{0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, "
                          "0x01, 0x01, 0x01}}, // 0x82 U+00E9\n"),
              std::string::npos);
    EXPECT_NE(source.find("}}, // 0x41 U+0041\n"), std::string::npos);
    // Every other byte is blank and named as missing; U+0020 stands for bytes 0x00 and 0x20.
    EXPECT_EQ(missing.size(), 254u);
    EXPECT_EQ(source.rfind("// Made from test.psf by make_font_source", 0), 0u);
}

TEST(GlyphTable, WithoutAUnicodeTableTheFontsOwnOrder) {
    Bytes bytes;
    append(bytes, {0x36, 0x04, 0x00, 14});
    append_glyphs(bytes, 256);
    PsfFont font;
    ASSERT_TRUE(parse_psf(bytes, font));
    std::vector<std::uint32_t> missing;
    const std::string source = glyph_table_source(bytes, font, "plain.psf", missing);
    EXPECT_TRUE(missing.empty());
    EXPECT_NE(source.find("{{0xC8, 0xC8, 0xC8, 0xC8, 0xC8, 0xC8, 0xC8, 0xC8, 0xC8, 0xC8, 0xC8, "
                          "0xC8, 0xC8, 0xC8}}, // 0xC8 U+255A\n"),
              std::string::npos);
}

// The kept table is what make_font_source makes from the font it was made from, so that it can
// be made again after a change to the tool. Checked where that very font is installed.
TEST(GlyphTable, KeptTableIsMadeFromThePinnedFont) {
    const std::string font_path = HEARTMON_PINNED_CONSOLE_FONT;
    if (font_path.empty()) {
        GTEST_SKIP() << "the console font the glyph table was made from is not installed";
    }
    Bytes bytes;
    PsfFont font;
    ASSERT_TRUE(read_gzip_file(font_path.c_str(), bytes));
    ASSERT_TRUE(parse_psf(bytes, font));
    std::vector<std::uint32_t> missing;
    const std::string made = glyph_table_source(bytes, font, "Uni2-VGA14.psf.gz", missing);
    EXPECT_EQ(made, file_text(HEARTMON_SOURCE_DIR "/services/framebuffer/font/console_font.cpp"));
    EXPECT_EQ(missing.size(), 8u) << "code points of code page 437 this font has no glyph for";
}
