#include "sdl_window.h"

#include "latency_probe.h"

#include "program_stop.h"
#include "sdl_keys.h"
#include "sdl_x11_fd.h"

#include <SDL.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <poll.h>
#include <vector>

namespace {

constexpr int first_width_px = 1280; // 640 x 350 at 4:3, each pixel 2 x 2.74
constexpr int first_height_px = 960;
constexpr Uint64 frame_interval_ms = 16; // about 60 frames a second
constexpr Uint64 event_pump_interval_ms = 10;

// Where the 4:3 picture sits in a window of the given size: as large as fits, centred.
SDL_Rect picture_in(int window_width_px, int window_height_px) {
    int width = window_width_px;
    int height = window_width_px * 3 / 4;
    if (height > window_height_px) {
        height = window_height_px;
        width = window_height_px * 4 / 3;
    }
    return SDL_Rect{(window_width_px - width) / 2, (window_height_px - height) / 2,
                    std::max(width, 1), std::max(height, 1)};
}

// The first window pixel (from the picture's edge) showing framebuffer position source of
// source_size, in a picture of picture_size pixels: ceil(source * picture / source_size).
int first_shown(int source, int source_size, int picture_size) {
    return (source * picture_size + source_size - 1) / source_size;
}

} // namespace

struct SdlWindow::Window {
    SDL_Window* sdl_window = nullptr;
    Framebuffer* framebuffer = nullptr;
    int x11_fd = -1;
    std::deque<KeyText> keys;
    Uint64 last_present_ms = 0;
    bool presented_once = false;
    Uint64 last_event_pump_ms = 0;
    long frames = 0;
    // The surface and the scaling maps for the window's present size; rebuilt after a resize.
    SDL_Surface* surface = nullptr;
    SDL_Rect picture{};
    std::vector<int> source_x; // per window column of the picture
    std::vector<int> source_y; // per window row of the picture

    ~Window() {
        if (sdl_window != nullptr) {
            SDL_StopTextInput();
            SDL_DestroyWindow(sdl_window);
            SDL_QuitSubSystem(SDL_INIT_VIDEO);
        }
    }

    // Takes the window's events. Asking the display server costs several system calls, so it
    // is asked only when its connection is readable, after a present (which may have read
    // events along with a reply), when force says so, or 10 ms after it was last asked.
    void handle_events(bool force = false);
    void handle_key_press(const SDL_KeyboardEvent& press);
    bool frame_due(Uint64 now_ms) const {
        return !presented_once || now_ms - last_present_ms >= frame_interval_ms;
    }
    // True when it presented.
    bool present_if_due();
    bool take_surface();
    void draw(const PixelRect& rect);
};

