#include "sdl_window.h"

#include "console_font.h"
#include "framebuffer_png.h"
#include "framebuffer_screen.h"
#include "golden_screen.h"
#include "picture_layout.h"
#include "program_stop.h"
#include "sdl_keys.h"
#include "support/sdl_window_access.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

long elapsed_ms(Clock::time_point since) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

// The window SDL made for us: the test looks at its title and resizes it as a user would.
SDL_Window* the_sdl_window() {
    for (Uint32 id = 1; id < 1000; ++id) {
        if (SDL_Window* window = SDL_GetWindowFromID(id); window != nullptr) {
            return window;
        }
    }
    return nullptr;
}

void push_key_press(SDL_Keycode sym, Uint16 mod = KMOD_NONE, Uint8 repeat = 0) {
    SDL_Event event{};
    event.type = SDL_KEYDOWN;
    event.key.state = SDL_PRESSED;
    event.key.repeat = repeat;
    event.key.keysym.sym = sym;
    event.key.keysym.mod = mod;
    SDL_PushEvent(&event);
}

void push_text(const char* utf8) {
    SDL_Event event{};
    event.type = SDL_TEXTINPUT;
    std::strncpy(event.text.text, utf8, sizeof event.text.text - 1);
    SDL_PushEvent(&event);
}

// What the window shows, every pixel, rows top to bottom.
std::vector<Rgb> shown_pixels(const SdlWindow& window, int width_px, int height_px) {
    std::vector<Rgb> pixels;
    pixels.reserve(static_cast<std::size_t>(width_px) * static_cast<std::size_t>(height_px));
    for (int y = 0; y < height_px; ++y) {
        for (int x = 0; x < width_px; ++x) {
            pixels.push_back(SdlWindowAccess::shown_at(window, x, y));
        }
    }
    return pixels;
}

// Leaves the window's picture in the test output folder as <name>.png; the path.
std::string save_window_png(const std::vector<Rgb>& pixels, int width_px, int height_px,
                            const std::string& name) {
    const std::filesystem::path folder = std::filesystem::path(HEARTMON_TEST_OUTPUT_DIR);
    std::filesystem::create_directories(folder);
    const std::string path = (folder / (name + ".png")).string();
    write_rgb_png(path, width_px, height_px, pixels);
    return path;
}

// Where two pictures of the same size first differ by more than tolerance in a channel: "" when
// nowhere.
std::string first_difference(const std::vector<Rgb>& seen, const std::vector<Rgb>& expected,
                             int width_px, int tolerance = 0) {
    const auto apart = [tolerance](std::uint8_t a, std::uint8_t b) {
        return std::abs(static_cast<int>(a) - static_cast<int>(b)) > tolerance;
    };
    long count = 0;
    std::string first;
    for (std::size_t i = 0; i < seen.size() && i < expected.size(); ++i) {
        const Rgb& a = seen[i];
        const Rgb& b = expected[i];
        if (apart(a.r, b.r) || apart(a.g, b.g) || apart(a.b, b.b)) {
            if (count++ == 0) {
                const auto x = static_cast<int>(i % static_cast<std::size_t>(width_px));
                const auto y = static_cast<int>(i / static_cast<std::size_t>(width_px));
                std::ostringstream text;
                text << '(' << x << ", " << y << ") is " << int{a.r} << ',' << int{a.g} << ','
                     << int{a.b} << ", expected " << int{b.r} << ',' << int{b.g} << ',' << int{b.b};
                first = text.str();
            }
        }
    }
    if (seen.size() != expected.size()) {
        return "sizes differ";
    }
    return count == 0 ? "" : first + " (" + std::to_string(count) + " pixels differ)";
}

// The window as it showed the screen before it scaled sharply: nearest neighbour, window
// column x of a picture w wide showing screen column x * 640 / w, black bars around.
std::vector<Rgb> nearest_window(const Framebuffer& fb, int width_px, int height_px) {
    const PixelArea picture = picture_in(width_px, height_px);
    std::vector<Rgb> pixels(static_cast<std::size_t>(width_px) *
                            static_cast<std::size_t>(height_px));
    for (int y = picture.y; y < picture.y + picture.height; ++y) {
        for (int x = picture.x; x < picture.x + picture.width; ++x) {
            const int sx = (x - picture.x) * screen_width_px / picture.width;
            const int sy = (y - picture.y) * screen_height_px / picture.height;
            pixels[static_cast<std::size_t>(y * width_px + x)] = fb.rgb(fb.pixel(sx, sy));
        }
    }
    return pixels;
}

