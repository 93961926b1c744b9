/*
 * Writes and reads PNG files through libpng. The two writers turn their source, a framebuffer of
 * colour numbers or a list of RGB pixels, into a table of row pointers, and both end in write_png,
 * which holds the file and the libpng structures. Reading runs the other way: read_png has libpng
 * deliver palette indices or three bytes per pixel, and take_pixels unpacks those rows into a
 * PngImage. The row tables only borrow their memory, so the buffers behind them must outlive the
 * libpng calls. Failures come back as false.
 */
#include "framebuffer_png.h"

#include <png.h>

#include <cstdio>
#include <memory>

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// libpng reports errors by longjmp to the setjmp in each function below; the objects whose
// destructors must run (the file, the row vectors) live outside that region.
bool write_png(const std::string& path, int width_px, int height_px, int colour_type,
               const std::vector<png_color>& palette, const std::vector<png_bytep>& rows) {
    File file(std::fopen(path.c_str(), "wb"));
    if (!file) {
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    // setjmp gives 0 on the way in; a libpng error in the calls below comes back here with a
    // nonzero value.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, file.get());
    // Depth 8 also for 16 colours: one byte per index, so framebuffer rows go out without packing.
    png_set_IHDR(png, info, static_cast<png_uint_32>(width_px), static_cast<png_uint_32>(height_px),
                 8, colour_type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // The palette has to be set before png_write_info, which writes it out; RGB images pass an
    // empty one.
    if (!palette.empty()) {
        png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
    }
    png_write_info(png, info);
    png_write_image(png, const_cast<png_bytepp>(rows.data()));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // Flushed here because a write error can still be returned; FileCloser drops the result of
    // fclose.
    return std::fflush(file.get()) == 0;
}

} // namespace

bool write_framebuffer_png(const Framebuffer& framebuffer, const std::string& path) {
    std::vector<png_color> palette;
    for (int colour = 0; colour < 16; ++colour) {
        const Rgb rgb = framebuffer.rgb(colour);
        palette.push_back(png_color{rgb.r, rgb.g, rgb.b});
    }
    std::vector<png_bytep> rows;
    for (int y = 0; y < screen_height_px; ++y) {
        rows.push_back(const_cast<png_bytep>(framebuffer.row(y)));
    }
    return write_png(path, screen_width_px, screen_height_px, PNG_COLOR_TYPE_PALETTE, palette,
                     rows);
}

bool write_rgb_png(const std::string& path, int width_px, int height_px,
                   const std::vector<Rgb>& pixels) {
    // The row pointers below are computed from the size alone, so a shorter list would make them
    // run past the bytes.
    if (pixels.size() != static_cast<std::size_t>(width_px) * static_cast<std::size_t>(height_px)) {
        return false;
    }
    std::vector<png_byte> bytes;
    for (const Rgb& p : pixels) {
        bytes.insert(bytes.end(), {p.r, p.g, p.b});
    }
    std::vector<png_bytep> rows;
    for (int y = 0; y < height_px; ++y) {
        // Taken only once bytes is complete, since growing it would move the memory. At width 2,
        // row 1 starts at byte 6.
        rows.push_back(bytes.data() + static_cast<std::size_t>(y) * 3 * width_px);
    }
    return write_png(path, width_px, height_px, PNG_COLOR_TYPE_RGB, {}, rows);
}

namespace {

// The rows read, as RGB and, for a palette image, as the indices too.
void take_pixels(const std::vector<png_bytep>& rows, int width_px, int height_px,
                 png_colorp palette, int palette_size, PngImage& image) {
    image.width_px = width_px;
    image.height_px = height_px;
    image.rgb.clear();
    image.index.clear();
    for (int y = 0; y < height_px; ++y) {
        const png_bytep row = rows[static_cast<std::size_t>(y)];
        for (int x = 0; x < width_px; ++x) {
            if (palette != nullptr) {
                const png_byte i = row[x];
                image.index.push_back(i);
                // An index beyond the palette, such as 7 with 4 entries, gets the default Rgb but
                // keeps its number, so rgb and index stay equally long.
                image.rgb.push_back(i < palette_size
                                        ? Rgb{palette[i].red, palette[i].green, palette[i].blue}
                                        : Rgb{});
            } else {
                const png_bytep p = row + 3 * x;
                image.rgb.push_back(Rgb{p[0], p[1], p[2]});
            }
        }
    }
}

} // namespace

bool read_png(const std::string& path, PngImage& image) {
    File file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        return false;
    }
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    if (info == nullptr) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return false;
    }
    std::vector<png_byte> bytes;
    std::vector<png_bytep> rows;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_init_io(png, file.get());
    png_read_info(png, info);
    const auto width_px = static_cast<int>(png_get_image_width(png, info));
    const auto height_px = static_cast<int>(png_get_image_height(png, info));
    const int colour_type = png_get_color_type(png, info);
    // The limit of 16384 a side keeps the buffer below to at most 16384 x 16384 x 3 = 805306368
    // bytes.
    if (png_get_bit_depth(png, info) != 8 || width_px <= 0 || height_px <= 0 ||
        width_px > 1 << 14 || height_px > 1 << 14) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    // Palette images are read as indices and looked up here; everything else as RGB.
    png_colorp palette = nullptr;
    int palette_size = 0;
    const bool indexed = colour_type == PNG_COLOR_TYPE_PALETTE;
    if (indexed) {
        // The palette stays in memory owned by info, so take_pixels must run before the structures
        // are destroyed.
        png_get_PLTE(png, info, &palette, &palette_size);
    } else {
        if ((colour_type & PNG_COLOR_MASK_COLOR) == 0) {
            png_set_gray_to_rgb(png);
        }
        png_set_strip_alpha(png);
    }
    // Must follow the conversions asked for above and precede png_get_rowbytes: a 10-pixel RGBA
    // row is 40 bytes in the file's format but 30 once alpha is stripped.
    png_read_update_info(png, info);
    const std::size_t row_bytes = png_get_rowbytes(png, info);
    bytes.resize(row_bytes * static_cast<std::size_t>(height_px));
    for (int y = 0; y < height_px; ++y) {
        rows.push_back(bytes.data() + row_bytes * static_cast<std::size_t>(y));
    }
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);

    // The caller's image is first touched here, after the whole file has been read, so a failed
    // read leaves it as it was.
    take_pixels(rows, width_px, height_px, indexed ? palette : nullptr, palette_size, image);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}
