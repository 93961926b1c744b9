#include "sdl_window.h"

#include "console_font.h"
#include "picture_layout.h"
#include "sdl_window_state.h"
#include "sdl_x11_fd.h"
#include "sdl_x11_window.h"

#include <SDL.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <sys/eventfd.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// What a window manager's frame is taken to be where it does not say: a title bar and thin
// borders.
constexpr WindowFrame assumed_frame{40, 4, 4, 4};
// How long the window manager is given to tell the frame it will put around the window.
constexpr milliseconds frame_patience{300};

// Drivers that show nothing on any screen. SDL falls back to offscreen by itself when there is
// no display; a program running where nobody sees it, holding its ports, is no use to anyone
// who did not ask for it.
bool shows_nothing(std::string_view driver) {
    return driver == "dummy" || driver == "offscreen" || driver == "evdev";
}

bool same_name(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) ==
               std::tolower(static_cast<unsigned char>(y));
    });
}

// Whether SDL_VIDEODRIVER (a name or a comma-separated list of them, as SDL reads it) names it.
bool driver_asked_for(std::string_view driver) {
    const char* asked = SDL_GetHint(SDL_HINT_VIDEODRIVER);
    std::string_view names = asked != nullptr ? asked : "";
    while (!names.empty()) {
        const std::size_t comma = names.find(',');
        if (same_name(names.substr(0, comma), driver)) {
            return true;
        }
        names = comma == std::string_view::npos ? "" : names.substr(comma + 1);
    }
    return false;
}

std::string no_display_reason() {
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const bool has_x11 = x11 != nullptr && *x11 != '\0';
    const bool has_wayland = wayland != nullptr && *wayland != '\0';
    if (!has_x11 && !has_wayland) {
        return "no display: DISPLAY is not set";
    }
    std::string reason = "no display: cannot open ";
    if (has_x11) {
        reason += std::string("DISPLAY=") + x11;
    }
    if (has_wayland) {
        reason += std::string(has_x11 ? " nor " : "") + "WAYLAND_DISPLAY=" + wayland;
    }
    return reason;
}

// The first window pixel (from the picture's edge) showing framebuffer position source of
// source_size, in a picture of picture_size pixels: ceil(source * picture / source_size).
int first_shown(int source, int source_size, int picture_size) {
    return (source * picture_size + source_size - 1) / source_size;
}

// The window pixels [first, end) of a sharply scaled picture that show anything of the source
// pixels [from, to), along one axis.
std::pair<int, int> sharp_span(const std::vector<ScalingTap>& taps, int from, int to) {
    const auto begin = std::partition_point(taps.begin(), taps.end(), [from](const ScalingTap& t) {
        return t.first + (t.weight_next > 0 ? 1 : 0) < from;
    });
    const auto end =
        std::partition_point(begin, taps.end(), [to](const ScalingTap& t) { return t.first < to; });
    return {static_cast<int>(begin - taps.begin()), static_cast<int>(end - taps.begin())};
}

// The status text's colour: the light grey of the screen's own text.
constexpr Rgb status_text_rgb{0xAA, 0xAA, 0xAA};

} // namespace

