#include "sdl_window.h"

#include "framebuffer_screen.h"
#include "golden_screen.h"
#include "program_stop.h"
#include "sdl_keys.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <optional>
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

class WindowTest : public testing::Test {
  protected:
    void SetUp() override {
        ::setenv("SDL_VIDEODRIVER", "dummy", 0); // ctest sets it; a direct run gets it too
        screen.open_graphics_screen();
        ASSERT_TRUE(window.is_open());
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
    EXPECT_EQ(window.shown_at(0, 0), (Rgb{0xFF, 0xFF, 0x55}));
    EXPECT_EQ(window.shown_at(1, 1), (Rgb{0xFF, 0xFF, 0x55}));
    EXPECT_EQ(window.shown_at(1279, 959), (Rgb{0xFF, 0x55, 0x55}));
    EXPECT_EQ(window.shown_at(2, 0), (Rgb{0x00, 0x00, 0xAA})); // colour 0 as the blue of 1
    // Pixel (1, 175) covers window x 2-3, y 480-482 (350 rows over 960).
    EXPECT_EQ(window.shown_at(2, 480), (Rgb{0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(window.shown_at(3, 482), (Rgb{0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(window.shown_at(4, 481), (Rgb{0x00, 0x00, 0xAA}));
    EXPECT_EQ(window.shown_at(2, 483), (Rgb{0x00, 0x00, 0xAA}));

    // A new background shows at once on every colour-0 pixel.
    screen.set_text_colour(15, 4);
    let_a_frame_pass();
    EXPECT_EQ(window.shown_at(640, 300), (Rgb{0xAA, 0x00, 0x00}));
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
    EXPECT_EQ(window.shown_title(), "saved heartmon-x.png");
    window.set_title("heartmon test - COM1");
    window.wait(-1, 20, false);
    EXPECT_EQ(window.shown_title(), "saved heartmon-x.png");
    const Clock::time_point waited = Clock::now();
    // A long wait ends at its deadline, but the title comes back when the message's time is up.
    window.wait(-1, 600, false);
    EXPECT_GE(elapsed_ms(waited), 590);
    EXPECT_EQ(window.shown_title(), "heartmon test - COM1");
}

TEST_F(WindowTest, ResizedWindowLetterboxesThePicture) {
    SDL_Window* sdl_window = the_sdl_window();
    ASSERT_NE(sdl_window, nullptr);
    screen.set_text_colour(15, 1);
    SDL_SetWindowSize(sdl_window, 1000, 500); // picture 666 x 500 from x 167
    let_a_frame_pass();
    screen.set_point(0, 0, 14);
    let_a_frame_pass();
    EXPECT_EQ(window.shown_at(100, 250), (Rgb{}));
    EXPECT_EQ(window.shown_at(900, 250), (Rgb{}));
    EXPECT_EQ(window.shown_at(167, 0), (Rgb{0xFF, 0xFF, 0x55}));
    EXPECT_EQ(window.shown_at(500, 250), (Rgb{0x00, 0x00, 0xAA}));
}

TEST_F(WindowTest, PresentsOnlyChangesAndAtMostAbout60Times) {
    let_a_frame_pass();
    const long before = window.frames_presented();
    for (int i = 0; i < 2000; ++i) {
        window.pump();
    }
    window.wait(-1, 50, false);
    EXPECT_EQ(window.frames_presented(), before) << "nothing changed";

    // A sample-rate stream of drawing for 300 ms is shown in at most about 300 / 16 frames.
    const auto start = Clock::now();
    int x = 0;
    while (elapsed_ms(start) < 300) {
        screen.set_point(static_cast<float>(x++ % 640), 100, 10);
        window.wait(-1, 1, false);
    }
    const long frames = window.frames_presented() - before;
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
    EXPECT_FALSE(window.is_fullscreen());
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
    EXPECT_FALSE(window.is_open());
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
        EXPECT_EQ(window.is_fullscreen(), c.fullscreen) << c.what;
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
    EXPECT_TRUE(window.is_open());
    EXPECT_STREQ(SDL_GetCurrentVideoDriver(), "offscreen");
    screen.close_graphics_screen();
}

} // namespace
