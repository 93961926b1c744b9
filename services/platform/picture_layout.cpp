#include "picture_layout.h"

#include "framebuffer.h"

#include <algorithm>
#include <cstdint>
#include <optional>

namespace {

// The status text's glyphs, in font pixels.
constexpr int glyph_width = cell_width_px;
constexpr int glyph_height = cell_height_px;
// A bar left of the picture narrower than this many characters takes no text: words broken
// every few letters are hard to read.
constexpr int fewest_side_columns = 12;
// A bar of its own takes the text in at most this many lines, at a smaller scale if need be,
// and never more than a quarter of the window.
constexpr int most_own_bar_lines = 2;

// Black around the text, each way, in font pixels.
int padding_px(int scale) {
    return 2 * scale;
}

// The text as the console font can show it: ASCII, a '?' for every other character, blanks
// for control characters.
std::string shown_text(std::string_view utf8) {
    std::string shown;
    for (const char c : utf8) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            shown += ' ';
        } else if (byte < 0x80) {
            shown += c;
        } else if (byte >= 0xC0) {
            shown += '?'; // a character's first byte; the bytes that continue it are dropped
        }
    }
    return shown;
}

// Words wrapped into lines of at most `columns` characters; a word longer than a line is
// broken where the line is full.
std::vector<std::string> wrapped(std::string_view text, int columns) {
    const auto width = static_cast<std::size_t>(std::max(columns, 1));
    std::vector<std::string> lines;
    std::string line;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t start = text.find_first_not_of(' ', at);
        if (start == std::string_view::npos) {
            break;
        }
        const std::size_t end = std::min(text.find(' ', start), text.size());
        std::string_view word = text.substr(start, end - start);
        at = end;
        if (!line.empty() && line.size() + 1 + word.size() <= width) {
            line += ' ';
            line += word;
            continue;
        }
        if (word.size() <= width) {
            if (!line.empty()) {
                lines.push_back(std::move(line));
            }
            line = std::string(word);
            continue;
        }
        // Too long for any line: from the end of this one, broken wherever a line is full.
        if (!line.empty() && line.size() + 2 <= width) {
            line += ' ';
        } else if (!line.empty()) {
            lines.push_back(std::move(line));
            line.clear();
        }
        while (!word.empty()) {
            const std::size_t take = std::min(width - line.size(), word.size());
            line += word.substr(0, take);
            word.remove_prefix(take);
            if (!word.empty()) {
                lines.push_back(std::move(line));
                line.clear();
            }
        }
    }
    if (!line.empty()) {
        lines.push_back(std::move(line));
    }
    return lines;
}

// The lines centred in the area, one under the other.
PictureLayout centred(const PixelArea& picture, const PixelArea& status, int scale,
                      std::vector<std::string> lines) {
    PictureLayout layout{picture, status, scale, {}};
    const int line_height = glyph_height * scale;
    int y = status.y + (status.height - static_cast<int>(lines.size()) * line_height) / 2;
    for (std::string& text : lines) {
        const int x =
            status.x + (status.width - static_cast<int>(text.size()) * glyph_width * scale) / 2;
        layout.lines.push_back({x, y, std::move(text)});
        y += line_height;
    }
    return layout;
}

// In the letterbox bar below the picture (when the window is taller than 4:3).
std::optional<PictureLayout> in_bar_below(const PixelArea& picture, int width, int height,
                                          const std::string& text, int largest_scale) {
    const int top = picture.y + picture.height;
    const PixelArea bar{0, top, width, height - top};
    for (int scale = largest_scale; scale >= 1; --scale) {
        const int padding = padding_px(scale);
        const int columns = (bar.width - 2 * padding) / (glyph_width * scale);
        const int rows = (bar.height - 2 * padding) / (glyph_height * scale);
        if (columns < 1 || rows < 1) {
            continue;
        }
        std::vector<std::string> lines = wrapped(text, columns);
        if (static_cast<int>(lines.size()) <= rows) {
            return centred(picture, bar, scale, std::move(lines));
        }
    }
    return std::nullopt;
}

