/*
 * Compares a drawn screen with a stored PNG and leaves pictures behind for whoever looks into a
 * mismatch. Baselines live in the source tree, everything else goes to an output folder made on
 * demand. A comparison first settles whether it is to rewrite the baseline, then that the baseline
 * can be read and has the screen's size, and only then goes over the pixels. The test for equal
 * pixels stands both in the count and in the diff picture; the two must stay alike, or the red
 * pixels would not be the ones counted.
 */
#include "golden_screen.h"

#include "framebuffer_png.h"

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string_view>

namespace {

// create_directories accepts a folder that is already there, so this can be called before every
// write and tests may run alone or in any order.
std::string output_dir() {
    std::filesystem::create_directories(HEARTMON_TEST_OUTPUT_DIR);
    return HEARTMON_TEST_OUTPUT_DIR;
}

std::string golden_path(const std::string& name) {
    return std::string(HEARTMON_SOURCE_DIR) + "/tests/golden/" + name + ".png";
}

// Only the exact value "1" turns rewriting on; "0" or "true" still compares. The null check comes
// first because a string_view must not be made from a null pointer.
bool updating() {
    const char* value = std::getenv("HEARTMON_UPDATE_GOLDEN");
    return value != nullptr && std::string_view(value) == "1";
}

// Differing pixels in red over a dimmed copy of the expected picture.
void write_diff(const std::string& path, const Framebuffer& framebuffer, const PngImage& expected) {
    std::vector<Rgb> diff;
    for (int y = 0; y < screen_height_px; ++y) {
        for (int x = 0; x < screen_width_px; ++x) {
            // Rows follow one another, so at 640 pixels a row (3, 2) is entry 1283. expected must
            // have the screen's size, which matches_golden checks before it calls this.
            const std::size_t i = static_cast<std::size_t>(y * screen_width_px + x);
            const Rgb actual = framebuffer.rgb(framebuffer.pixel(x, y));
            // Two colour numbers can be seen as the same colour, so the number is compared as well
            // when the PNG gives one.
            const bool same =
                expected.rgb[i] == actual &&
                (expected.index.empty() || expected.index[i] == framebuffer.pixel(x, y));
            const Rgb e = expected.rgb[i];
            diff.push_back(same ? Rgb{static_cast<std::uint8_t>(e.r / 4),
                                      static_cast<std::uint8_t>(e.g / 4),
                                      static_cast<std::uint8_t>(e.b / 4)}
                                : Rgb{0xFF, 0x00, 0x00});
        }
    }
    write_rgb_png(path, screen_width_px, screen_height_px, diff);
}

} // namespace

std::string save_screen_png(const Framebuffer& framebuffer, const std::string& name) {
    const std::string path = output_dir() + "/" + name + ".png";
    write_framebuffer_png(framebuffer, path);
    return path;
}

void save_screen_if_failed(const Framebuffer& framebuffer) {
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    // There is no current test outside a running one, and then info is null.
    if (info != nullptr && testing::Test::HasFailure()) {
        const std::string path =
            save_screen_png(framebuffer, std::string(info->test_suite_name()) + "." + info->name());
        std::cerr << "screen left at " << path << "\n";
    }
}

testing::AssertionResult matches_golden(const Framebuffer& framebuffer, const std::string& name) {
    const std::string baseline = golden_path(name);
    // Returns before anything is compared, so success here says nothing about how the screen
    // differed from the old baseline.
    if (updating()) {
        if (!write_framebuffer_png(framebuffer, baseline)) {
            return testing::AssertionFailure() << "cannot write " << baseline;
        }
        return testing::AssertionSuccess() << "rewrote " << baseline;
    }
    const std::string actual_path = output_dir() + "/" + name + ".actual.png";
    PngImage expected;
    if (!read_png(baseline, expected)) {
        write_framebuffer_png(framebuffer, actual_path);
        return testing::AssertionFailure()
               << "no baseline " << baseline << " (actual screen at " << actual_path
               << "; HEARTMON_UPDATE_GOLDEN=1 writes it)";
    }
    // Must come before the pixel loop, which indexes expected by screen position and would run
    // past the end of a smaller picture.
    if (expected.width_px != screen_width_px || expected.height_px != screen_height_px) {
        write_framebuffer_png(framebuffer, actual_path);
        return testing::AssertionFailure() << baseline << " is " << expected.width_px << " x "
                                           << expected.height_px << ", not 640 x 350";
    }
    long differing = 0;
    std::ostringstream first;
    for (int y = 0; y < screen_height_px; ++y) {
        for (int x = 0; x < screen_width_px; ++x) {
            const std::size_t i = static_cast<std::size_t>(y * screen_width_px + x);
            const int colour = framebuffer.pixel(x, y);
            const Rgb seen = framebuffer.rgb(colour);
            const bool same =
                expected.rgb[i] == seen && (expected.index.empty() || expected.index[i] == colour);
            // differing++ is reached only for a differing pixel and yields the count before it, so
            // every difference is counted but only the first is described.
            if (!same && differing++ == 0) {
                const Rgb e = expected.rgb[i];
                first << "first at (" << x << ", " << y << "): colour " << colour << " seen as #"
                      << std::hex << (seen.r << 16 | seen.g << 8 | seen.b) << ", expected ";
                if (!expected.index.empty()) {
                    // std::hex from the seen colour is still in force, and without std::dec colour
                    // 12 would read as c.
                    first << std::dec << "colour " << int{expected.index[i]} << " ";
                }
                first << "#" << std::hex << (e.r << 16 | e.g << 8 | e.b);
            }
        }
    }
    if (differing == 0) {
        return testing::AssertionSuccess();
    }
    write_framebuffer_png(framebuffer, actual_path);
    const std::string diff_path = output_dir() + "/" + name + ".diff.png";
    write_diff(diff_path, framebuffer, expected);
    return testing::AssertionFailure()
           << name << ": " << differing << " pixels differ, " << first.str() << "\n  actual "
           << actual_path << "\n  diff   " << diff_path;
}
