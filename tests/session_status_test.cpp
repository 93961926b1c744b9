/*
 * Checks the words a session's state is put into: the full line for standard error, the window
 * title, and the title as SDL itself holds it. The first test feeds hand-made port states straight
 * to the text functions and compares whole sentences. The next two drive a SessionStatus through a
 * sequence of states, with two callbacks that append to vectors, so that both what was said and
 * how often can be checked. Order matters there, since what is said depends on the states reported
 * before. The last test opens a real SdlWindow and reads the title back through SDL.
 */
#include "session_status.h"

#include "sdl_window.h"

#include <SDL.h>
#include <cerrno>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Sets only the three fields that each state needs; seconds of silence, errno, holders and group
// keep their defaults until the caller sets them. Ports count from 0 while the texts count from 1,
// so port 1 is shown as COM2.
PortStatus status_of(int port, std::string_view path, PortCondition condition) {
    PortStatus status;
    status.port = port;
    status.path = path;
    status.condition = condition;
    return status;
}

// Filled through callbacks that hold a reference to it, so each test declares it before its
// SessionStatus and it outlives the callbacks. Entries are only ever appended: back() is the
// latest text, size() tells whether a call said anything.
struct Shown {
    std::vector<std::string> lines;
    std::vector<std::string> titles;
};

} // namespace

TEST(SessionStatus, EachConditionInWordsAUserCanActOn) {
    // Starts with a blank because it is joined straight onto a group name or the end of a
    // sentence. The quoted "$USER" is expected literally: the user's own shell fills it in.
    const std::string join_dialout =
        " (sudo usermod -aG dialout \"$USER\", then log out and in again)";
    // The two paths come from the build, so the expected text follows wherever they point.
    // Wrapping the first one in std::string is what makes the chain of + compile, since two plain
    // character pointers cannot be added.
    const std::string by_rule = "give it to the dialout group with a udev rule (see " +
                                std::string(HEARTMON_UDEV_RULE_PATH) + " and " +
                                HEARTMON_README_PATH + ") and join that group" + join_dialout;
    const std::vector<DeviceHolder> cat{
        {1234, "cat"}
    };
    // Covers the joining of a list: a comma between the first names, "and" before the last, and
    // "another program" where the name is empty. The PIDs fall from 1234 to 7 and the expected
    // text keeps that order, so sorting the holders would fail here.
    const std::vector<DeviceHolder> three{
        {1234, "cat"    },
        {99,   "minicom"},
        {7,    ""       },
    };
    // One state and the whole line expected for it. The group fields matter for the
    // PermissionDenied rows, where the advice turns on them: a readable group other than root is
    // one to join, while root's group, or one that may not read, needs the udev rule first.
    struct Case {
        PortCondition condition;
        int detail; // seconds of silence or the errno
        std::vector<DeviceHolder> holders;
        std::string group;
        bool group_may_read;
        std::string line;
    };
    const Case cases[] = {
        {PortCondition::Receiving,        0, {},           "", false, "COM2 /dev/ttyUSB0: receiving"                },
        {PortCondition::Silent,
         3,                                  {},
         "",                                                   false,
         "COM2 /dev/ttyUSB0: silent: nothing received for 3 s"                                                      },
        {PortCondition::Silent,           1, cat,          "", false,
         "COM2 /dev/ttyUSB0: silent: nothing received for 1 s; also open in cat (PID 1234), "
         "which may be taking the bytes"                                                                            },
        {PortCondition::Silent,           1, three,        "", false,
         "COM2 /dev/ttyUSB0: silent: nothing received for 1 s; also open in cat (PID 1234), "
         "minicom (PID 99) and another program (PID 7), which may be taking the bytes"                              },
        {PortCondition::NoSuchDevice,
         0,                                  {},
         "",                                                   false,
         "COM2 /dev/ttyUSB0: no such device; trying again every second"                                             },
 // The device's group may read it: join that group. Only root's may: a udev rule first.
        {PortCondition::PermissionDenied,
         0,                                  {},
         "dialout",                                            true,
         "COM2 /dev/ttyUSB0: permission denied: join the dialout group" + join_dialout                              },
        {PortCondition::PermissionDenied,
         0,                                  {},
         "uucp",                                               true,
         "COM2 /dev/ttyUSB0: permission denied: join the uucp group (sudo usermod -aG uucp "
         "\"$USER\", then log out and in again)"                                                                    },
        {PortCondition::PermissionDenied,
         0,                                  {},
         "dialout",                                            false,
         "COM2 /dev/ttyUSB0: permission denied: " + by_rule                                                         },
        {PortCondition::PermissionDenied,
         0,                                  {},
         "root",                                               true,
         "COM2 /dev/ttyUSB0: permission denied: " + by_rule                                                         },
        {PortCondition::InUse,            0, cat,          "", false, "COM2 /dev/ttyUSB0: in use by cat (PID 1234)" },
        {PortCondition::InUse,
         0,                                  {{4242, ""}},
         "",                                                   false,
         "COM2 /dev/ttyUSB0: in use by another program (PID 4242)"                                                  },
        {PortCondition::InUse,            0, {},           "", false, "COM2 /dev/ttyUSB0: in use by another program"},
        {PortCondition::NotAPort,
         0,                                  {},
         "",                                                   false,
         "COM2 /dev/ttyUSB0: is not a serial device or FIFO"                                                        },
        {PortCondition::OpenFailed,
         ENOMEM,                             {},
         "",                                                   false,
         "COM2 /dev/ttyUSB0: cannot open: Cannot allocate memory; trying again every second"                        },
    };
    for (const Case& c : cases) {
        PortStatus status = status_of(1, "/dev/ttyUSB0", c.condition);
        // One number goes into both fields, and the condition decides which of them the text uses.
        // The Silent row with 3 must read "3 s", the OpenFailed row with ENOMEM must read "Cannot
        // allocate memory", and no other row may let the number through.
        status.silent_s = c.detail;
        status.error_number = c.detail;
        status.holders = c.holders;
        status.group = c.group;
        status.group_may_read = c.group_may_read;
        EXPECT_EQ(port_status_line(status), c.line);
    }
    // Unknown has no words of its own. This is why the title in the steps further down is just the
    // port and its path while nothing is known yet.
    EXPECT_EQ(port_condition_text(status_of(0, "/dev/ttyS0", PortCondition::Unknown)), "");
}