// In the letterbox bar left of the picture (when the window is wider than 4:3), from its
// bottom.
std::optional<PictureLayout> in_bar_left(const PixelArea& picture, int height,
                                         const std::string& text, int largest_scale) {
    const PixelArea bar{0, 0, picture.x, height};
    for (int scale = largest_scale; scale >= 1; --scale) {
        const int padding = padding_px(scale);
        const int columns = (bar.width - 2 * padding) / (glyph_width * scale);
        const int rows = (bar.height - 2 * padding) / (glyph_height * scale);
        if (columns < fewest_side_columns) {
            continue;
        }
        std::vector<std::string> lines = wrapped(text, columns);
        if (static_cast<int>(lines.size()) > rows) {
            continue;
        }
        PictureLayout layout{picture, bar, scale, {}};
        const int line_height = glyph_height * scale;
        int y = bar.height - padding - static_cast<int>(lines.size()) * line_height;
        for (std::string& line : lines) {
            layout.lines.push_back({padding, y, std::move(line)});
            y += line_height;
        }
        return layout;
    }
    return std::nullopt;
}

// In a bar of its own along the window's bottom edge, the picture above it.
PictureLayout in_own_bar(int width, int height, const std::string& text, int largest_scale) {
    for (int scale = largest_scale;; --scale) {
        const int padding = padding_px(scale);
        const int line_height = glyph_height * scale;
        std::vector<std::string> lines =
            wrapped(text, (width - 2 * padding) / (glyph_width * scale));
        if (static_cast<int>(lines.size()) > most_own_bar_lines && scale > 1) {
            continue;
        }
        const auto most_lines =
            static_cast<std::size_t>(std::max(1, (height / 4 - 2 * padding) / line_height));
        if (lines.size() > most_lines) {
            lines.resize(most_lines);
        }
        const int bar_height = static_cast<int>(lines.size()) * line_height + 2 * padding;
        const PixelArea picture = picture_in(width, std::max(height - bar_height, 1));
        const int top = picture.y + picture.height;
        return centred(picture, {0, top, width, height - top}, scale, std::move(lines));
    }
}

} // namespace

PixelArea picture_in(int width_px, int height_px) {
    int width = width_px;
    int height = width_px * 3 / 4;
    if (height > height_px) {
        height = height_px;
        width = height_px * 4 / 3;
    }
    return {(width_px - width) / 2, (height_px - height) / 2, std::max(width, 1),
            std::max(height, 1)};
}

PictureLayout picture_layout(int window_width_px, int window_height_px, std::string_view text,
                             bool may_shrink) {
    const PixelArea picture = picture_in(window_width_px, window_height_px);
    const std::string shown = shown_text(text);
    if (shown.find_first_not_of(' ') == std::string::npos) {
        return {picture, {}, 0, {}};
    }
    // As large as the picture's own text would be at a whole multiple of 640 x 480.
    const int scale =
        std::max(1, std::min(window_width_px / screen_width_px, window_height_px / 480));
    if (picture.y + picture.height < window_height_px) {
        if (auto layout = in_bar_below(picture, window_width_px, window_height_px, shown, scale)) {
            return *layout;
        }
    } else if (picture.x > 0) {
        if (auto layout = in_bar_left(picture, window_height_px, shown, scale)) {
            return *layout;
        }
    }
    if (!may_shrink) {
        return {picture, {}, 0, {}};
    }
    return in_own_bar(window_width_px, window_height_px, shown, scale);
}

bool shown_by_nearest(int picture_width_px, int picture_height_px) {
    return picture_width_px > 0 && picture_width_px % screen_width_px == 0 &&
           picture_height_px == picture_width_px / screen_width_px * 480;
}

std::vector<ScalingTap> sharp_scaling(int source_px, int shown_px) {
    std::vector<ScalingTap> taps;
    if (source_px <= 0 || shown_px <= 0) {
        return taps;
    }
    const std::int64_t factor = std::max(1, 2 * shown_px / source_px);
    const std::int64_t enlarged = factor * source_px;
    const std::int64_t shown = shown_px;
    taps.reserve(static_cast<std::size_t>(shown_px));
    for (std::int64_t x = 0; x < shown; ++x) {
        // The window pixel's centre in enlarged pixels, less half a pixel, as num / den: the
        // enlarged pixel at its floor and the next, mixed by its fraction.
        const std::int64_t num = (2 * x + 1) * enlarged - shown;
        const std::int64_t den = 2 * shown;
        if (num <= 0) {
            taps.push_back({0, 0});
            continue;
        }
        const std::int64_t at = num / den;
        if (at >= enlarged - 1) {
            taps.push_back({source_px - 1, 0});
            continue;
        }
        const auto first = static_cast<int>(at / factor);
        const auto next = static_cast<int>((at + 1) / factor);
        const std::int64_t weight = ((num % den) * 256 + den / 2) / den;
        if (first == next || weight == 0) {
            taps.push_back({first, 0});
        } else if (weight >= 256) {
            taps.push_back({next, 0});
        } else {
            taps.push_back({first, static_cast<int>(weight)});
        }
    }
    return taps;
}