// The screen as SDL's own renderer scales it sharply to the picture's size, as emulators do:
// enlarged by whole factors (the largest whose step down is at most 2 to 1) with nearest
// neighbour into a render target, that drawn at the picture's size with linear filtering, and
// read back; placed in a window of width x height.
std::vector<Rgb> sdl_sharp_window(const Framebuffer& fb, const PixelArea& picture, int width_px,
                                  int height_px) {
    const int factor_x = std::max(1, 2 * picture.width / screen_width_px);
    const int factor_y = std::max(1, 2 * picture.height / screen_height_px);
    const std::unique_ptr<SDL_Surface, decltype(&SDL_FreeSurface)> target(
        SDL_CreateRGBSurfaceWithFormat(0, picture.width, picture.height, 32,
                                       SDL_PIXELFORMAT_RGB888),
        SDL_FreeSurface);
    const std::unique_ptr<SDL_Renderer, decltype(&SDL_DestroyRenderer)> renderer(
        SDL_CreateSoftwareRenderer(target.get()), SDL_DestroyRenderer);
    const auto texture = [&](int access, int w, int h) {
        return std::unique_ptr<SDL_Texture, decltype(&SDL_DestroyTexture)>(
            SDL_CreateTexture(renderer.get(), SDL_PIXELFORMAT_RGB888, access, w, h),
            SDL_DestroyTexture);
    };
    const auto screen = texture(SDL_TEXTUREACCESS_STREAMING, screen_width_px, screen_height_px);
    const auto enlarged =
        texture(SDL_TEXTUREACCESS_TARGET, screen_width_px * factor_x, screen_height_px * factor_y);
    EXPECT_TRUE(screen && enlarged) << SDL_GetError();
    std::vector<Uint32> source;
    for (int y = 0; y < screen_height_px; ++y) {
        for (int x = 0; x < screen_width_px; ++x) {
            const Rgb rgb = fb.rgb(fb.pixel(x, y));
            source.push_back(Uint32{rgb.r} << 16 | Uint32{rgb.g} << 8 | rgb.b);
        }
    }
    SDL_UpdateTexture(screen.get(), nullptr, source.data(), screen_width_px * 4);
    SDL_SetTextureBlendMode(screen.get(), SDL_BLENDMODE_NONE);
    SDL_SetTextureBlendMode(enlarged.get(), SDL_BLENDMODE_NONE);
    SDL_SetTextureScaleMode(screen.get(), SDL_ScaleModeNearest);
    SDL_SetTextureScaleMode(enlarged.get(), SDL_ScaleModeLinear);
    SDL_SetRenderTarget(renderer.get(), enlarged.get());
    SDL_RenderCopy(renderer.get(), screen.get(), nullptr, nullptr);
    SDL_SetRenderTarget(renderer.get(), nullptr);
    SDL_RenderCopy(renderer.get(), enlarged.get(), nullptr, nullptr);
    std::vector<Uint32> read(static_cast<std::size_t>(picture.width) *
                             static_cast<std::size_t>(picture.height));
    EXPECT_EQ(SDL_RenderReadPixels(renderer.get(), nullptr, SDL_PIXELFORMAT_RGB888, read.data(),
                                   picture.width * 4),
              0)
        << SDL_GetError();
    std::vector<Rgb> pixels(static_cast<std::size_t>(width_px) *
                            static_cast<std::size_t>(height_px));
    for (int y = 0; y < picture.height; ++y) {
        for (int x = 0; x < picture.width; ++x) {
            const Uint32 value = read[static_cast<std::size_t>(y * picture.width + x)];
            pixels[static_cast<std::size_t>((picture.y + y) * width_px + picture.x + x)] = {
                static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 8),
                static_cast<std::uint8_t>(value)};
        }
    }
    return pixels;
}

// Draws the picture the presentation tests look at: a one-pixel checker of white and the
// background, and a band of every colour in one-pixel stripes and small blocks.
void draw_test_picture(ScreenService& screen) {
    for (int y = 0; y < screen_height_px; ++y) {
        for (int x = 0; x < screen_width_px; ++x) {
            int colour = (x + y) % 2 == 0 ? 15 : 0;
            if (y >= 200 && y < 260) {
                colour = (x / (1 + y % 4) + y / 3) % 16;
            }
            screen.set_point(static_cast<float>(x), static_cast<float>(y), colour);
        }
    }
}

class WindowTest : public testing::Test {
  protected:
    void SetUp() override {
        ::setenv("SDL_VIDEODRIVER", "dummy", 0); // ctest sets it; a direct run gets it too
        screen.open_graphics_screen();
        ASSERT_TRUE(SdlWindowAccess::is_open(window));
    }
    void TearDown() override {
        save_screen_if_failed(screen.framebuffer());
        screen.close_graphics_screen();
    }
    // Waits long enough for the next frame to be due and presented.
    void let_a_frame_pass() { window.wait(-1, 40, false); }

