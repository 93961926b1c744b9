#pragma once

#include "framebuffer.h"
#include "support/child_process.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace e2e {

// A private X server (Xvfb) for end-to-end tests, and what a person does with it: find a window,
// type keys into it, look at the screen, close the window.

std::string describe(Rgb colour);

// A picture of the whole X screen, rows top to bottom (write_rgb_png writes it as a PNG).
struct Screenshot {
    int width_px = 0;
    int height_px = 0;
    std::vector<Rgb> rgb;

    // The part from (x, y), width by height, all of it on the picture.
    Screenshot crop(int x, int y, int width, int height) const;

    Rgb at(int x, int y) const {
        return rgb[static_cast<std::size_t>(y) * static_cast<std::size_t>(width_px) +
                   static_cast<std::size_t>(x)];
    }
};

// Where a window is on the X screen: its inside, and the frame a window manager put around it
// (all zero without one).
struct WindowGeometry {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    int frame_top = 0;
    int frame_left = 0;
    int frame_bottom = 0;
    int frame_right = 0;
    bool operator==(const WindowGeometry&) const = default;
};

std::string describe(const WindowGeometry& geometry);

class XvfbServer {
  public:
    // Starts Xvfb on a free display number (it picks one and tells it through -displayfd).
    XvfbServer(int width_px, int height_px);
    ~XvfbServer();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    // False when Xvfb could not be started; error() then says why.
    bool ready() const { return !display_.empty(); }
    const std::string& error() const { return error_; }
    // ":N".
    const std::string& display() const { return display_; }
    int width_px() const { return width_px_; }
    int height_px() const { return height_px_; }
    // DISPLAY set to this server, for the programs the test starts.
    EnvironmentChanges environment() const;

    // The first window whose name matches, waiting up to the deadline for it to appear.
    std::optional<unsigned long> find_window(const std::string& name,
                                             std::chrono::milliseconds deadline) const;
    // Gives the window the keyboard focus and types the keys (xdotool key names such as "plus",
    // "Up", "shift+q") as real key presses through the XTEST extension.
    bool type_keys(unsigned long window, const std::vector<std::string>& keys) const;
    // Asks the window to close, as a window manager does when its close button is clicked
    // (WM_PROTOCOLS / WM_DELETE_WINDOW).
    bool close_window(unsigned long window) const;
    // Destroys the window as another client may (xdotool windowclose), without asking it.
    bool destroy_window(unsigned long window) const;
    std::optional<WindowGeometry> geometry(unsigned long window) const;
    std::optional<Screenshot> screenshot() const;
    // The inside of the window alone (no frame), from a screenshot of the whole screen.
    std::optional<Screenshot> screenshot_of(unsigned long window) const;

  private:
    int width_px_;
    int height_px_;
    std::string display_;
    std::string error_;
    std::unique_ptr<ChildProcess> server_;
};

// A window manager (openbox, as on a small desktop) on the server, for as long as this lives.
class WindowManager {
  public:
    explicit WindowManager(const XvfbServer& server);
    // False when it did not start or did not take charge of the screen in time.
    bool ready() const { return ready_; }

  private:
    std::unique_ptr<ChildProcess> process_;
    bool ready_ = false;
};

// The 640 x 350 logical screen as shown in a window: the window's letterboxed picture, sampled
// at a window pixel that shows each logical pixel alone, as the window scales.
class LogicalScreen {
  public:
    static constexpr int width_px = 640;
    static constexpr int height_px = 350;

    // Finds the picture inside the screenshot: the bounding box of the rows of pixels that are
    // not black for at least 640 pixels on end (the letterbox bars and the root window are
    // black, the status text in them is broken up by black; the picture has no black).
    static std::optional<LogicalScreen> from_screenshot(const Screenshot& shot);

    Rgb pixel(int x, int y) const { return pixels_[static_cast<std::size_t>(y * width_px + x)]; }
    // Where the picture lies on the X screen.
    int area_x() const { return area_x_; }
    int area_y() const { return area_y_; }
    int area_width() const { return area_width_; }
    int area_height() const { return area_height_; }

    const std::vector<Rgb>& rgb() const { return pixels_; }

  private:
    std::vector<Rgb> pixels_;
    int area_x_ = 0;
    int area_y_ = 0;
    int area_width_ = 0;
    int area_height_ = 0;
};

} // namespace e2e
