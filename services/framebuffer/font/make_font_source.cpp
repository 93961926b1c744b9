// Build-time tool: turns an 8 x 14 PSF console font (gzip-compressed, as Debian ships them) into
// the C++ source of the program's glyph table, console_font.cpp, which is kept in the
// repository. The program itself reads no font file.
//
//   make_font_source FONT.psf.gz OUTPUT.cpp
//
// A code point of code page 437 that the font lacks is drawn as a blank cell and named on
// standard error in one line, so that the choice of font can be judged.

#include "glyph_table.h"
#include "psf_font.h"

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_font_source FONT.psf.gz OUTPUT.cpp\n");
        return 2;
    }
    std::vector<std::uint8_t> bytes;
    PsfFont font;
    if (!read_gzip_file(argv[1], bytes) || !parse_psf(bytes, font)) {
        std::fprintf(stderr, "make_font_source: %s is not a readable PSF font\n", argv[1]);
        return 1;
    }
    if (font.width_px != 8 || font.height_px != glyph_table_height_px) {
        std::fprintf(stderr, "make_font_source: %s is %d x %d, not 8 x 14\n", argv[1],
                     font.width_px, font.height_px);
        return 1;
    }

    const std::string path = argv[1];
    std::vector<std::uint32_t> missing;
    const std::string source =
        glyph_table_source(bytes, font, path.substr(path.find_last_of('/') + 1), missing);
    std::string missing_names;  // the code points without a glyph, for one line at the end
    bool ascii_missing = false; // a printable ASCII character among them
    for (const std::uint32_t code_point : missing) {
        char name[16];
        std::snprintf(name, sizeof name, " U+%04X", code_point);
        missing_names += name;
        ascii_missing = ascii_missing || (code_point >= 0x20 && code_point < 0x7F);
    }

    std::ofstream file(argv[2], std::ios::binary);
    file << source;
    if (!file.good()) {
        std::fprintf(stderr, "make_font_source: cannot write %s\n", argv[2]);
        return 1;
    }
    // Uni2-VGA14 lacks eight of code page 437's symbols; the monitor's texts are plain ASCII.
    if (!missing.empty()) {
        std::fprintf(stderr, "make_font_source: %s: no glyph for%s, drawn blank; %s\n",
                     path.substr(path.find_last_of('/') + 1).c_str(), missing_names.c_str(),
                     ascii_missing ? "warning: heartmon's texts need the ASCII ones"
                                   : "expected: heartmon's texts use none of them");
    }
    return 0;
}
