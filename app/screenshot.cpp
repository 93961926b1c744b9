/*
 * Picks a folder for screenshots, names the files and writes the framebuffer as two PNG files, one
 * as it is and one stretched to 4:3. name_screenshot must come before write_screenshot, since it
 * prepares the folder and fills in the paths that the latter writes to. ScreenshotKey::take does
 * the naming on the caller's thread and hands a copy of the picture to the writer thread, which is
 * joined before the next picture and on destruction.
 */
#include "screenshot.h"

#include "dated_file_name.h"
#include "folders.h"
#include "framebuffer_png.h"
#include "settings_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool is_folder(const std::string& path) {
    struct stat info {};
    return !path.empty() && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// XDG_PICTURES_DIR="$HOME/Pictures" in user-dirs.dirs: a path in quotes, absolute or after
// $HOME. Empty when it is not there, or is the home folder itself (which means none).
std::string pictures_folder_of_user_dirs() {
    std::ifstream file(config_home_folder() + "/user-dirs.dirs");
    const std::string key = "XDG_PICTURES_DIR=\"";
    for (std::string line; std::getline(file, line);) {
        if (line.rfind(key, 0) != 0 || line.back() != '"') {
            continue;
        }
        // The closing quote is dropped too: with "$HOME/Pictures" the line has 33 characters and
        // the key 18, which leaves 33 - 18 - 1 = 14.
        std::string value = line.substr(key.size(), line.size() - key.size() - 1);
        if (value.rfind("$HOME", 0) == 0) {
            value = home_folder() + value.substr(5);
        }
        // The first matching line settles the answer, even when its value is rejected.
        return value.empty() || value[0] != '/' || value == home_folder() ||
                       value == home_folder() + "/"
                   ? ""
                   : value;
    }
    return "";
}

// The first free name: heartmon-...png, then heartmon-...-2.png and so on.
std::string free_stem(const std::string& folder, const LocalTime& time) {
    const std::string stem = folder + "/" + dated_file_name(time, "");
    for (int n = 1;; ++n) {
        const std::string candidate = n == 1 ? stem : stem + "-" + std::to_string(n);
        // Both files of a picture share the stem, so a number is skipped when either name is
        // taken.
        if (::access((candidate + ".png").c_str(), F_OK) != 0 &&
            ::access((candidate + "-4x3.png").c_str(), F_OK) != 0) {
            return candidate;
        }
    }
}

