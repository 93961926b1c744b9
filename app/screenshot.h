#pragma once

#include "framebuffer.h"
#include "system_clock.h"

#include <string>
#include <vector>

// Where F12 saves: the folder named (--screenshot-dir), else the user's pictures folder when it
// exists ($XDG_PICTURES_DIR, or its line in user-dirs.dirs, which xdg-user-dir reads), else the
// current folder.
std::string screenshot_folder(const std::string& named);

// The screen stretched to the 4:3 it was made for, 1280 x 960, each pixel the nearest of the
// 640 x 350, through the framebuffer's palette.
inline constexpr int stretched_width_px = 1280;
inline constexpr int stretched_height_px = 960;
std::vector<Rgb> stretched_to_4x3(const Framebuffer& framebuffer);

struct SavedScreenshot {
    std::string name;     // heartmon-2026-12-30-14-05-09.png
    std::string path;     // in the folder
    std::string path_4x3; // ...-4x3.png beside it
};

// Saves the screen as shown (640 x 350 through the current palette) and stretched to 4:3 as PNG
// files named with the time, each written under a temporary name and renamed when complete. A
// name already taken gets "-2", "-3"... False with error set ("FOLDER: reason"); nothing is
// left behind then.
bool save_screenshot(const Framebuffer& framebuffer, const std::string& folder,
                     const LocalTime& time, SavedScreenshot& saved, std::string& error);
