#pragma once

#include "framebuffer.h"
#include "system_clock.h"

#include <chrono>
#include <functional>
#include <string>
#include <thread>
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
// name already taken gets "-2", "-3"... A missing folder is made (with those above it), as the
// umask has it. False with error set ("FOLDER: reason"); nothing is left behind then. In two
// steps: the names (quick, the folder made or checked), then the files.
bool save_screenshot(const Framebuffer& framebuffer, const std::string& folder,
                     const LocalTime& time, SavedScreenshot& saved, std::string& error);
bool name_screenshot(const std::string& folder, const LocalTime& time, SavedScreenshot& saved,
                     std::string& error);
bool write_screenshot(const Framebuffer& framebuffer, const std::string& folder,
                      const SavedScreenshot& saved, std::string& error);

// What F12 does. The picture is taken at once and named, and the name noted (a recording's
// event "SCREENSHOT NAME"); the files are written on a thread of their own, so that no sample waits
// for the PNG encoder. The outcome is announced (the window's title for a few seconds) and goes
// to standard error: "saved NAME", or why the folder could not take it.
class ScreenshotKey final {
  public:
    using Announce = std::function<void(const std::string& text)>;
    using NoteEvent = std::function<void(const std::string& name)>;

    ScreenshotKey(const Framebuffer& framebuffer, std::string folder, Announce announce,
                  NoteEvent note_event = {});
    // Waits for a picture still being written.
    ~ScreenshotKey();
    ScreenshotKey(const ScreenshotKey&) = delete;
    ScreenshotKey& operator=(const ScreenshotKey&) = delete;

    void take();

  private:
    const Framebuffer& framebuffer;
    std::string folder;
    Announce announce;
    NoteEvent note_event;
    std::thread writer;
};