void SdlWindow::Window::handle_key_press(const SDL_KeyboardEvent& press) {
    WindowKey key = key_from_key_press(press);
    if (key.action == WindowKeyAction::ToggleFullscreen) {
        const bool full = (SDL_GetWindowFlags(sdl_window) & SDL_WINDOW_FULLSCREEN) != 0;
        SDL_SetWindowFullscreen(sdl_window, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
        surface = nullptr;
    } else if (key.action == WindowKeyAction::Key) {
        keys.push_back(std::move(key.key));
    }
}

void SdlWindow::Window::handle_events(bool force) {
    const Uint64 now_ms = SDL_GetTicks64();
    // Called at every pen step. Events that come while the program waits wake the wait's poll,
    // which then forces this; those that come while it works are asked for at least every
    // event_pump_interval_ms. Asking more often costs a system call or SDL's whole event pump
    // per sample, several times what the sample's drawing costs.
    const bool ask = force || now_ms - last_event_pump_ms >= event_pump_interval_ms;
    if (ask) {
        SDL_PumpEvents();
        last_event_pump_ms = now_ms;
    }
    // Events pushed by the program itself need no asking.
    SDL_Event event;
    while (SDL_PeepEvents(&event, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) > 0) {
        switch (event.type) {
        case SDL_QUIT:
            throw ProgramStop{};
        case SDL_WINDOWEVENT:
            if (event.window.event == SDL_WINDOWEVENT_CLOSE) {
                throw ProgramStop{};
            }
            if (event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
                surface = nullptr; // the old one is gone with the old size
            }
            if (event.window.event == SDL_WINDOWEVENT_EXPOSED && framebuffer != nullptr) {
                framebuffer->mark_all_dirty();
            }
            break;
        case SDL_KEYDOWN:
            handle_key_press(event.key);
            break;
        case SDL_TEXTINPUT:
            for (KeyText& key : keys_from_text_input(event.text.text)) {
                keys.push_back(std::move(key));
            }
            break;
        default:
            break;
        }
    }
}

bool SdlWindow::Window::take_surface() {
    if (surface != nullptr) {
        return true;
    }
    surface = SDL_GetWindowSurface(sdl_window);
    if (surface == nullptr) {
        return false;
    }
    picture = picture_in(surface->w, surface->h);
    source_x.resize(static_cast<std::size_t>(picture.w));
    for (int x = 0; x < picture.w; ++x) {
        source_x[static_cast<std::size_t>(x)] = x * screen_width_px / picture.w;
    }
    source_y.resize(static_cast<std::size_t>(picture.h));
    for (int y = 0; y < picture.h; ++y) {
        source_y[static_cast<std::size_t>(y)] = y * screen_height_px / picture.h;
    }
    // The bars around the picture, once per surface.
    SDL_FillRect(surface, nullptr, SDL_MapRGB(surface->format, 0, 0, 0));
    framebuffer->mark_all_dirty();
    return true;
}

// Scales one framebuffer rectangle into the surface, nearest neighbour.
void SdlWindow::Window::draw(const PixelRect& rect) {
    const Framebuffer& fb = *framebuffer;
    std::array<Uint32, 16> colours{};
    for (int c = 0; c < 16; ++c) {
        const Rgb rgb = fb.rgb(c);
        colours[static_cast<std::size_t>(c)] = SDL_MapRGB(surface->format, rgb.r, rgb.g, rgb.b);
    }
    const int x0 = first_shown(rect.x_px, screen_width_px, picture.w);
    const int x1 = first_shown(rect.x_px + rect.width_px, screen_width_px, picture.w);
    const int y0 = first_shown(rect.y_px, screen_height_px, picture.h);
    const int y1 = first_shown(rect.y_px + rect.height_px, screen_height_px, picture.h);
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

bool SdlWindow::Window::present_if_due() {
    if (framebuffer == nullptr || !framebuffer->dirty()) {
        return false;
    }
    const Uint64 now_ms = SDL_GetTicks64();
    if (!frame_due(now_ms)) {
        return false;
    }
    last_present_ms = now_ms;
    presented_once = true;
    if (take_surface()) {
        const std::vector<PixelRect> changed = framebuffer->dirty_rects();
        std::vector<SDL_Rect> shown;
        if (SDL_MUSTLOCK(surface)) {
            SDL_LockSurface(surface);
        }
        for (const PixelRect& rect : changed) {
            draw(rect);
            const int x0 = first_shown(rect.x_px, screen_width_px, picture.w);
            const int y0 = first_shown(rect.y_px, screen_height_px, picture.h);
            const int x1 = first_shown(rect.x_px + rect.width_px, screen_width_px, picture.w);
            const int y1 = first_shown(rect.y_px + rect.height_px, screen_height_px, picture.h);
            shown.push_back(SDL_Rect{picture.x + x0, picture.y + y0, x1 - x0, y1 - y0});
        }
        if (SDL_MUSTLOCK(surface)) {
            SDL_UnlockSurface(surface);
        }
        if (changed.size() == 1 &&
            changed.front() == PixelRect{0, 0, screen_width_px, screen_height_px}) {
            SDL_UpdateWindowSurface(sdl_window); // the bars too
        } else {
            SDL_UpdateWindowSurfaceRects(sdl_window, shown.data(), static_cast<int>(shown.size()));
        }
        ++frames;
        latency_note_frame_presented();
    }
    // Cleared even when there was no surface, so that a failing window does not spin the waits.
    framebuffer->clear_dirty();
    return true;
}

SdlWindow::SdlWindow(std::string title_) : title(std::move(title_)) {}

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
    auto opened = std::make_unique<Window>();
    opened->sdl_window =
        SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                         first_width_px, first_height_px, SDL_WINDOW_RESIZABLE);
    if (opened->sdl_window == nullptr) {
        reason = SDL_GetError();
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return false;
    }
    opened->framebuffer = &framebuffer;
    if (!opened->take_surface()) {
        reason = SDL_GetError();
        return false; // the Window's destructor gives back the window and the video subsystem
    }
    SDL_SetWindowMinimumSize(opened->sdl_window, screen_width_px / 2, screen_height_px / 2);
    SDL_EventState(SDL_MOUSEMOTION, SDL_IGNORE);
    SDL_StartTextInput();
    opened->x11_fd = x11_connection_fd(opened->sdl_window);
    window = std::move(opened);
    framebuffer.mark_all_dirty();
    window->present_if_due();
    return true;
}

