/*
 * Runs a private X display for end-to-end tests, drives windows on it and reads back what they
 * show. The server constructor must first obtain a display number; the command-line tools then
 * reach that display through environment(), while direct Xlib calls open it by display_. A window
 * id from find_window feeds the input, closing, geometry and picture calls. Pictures start as a
 * capture of the whole root window, may be cropped to one window, and can be reduced to logical
 * pixels for comparison.
 */
#include "x_session.h"

#include <cstdio>
#include <sstream>
#include <utility>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace e2e {

// Two lower-case hex digits per channel, so 255, 128, 0 reads "#ff8000".
std::string describe(Rgb colour) {
    char text[32];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", colour.r, colour.g, colour.b);
    return text;
}

// Copies row by row from the row-major pixels. The rectangle must lie inside the picture: nothing
// is clipped here, and a row running past the right edge would pick up pixels of the next one.
Screenshot Screenshot::crop(int x, int y, int width, int height) const {
    Screenshot part;
    part.width_px = width;
    part.height_px = height;
    part.rgb.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    for (int row = y; row < y + height; ++row) {
        const auto start = rgb.begin() + static_cast<std::ptrdiff_t>(row) * width_px + x;
        part.rgb.insert(part.rgb.end(), start, start + width);
    }
    return part;
}

std::string describe(const WindowGeometry& g) {
    std::ostringstream text;
    text << g.width << "x" << g.height << " at (" << g.x << ", " << g.y << "), frame top "
         << g.frame_top << " left " << g.frame_left << " bottom " << g.frame_bottom << " right "
         << g.frame_right;
    return text.str();
}

// Starts the server and blocks until it reports its display number, for about 30 seconds at most.
// Each failure return sets error_ and leaves display_ unassigned.
XvfbServer::XvfbServer(int width_px, int height_px) : width_px_(width_px), height_px_(height_px) {
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
        error_ = "no pipe";
        return;
    }
    ChildOptions options;
    // The child finds this descriptor by the number in its arguments, so it has to be open there
    // under the same number although the pipe was made close-on-exec.
    options.pass_fd = pipe_fds[1];
    options.out = ChildStream::inherit();
    options.err = ChildStream::null();
    const std::string screen = std::to_string(width_px) + "x" + std::to_string(height_px) + "x24";
    // -br: a black root window, so the letterboxed picture is easy to find. -nolisten tcp: no
    // network listener. -noreset: the server lives as long as the test, not as its clients.
    server_ = std::make_unique<ChildProcess>();
    std::string spawn_error;
    server_->start({"Xvfb", "-displayfd", std::to_string(pipe_fds[1]), "-screen", "0", screen,
                    "-br", "-nolisten", "tcp", "-noreset"},
                   spawn_error, options);
    ::close(pipe_fds[1]);
    // The parent's write end is already closed here. With it open, a server that died early would
    // never cause end of file on the pipe, and the loop below would run to its deadline.
    if (!server_->started()) {
        ::close(pipe_fds[0]);
        error_ = "Xvfb could not be started: " + spawn_error;
        return;
    }
    // Xvfb writes the display number and a line end once it accepts clients.
    std::string number;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < end) {
        pollfd entry{pipe_fds[0], POLLIN, 0};
        // A timeout or an interrupted wait just goes round again, so the deadline is looked at
        // about every half second.
        if (::poll(&entry, 1, 500) <= 0) {
            continue;
        }
        char buffer[32];
        const ssize_t count = ::read(pipe_fds[0], buffer, sizeof buffer);
        // End of file or a read error: no more digits can come.
        if (count <= 0) {
            break;
        }
        // The number may arrive in pieces, so only the line end marks it as complete; without
        // that, "1" could be taken for the start of "12".
        number.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(pipe_fds[0]);
    if (number.find('\n') == std::string::npos) {
        error_ = "Xvfb did not report a display";
        return;
    }
    // Appended, not ":" + std::string: GCC 12 takes that for overlapping copies (-Wrestrict)
    // in optimised builds.
    std::string display = ":";
    display += number.substr(0, number.find('\n'));
    display_ = std::move(display);
}

XvfbServer::~XvfbServer() = default;

EnvironmentChanges XvfbServer::environment() const {
    return {
        {"DISPLAY",    display_    },
        {"XAUTHORITY", std::nullopt}
    };
}

// Searches again every 100 ms until a window matches or the deadline passes. The name is a pattern
// to xdotool, not an exact title, and if several windows match, the first id printed is taken.
std::optional<unsigned long> XvfbServer::find_window(const std::string& name,
                                                     std::chrono::milliseconds deadline) const {
    std::optional<unsigned long> window;
    poll_until(
        [&] {
            // --onlyvisible: the window is mapped, so keys and pictures reach it.
            const CommandResult found =
                run_command({"xdotool", "search", "--onlyvisible", "--name", name}, environment());
            unsigned long id = 0;
            std::istringstream ids(found.output);
            if (found.exit_status == 0 && ids >> id) {
                window = id;
            }
            return window.has_value();
        },
        deadline, std::chrono::milliseconds(100));
    return window;
}

