// What F12 saves, without a window: both pictures, their names, where they go, and a folder that
// cannot take them.
#include "framebuffer_png.h"
#include "screenshot.h"
#include "support/scoped_environment.h"
#include "support/temporary_directory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

namespace {

// A framebuffer with every colour in stripes one pixel wide and tall, and a background value
// that is not the standard black.
Framebuffer striped() {
    Framebuffer framebuffer;
    for (int y = 0; y < screen_height_px; ++y) {
        for (int x = 0; x < screen_width_px; ++x) {
            // Steps of 1 across and 3 down make touching pixels differ in both directions, so a
            // copy shifted by a column or row fails: (0, 0) is 0, (1, 0) is 1 and (0, 1) is 3.
            framebuffer.set_pixel(x, y, static_cast<std::uint8_t>((x + 3 * y) % 16));
        }
    }
    framebuffer.set_background_value(1);
    return framebuffer;
}

// Minute 5 and second 9 have one digit, so the names expected below (05, 09) also check the zero
// padding.
LocalTime a_time() {
    LocalTime time;
    time.year = 2026;
    time.month = 12;
    time.day = 30;
    time.hour = 14;
    time.minute = 5;
    time.second = 9;
    return time;
}

} // namespace

// Sampled at the centre of each logical pixel, the 4:3 picture gives back the screen, and every
// screen row is two or three rows of it.
TEST(Screenshot, TheFourByThreeCopyIsTheScreenStretched) {
    const Framebuffer framebuffer = striped();
    const std::vector<Rgb> stretched = stretched_to_4x3(framebuffer);
    // An ASSERT, because the indexing below is in range only with this size.
    ASSERT_EQ(stretched.size(), 1280U * 960U);
    for (int y = 0; y < screen_height_px; ++y) {
        // The half puts the sample in the middle of the screen row, away from the edges where
        // rounding picks a neighbour. Row 0 gives 1.37, so 1; row 349 gives 958.6, so 958, still
        // inside the 960 rows.
        const int centre_y = static_cast<int>((y + 0.5) * 960 / 350);
        for (int x = 0; x < screen_width_px; ++x) {
            ASSERT_EQ(stretched[static_cast<std::size_t>(centre_y * 1280 + 2 * x + 1)],
                      framebuffer.rgb(framebuffer.pixel(x, y)))
                << x << ", " << y;
        }
    }
    // Counts equal neighbouring rows, starting with row 0. Neighbouring screen rows differ in the
    // striped picture, so a run is one screen row. The loop goes on to y = 960 to check the last
    // run too.
    int run = 1;
    for (int y = 1; y <= 960; ++y) {
        // At y = 960 there is no next row: the comparison with 960 comes first so that std::equal
        // does not read past the end.
        const bool same =
            y < 960 && std::equal(stretched.begin() + (y - 1) * 1280, stretched.begin() + y * 1280,
                                  stretched.begin() + y * 1280);
        if (!same) {
            EXPECT_TRUE(run == 2 || run == 3) << "rows up to " << y << ": " << run;
            // Zero, not one: the increment below then counts row y as the first of the new run.
            run = 0;
        }
        ++run;
    }
}

TEST(Screenshot, SavesBothPicturesNamedWithTheTime) {
    const TemporaryDirectory folder;
    const Framebuffer framebuffer = striped();
    SavedScreenshot saved;
    std::string error;
    ASSERT_TRUE(save_screenshot(framebuffer, folder.path().string(), a_time(), saved, error))
        << error;
    EXPECT_EQ(saved.name, "heartmon-2026-12-30-14-05-09.png");
    EXPECT_EQ(saved.path, (folder.path() / "heartmon-2026-12-30-14-05-09.png").string());
    EXPECT_EQ(saved.path_4x3, (folder.path() / "heartmon-2026-12-30-14-05-09-4x3.png").string());
    PngImage shown;
    ASSERT_TRUE(read_png(saved.path, shown));
    ASSERT_EQ(shown.width_px, 640);
    ASSERT_EQ(shown.height_px, 350);
    for (int y = 0; y < screen_height_px; ++y) {
        for (int x = 0; x < screen_width_px; ++x) {
            const std::size_t i = static_cast<std::size_t>(y * 640 + x);
            ASSERT_EQ(shown.rgb[i], framebuffer.rgb(framebuffer.pixel(x, y))) << x << ", " << y;
            // Two palette entries can share a colour, so matching colours alone would not show
            // that the index was kept.
            ASSERT_EQ(shown.index[i], framebuffer.pixel(x, y)) << x << ", " << y;
        }
    }
    PngImage stretched;
    ASSERT_TRUE(read_png(saved.path_4x3, stretched));
    EXPECT_EQ(stretched.width_px, 1280);
    EXPECT_EQ(stretched.height_px, 960);
    // The test above pins what the stretching gives; here it is enough that the file holds the
    // same pixels.
    EXPECT_EQ(stretched.rgb, stretched_to_4x3(framebuffer));

    // A second one in the same second does not replace the first.
    SavedScreenshot again;
    ASSERT_TRUE(save_screenshot(framebuffer, folder.path().string(), a_time(), again, error));
    EXPECT_EQ(again.name, "heartmon-2026-12-30-14-05-09-2.png");
    // Two pictures from each of the two saves. An overwritten picture or a leftover work file
    // would change the count.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()),
                            std::filesystem::directory_iterator()),
              4);
}