// A silence with another reader: the title names it for as long as the silence lasts, and the
// line says it once.
TEST(SessionStatus, TheTitleNamesTheOtherReadersOfASilentPort) {
    Shown shown;
    SessionStatus status("heartmon 9.9",
                         [&](const std::string& line) { shown.lines.push_back(line); });
    status.show_title_with([&](const std::string& title) { shown.titles.push_back(title); });
    // The same silence is reported twice, one second apart. The title must move on to 2 s, while
    // the only line is the one from the first report, still saying 1 s. A line for each report
    // would fill standard error for as long as the sensor is quiet.
    for (const int silent_s : {1, 2}) {
        PortStatus port = status_of(1, "/dev/ttyUSB0", PortCondition::Silent);
        port.silent_s = silent_s;
        port.holders = {
            {1234, "cat"}
        };
        status.port_status_changed(port);
    }
    // The title uses shorter words than the line: "silent for 2 s" for "silent: nothing received
    // for 2 s", and no remark about the bytes being taken.
    EXPECT_EQ(shown.titles.back(),
              "heartmon 9.9 - COM2 /dev/ttyUSB0: silent for 2 s; also open in cat (PID 1234)");
    const std::vector<std::string> lines{
        "COM2 /dev/ttyUSB0: silent: nothing received for 1 s; also open in cat (PID 1234), which "
        "may be taking the bytes"};
    EXPECT_EQ(shown.lines, lines);
}