// The keys are sent to whichever window has the focus, not to an id. The focus is therefore set
// first, and --sync waits for it to arrive, or the first keys could go elsewhere.
bool XvfbServer::type_keys(unsigned long window, const std::vector<std::string>& keys) const {
    const std::string id = std::to_string(window);
    if (run_command({"xdotool", "windowfocus", "--sync", id}, environment()).exit_status != 0) {
        return false;
    }
    std::vector<std::string> argv{"xdotool", "key", "--delay", "30"};
    argv.insert(argv.end(), keys.begin(), keys.end());
    return run_command(argv, environment()).exit_status == 0;
}

// Asks the program to close its window, as a window manager's close button does, so the program
// can still save, prompt or refuse. True means the request was sent, not that the window has gone.
bool XvfbServer::close_window(unsigned long window) const {
    Display* connection = XOpenDisplay(display_.c_str());
    if (connection == nullptr) {
        return false;
    }
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(connection, "WM_PROTOCOLS", False);
    // Format 32 selects the data.l view of the message, which the two values below are written to.
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(connection, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask and no propagation, the event goes to the client that created the
    // window.
    const Status sent = XSendEvent(connection, window, False, NoEventMask, &event);
    XSync(connection, False);
    XCloseDisplay(connection);
    return sent != 0;
}

// Destroys the window from outside without asking its program, unlike close_window.
bool XvfbServer::destroy_window(unsigned long window) const {
    return run_command({"xdotool", "windowclose", std::to_string(window)}, environment())
               .exit_status == 0;
}

// Position and size describe the client area without the frame. The origin is translated to root
// coordinates because the attributes give it relative to the parent, which may be the window
// manager's frame.
std::optional<WindowGeometry> XvfbServer::geometry(unsigned long window) const {
    Display* connection = XOpenDisplay(display_.c_str());
    if (connection == nullptr) {
        return std::nullopt;
    }
    std::optional<WindowGeometry> result;
    XWindowAttributes attributes{};
    ::Window child = 0;
    WindowGeometry g;
    if (XGetWindowAttributes(connection, window, &attributes) != 0 &&
        XTranslateCoordinates(connection, window, DefaultRootWindow(connection), 0, 0, &g.x, &g.y,
                              &child) != 0) {
        g.width = attributes.width;
        g.height = attributes.height;
        Atom type = None;
        int format = 0;
        unsigned long items = 0;
        unsigned long left = 0;
        unsigned char* data = nullptr;
        // The frame sizes are optional: without a window manager the property is usually absent,
        // and the frame fields then keep their initial values while the rest is still returned.
        if (XGetWindowProperty(connection, window,
                               XInternAtom(connection, "_NET_FRAME_EXTENTS", False), 0, 4, False,
                               XA_CARDINAL, &type, &format, &items, &left, &data) == Success &&
            format == 32 && items == 4) {
            // Xlib hands out format 32 items as longs, even where a long has 64 bits, so reading
            // them as 32-bit integers would give wrong values. The order is left, right, top,
            // bottom.
            const auto* extents = reinterpret_cast<const long*>(data);
            g.frame_left = static_cast<int>(extents[0]);
            g.frame_right = static_cast<int>(extents[1]);
            g.frame_top = static_cast<int>(extents[2]);
            g.frame_bottom = static_cast<int>(extents[3]);
        }
        // Outside the check above, since Xlib can allocate data even for a property of an
        // unexpected shape.
        if (data != nullptr) {
            XFree(data);
        }
        result = g;
    }
    XCloseDisplay(connection);
    return result;
}

std::optional<Screenshot> XvfbServer::screenshot_of(unsigned long window) const {
    const std::optional<WindowGeometry> where = geometry(window);
    const std::optional<Screenshot> shot = screenshot();
    // A window partly off the screen gives no picture instead of a clipped one: at x 700 and 640
    // wide it ends at 1340, too far for a 1280 wide screen.
    if (!where || !shot || where->x < 0 || where->y < 0 || where->width <= 0 ||
        where->x + where->width > shot->width_px || where->y + where->height > shot->height_px) {
        return std::nullopt;
    }
    return shot->crop(where->x, where->y, where->width, where->height);
}

// Blocks until the window manager is in charge or 20 seconds have passed; ready_ tells which.
WindowManager::WindowManager(const XvfbServer& server) {
    ChildOptions options;
    options.environment = server.environment();
    options.out = ChildStream::null();
    options.err = ChildStream::null();
    // No session manager to register with.
    process_ = std::make_unique<ChildProcess>();
    std::string error;
    if (!process_->start({"openbox", "--sm-disable"}, error, options)) {
        return;
    }
    // In charge once it names its check window on the root window.
    ready_ = poll_until(
        [&] {
            const CommandResult said =
                run_command({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}, server.environment());
            // The text has to be checked too, because xprop can exit with 0 when the property is
            // not set.
            return said.exit_status == 0 && said.output.find("window id") != std::string::npos;
        },
        std::chrono::seconds(20), std::chrono::milliseconds(100));
}

std::optional<Screenshot> XvfbServer::screenshot() const {
    const CommandResult taken =
        run_command({"import", "-window", "root", "-depth", "8", "rgb:-"}, environment());
    Screenshot shot;
    shot.width_px = width_px_;
    shot.height_px = height_px_;
    // The raw output has no header, so its length is the only check on the picture's size: 1280 x
    // 720 must give exactly 2,764,800 bytes.
    if (taken.exit_status != 0 || taken.output.size() != static_cast<std::size_t>(width_px_) *
                                                             static_cast<std::size_t>(height_px_) *
                                                             3) {
        return std::nullopt;
    }
    shot.rgb.reserve(taken.output.size() / 3);
    for (std::size_t i = 0; i + 2 < taken.output.size(); i += 3) {
        // Plain char may be signed; the cast keeps a byte such as 0xff at 255.
        shot.rgb.push_back({static_cast<std::uint8_t>(taken.output[i]),
                            static_cast<std::uint8_t>(taken.output[i + 1]),
                            static_cast<std::uint8_t>(taken.output[i + 2])});
    }
    return shot;
}

// Finds the picture by its unbroken runs of non-black pixels, then reads one window pixel for each
// logical pixel.
std::optional<LogicalScreen> LogicalScreen::from_screenshot(const Screenshot& shot) {
    // The picture's rows are not black from edge to edge; the status text beside or below it
    // is broken up by black between its glyphs, and the bars and the root window are black.
    int left = shot.width_px;
    // These starting values describe an empty area, so a shot without any long enough run fails
    // the size check below.
    int right = -1;
    int top = shot.height_px;
    int bottom = -1;
    for (int y = 0; y < shot.height_px; ++y) {
        int run = 0;
        for (int x = 0; x < shot.width_px; ++x) {
            run = shot.at(x, y) != Rgb{} ? run + 1 : 0;
            // True once per run, on reaching the logical width: a run of 640 starting at x 100
            // gets here at x 739, and 739 - 640 + 1 gives back 100. Rows between the outermost
            // matching ones may contain black without changing top or bottom.
            if (run == width_px) {
                top = std::min(top, y);
                bottom = y;
                left = std::min(left, x - width_px + 1);
            }
            // A scaled picture is wider than its logical size, so the right edge keeps following
            // the run.
            if (run >= width_px) {
                right = std::max(right, x);
            }
        }
    }
    // The picture is at least its logical size.
    if (right - left + 1 < width_px || bottom - top + 1 < height_px) {
        return std::nullopt;
    }
    LogicalScreen screen;
    screen.area_x_ = left;
    screen.area_y_ = top;
    screen.area_width_ = right - left + 1;
    screen.area_height_ = bottom - top + 1;
    screen.pixels_.resize(static_cast<std::size_t>(width_px * height_px));
    // At whole multiples of 640 x 480 the window scales by nearest neighbour, unevenly (1.37
    // rows a row at 480 high): the first window pixel showing each logical pixel is exact. At
    // any other size it scales sharply, blending neighbours only where a window pixel straddles
    // two: the window pixel at the logical pixel's centre shows it alone.
    const bool nearest = screen.area_width_ % width_px == 0 &&
                         screen.area_height_ == screen.area_width_ / width_px * 480;
    const auto window_pixel = [nearest](int logical, int logical_size, int area) {
        // The first form rounds up: with 350 rows shown on 480, logical row 1 gives (480 + 349) /
        // 350 = 2, while window rows 0 and 1 still show row 0. The second takes the centre: on 525
        // rows, logical row 1 covers 1.5 to 3, and 3 * 525 / 700 gives 2, which lies wholly
        // inside. Both stay below area, as the area is at least the logical size.
        return nearest ? (logical * area + logical_size - 1) / logical_size
                       : ((2 * logical + 1) * area) / (2 * logical_size);
    };
    for (int y = 0; y < height_px; ++y) {
        const int sy = top + window_pixel(y, height_px, screen.area_height_);
        for (int x = 0; x < width_px; ++x) {
            const int sx = left + window_pixel(x, width_px, screen.area_width_);
            screen.pixels_[static_cast<std::size_t>(y * width_px + x)] = shot.at(sx, sy);
        }
    }
    return screen;
}

} // namespace e2e