SdlWindow::Window::~Window() {
    if (message_wake_fd >= 0) {
        ::close(message_wake_fd);
    }
    if (sdl_window != nullptr) {
        if (loss_watch) {
            loss_watch->before_destroy();
        }
        SDL_StopTextInput();
        SDL_DestroyWindow(sdl_window);
        // The errors of destroying a window that is already gone come in here, to the
        // watch, before SDL closes its display connection.
        loss_watch.reset();
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
}

// Where the window opens (hidden until then, so that it appears once, in its place).
void SdlWindow::Window::place(const WindowSettings& asked) {
    const int display = std::max(0, SDL_GetWindowDisplayIndex(sdl_window));
    SDL_Rect usable{};
    if (SDL_GetDisplayUsableBounds(display, &usable) != 0) {
        SDL_GetDisplayBounds(display, &usable);
    }
    const std::optional<bool> managed = x11_window_manager_running(sdl_window);
    const bool framed = managed.value_or(false);
    fullscreen_by_hand = managed.has_value() && !framed;
    WindowFrame frame = fullscreen_by_hand ? WindowFrame{} : assumed_frame;
    if (framed) {
        frame = x11_frame_extents(sdl_window, frame_patience).value_or(assumed_frame);
    }
    const PixelArea area =
        first_window_area({usable.x, usable.y, usable.w, usable.h}, frame, asked.size);
    SDL_SetWindowSize(sdl_window, area.width, area.height);
    // A window manager puts the frame's top left corner where the window asks to be.
    SDL_SetWindowPosition(sdl_window, area.x - (framed ? frame.left : 0),
                          area.y - (framed ? frame.top : 0));
    if (asked.fullscreen) {
        set_fullscreen(true);
    }
}

void SdlWindow::Window::set_fullscreen(bool on) {
    if (fullscreen_by_hand) {
        SDL_Rect target = windowed;
        if (on) {
            SDL_GetWindowPosition(sdl_window, &windowed.x, &windowed.y);
            SDL_GetWindowSize(sdl_window, &windowed.w, &windowed.h);
            SDL_GetDisplayBounds(std::max(0, SDL_GetWindowDisplayIndex(sdl_window)), &target);
        }
        SDL_SetWindowPosition(sdl_window, target.x, target.y);
        SDL_SetWindowSize(sdl_window, target.w, target.h);
        SDL_RaiseWindow(sdl_window);
    } else {
        SDL_SetWindowFullscreen(sdl_window, on ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
    }
    fullscreen = on;
    surface = nullptr;
    events_may_be_queued = true;
}

bool SdlWindow::Window::take_surface() {
    if (surface != nullptr) {
        return true;
    }
    surface = SDL_GetWindowSurface(sdl_window);
    events_may_be_queued = true;
    if (surface == nullptr) {
        return false;
    }
    lay_out();
    // The bars around the picture, once per surface.
    SDL_FillRect(surface, nullptr, SDL_MapRGB(surface->format, 0, 0, 0));
    draw_status();
    status_stale = false;
    framebuffer->mark_all_dirty();
    return true;
}

// Without a title bar, the title's news of the port goes into the window. Full screen is also
// what a window manager made of the window by its own keys.
bool SdlWindow::Window::has_title_bar() const {
    return !fullscreen_by_hand && !fullscreen &&
           (SDL_GetWindowFlags(sdl_window) & SDL_WINDOW_FULLSCREEN) == 0;
}

void SdlWindow::Window::lay_out() {
    // Only full screen gives up some of the picture for a bar of its own: a window without a
    // title bar (no window manager) shows the text in its letterbox bars alone, so that its
    // picture is never smaller than the window makes it.
    const bool whole_display =
        fullscreen || (SDL_GetWindowFlags(sdl_window) & SDL_WINDOW_FULLSCREEN) != 0;
    layout =
        picture_layout(surface->w, surface->h, has_title_bar() ? "" : status_text, whole_display);
    const int width = layout.picture.width;
    const int height = layout.picture.height;
    nearest = shown_by_nearest(width, height);
    source_x.clear();
    source_y.clear();
    taps_x.clear();
    taps_y.clear();
    if (nearest) {
        source_x.resize(static_cast<std::size_t>(width));
        for (int x = 0; x < width; ++x) {
            source_x[static_cast<std::size_t>(x)] = x * screen_width_px / width;
        }
        source_y.resize(static_cast<std::size_t>(height));
        for (int y = 0; y < height; ++y) {
            source_y[static_cast<std::size_t>(y)] = y * screen_height_px / height;
        }
    } else {
        taps_x = sharp_scaling(screen_width_px, width);
        taps_y = sharp_scaling(screen_height_px, height);
    }
}

// The status area black, the text in it in whole font pixels.
void SdlWindow::Window::draw_status() {
    const PixelArea& area = layout.status;
    if (area.width <= 0 || area.height <= 0) {
        return;
    }
    const SDL_Rect bar{area.x, area.y, area.width, area.height};
    SDL_FillRect(surface, &bar, SDL_MapRGB(surface->format, 0, 0, 0));
    const Uint32 ink =
        SDL_MapRGB(surface->format, status_text_rgb.r, status_text_rgb.g, status_text_rgb.b);
    const int scale = layout.text_scale;
    for (const StatusLine& line : layout.lines) {
        for (std::size_t i = 0; i < line.text.size(); ++i) {
            const Glyph& glyph = console_font_glyphs[static_cast<unsigned char>(line.text[i])];
            const int left = line.x_px + static_cast<int>(i) * cell_width_px * scale;
            for (int row = 0; row < cell_height_px; ++row) {
                const unsigned bits = glyph[static_cast<std::size_t>(row)];
                // One rectangle per run of lit pixels.
                for (int column = 0; column < cell_width_px;) {
                    if ((bits & (0x80U >> column)) == 0) {
                        ++column;
                        continue;
                    }
                    int end = column;
                    while (end < cell_width_px && (bits & (0x80U >> end)) != 0) {
                        ++end;
                    }
                    const SDL_Rect run{left + column * scale, line.y_px + row * scale,
                                       (end - column) * scale, scale};
                    SDL_FillRect(surface, &run, ink);
                    column = end;
                }
            }
        }
    }
}

bool SdlWindow::Window::show_status(std::vector<SDL_Rect>& shown) {
    status_stale = false;
    const PictureLayout before = layout;
    lay_out();
    if (layout == before) {
        return false;
    }
    if (layout.picture != before.picture) {
        SDL_FillRect(surface, nullptr, SDL_MapRGB(surface->format, 0, 0, 0));
        draw_status();
        framebuffer->mark_all_dirty();
        return true;
    }
    // The picture stays as it is: only the bars change.
    const PixelArea& old = before.status;
    if (old.width > 0 && old.height > 0) {
        const SDL_Rect bar{old.x, old.y, old.width, old.height};
        SDL_FillRect(surface, &bar, SDL_MapRGB(surface->format, 0, 0, 0));
        shown.push_back(bar);
    }
    draw_status();
    const PixelArea& now = layout.status;
    if (now.width > 0 && now.height > 0) {
        shown.push_back(SDL_Rect{now.x, now.y, now.width, now.height});
    }
    return false;
}

std::array<int, 4> SdlWindow::Window::shown_span(const PixelRect& rect) const {
    const int width = layout.picture.width;
    const int height = layout.picture.height;
    if (nearest) {
        return {first_shown(rect.x_px, screen_width_px, width),
                first_shown(rect.x_px + rect.width_px, screen_width_px, width),
                first_shown(rect.y_px, screen_height_px, height),
                first_shown(rect.y_px + rect.height_px, screen_height_px, height)};
    }
    const auto [x0, x1] = sharp_span(taps_x, rect.x_px, rect.x_px + rect.width_px);
    const auto [y0, y1] = sharp_span(taps_y, rect.y_px, rect.y_px + rect.height_px);
    return {x0, x1, y0, y1};
}

// Scales one framebuffer rectangle into the surface, nearest neighbour.
void SdlWindow::Window::draw(const PixelRect& rect) {
    if (!nearest) {
        draw_sharp(rect);
        return;
    }
    const Framebuffer& fb = *framebuffer;
    std::array<Uint32, 16> colours{};
    for (int c = 0; c < 16; ++c) {
        const Rgb rgb = fb.rgb(c);
        colours[static_cast<std::size_t>(c)] = SDL_MapRGB(surface->format, rgb.r, rgb.g, rgb.b);
    }
    const SDL_Rect picture{layout.picture.x, layout.picture.y, layout.picture.width,
                           layout.picture.height};
    const auto [x0, x1, y0, y1] = shown_span(rect);
    const int bytes_per_pixel = surface->format->BytesPerPixel;
    for (int y = y0; y < y1; ++y) {
        const std::uint8_t* source = fb.row(source_y[static_cast<std::size_t>(y)]);
        auto* line = static_cast<std::uint8_t*>(surface->pixels) +
                     static_cast<std::ptrdiff_t>(picture.y + y) * surface->pitch +
                     static_cast<std::ptrdiff_t>(picture.x) * bytes_per_pixel;
        if (bytes_per_pixel == 4) {
            auto* out = reinterpret_cast<Uint32*>(line);
            for (int x = x0; x < x1; ++x) {
                out[x] = colours[source[source_x[static_cast<std::size_t>(x)]]];
            }
        } else {
            for (int x = x0; x < x1; ++x) {
                const Uint32 value = colours[source[source_x[static_cast<std::size_t>(x)]]];
                std::memcpy(line + static_cast<std::ptrdiff_t>(x) * bytes_per_pixel, &value,
                            static_cast<std::size_t>(bytes_per_pixel));
            }
        }
    }
}

// Scales one framebuffer rectangle into the surface, sharply (sharp_scaling): where the four
// source pixels a window pixel mixes are one colour, as nearest neighbour does; else their
// colours blended by the taps' weights.
void SdlWindow::Window::draw_sharp(const PixelRect& rect) {
    const Framebuffer& fb = *framebuffer;
    std::array<Rgb, 16> rgbs{};
    std::array<Uint32, 16> colours{};
    for (int c = 0; c < 16; ++c) {
        rgbs[static_cast<std::size_t>(c)] = fb.rgb(c);
        const Rgb& rgb = rgbs[static_cast<std::size_t>(c)];
        colours[static_cast<std::size_t>(c)] = SDL_MapRGB(surface->format, rgb.r, rgb.g, rgb.b);
    }
    const auto [x0, x1, y0, y1] = shown_span(rect);
    const int bytes_per_pixel = surface->format->BytesPerPixel;
    for (int y = y0; y < y1; ++y) {
        const ScalingTap& down = taps_y[static_cast<std::size_t>(y)];
        const std::uint8_t* upper = fb.row(down.first);
        const std::uint8_t* lower = down.weight_next > 0 ? fb.row(down.first + 1) : upper;
        const int wy = down.weight_next;
        auto* line = static_cast<std::uint8_t*>(surface->pixels) +
                     static_cast<std::ptrdiff_t>(layout.picture.y + y) * surface->pitch +
                     static_cast<std::ptrdiff_t>(layout.picture.x) * bytes_per_pixel;
        // A row showing one source row alone, as the row above it does, is that row again.
        if (y > y0 && wy == 0 && taps_y[static_cast<std::size_t>(y - 1)] == down) {
            std::memcpy(line + static_cast<std::ptrdiff_t>(x0) * bytes_per_pixel,
                        line - surface->pitch + static_cast<std::ptrdiff_t>(x0) * bytes_per_pixel,
                        static_cast<std::size_t>((x1 - x0) * bytes_per_pixel));
            continue;
        }
        for (int x = x0; x < x1; ++x) {
            const ScalingTap& across = taps_x[static_cast<std::size_t>(x)];
            const auto left = static_cast<std::size_t>(across.first);
            const std::size_t right = across.weight_next > 0 ? left + 1 : left;
            const std::uint8_t a = upper[left];
            const std::uint8_t b = upper[right];
            const std::uint8_t c = lower[left];
            const std::uint8_t d = lower[right];
            Uint32 value = colours[a];
            if (a != b || a != c || a != d) {
                const int wx = across.weight_next;
                const auto mix = [wx, wy](int p, int q, int r, int s) {
                    const int top = p * (256 - wx) + q * wx;
                    const int bottom = r * (256 - wx) + s * wx;
                    return static_cast<Uint8>((top * (256 - wy) + bottom * wy + 32768) >> 16);
                };
                const Rgb& pa = rgbs[a];
                const Rgb& pb = rgbs[b];
                const Rgb& pc = rgbs[c];
                const Rgb& pd = rgbs[d];
                value = SDL_MapRGB(surface->format, mix(pa.r, pb.r, pc.r, pd.r),
                                   mix(pa.g, pb.g, pc.g, pd.g), mix(pa.b, pb.b, pc.b, pd.b));
            }
            std::memcpy(line + static_cast<std::ptrdiff_t>(x) * bytes_per_pixel, &value,
                        static_cast<std::size_t>(bytes_per_pixel));
        }
    }
}

bool SdlWindow::Window::present_if_due() {
    if (!wants_frame()) {
        return false;
    }
    const Clock::time_point now = Clock::now();
    if (!frame_due(now)) {
        return false;
    }
    last_present = now;
    presented_once = true;
    if (take_surface()) {
        std::vector<SDL_Rect> shown;
        const bool whole = status_stale && show_status(shown);
        const std::vector<PixelRect> changed = framebuffer->dirty_rects();
        if (SDL_MUSTLOCK(surface)) {
            SDL_LockSurface(surface);
        }
        for (const PixelRect& rect : changed) {
            draw(rect);
            const auto [x0, x1, y0, y1] = shown_span(rect);
            shown.push_back(
                SDL_Rect{layout.picture.x + x0, layout.picture.y + y0, x1 - x0, y1 - y0});
        }
        if (SDL_MUSTLOCK(surface)) {
            SDL_UnlockSurface(surface);
        }
        if (whole || (changed.size() == 1 &&
                      changed.front() == PixelRect{0, 0, screen_width_px, screen_height_px})) {
            SDL_UpdateWindowSurface(sdl_window); // the bars too
        } else if (!shown.empty()) {
            SDL_UpdateWindowSurfaceRects(sdl_window, shown.data(), static_cast<int>(shown.size()));
        }
        if (!shown.empty() || whole) {
            events_may_be_queued = true;
            ++frames;
        }
        if (!changed.empty()) {
            if (*frame_observer != nullptr) {
                (*frame_observer)->frame_presented(*framebuffer, changed);
            }
            latency->frame_presented();
        }
    }
    // Cleared even when there was no surface, so that a failing window does not spin the waits.
    framebuffer->clear_dirty();
    return true;
}

namespace {
// Frames are noted to it when nobody asked for the figures.
LatencyObserver no_latency_observer;
} // namespace

SdlWindow::SdlWindow(std::string title_, WindowSettings settings_, LatencyObserver* latency_)
    : title(std::move(title_)), settings(settings_),
      latency(latency_ != nullptr ? latency_ : &no_latency_observer) {}

void SdlWindow::set_title(std::string text) {
    title = std::move(text);
    if (window != nullptr) {
        window->own_title = title;
        // A message showing keeps the title bar until it goes.
        if (!window->message_until) {
            SDL_SetWindowTitle(window->sdl_window, title.c_str());
            window->events_may_be_queued = true;
        }
    }
}

void SdlWindow::set_status_text(std::string text) {
    if (text == status_text) {
        return;
    }
    status_text = std::move(text);
    if (window != nullptr) {
        window->status_text = status_text;
        window->status_stale = true;
    }
}

SdlWindow::~SdlWindow() {
    close();
}

bool SdlWindow::open(Framebuffer& framebuffer, std::string& reason) {
    close();
    // The program handles SIGINT and SIGTERM itself; window presentation goes through the
    // window surface rather than an OpenGL renderer, which costs far more on software GL.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        reason = SDL_GetError();
        return false;
    }
    const char* driver = SDL_GetCurrentVideoDriver();
    if (driver != nullptr && shows_nothing(driver) && !driver_asked_for(driver)) {
        reason = no_display_reason();
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return false;
    }
    auto opened = std::make_unique<Window>();
    opened->sdl_window = SDL_CreateWindow(
        title.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, screen_width_px,
        screen_height_px, SDL_WINDOW_RESIZABLE | SDL_WINDOW_HIDDEN);
    if (opened->sdl_window == nullptr) {
        reason = SDL_GetError();
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return false;
    }
    opened->loss_watch = std::make_unique<X11WindowLossWatch>(opened->sdl_window);
    opened->place(settings);
    SDL_ShowWindow(opened->sdl_window);
    opened->framebuffer = &framebuffer;
    opened->latency = latency;
    opened->status_text = status_text;
    if (!opened->take_surface()) {
        reason = SDL_GetError();
        return false; // the Window's destructor gives back the window and the video subsystem
    }
    SDL_SetWindowMinimumSize(opened->sdl_window, screen_width_px / 2, screen_height_px / 2);
    SDL_EventState(SDL_MOUSEMOTION, SDL_IGNORE);
    SDL_StartTextInput();
    opened->x11_fd = x11_connection_fd(opened->sdl_window);
    opened->message_wake_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    opened->own_title = title;
    opened->screenshot_handler = &screenshot_handler;
    opened->frame_observer = &frame_observer;
    window = std::move(opened);
    framebuffer.mark_all_dirty();
    window->present_if_due();
    return true;
}

void SdlWindow::close() {
    window.reset();
}

void SdlWindow::set_screenshot_handler(std::function<void()> handler) {
    screenshot_handler = std::move(handler);
}

void SdlWindow::set_frame_observer(FrameObserver* observer) {
    frame_observer = observer;
}

void SdlWindow::show_title_message(std::string text, milliseconds duration) {
    if (window == nullptr) {
        return;
    }
    {
        const std::lock_guard lock(window->message_mutex);
        window->posted_message = std::move(text);
        window->posted_duration = duration;
    }
    window->message_posted.store(true, std::memory_order_release);
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(window->message_wake_fd, &one, sizeof one);
}