// Standard error hears of each change once; a port that works from the start says nothing; the
// title always has the state of the moment.
TEST(SessionStatus, SaysEachChangeOnceAndKeepsTheTitleCurrent) {
    Shown shown;
    SessionStatus status("heartmon 9.9",
                         [&](const std::string& line) { shown.lines.push_back(line); });
    status.show_title_with([&](const std::string& title) { shown.titles.push_back(title); });
    // Handing over the callback must show a title at once, before any port state is known. Without
    // that first call the vector would be empty and back() on it undefined.
    EXPECT_EQ(shown.titles.back(), "heartmon 9.9");

    // In the last two rows the other port is chosen: its story starts afresh.
    using C = PortCondition;
    // A state to report and what must follow from it. The title is checked after every step, the
    // line only where one is due.
    struct Step {
        int port;
        C condition;
        int silent_s;
        const char* line; // nullptr: none
        const char* title;
    };
    // The rows build on each other, so their order is part of the test. Receiving is silent news
    // in the second row but a line in the fifth, because a silence came between. NoSuchDevice
    // after Unknown gives no second line, since the last thing said about that port still holds.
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
        // Taken before the call, so that a line too many is noticed as well as a missing one.
        const std::size_t lines_before = shown.lines.size();
        status.port_status_changed(port);
        if (step.line == nullptr) {
            EXPECT_EQ(shown.lines.size(), lines_before);
        } else {
            // Has to be an ASSERT: if no line came, back() would read an empty vector or compare a
            // line from an earlier step.
            ASSERT_EQ(shown.lines.size(), lines_before + 1);
            EXPECT_EQ(shown.lines.back(), step.line);
        }
        EXPECT_EQ(shown.titles.back(), step.title);
    }
    status.set_recording(true);
    // The recording mark goes after the port's state and leaves again without a trace, with no new
    // port state reported in between.
    EXPECT_EQ(shown.titles.back(), "heartmon 9.9 - COM1 /dev/pts/8: receiving - REC");
    status.set_recording(false);
    EXPECT_EQ(shown.titles.back(), "heartmon 9.9 - COM1 /dev/pts/8: receiving");
    // An empty callback takes the title display away. The set_recording that follows would change
    // the title, as shown just above, so an unchanged count proves that the old callback is no
    // longer called.
    status.show_title_with({});
    const std::size_t titles = shown.titles.size();
    status.set_recording(true);
    EXPECT_EQ(shown.titles.size(), titles) << "a title shown after its window went";
}

// The title reaches the window's title bar, also when it was set before the window opened.
TEST(SessionStatus, TheWindowShowsTheTitle) {
    ::setenv("SDL_VIDEODRIVER", "dummy", 0);
    // The dummy video driver named just above lets the window open without a display. Its last
    // argument, 0, leaves a driver already chosen in the environment in force.
    SdlWindow window("heartmon test");
    // Set while no SDL window exists yet, so open() has to use this title and not the one given to
    // the constructor.
    window.set_title("heartmon test - COM2 /dev/pts/1");
    Framebuffer framebuffer;
    std::string reason;
    ASSERT_TRUE(window.open(framebuffer, reason)) << reason;
    SDL_Window* sdl_window = nullptr;
    // The SDL window is looked up by its number, since the test has no pointer to it.
    // SDL_GetWindowFromID gives null for a number not in use, so the loop tries them from 1 and
    // stops at the first hit; the limit ends it if there is no window at all.
    for (Uint32 id = 1; sdl_window == nullptr && id < 1000; ++id) {
        sdl_window = SDL_GetWindowFromID(id);
    }
    ASSERT_NE(sdl_window, nullptr);
    EXPECT_STREQ(SDL_GetWindowTitle(sdl_window), "heartmon test - COM2 /dev/pts/1");
    // With the window open the new title must reach SDL at once; no event or frame is handled
    // between this call and the check.
    window.set_title("heartmon test - COM2 /dev/pts/1: receiving - REC");
    EXPECT_STREQ(SDL_GetWindowTitle(sdl_window),
                 "heartmon test - COM2 /dev/pts/1: receiving - REC");
    window.close();
}
