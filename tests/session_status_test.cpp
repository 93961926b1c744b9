#include "session_status.h"

#include "sdl_window.h"

#include <SDL.h>
#include <cerrno>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

PortStatus status_of(int port, std::string_view path, PortCondition condition) {
    PortStatus status;
    status.port = port;
    status.path = path;
    status.condition = condition;
    return status;
}

struct Shown {
    std::vector<std::string> lines;
    std::vector<std::string> titles;
};

} // namespace

TEST(SessionStatus, EachConditionInWordsAUserCanActOn) {
    struct Case {
        PortCondition condition;
        int detail;
        std::string line;
    };
    const Case cases[] = {
        {PortCondition::Receiving,        0,      "COM2 /dev/ttyUSB0: receiving"                           },
        {PortCondition::Silent,           3,      "COM2 /dev/ttyUSB0: silent: nothing received for 3 s"    },
        {PortCondition::NoSuchDevice,     0,
         "COM2 /dev/ttyUSB0: no such device; trying again every second"                                    },
        {PortCondition::PermissionDenied, 0,
         "COM2 /dev/ttyUSB0: permission denied: add yourself to the dialout group (see README)"            },
        {PortCondition::InUse,            4242,   "COM2 /dev/ttyUSB0: in use by another program (PID 4242)"},
        {PortCondition::InUse,            0,      "COM2 /dev/ttyUSB0: in use by another program"           },
        {PortCondition::NotAPort,         0,      "COM2 /dev/ttyUSB0: is not a serial device or FIFO"      },
        {PortCondition::OpenFailed,       ENOMEM,
         "COM2 /dev/ttyUSB0: cannot open: Cannot allocate memory; trying again every second"               },
    };
    for (const Case& c : cases) {
        PortStatus status = status_of(1, "/dev/ttyUSB0", c.condition);
        status.silent_s = c.detail;
        status.holder_pid = c.detail;
        status.error_number = c.detail;
        EXPECT_EQ(port_status_line(status), c.line);
    }
    EXPECT_EQ(port_condition_text(status_of(0, "/dev/ttyS0", PortCondition::Unknown)), "");
}

// Standard error hears of each change once; a port that works from the start says nothing; the
// title always has the state of the moment.
TEST(SessionStatus, SaysEachChangeOnceAndKeepsTheTitleCurrent) {
    Shown shown;
    SessionStatus status("heartmon 9.9",
                         [&](const std::string& line) { shown.lines.push_back(line); });
    status.show_title_with([&](const std::string& title) { shown.titles.push_back(title); });
    EXPECT_EQ(shown.titles.back(), "heartmon 9.9");

    // In the last two rows the other port is chosen: its story starts afresh.
    using C = PortCondition;
    struct Step {
        int port;
        C condition;
        int silent_s;
        const char* line; // nullptr: none
        const char* title;
    };
    const Step steps[] = {
        {1, C::Unknown,      0, nullptr,                                                      "heartmon 9.9 - COM2 /dev/pts/7"                },
        {1, C::Receiving,    0, nullptr,                                                      "heartmon 9.9 - COM2 /dev/pts/7: receiving"     },
        {1, C::Silent,       1, "COM2 /dev/pts/7: silent: nothing received for 1 s",
         "heartmon 9.9 - COM2 /dev/pts/7: silent for 1 s"                                                                                     },
        {1, C::Silent,       2, nullptr,                                                      "heartmon 9.9 - COM2 /dev/pts/7: silent for 2 s"},
        {1, C::Receiving,    0, "COM2 /dev/pts/7: receiving",
         "heartmon 9.9 - COM2 /dev/pts/7: receiving"                                                                                          },
        {1, C::NoSuchDevice, 0, "COM2 /dev/pts/7: no such device; trying again every second",
         "heartmon 9.9 - COM2 /dev/pts/7: no such device; trying again every second"                                                          },
        {1, C::Unknown,      0, nullptr,                                                      "heartmon 9.9 - COM2 /dev/pts/7"                },
        {1, C::NoSuchDevice, 0, nullptr,
         "heartmon 9.9 - COM2 /dev/pts/7: no such device; trying again every second"                                                          },
        {0, C::Unknown,      0, nullptr,                                                      "heartmon 9.9 - COM1 /dev/pts/8"                },
        {0, C::Receiving,    0, nullptr,                                                      "heartmon 9.9 - COM1 /dev/pts/8: receiving"     },
    };
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE("step " + std::to_string(i));
        const Step& step = steps[i];
        PortStatus port =
            status_of(step.port, step.port == 1 ? "/dev/pts/7" : "/dev/pts/8", step.condition);
        port.silent_s = step.silent_s;
        const std::size_t lines_before = shown.lines.size();
        status.port_status_changed(port);
        if (step.line == nullptr) {
            EXPECT_EQ(shown.lines.size(), lines_before);
        } else {
            ASSERT_EQ(shown.lines.size(), lines_before + 1);
            EXPECT_EQ(shown.lines.back(), step.line);
        }
        EXPECT_EQ(shown.titles.back(), step.title);
    }
    status.set_recording(true);
    EXPECT_EQ(shown.titles.back(), "heartmon 9.9 - COM1 /dev/pts/8: receiving - REC");
    status.set_recording(false);
    EXPECT_EQ(shown.titles.back(), "heartmon 9.9 - COM1 /dev/pts/8: receiving");
    status.show_title_with({});
    const std::size_t titles = shown.titles.size();
    status.set_recording(true);
    EXPECT_EQ(shown.titles.size(), titles) << "a title shown after its window went";
}

// The title reaches the window's title bar, also when it was set before the window opened.
TEST(SessionStatus, TheWindowShowsTheTitle) {
    ::setenv("SDL_VIDEODRIVER", "dummy", 0);
    SdlWindow window("heartmon test");
    window.set_title("heartmon test - COM2 /dev/pts/1");
    Framebuffer framebuffer;
    std::string reason;
    ASSERT_TRUE(window.open(framebuffer, reason)) << reason;
    SDL_Window* sdl_window = nullptr;
    for (Uint32 id = 1; sdl_window == nullptr && id < 1000; ++id) {
        sdl_window = SDL_GetWindowFromID(id);
    }
    ASSERT_NE(sdl_window, nullptr);
    EXPECT_STREQ(SDL_GetWindowTitle(sdl_window), "heartmon test - COM2 /dev/pts/1");
    window.set_title("heartmon test - COM2 /dev/pts/1: receiving - REC");
    EXPECT_STREQ(SDL_GetWindowTitle(sdl_window),
                 "heartmon test - COM2 /dev/pts/1: receiving - REC");
    window.close();
}