void SdlWindow::close() {
    window.reset();
}

bool SdlWindow::is_open() const {
    return window != nullptr;
}

int SdlWindow::ms_until_frame() const {
    if (window == nullptr) {
        return -1;
    }
    if (!window->presented_once) {
        return 0;
    }
    const Uint64 next_ms = window->last_present_ms + frame_interval_ms;
    const Uint64 now_ms = SDL_GetTicks64();
    return now_ms >= next_ms ? 0 : static_cast<int>(next_ms - now_ms);
}

long SdlWindow::frames_presented() const {
    return window != nullptr ? window->frames : 0;
}

Rgb SdlWindow::shown_at(int window_x_px, int window_y_px) const {
    if (window == nullptr || window->surface == nullptr) {
        return Rgb{};
    }
    const SDL_Surface* surface = window->surface;
    if (window_x_px < 0 || window_y_px < 0 || window_x_px >= surface->w ||
        window_y_px >= surface->h) {
        return Rgb{};
    }
    Uint32 value = 0;
    std::memcpy(&value,
                static_cast<const std::uint8_t*>(surface->pixels) +
                    static_cast<std::ptrdiff_t>(window_y_px) * surface->pitch +
                    static_cast<std::ptrdiff_t>(window_x_px) * surface->format->BytesPerPixel,
                surface->format->BytesPerPixel);
    Rgb rgb;
    SDL_GetRGB(value, surface->format, &rgb.r, &rgb.g, &rgb.b);
    return rgb;
}

void SdlWindow::pump() {
    stop_if_signalled();
    if (window == nullptr) {
        return;
    }
    window->handle_events();
    if (window->present_if_due()) {
        window->handle_events(true);
    }
}

void SdlWindow::pump_events() {
    stop_if_signalled();
    if (window != nullptr) {
        window->handle_events();
    }
}

bool SdlWindow::wait(int fd, int timeout_ms, bool wake_on_key) {
    if (window == nullptr) {
        return EventPump::wait(fd, timeout_ms, wake_on_key);
    }
    const Uint64 start_ms = SDL_GetTicks64();
    bool connection_readable = false;
    for (;;) {
        stop_if_signalled();
        window->handle_events(connection_readable);
        if (window->present_if_due()) {
            window->handle_events(true);
        }
        if (wake_on_key && !window->keys.empty()) {
            return false;
        }
        const Uint64 now_ms = SDL_GetTicks64();
        long long wait_ms = -1;
        if (timeout_ms >= 0) {
            wait_ms = std::max<long long>(0, static_cast<long long>(start_ms) + timeout_ms -
                                                 static_cast<long long>(now_ms));
        }
        if (window->framebuffer != nullptr && window->framebuffer->dirty()) {
            const long long until_frame_ms = std::max<long long>(
                0, static_cast<long long>(window->last_present_ms + frame_interval_ms) -
                       static_cast<long long>(now_ms));
            wait_ms = wait_ms < 0 ? until_frame_ms : std::min(wait_ms, until_frame_ms);
        }
        if (window->x11_fd < 0) {
            // No connection whose readiness would wake the poll for a key or a close: look
            // again after the interval.
            const auto interval_ms = static_cast<long long>(event_pump_interval_ms);
            wait_ms = wait_ms < 0 ? interval_ms : std::min(wait_ms, interval_ms);
        }
        pollfd entries[2] = {};
        nfds_t count = 0;
        if (fd >= 0) {
            entries[count++] = pollfd{fd, POLLIN, 0};
        }
        if (window->x11_fd >= 0) {
            entries[count++] = pollfd{window->x11_fd, POLLIN, 0};
        }
        const int ready = ::poll(entries, count, static_cast<int>(wait_ms));
        stop_if_signalled();
        connection_readable = ready > 0 && window->x11_fd >= 0 && entries[count - 1].revents != 0;
        if (ready > 0 && fd >= 0 && (entries[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            return true;
        }
        if (timeout_ms >= 0 && SDL_GetTicks64() - start_ms >= static_cast<Uint64>(timeout_ms)) {
            window->handle_events(connection_readable);
            return false;
        }
    }
}

bool SdlWindow::take_key(KeyText& key) {
    if (window == nullptr || window->keys.empty()) {
        return false;
    }
    key = std::move(window->keys.front());
    window->keys.pop_front();
    return true;
}