    // The size the pictures below are worked out for.
    SdlWindow window{
        "heartmon test", WindowSettings{WindowSize{1280, 960}, false}
    };
    FramebufferScreen screen{window};
};

// Sets environment variables (nothing: unsets) for as long as it lives, for SDL to read.
class ScopedEnvironment {
  public:
    ScopedEnvironment(std::initializer_list<std::pair<const char*, const char*>> changes) {
        for (const auto& [name, value] : changes) {
            const char* before = std::getenv(name);
            saved.emplace_back(name, before != nullptr ? std::optional<std::string>(before)
                                                       : std::nullopt);
            if (value != nullptr) {
                ::setenv(name, value, 1);
            } else {
                ::unsetenv(name);
            }
        }
    }
    ~ScopedEnvironment() {
        for (const auto& [name, value] : saved) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

  private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

TEST_F(WindowTest, ShowsTheFramebufferThroughThePaletteAt4To3) {
    SDL_Window* sdl_window = the_sdl_window();
    ASSERT_NE(sdl_window, nullptr);
    EXPECT_STREQ(SDL_GetWindowTitle(sdl_window), "heartmon test");
    int width = 0;
    int height = 0;
    SDL_GetWindowSize(sdl_window, &width, &height);
    EXPECT_EQ(width, 1280);
    EXPECT_EQ(height, 960);

    screen.set_text_colour(15, 1);
    screen.set_point(0, 0, 14);
    screen.set_point(639, 349, 12);
    screen.set_point(1, 175, 15);
    let_a_frame_pass();
    EXPECT_EQ(SdlWindowAccess::shown_at(window, 0, 0), (Rgb{0xFF, 0xFF, 0x55}));
    EXPECT_EQ(SdlWindowAccess::shown_at(window, 1, 1), (Rgb{0xFF, 0xFF, 0x55}));
    EXPECT_EQ(SdlWindowAccess::shown_at(window, 1279, 959), (Rgb{0xFF, 0x55, 0x55}));
    EXPECT_EQ(SdlWindowAccess::shown_at(window, 2, 0),
              (Rgb{0x00, 0x00, 0xAA})); // colour 0 as the blue of 1
    // Pixel (1, 175) covers window x 2-3, y 480-482 (350 rows over 960).
    EXPECT_EQ(SdlWindowAccess::shown_at(window, 2, 480), (Rgb{0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(SdlWindowAccess::shown_at(window, 3, 482), (Rgb{0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(SdlWindowAccess::shown_at(window, 4, 481), (Rgb{0x00, 0x00, 0xAA}));
    EXPECT_EQ(SdlWindowAccess::shown_at(window, 2, 483), (Rgb{0x00, 0x00, 0xAA}));

    // A new background shows at once on every colour-0 pixel.
    screen.set_text_colour(15, 4);
    let_a_frame_pass();
    EXPECT_EQ(SdlWindowAccess::shown_at(window, 640, 300), (Rgb{0xAA, 0x00, 0x00}));
}

// F12 goes to the screenshot handler and never becomes a key; a title message posted from
// another thread shows during a wait, stands over set_title, and then gives the title back.
TEST_F(WindowTest, ScreenshotKeyAndTitleMessages) {
    int screenshots = 0;
    window.set_screenshot_handler([&screenshots] { ++screenshots; });
    push_key_press(SDLK_F12);
    push_key_press(SDLK_F12, KMOD_NONE, 1); // held down: once only
    window.pump();
    EXPECT_EQ(screenshots, 1);
    KeyText key;
    EXPECT_FALSE(window.take_key(key));

    window.set_title("heartmon test - COM2");
    std::thread poster(
        [this] { window.show_title_message("saved heartmon-x.png", milliseconds(300)); });
    poster.join();
    window.wait(-1, 20, false);
    EXPECT_EQ(SdlWindowAccess::shown_title(window), "saved heartmon-x.png");
    window.set_title("heartmon test - COM1");
    window.wait(-1, 20, false);
    EXPECT_EQ(SdlWindowAccess::shown_title(window), "saved heartmon-x.png");
    const Clock::time_point waited = Clock::now();
    // A long wait ends at its deadline, but the title comes back when the message's time is up.
    window.wait(-1, 600, false);
    EXPECT_GE(elapsed_ms(waited), 590);
    EXPECT_EQ(SdlWindowAccess::shown_title(window), "heartmon test - COM1");
}

TEST_F(WindowTest, ResizedWindowLetterboxesThePicture) {
    SDL_Window* sdl_window = the_sdl_window();
    ASSERT_NE(sdl_window, nullptr);
    screen.set_text_colour(15, 1);
    SDL_SetWindowSize(sdl_window, 1000, 500); // picture 666 x 500 from x 167
    let_a_frame_pass();
    screen.set_point(0, 0, 14);
    let_a_frame_pass();
    EXPECT_EQ(SdlWindowAccess::shown_at(window, 100, 250), (Rgb{}));
    EXPECT_EQ(SdlWindowAccess::shown_at(window, 900, 250), (Rgb{}));
    EXPECT_EQ(SdlWindowAccess::shown_at(window, 167, 0), (Rgb{0xFF, 0xFF, 0x55}));
    EXPECT_EQ(SdlWindowAccess::shown_at(window, 500, 250), (Rgb{0x00, 0x00, 0xAA}));
}

TEST_F(WindowTest, PresentsOnlyChangesAndAtMostAbout60Times) {
    let_a_frame_pass();
    const long before = SdlWindowAccess::frames_presented(window);
    for (int i = 0; i < 2000; ++i) {
        window.pump();
    }
    window.wait(-1, 50, false);
    EXPECT_EQ(SdlWindowAccess::frames_presented(window), before) << "nothing changed";

    // A sample-rate stream of drawing for 300 ms is shown in at most about 300 / 16 frames.
    const auto start = Clock::now();
    int x = 0;
    while (elapsed_ms(start) < 300) {
        screen.set_point(static_cast<float>(x++ % 640), 100, 10);
        window.wait(-1, 1, false);
    }
    const long frames = SdlWindowAccess::frames_presented(window) - before;
    EXPECT_GE(frames, 3);
    EXPECT_LE(frames, 300 / 16 + 3);
}

TEST_F(WindowTest, WaitEndsOnTheFileOrAfterTheTimeOut) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    auto start = Clock::now();
    EXPECT_FALSE(window.wait(fds[0], 120, false));
    EXPECT_GE(elapsed_ms(start), 115);

    ASSERT_EQ(::write(fds[1], "x", 1), 1);
    start = Clock::now();
    EXPECT_TRUE(window.wait(fds[0], 5000, false));
    EXPECT_LT(elapsed_ms(start), 2000);

    // A queued key ends a wait that asks for it.
    push_text("k");
    start = Clock::now();
    EXPECT_FALSE(window.wait(-1, 5000, true));
    EXPECT_LT(elapsed_ms(start), 2000);
    KeyText key;
    EXPECT_TRUE(window.take_key(key));
    EXPECT_EQ(key, "k");
    ::close(fds[0]);
    ::close(fds[1]);
}

// Without an X11 connection to watch (the dummy driver here, Wayland, KMS) nothing wakes the
// wait when an event comes, so the window must look for events on its own while it waits.
TEST_F(WindowTest, KeyOrCloseArrivingDuringAWaitEndsItWithoutAnX11Connection) {
    for (const bool close : {false, true}) {
        std::thread typist([close] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (close) {
                SDL_Event event{};
                event.type = SDL_QUIT;
                SDL_PushEvent(&event);
            } else {
                push_text("h");
            }
        });
        const auto start = Clock::now();
        bool stopped = false;
        try {
            EXPECT_FALSE(window.wait(-1, 5000, !close));
        } catch (const ProgramStop&) {
            stopped = true;
        }
        typist.join();
        EXPECT_EQ(stopped, close);
        EXPECT_LT(elapsed_ms(start), 1000) << (close ? "close" : "key");
    }
    KeyText key;
    EXPECT_TRUE(window.take_key(key));
    EXPECT_EQ(key, "h");
}

TEST_F(WindowTest, KeysArriveInTypingOrderAndFullscreenIsConsumed) {
    push_text("+");
    push_key_press(SDLK_UP);
    push_key_press(SDLK_RETURN, KMOD_LALT); // fullscreen, no key
    push_key_press(SDLK_F11);               // and back
    push_key_press(SDLK_c, KMOD_LCTRL);
    push_text("q\xC3\xA9\xE2\x82\xAC"); // q, e acute, euro sign (dropped)
    push_key_press(SDLK_DOWN, KMOD_NONE, 1);
    push_key_press(SDLK_PAUSE);
    window.pump();
    const KeyText expected[] = {"+",    std::string("\0H", 2), "\x03", "q",
                                "\xE9", std::string("\0P", 2)};
    for (const KeyText& want : expected) {
        KeyText key;
        ASSERT_TRUE(window.take_key(key));
        EXPECT_EQ(key, want);
    }
    KeyText key;
    EXPECT_FALSE(window.take_key(key));
    EXPECT_EQ(SDL_GetWindowFlags(the_sdl_window()) & SDL_WINDOW_FULLSCREEN, 0u);
    EXPECT_FALSE(SdlWindowAccess::is_fullscreen(window));
}

TEST_F(WindowTest, ClosingTheWindowEndsTheProgramWithStatus0) {
    for (const bool as_quit : {true, false}) {
        SDL_Event event{};
        if (as_quit) {
            event.type = SDL_QUIT;
        } else {
            event.type = SDL_WINDOWEVENT;
            event.window.event = SDL_WINDOWEVENT_CLOSE;
        }
        SDL_PushEvent(&event);
        try {
            window.wait(-1, 5000, true);
            ADD_FAILURE() << "wait returned";
        } catch (const ProgramStop& stop) {
            EXPECT_EQ(stop.exit_status, 0);
            EXPECT_TRUE(stop.failed_operation.empty());
        }
    }
}

// Whole multiples of 640 x 480, letterboxed or not, look exactly as they always did: nearest
// neighbour, every pixel.
TEST(SdlWindowPresentation, WholeMultiplesShowTheScreenByNearestNeighbourAsBefore) {
    const ScopedEnvironment dummy{
        {"SDL_VIDEODRIVER", "dummy"}
    };
    for (const WindowSize size : {
             WindowSize{640,  480 },
             WindowSize{1280, 960 },
             WindowSize{1280, 1024},
             WindowSize{700,  480 }
    }) {
        SdlWindow window("heartmon test", WindowSettings{size, false});
        FramebufferScreen screen(window);
        screen.open_graphics_screen();
        screen.set_text_colour(15, 1);
        draw_test_picture(screen);
        window.wait(-1, 40, false);
        const std::string name =
            "nearest-" + std::to_string(size.width) + "x" + std::to_string(size.height);
        const std::vector<Rgb> seen = shown_pixels(window, size.width, size.height);
        const std::string difference = first_difference(
            seen, nearest_window(screen.framebuffer(), size.width, size.height), size.width);
        EXPECT_EQ(difference, "") << name << " ("
                                  << save_window_png(seen, size.width, size.height, name) << ")";
        screen.close_graphics_screen();
    }
}

// Any other size is scaled sharply, as SDL's own renderer does it with an enlarged render target
// and linear filtering, also where only part of the screen changed: up to SDL's rounding, which
// truncates 7-bit weights (6 levels at most apart from the exact blend, which the window shows).
// From one and a half times the screen's size, a one-pixel checker keeps its full contrast:
// every screen pixel has a window pixel of its very colour.
TEST(SdlWindowPresentation, OtherSizesAreScaledSharply) {
    const ScopedEnvironment dummy{
        {"SDL_VIDEODRIVER", "dummy"}
    };
    for (const WindowSize size : {
             WindowSize{960,  720 },
             WindowSize{1024, 768 },
             WindowSize{990,  742 },
             WindowSize{1000, 500 },
             WindowSize{1440, 1080}
    }) {
        SdlWindow window("heartmon test", WindowSettings{size, false});
        FramebufferScreen screen(window);
        screen.open_graphics_screen();
        screen.set_text_colour(15, 1);
        draw_test_picture(screen);
        const PixelArea picture = picture_in(size.width, size.height);
        const std::string name =
            "sharp-" + std::to_string(size.width) + "x" + std::to_string(size.height);
        for (const char* step : {"whole", "changed"}) {
            window.wait(-1, 40, false);
            const std::vector<Rgb> seen = shown_pixels(window, size.width, size.height);
            const std::string difference = first_difference(
                seen, sdl_sharp_window(screen.framebuffer(), picture, size.width, size.height),
                size.width, 6);
            EXPECT_EQ(difference, "")
                << name << " " << step << " ("
                << save_window_png(seen, size.width, size.height, name) << ")";
            // A few pixels and a short line change: only they are presented again.
            screen.set_point(101, 51, 14);
            screen.draw_line(300, 10, 303, 12, 12);
            screen.set_point(639, 349, 10);
        }
        // The checker: every screen pixel of rows 14-199 has a window pixel of its very colour.
        if (picture.width * 2 < screen_width_px * 3 || picture.height * 2 < screen_height_px * 3) {
            screen.close_graphics_screen();
            continue;
        }
        const Framebuffer& fb = screen.framebuffer();
        int only_blended = 0;
        for (int y = 14; y < 200; ++y) {
            const int y0 = picture.y + y * picture.height / screen_height_px;
            const int y1 = picture.y + (y + 1) * picture.height / screen_height_px + 1;
            for (int x = 0; x < screen_width_px; x += 7) {
                const int x0 = picture.x + x * picture.width / screen_width_px;
                const int x1 = picture.x + (x + 1) * picture.width / screen_width_px + 1;
                const Rgb own = fb.rgb(fb.pixel(x, y));
                bool found = false;
                for (int wy = y0; wy <= y1 && !found; ++wy) {
                    for (int wx = x0; wx <= x1 && !found; ++wx) {
                        found = SdlWindowAccess::shown_at(window, wx, wy) == own;
                    }
                }
                only_blended += found ? 0 : 1;
            }
        }
        EXPECT_EQ(only_blended, 0) << name << ": screen pixels shown only blended";
        screen.close_graphics_screen();
    }
}

// The status text as the window draws it: the console font's glyphs, light grey on black, each
// font pixel a square of the layout's scale.
void draw_status_text(std::vector<Rgb>& pixels, int width_px, const PictureLayout& layout) {
    const int scale = layout.text_scale;
    for (const StatusLine& line : layout.lines) {
        for (std::size_t i = 0; i < line.text.size(); ++i) {
            const Glyph& glyph = console_font_glyphs[static_cast<unsigned char>(line.text[i])];
            for (int y = 0; y < cell_height_px * scale; ++y) {
                for (int x = 0; x < cell_width_px * scale; ++x) {
                    if ((glyph[static_cast<std::size_t>(y / scale)] & (0x80 >> (x / scale))) != 0) {
                        const int wx = line.x_px + static_cast<int>(i) * cell_width_px * scale + x;
                        const int wy = line.y_px + y;
                        pixels[static_cast<std::size_t>(wy * width_px + wx)] = {0xAA, 0xAA, 0xAA};
                    }
                }
            }
        }
    }
}

// Without a title bar (full screen here) what is wrong with the port shows in the window,
// outside the picture; where the title bar shows it, nothing changes. When it clears, the
// picture is shown exactly as before.
TEST(SdlWindowStatus, TextShowsOutsideThePictureOnlyWithoutATitleBar) {
    const ScopedEnvironment dummy{
        {"SDL_VIDEODRIVER", "dummy"}
    };
    SdlWindow window("heartmon test", WindowSettings{
                                          WindowSize{1280, 960},
                                          false
    });
    FramebufferScreen screen(window);
    screen.open_graphics_screen();
    screen.set_text_colour(15, 1);
    draw_test_picture(screen);
    const auto frame = [&] { window.wait(-1, 40, false); };
    const auto saved = [](const std::vector<Rgb>& pixels, int width, int height,
                          const std::string& name) {
        return " (" + save_window_png(pixels, width, height, name) + ")";
    };
    frame();
    const std::vector<Rgb> windowed = shown_pixels(window, 1280, 960);
    const std::string missing = "COM2 /dev/ttyUSB9: no such device; trying again every second";
    window.set_status_text(missing);
    frame();
    std::vector<Rgb> seen = shown_pixels(window, 1280, 960);
    EXPECT_EQ(first_difference(seen, windowed, 1280), "")
        << "with a title bar" << saved(seen, 1280, 960, "status-windowed");

    window.set_status_text("");
    push_key_press(SDLK_F11);
    window.pump();
    frame();
    ASSERT_TRUE(SdlWindowAccess::is_fullscreen(window));
    const std::vector<Rgb> full = shown_pixels(window, 1024, 768);
    // The dummy display is 4:3, with no bars: the text takes a bar of its own below a picture
    // that shrinks to keep its shape.
    for (const std::string& text : {missing, std::string("COM2 /dev/ttyUSB9: silent: nothing "
                                                         "received for 3 s")}) {
        window.set_status_text(text);
        frame();
        const PictureLayout layout = picture_layout(1024, 768, text);
        ASSERT_EQ(layout.picture, (PixelArea{12, 0, 1000, 750}));
        std::vector<Rgb> expected =
            sdl_sharp_window(screen.framebuffer(), layout.picture, 1024, 768);
        draw_status_text(expected, 1024, layout);
        seen = shown_pixels(window, 1024, 768);
        EXPECT_EQ(first_difference(seen, expected, 1024, 6), "")
            << text << saved(seen, 1024, 768, "status-fullscreen");
    }
    window.set_status_text("");
    frame();
    seen = shown_pixels(window, 1024, 768);
    EXPECT_EQ(first_difference(seen, full, 1024), "")
        << "text gone" << saved(seen, 1024, 768, "status-gone");

    // Back in the window with its title bar, the text set meanwhile does not show. (The dummy
    // driver leaves the window at the display's size.)
    window.set_status_text(missing);
    push_key_press(SDLK_F11);
    window.pump();
    frame();
    ASSERT_FALSE(SdlWindowAccess::is_fullscreen(window));
    seen = shown_pixels(window, 1024, 768);
    EXPECT_EQ(first_difference(seen, full, 1024), "")
        << "windowed again" << saved(seen, 1024, 768, "status-windowed-again");
    screen.close_graphics_screen();
}

TEST(SdlKeys, KeyPressesBecomePcKeys) {
    struct Case {
        SDL_Keycode sym;
        Uint16 mod;
        WindowKeyAction action;
        KeyText key;
    };
    const auto scan = [](int code) { return KeyText{'\0', static_cast<char>(code)}; };
    const Case cases[] = {
        {SDLK_RETURN,    KMOD_NONE,              WindowKeyAction::Key,              "\r"     },
        {SDLK_KP_ENTER,  KMOD_NONE,              WindowKeyAction::Key,              "\r"     },
        {SDLK_ESCAPE,    KMOD_NONE,              WindowKeyAction::Key,              "\x1b"   },
        {SDLK_BACKSPACE, KMOD_NONE,              WindowKeyAction::Key,              "\b"     },
        {SDLK_TAB,       KMOD_NONE,              WindowKeyAction::Key,              "\t"     },
        {SDLK_a,         KMOD_LCTRL,             WindowKeyAction::Key,              "\x01"   },
        {SDLK_c,         KMOD_RCTRL,             WindowKeyAction::Key,              "\x03"   },
        {SDLK_z,         KMOD_LCTRL,             WindowKeyAction::Key,              "\x1a"   },
        {SDLK_c,         KMOD_NONE,              WindowKeyAction::None,             ""       }, // text input
        {SDLK_q,         KMOD_LCTRL | KMOD_RALT, WindowKeyAction::None,             ""       }, // AltGr
        {SDLK_UP,        KMOD_NONE,              WindowKeyAction::Key,              scan(72) },
        {SDLK_DOWN,      KMOD_NONE,              WindowKeyAction::Key,              scan(80) },
        {SDLK_LEFT,      KMOD_NONE,              WindowKeyAction::Key,              scan(75) },
        {SDLK_RIGHT,     KMOD_NONE,              WindowKeyAction::Key,              scan(77) },
        {SDLK_HOME,      KMOD_NONE,              WindowKeyAction::Key,              scan(71) },
        {SDLK_END,       KMOD_NONE,              WindowKeyAction::Key,              scan(79) },
        {SDLK_PAGEUP,    KMOD_NONE,              WindowKeyAction::Key,              scan(73) },
        {SDLK_PAGEDOWN,  KMOD_NONE,              WindowKeyAction::Key,              scan(81) },
        {SDLK_INSERT,    KMOD_NONE,              WindowKeyAction::Key,              scan(82) },
        {SDLK_DELETE,    KMOD_NONE,              WindowKeyAction::Key,              scan(83) },
        {SDLK_KP_8,      KMOD_NONE,              WindowKeyAction::Key,              scan(72) },
        {SDLK_KP_8,      KMOD_NUM,               WindowKeyAction::None,             ""       }, // types 8
        {SDLK_F1,        KMOD_NONE,              WindowKeyAction::Key,              scan(59) },
        {SDLK_F10,       KMOD_NONE,              WindowKeyAction::Key,              scan(68) },
        {SDLK_F1,        KMOD_LALT,              WindowKeyAction::Key,              scan(104)},
        {SDLK_F9,        KMOD_LALT,              WindowKeyAction::Key,              scan(112)},
        {SDLK_F10,       KMOD_RALT,              WindowKeyAction::Key,              scan(113)},
        {SDLK_F1,        KMOD_LSHIFT,            WindowKeyAction::Key,              scan(84) },
        {SDLK_F1,        KMOD_LCTRL,             WindowKeyAction::Key,              scan(94) },
        {SDLK_F11,       KMOD_NONE,              WindowKeyAction::ToggleFullscreen, ""       },
        {SDLK_RETURN,    KMOD_LALT,              WindowKeyAction::ToggleFullscreen, ""       },
        {SDLK_F12,       KMOD_NONE,              WindowKeyAction::Screenshot,       ""       },
        {SDLK_F12,       KMOD_LSHIFT,            WindowKeyAction::Screenshot,       ""       },
        {SDLK_PAUSE,     KMOD_NONE,              WindowKeyAction::None,             ""       },
        {SDLK_PAUSE,     KMOD_LCTRL,             WindowKeyAction::None,             ""       },
        {SDLK_LSHIFT,    KMOD_LSHIFT,            WindowKeyAction::None,             ""       },
    };
    for (const Case& c : cases) {
        SDL_KeyboardEvent press{};
        press.type = SDL_KEYDOWN;
        press.keysym.sym = c.sym;
        press.keysym.mod = c.mod;
        const WindowKey key = key_from_key_press(press);
        EXPECT_EQ(key.action, c.action) << SDL_GetKeyName(c.sym) << " mod " << c.mod;
        EXPECT_EQ(key.key, c.key) << SDL_GetKeyName(c.sym) << " mod " << c.mod;
    }
}

TEST(SdlKeys, TextInputGivesLatin1Characters) {
    struct Case {
        const char* utf8;
        std::vector<KeyText> keys;
    };
    const Case cases[] = {
        {"+",                 {"+"}     },
        {"Hq",                {"H", "q"}},
        {"\xC3\xA9",          {"\xE9"}  }, // e acute
        {"\xC2\xA0",          {"\xA0"}  },
        {"\xE2\x82\xAC",      {}        }, // euro sign: not Latin-1
        {"\xF0\x9F\x98\x80!", {"!"}     },
        {"\xC3",              {}        }, // cut short
        {"\xC2\x85",          {}        }, // a C1 control
    };
    for (const Case& c : cases) {
        EXPECT_EQ(keys_from_text_input(c.utf8), c.keys) << c.utf8;
    }
}

TEST(SdlWindowOpen, MissingVideoDriverFailsWithSdlsReason) {
    const char* before = std::getenv("SDL_VIDEODRIVER");
    const std::string saved = before != nullptr ? before : "";
    ::setenv("SDL_VIDEODRIVER", "no-such-driver", 1);
    SdlWindow window("heartmon test");
    FramebufferScreen screen(window);
    try {
        screen.open_graphics_screen();
        ADD_FAILURE() << "open_graphics_screen returned";
    } catch (const ProgramStop& stop) {
        EXPECT_EQ(stop.exit_status, 1);
        EXPECT_EQ(stop.failed_operation, "open_graphics_screen");
        EXPECT_FALSE(stop.reason.empty());
    }
    EXPECT_FALSE(SdlWindowAccess::is_open(window));
    if (before != nullptr) {
        ::setenv("SDL_VIDEODRIVER", saved.c_str(), 1);
    } else {
        ::unsetenv("SDL_VIDEODRIVER");
    }
}

// The dummy driver's display is 1024 x 768: too small for 1280 x 960 with a frame, and 640 x 480
// would be two thirds as wide as what fits, so the window opens at the largest 4:3 that fits
// with the frame taken for a window manager's; asked for, a size is taken as it is, and full
// screen from the start.
TEST(SdlWindowOpen, FitsTheDisplayUnlessASizeIsAsked) {
    const ScopedEnvironment dummy{
        {"SDL_VIDEODRIVER", "dummy"}
    };
    struct Case {
        const char* what;
        WindowSettings settings;
        int width;
        int height;
        bool fullscreen;
    };
    const Case cases[] = {
        {"fitted",                {std::nullopt, false},          965,  723, false},
        {"asked 1000x700",        {WindowSize{1000, 700}, false}, 1000, 700, false},
        {"asked, in full screen", {WindowSize{1000, 700}, true},  1024, 768, true },
    };
    for (const Case& c : cases) {
        SdlWindow window("heartmon test", c.settings);
        FramebufferScreen screen(window);
        screen.open_graphics_screen();
        SDL_Rect display{};
        ASSERT_EQ(SDL_GetDisplayBounds(0, &display), 0);
        ASSERT_EQ(display.w, 1024) << "the dummy driver's display changed";
        ASSERT_EQ(display.h, 768);
        int width = 0;
        int height = 0;
        SDL_GetWindowSize(the_sdl_window(), &width, &height);
        EXPECT_EQ(width, c.width) << c.what;
        EXPECT_EQ(height, c.height) << c.what;
        EXPECT_EQ(SdlWindowAccess::is_fullscreen(window), c.fullscreen) << c.what;
        screen.close_graphics_screen();
    }
}

// A driver that shows nothing runs only when SDL_VIDEODRIVER names it, alone or in a list, in
// any case (the tests name dummy). The real fallback, with no display and nothing named, is run
// as a user meets it in the end-to-end tests.
TEST(SdlWindowOpen, AScreenlessDriverRunsWhenNamed) {
    const ScopedEnvironment no_display{
        {"DISPLAY",         nullptr        },
        {"WAYLAND_DISPLAY", nullptr        },
        {"SDL_VIDEODRIVER", "X11,OffScreen"}
    };
    SdlWindow window("heartmon test");
    FramebufferScreen screen(window);
    screen.open_graphics_screen();
    EXPECT_TRUE(SdlWindowAccess::is_open(window));
    EXPECT_STREQ(SDL_GetCurrentVideoDriver(), "offscreen");
    screen.close_graphics_screen();
}

} // namespace