TEST(Screenshot, AFolderThatCannotTakeThemIsReported) {
    const TemporaryDirectory folder;
    // The temporary stream closes at the end of the statement, so the file is there before the
    // save is tried.
    std::ofstream(folder.path() / "file") << "not a folder\n";
    // A path below a regular file: no folder can be made there, whoever runs the test.
    const std::string blocked = (folder.path() / "file/pictures").string();
    SavedScreenshot saved;
    std::string error;
    EXPECT_FALSE(save_screenshot(striped(), blocked, a_time(), saved, error));
    // The message names the folder asked for, then the part of the path that failed, then the
    // system's reason.
    EXPECT_EQ(error, blocked + ": " + (folder.path() / "file").string() + ": Not a directory");
    // Not even root may write in /proc.
    EXPECT_FALSE(save_screenshot(striped(), "/proc", a_time(), saved, error));
    // rfind from position 0 tests for a prefix. The reason after it is left open.
    EXPECT_EQ(error.rfind("/proc: ", 0), 0U) << error;
    // The one entry is the file made above, so the failed save left nothing beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()),
                            std::filesystem::directory_iterator()),
              1);
}

// A folder named for them that is not there yet (~/Pictures/heartmon on a fresh account) is
// made, with the folders above it, as the umask has it.
TEST(Screenshot, AMissingFolderIsMade) {
    const TemporaryDirectory home;
    const std::filesystem::path folder = home.path() / "Pictures/heartmon";
    // umask can be read only by setting it, so it is set to a passing value and put back at once.
    const mode_t umask_now = ::umask(022);
    ::umask(umask_now);
    SavedScreenshot saved;
    std::string error;
    ASSERT_TRUE(save_screenshot(striped(), folder.string(), a_time(), saved, error)) << error;
    EXPECT_TRUE(std::filesystem::exists(saved.path));
    EXPECT_TRUE(std::filesystem::exists(saved.path_4x3));
    // Both levels were missing, so both must have been made with the right mode.
    for (const std::filesystem::path& made : {folder.parent_path(), folder}) {
        struct stat info {};
        ASSERT_EQ(::stat(made.c_str(), &info), 0) << made;
        // The mask 0777 drops the file type bits. With a umask of 022 the expected mode is 0755.
        EXPECT_EQ(info.st_mode & 0777, 0777 & ~umask_now) << made;
    }
}

TEST(Screenshot, WhichFolder) {
    const TemporaryDirectory home;
    // Not called Pictures, so a guess at the usual name would not find it.
    const std::string pictures = (home.path() / "Bilder").string();
    std::filesystem::create_directories(pictures);
    std::filesystem::create_directories(home.path() / ".config");
    const std::string user_dirs = (home.path() / ".config/user-dirs.dirs").string();
    struct Case {
        const char* name;
        // Taken as it is: /srv/shots is not made here and still comes back, while a variable
        // naming a missing folder gives ".".
        std::string named;
        std::string pictures_variable;
        std::string user_dirs_line; // "": no user-dirs.dirs
        std::string expected;
    };
    const Case cases[] = {
        {"named",                       "/srv/shots", pictures,   "",                                      "/srv/shots"},
        {"the variable",                "",           pictures,   "",                                      pictures    },
        {"user-dirs.dirs",              "",           "",         "XDG_PICTURES_DIR=\"$HOME/Bilder\"",     pictures    },
        {"user-dirs.dirs, absolute",    "",           "",         "XDG_PICTURES_DIR=\"" + pictures + "\"", pictures    },
        {"a missing folder",            "",           "",         "XDG_PICTURES_DIR=\"$HOME/Pictures\"",   "."         },
        {"the home folder means none",  "",           "",         "XDG_PICTURES_DIR=\"$HOME/\"",           "."         },
        {"a variable naming no folder", "",           "/nowhere", "",                                      "."         },
        {"nothing",                     "",           "",         "",                                      "."         },
    };
    const ScopedEnvironment home_variable("HOME", home.path().c_str());
    // A value from the developer's own session could point away from the .config folder made
    // above.
    const ScopedEnvironment no_config_home("XDG_CONFIG_HOME", nullptr);
    for (const Case& c : cases) {
        // Lives for one pass of the loop, so a case does not see the variable of the one before.
        const ScopedEnvironment pictures_variable(
            "XDG_PICTURES_DIR",
            c.pictures_variable.empty() ? nullptr : c.pictures_variable.c_str());
        // Clears the previous case's file; remove does not fail when there is none.
        std::filesystem::remove(user_dirs);
        if (!c.user_dirs_line.empty()) {
            // The leading comment line makes the reader skip what is not a setting.
            std::ofstream(user_dirs) << "# written by xdg-user-dirs-update\n"
                                     << c.user_dirs_line << "\n";
        }
        EXPECT_EQ(screenshot_folder(c.named), c.expected) << c.name;
    }
}