template <typename Write> bool write_then_rename(const std::string& path, const Write& write) {
    // The temporary file lies in the same folder, so the rename stays within one file system and
    // path never shows a half-written picture.
    const std::string temporary = path + ".part";
    if (!write(temporary) || ::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

} // namespace

std::string screenshot_folder(const std::string& named) {
    if (!named.empty()) {
        return named;
    }
    const char* pictures = std::getenv("XDG_PICTURES_DIR");
    // A variable that names no existing folder is passed over, and user-dirs.dirs is tried next.
    if (pictures != nullptr && is_folder(pictures)) {
        return pictures;
    }
    const std::string from_user_dirs = pictures_folder_of_user_dirs();
    return is_folder(from_user_dirs) ? from_user_dirs : ".";
}

std::vector<Rgb> stretched_to_4x3(const Framebuffer& framebuffer) {
    std::vector<Rgb> pixels;
    pixels.reserve(static_cast<std::size_t>(stretched_width_px * stretched_height_px));
    // The window's own stretch, so that the picture is what a window of this size shows.
    for (int y = 0; y < stretched_height_px; ++y) {
        // Multiplying first keeps the integer division from losing the position: the last row
        // gives 959 * 350 / 960 = 349, the last source row, so no index reaches past the screen.
        const int source_y = y * screen_height_px / stretched_height_px;
        for (int x = 0; x < stretched_width_px; ++x) {
            const int source_x = x * screen_width_px / stretched_width_px;
            pixels.push_back(framebuffer.rgb(framebuffer.pixel(source_x, source_y)));
        }
    }
    return pixels;
}

bool name_screenshot(const std::string& folder, const LocalTime& time, SavedScreenshot& saved,
                     std::string& error) {
    // A folder named for them is heartmon's own: made when missing, as the user's umask has it.
    std::string why;
    if (!make_folders(folder, FolderAccess::Shared, why)) {
        error = folder + ": " + why;
        return false;
    }
    if (!is_folder(folder) || ::access(folder.c_str(), W_OK | X_OK) != 0) {
        error = folder + ": " + std::strerror(is_folder(folder) ? errno : ENOENT);
        return false;
    }
    const std::string stem = free_stem(folder, time);
    saved.path = stem + ".png";
    saved.path_4x3 = stem + "-4x3.png";
    // Skips the folder and the slash that free_stem put after it, leaving the bare file name.
    saved.name = saved.path.substr(folder.size() + 1);
    return true;
}

bool write_screenshot(const Framebuffer& framebuffer, const std::string& folder,
                      const SavedScreenshot& saved, std::string& error) {
    errno = 0;
    // The stretched file is tried only after the plain one has been written; if it fails, the
    // plain one is removed below, so that no half pair remains.
    const bool written = write_then_rename(saved.path,
                                           [&](const std::string& path) {
                                               return write_framebuffer_png(framebuffer, path);
                                           }) &&
                         write_then_rename(saved.path_4x3, [&](const std::string& path) {
                             return write_rgb_png(path, stretched_width_px, stretched_height_px,
                                                  stretched_to_4x3(framebuffer));
                         });
    if (!written) {
        error = folder + ": " + std::strerror(errno != 0 ? errno : EIO);
        ::unlink(saved.path.c_str());
    }
    return written;
}

bool save_screenshot(const Framebuffer& framebuffer, const std::string& folder,
                     const LocalTime& time, SavedScreenshot& saved, std::string& error) {
    return name_screenshot(folder, time, saved, error) &&
           write_screenshot(framebuffer, folder, saved, error);
}

ScreenshotKey::ScreenshotKey(const Framebuffer& framebuffer_, std::string folder_,
                             Announce announce_, NoteEvent note_event_)
    : framebuffer(framebuffer_), folder(std::move(folder_)), announce(std::move(announce_)),
      note_event(std::move(note_event_)) {}

ScreenshotKey::~ScreenshotKey() {
    // Destroying a thread that is still joinable would end the program, and the writer uses folder
    // and announce, which must outlive it.
    if (writer.joinable()) {
        writer.join();
    }
}

void ScreenshotKey::take() {
    // One picture at a time: a second F12 waits for the first to be written.
    if (writer.joinable()) {
        // free_stem looks at the files on disk, so a picture named before the last one was written
        // could get the same name. Assigning to a writer that is still joinable would also end the
        // program.
        writer.join();
    }
    SavedScreenshot saved;
    std::string error;
    if (!name_screenshot(folder, read_local_time(), saved, error)) {
        announce("cannot save a screenshot: " + error);
        std::fprintf(stderr, "heartmon: cannot save a screenshot: %s\n", error.c_str());
        return;
    }
    if (note_event) {
        note_event(saved.name);
    }
    // The picture is captured by value, so later drawing does not change what is saved. announce
    // is called from the new thread here, but from the caller's thread when naming fails, so it
    // must cope with both.
    writer = std::thread([this, picture = framebuffer, saved] {
        std::string why;
        if (write_screenshot(picture, folder, saved, why)) {
            announce("saved " + saved.name);
            std::fprintf(stderr, "heartmon: saved %s and %s\n", saved.path.c_str(),
                         saved.path_4x3.c_str());
        } else {
            announce("cannot save a screenshot: " + why);
            std::fprintf(stderr, "heartmon: cannot save a screenshot: %s\n", why.c_str());
        }
    });
}
