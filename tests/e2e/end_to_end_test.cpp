// heartmon as a person uses it: the real program in a real X window (Xvfb) on a simulated sensor,
// keys typed with xdotool, the screen read back from screenshots.

#include "console_font.h"
#include "display.h"
#include "framebuffer_png.h"
#include "framebuffer_screen.h"
#include "picture_layout.h"
#include "standard_error.h"
#include "support/child_process.h"
#include "support/temporary_directory.h"
#include "window_placement.h"
#include "x_session.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace e2e;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Generous: the suite also runs under the sanitizers on a loaded two-core machine.
constexpr seconds screen_deadline{40};
constexpr int exit_deadline_ms = 30'000;

// Colour numbers as the monitor uses them.
constexpr int background = 0;
constexpr int light_grey = 7;
constexpr int light_green = 10;
constexpr int light_cyan = 11;
constexpr int yellow = 14;
constexpr int white = 15;

std::string output_directory() {
    const std::string path = std::string(HEARTMON_TEST_OUTPUT_DIR) + "/end_to_end";
    std::filesystem::create_directories(path);
    return path;
}

// What the screen should show, drawn by the screen service itself into a framebuffer, with the
// start-up colours (colour 0 shown as blue).
class ExpectedScreen {
  public:
    ExpectedScreen() : screen(null_display) {
        screen.open_graphics_screen();
        screen.set_text_colour(white, 1);
        screen.clear_screen();
    }

    ScreenService& draw() { return screen; }
    void text(int row, int column, std::string_view text, int colour) {
        screen.set_text_colour(colour);
        screen.locate(row, column);
        screen.print_text(text, false);
    }
    void strip_line(int y) {
        screen.draw_line(8, static_cast<float>(y), 630, static_cast<float>(y), light_cyan);
    }
    Rgb colour(int colour_number) const { return screen.framebuffer().rgb(colour_number); }
    Rgb pixel(int x, int y) const {
        return screen.framebuffer().rgb(screen.framebuffer().pixel(x, y));
    }

    // "" when the text cells of row, columns first to last, look the same on both screens; else
    // where they first differ.
    std::string compare_cells(const LogicalScreen& seen, int row, int first, int last) const {
        for (int column = first; column <= last; ++column) {
            for (int y = (row - 1) * cell_height_px; y < row * cell_height_px; ++y) {
                for (int x = (column - 1) * cell_width_px; x < column * cell_width_px; ++x) {
                    if (seen.pixel(x, y) != pixel(x, y)) {
                        std::ostringstream message;
                        message << "text row " << row << " column " << column << " (\""
                                << screen.row_text(row).substr(
                                       static_cast<std::size_t>(first - 1),
                                       static_cast<std::size_t>(last - first + 1))
                                << "\" from column " << first << "): pixel (" << x << ", " << y
                                << ") is " << describe(seen.pixel(x, y)) << ", expected "
                                << describe(pixel(x, y));
                        return message.str();
                    }
                }
            }
        }
        return "";
    }

    // "" when every pixel of the rectangle (inclusive) is the same on both screens.
    std::string compare_area(const LogicalScreen& seen, int x0, int y0, int x1, int y1,
                             const std::string& what) const {
        for (int y = y0; y <= y1; ++y) {
            for (int x = x0; x <= x1; ++x) {
                if (seen.pixel(x, y) != pixel(x, y)) {
                    std::ostringstream message;
                    message << what << ": pixel (" << x << ", " << y << ") is "
                            << describe(seen.pixel(x, y)) << ", expected " << describe(pixel(x, y));
                    return message.str();
                }
            }
        }
        return "";
    }

  private:
    Display null_display;
    FramebufferScreen screen;
};

// The header date as the monitor formats it: day, month abbreviation, year.
std::string today_header_date() {
    static const std::array<const char*, 12> months = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                                       "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char day[3];
    std::snprintf(day, sizeof day, "%02d", local.tm_mday);
    return std::string(day) + months[static_cast<std::size_t>(local.tm_mon)] +
           std::to_string(local.tm_year + 1900);
}

// A check of what the screen shows: "" when it holds, else what is wrong.
using ScreenCheck = std::function<std::string(const LogicalScreen&)>;

std::string first_failure(const LogicalScreen& seen, const std::vector<ScreenCheck>& checks) {
    for (const ScreenCheck& check : checks) {
        std::string failure = check(seen);
        if (!failure.empty()) {
            return failure;
        }
    }
    return "";
}

// The frame: two white outlines with the grey band between, on the blue background around it.
ScreenCheck frame_check() {
    auto expected = std::make_shared<ExpectedScreen>();
    expected->draw().draw_box(2, 2, 637, 347, white);
    expected->draw().draw_box(5, 5, 634, 344, white);
    expected->draw().flood_fill(3, 3, light_grey, white);
    return [expected](const LogicalScreen& seen) {
        for (const std::string& failure :
             {expected->compare_area(seen, 0, 0, 639, 5, "frame, top"),
              expected->compare_area(seen, 0, 344, 639, 349, "frame, bottom"),
              expected->compare_area(seen, 0, 0, 5, 349, "frame, left"),
              expected->compare_area(seen, 634, 0, 639, 349, "frame, right")}) {
            if (!failure.empty()) {
                return failure;
            }
        }
        return std::string();
    };
}

// Cyan boundary lines from x 8 to 630 at each y, with the background just beyond both ends.
ScreenCheck strip_lines_check(std::vector<int> ys) {
    auto expected = std::make_shared<ExpectedScreen>();
    return [expected, ys](const LogicalScreen& seen) {
        for (int y : ys) {
            for (int x = 8; x <= 630; ++x) {
                if (seen.pixel(x, y) != expected->colour(light_cyan)) {
                    return "strip line at y " + std::to_string(y) + ": pixel (" +
                           std::to_string(x) + ", " + std::to_string(y) + ") is " +
                           describe(seen.pixel(x, y));
                }
            }
            if (seen.pixel(7, y) != expected->colour(background) ||
                seen.pixel(631, y) != expected->colour(background)) {
                return "strip line at y " + std::to_string(y) + " does not end at x 8 and 630";
            }
        }
        return std::string();
    };
}

std::vector<int> ten_line_strip_ys() {
    std::vector<int> ys;
    for (int k = 0; k <= 10; ++k) {
        ys.push_back(28 + 28 * k);
    }
    return ys;
}

// No pixel of the colour in the rows from y0 to y1 (inclusive) between x 6 and 633.
ScreenCheck absent_check(int colour, int y0, int y1, const std::string& what) {
    auto expected = std::make_shared<ExpectedScreen>();
    return [=](const LogicalScreen& seen) {
        for (int y = y0; y <= y1; ++y) {
            for (int x = 6; x <= 633; ++x) {
                if (seen.pixel(x, y) == expected->colour(colour)) {
                    return what + ": pixel (" + std::to_string(x) + ", " + std::to_string(y) +
                           ") has it";
                }
            }
        }
        return std::string();
    };
}

// The yellow trace: some of it in the strip centred on baseline (+-10), and every yellow pixel
// of the chart inside one of the strips' trace bands (ten-line mode) or of the one-line trace
// area.
ScreenCheck trace_check(int baseline, bool one_line) {
    auto expected = std::make_shared<ExpectedScreen>();
    return [=](const LogicalScreen& seen) {
        int in_strip = 0;
        for (int y = 29; y <= 307; ++y) {
            for (int x = 6; x <= 633; ++x) {
                if (seen.pixel(x, y) != expected->colour(yellow)) {
                    continue;
                }
                const bool in_band = one_line ? (y >= 30 && y <= 306 && x >= 8 && x <= 630)
                                              : (x >= 8 && x <= 630 && (y - 42 + 14) % 28 >= 4 &&
                                                 (y - 42 + 14) % 28 <= 24);
                if (!in_band) {
                    return "trace pixel outside the trace area at (" + std::to_string(x) + ", " +
                           std::to_string(y) + ")";
                }
                if (y >= baseline - 10 && y <= baseline + 10) {
                    ++in_strip;
                }
            }
        }
        if (in_strip == 0) {
            return "no trace around y " + std::to_string(baseline);
        }
        return std::string();
    };
}

// Text cells, drawn as the monitor draws them: text items of one row, then the strip line that
// crosses row 23 at its top (drawn after the legend there).
struct TextItem {
    int column;
    std::string text;
    int colour;
};

ScreenCheck cells_check(int row, std::vector<TextItem> items, bool line_at_308 = false) {
    auto expected = std::make_shared<ExpectedScreen>();
    int first = text_columns;
    int last = 1;
    for (const TextItem& item : items) {
        expected->text(row, item.column, item.text, item.colour);
        first = std::min(first, item.column);
        last = std::max(last, item.column + static_cast<int>(item.text.size()) - 1);
    }
    if (line_at_308) {
        expected->strip_line(308);
    }
    return [expected, row, items](const LogicalScreen& seen) {
        for (const TextItem& item : items) {
            std::string failure = expected->compare_cells(
                seen, row, item.column, item.column + static_cast<int>(item.text.size()) - 1);
            if (!failure.empty()) {
                return failure;
            }
        }
        return std::string();
    };
}

// The header row as show_header leaves it, less what changes (line number, time, rate).
ScreenCheck header_check() {
    return cells_check(2, {
                              {3,  "QEV MIRTAL V1 ",          light_green},
                              {17, "END OF LINE",             light_cyan },
                              {32, "DATE AND TIME ",          light_cyan },
                              {46, today_header_date() + " ", yellow     },
                              {66, "BPM RATE",                light_cyan }
    });
}

ScreenCheck port_legend_check(int port_number) {
    return cells_check(23,
                       {
                           {3,  "<C>  ",                                 yellow    },
                           {8,  "INPUT VIA ",                            light_cyan},
                           {18, "COM",                                   yellow    },
                           {21, " " + std::to_string(port_number) + " ", yellow    },
                           {58, "LINES (1 or 10)",                       light_cyan},
                           {73, " <L>",                                  yellow    }
    },
                       true);
}

ScreenCheck step_legend_check(const std::string& step_text) {
    return cells_check(24, {
                               {3,  "<+-> ",         yellow    },
                               {8,  "DISPLAY STEP ", light_cyan},
                               {21, "1 /",           yellow    },
                               {24, step_text,       yellow    },
                               {58, "HOLD ",         light_cyan},
                               {63, "<H>   ",        yellow    },
                               {69, "QUIT ",         light_cyan},
                               {74, "<Q>",           yellow    }
    });
}

ScreenCheck hold_message_check(const std::string& text, int colour) {
    return cells_check(24, {
                               {30, text, colour}
    });
}

// One-line mode: the threshold marks at y 150 and 190 along most of the sweep, and the grey
// cursor bar, a whole column from y 30 to 306, somewhere ahead of the pen.
ScreenCheck one_line_marks_check() {
    auto expected = std::make_shared<ExpectedScreen>();
    return [expected](const LogicalScreen& seen) {
        for (int y : {150, 190}) {
            int marks = 0;
            for (int x = 8; x <= 630; ++x) {
                marks += seen.pixel(x, y) == expected->colour(light_green) ? 1 : 0;
            }
            // The trace and the cursor cover some of them.
            if (marks < 300) {
                return "threshold marks at y " + std::to_string(y) + ": only " +
                       std::to_string(marks) + " of 623 columns";
            }
        }
        for (int x = 10; x <= 632; ++x) {
            bool bar = true;
            for (int y = 30; y <= 306 && bar; ++y) {
                bar = seen.pixel(x, y) == expected->colour(light_grey);
            }
            if (bar && seen.pixel(x, 29) != expected->colour(light_grey) &&
                seen.pixel(x, 307) != expected->colour(light_grey)) {
                return std::string();
            }
        }
        return std::string("no grey cursor bar from y 30 to 306");
    };
}

class EndToEnd : public ::testing::Test {
  protected:
    EndToEnd() : EndToEnd(1600, 1200) {}
    EndToEnd(int width_px, int height_px) : x(width_px, height_px) {}

    void SetUp() override {
        ASSERT_TRUE(x.ready()) << x.error();
        ASSERT_FALSE(scratch.path().empty());
    }

    std::string path(const std::string& name) const { return (scratch.path() / name).string(); }

    // A simulated sensor behind the symbolic link `name` in the scratch folder.
    std::unique_ptr<ChildProcess> start_simulator(const std::string& name,
                                                  const std::vector<std::string>& extra = {}) {
        ChildOptions options;
        options.out = ChildStream::file(path(name + ".sim.out"));
        options.err = ChildStream::file(path(name + ".sim.err"));
        std::vector<std::string> argv{HEARTMON_SIM_PATH, "--link", path(name)};
        argv.insert(argv.end(), extra.begin(), extra.end());
        auto simulator = std::make_unique<ChildProcess>();
        std::string error;
        EXPECT_TRUE(simulator->start(argv, error, options)) << error;
        const bool linked =
            poll_until([&] { return std::filesystem::exists(path(name)); }, seconds(20));
        EXPECT_TRUE(linked) << "the simulator made no link; it said: "
                            << file_text(path(name + ".sim.err"));
        return simulator;
    }

    // Standard output goes to /dev/null, which keeps the texts on the screen (a file or a pipe
    // would take them instead), unless output_path names a file.
    std::unique_ptr<ChildProcess> start_monitor(const std::vector<std::string>& arguments,
                                                EnvironmentChanges environment,
                                                const std::string& output_path = "/dev/null") {
        ChildOptions options;
        options.environment = std::move(environment);
        options.out = ChildStream::file(output_path);
        options.err = ChildStream::file(path("heartmon.err"));
        std::vector<std::string> argv{HEARTMON_PROGRAM};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        auto monitor = std::make_unique<ChildProcess>();
        std::string error;
        EXPECT_TRUE(monitor->start(argv, error, options)) << error;
        return monitor;
    }

    EnvironmentChanges window_environment() const {
        EnvironmentChanges environment = x.environment();
        environment["SDL_VIDEODRIVER"] = "x11";
        environment["SDL_AUDIODRIVER"] = "dummy";
        return environment;
    }

    // Polls screenshots until all checks hold. On the deadline, keeps the last picture (as seen
    // on the X screen and scaled back to 640 x 350) and reports the first check that failed.
    ::testing::AssertionResult wait_for_screen(const std::string& step,
                                               const std::vector<ScreenCheck>& checks,
                                               milliseconds deadline = screen_deadline) {
        std::string failure = "no screenshot";
        std::optional<Screenshot> last;
        const bool seen = poll_until(
            [&] {
                last = x.screenshot();
                if (!last) {
                    failure = "no screenshot";
                    return false;
                }
                const std::optional<LogicalScreen> logical = LogicalScreen::from_screenshot(*last);
                if (!logical) {
                    failure = "no picture of at least 640 x 350 on the X screen";
                    return false;
                }
                failure = first_failure(*logical, checks);
                return failure.empty();
            },
            deadline, milliseconds(100));
        // HEARTMON_E2E_PICTURES=1 keeps the pictures of the steps that passed too.
        const bool keep = !seen || std::getenv("HEARTMON_E2E_PICTURES") != nullptr;
        const std::string base = output_directory() + "/" +
                                 ::testing::UnitTest::GetInstance()->current_test_info()->name() +
                                 "-" + step;
        if (keep && last) {
            write_rgb_png(base + "-screen.png", last->width_px, last->height_px, last->rgb);
            if (const auto logical = LogicalScreen::from_screenshot(*last)) {
                write_rgb_png(base + "-640x350.png", LogicalScreen::width_px,
                              LogicalScreen::height_px, logical->rgb());
            }
        }
        if (seen) {
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure()
               << step << ": " << failure << " (picture kept as " << base << "-*.png)";
    }

    void type(unsigned long window, const std::vector<std::string>& keys) {
        ASSERT_TRUE(x.type_keys(window, keys)) << "xdotool could not type";
    }

    XvfbServer x;
    TemporaryDirectory scratch;
};

TEST_F(EndToEnd, KeysChangeWhatThePersonSees) {
    auto simulator = start_simulator("com2", {"--bpm", "72"});
    // COM1 names a device that does not exist: after "C" the monitor shows the time-out trace.
    // A short receive time-out keeps the keys quick on the silent port.
    auto monitor = start_monitor(
        {"--com1", path("no-such-port"), "--com2", path("com2"), "--receive-timeout", "50"},
        window_environment());
    const std::optional<unsigned long> window = x.find_window("heartmon", screen_deadline);
    ASSERT_TRUE(window) << "no heartmon window; heartmon said: " << file_text(path("heartmon.err"));

    // Start-up: the chart, the header, the legends, the trace running in the first strip.
    ASSERT_TRUE(wait_for_screen("start-up", {frame_check(), strip_lines_check(ten_line_strip_ys()),
                                             header_check(), port_legend_check(2),
                                             step_legend_check(" 12 "), trace_check(42, false)}));

    // "+" and "-" change the display step.
    type(*window, {"plus"});
    ASSERT_TRUE(wait_for_screen("plus", {step_legend_check(" 13")}));
    type(*window, {"minus"});
    ASSERT_TRUE(wait_for_screen("minus", {step_legend_check(" 12")}));
    // "H" (while a line lasts 7.8 s): the hold is announced, comes at the end of the line, and a
    // key releases it.
    type(*window, {"h"});
    ASSERT_TRUE(wait_for_screen("hold-announced",
                                {hold_message_check("WILL HOLD AT END OF LINE", light_green)}));
    ASSERT_TRUE(
        wait_for_screen("holding", {hold_message_check("HOLDING - PRESS ANY KEY ", white)}));
    {
        // While it holds, the chart stands still.
        const std::optional<Screenshot> before = x.screenshot();
        sleep_for_ms(1000);
        const std::optional<Screenshot> after = x.screenshot();
        ASSERT_TRUE(before && after);
        EXPECT_TRUE(before->rgb == after->rgb) << "the screen changed during the hold";
    }
    type(*window, {"space"});
    ASSERT_TRUE(
        wait_for_screen("hold-released", {hold_message_check(std::string(24, ' '), white)}));

    // Down to display step 1, so that lines end quickly.
    type(*window, std::vector<std::string>(11, "minus"));
    ASSERT_TRUE(wait_for_screen("display-step-1", {step_legend_check(" 1 ")}));

    // Lines end and the pen moves down the strips, each trace in its own strip.
    ASSERT_TRUE(wait_for_screen("second-strip", {trace_check(70, false), header_check(),
                                                 strip_lines_check(ten_line_strip_ys())}));

    // "C" switches to the first port, which is silent, and back.
    type(*window, {"c"});
    ASSERT_TRUE(
        wait_for_screen("port-1", {port_legend_check(1), strip_lines_check(ten_line_strip_ys())}));
    type(*window, {"c"});
    ASSERT_TRUE(wait_for_screen("port-2", {port_legend_check(2)}));

    // "L": one large sweep, with its legend, threshold marks and cursor bar.
    type(*window, {"l"});
    ASSERT_TRUE(
        wait_for_screen("one-line", {
                                        frame_check(), strip_lines_check({28,                              308}
                                         ),
                                        absent_check(light_cyan, 29, 307, "ten-line strip lines"),
                                        cells_check(23,
                                                    { {30, "SHIFT ", light_cyan},
                                                                          {36, "<UP/DN ARROWS> ", yellow},
                                                                          {51, " 0 ", light_cyan}},
                                                    true),
                                        one_line_marks_check(), trace_check(170, true)
    }));

    // Up and Down move the trace; the legend shows the offset.
    type(*window, {"Up"});
    ASSERT_TRUE(wait_for_screen("offset-up", {
                                                 cells_check(23, {{51, " 1 ", light_cyan}},
                                                  true),
                                                 strip_lines_check({ 28,                    308}
                                                  )
    }));
    type(*window, {"Down", "Down"});
    ASSERT_TRUE(wait_for_screen("offset-down", {
                                                   cells_check(23, {{51, "-1 ", light_cyan}},
                                                    true),
                                                   strip_lines_check({ 28,                    308}
                                                    )
    }));

    // "L" again: back to the ten strips, the offset legend wiped.
    type(*window, {"l"});
    ASSERT_TRUE(wait_for_screen("ten-line-again",
                                {
                                    frame_check(), strip_lines_check(ten_line_strip_ys()),
                                    cells_check(23, {{30, std::string(24, ' '), white}},
                                     true),
                                    port_legend_check(2), step_legend_check(" 1 "),
                                    trace_check(42, false)
    }));

    // "Q" ends the program after the line, with status 0.
    type(*window, {"q"});
    const std::optional<int> status = monitor->wait_exit(exit_deadline_ms);
    ASSERT_TRUE(status) << "heartmon did not end after Q";
    EXPECT_EQ(*status, 0) << file_text(path("heartmon.err"));
}

TEST_F(EndToEnd, ClosingTheWindowEndsWithStatusZero) {
    auto simulator = start_simulator("com2");
    auto monitor = start_monitor({"--com1", path("no-such-port"), "--com2", path("com2")},
                                 window_environment());
    const std::optional<unsigned long> window = x.find_window("heartmon", screen_deadline);
    ASSERT_TRUE(window) << file_text(path("heartmon.err"));
    ASSERT_TRUE(wait_for_screen("start-up", {frame_check(), trace_check(42, false)}));
    ASSERT_TRUE(x.close_window(*window));
    const std::optional<int> status = monitor->wait_exit(exit_deadline_ms);
    ASSERT_TRUE(status) << "heartmon did not end when its window was closed";
    EXPECT_EQ(*status, 0) << file_text(path("heartmon.err"));
}

// M sets a marker: the title says which for a few seconds, then gives the port's state back.
TEST_F(EndToEnd, MShowsTheMarkerInTheTitle) {
    auto simulator = start_simulator("com2");
    auto monitor = start_monitor(
        {"--com1", path("no-such-port"), "--com2", path("com2"), "--log", path("session.csv")},
        window_environment());
    const std::optional<unsigned long> window = x.find_window(
        "^heartmon [0-9.]+ - COM2 .*: receiving - (no valid rate|[0-9]+ bpm)$", screen_deadline);
    ASSERT_TRUE(window) << file_text(path("heartmon.err"));
    type(*window, {"m"});
    EXPECT_TRUE(x.find_window("^MARK 1$", screen_deadline)) << "the title does not say MARK 1";
    type(*window, {"M"});
    EXPECT_TRUE(x.find_window("^MARK 2$", screen_deadline)) << "the title does not say MARK 2";
    EXPECT_TRUE(x.find_window(
        "^heartmon [0-9.]+ - COM2 .*: receiving - (no valid rate|[0-9]+ bpm)$", screen_deadline))
        << "the title did not come back";
    type(*window, {"q"});
    const std::optional<int> status = monitor->wait_exit(exit_deadline_ms);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 0) << file_text(path("heartmon.err"));
    const std::string log = file_text(path("session.csv"));
    EXPECT_NE(log.find(",MARK,1,"), std::string::npos) << log;
    EXPECT_NE(log.find(",MARK,2,"), std::string::npos) << log;
}

// The bedside in a real window, its sound through SDL's disk audio driver: the settings file
// turns the beat tone on and sets a high limit of 100, which a sensor at 120 beats a minute
// crosses; S silences the alarm's sound and B turns the tone off, each said in the title, after
// which the output holds only silence. The limit, the tone, the silence and the keys are logged.
TEST_F(EndToEnd, BAndSTurnTheToneOffAndSilenceTheAlarm) {
    auto simulator = start_simulator("com2", {"--bpm", "120"});
    {
        std::ofstream settings(path("heartmon.conf"));
        settings << "beep = yes\nbeep-volume = 100\nalarm-high = 100\n";
    }
    const std::string sound = path("sound.raw");
    EnvironmentChanges environment = window_environment();
    environment["SDL_AUDIODRIVER"] = "disk";
    environment["SDL_DISKAUDIOFILE"] = sound;
    auto monitor = start_monitor(
        {"--config", path("heartmon.conf"), "--com2", path("com2"), "--log", path("session.csv")},
        environment);
    const std::string receiving = "^heartmon [0-9.]+ - COM2 .*: receiving - [0-9]+ bpm - ";
    const std::optional<unsigned long> window =
        x.find_window(receiving + "BEEP - ALARM RATE HIGH 1[0-9][0-9]$", screen_deadline);
    ASSERT_TRUE(window) << "no rate alarm with the tone on; " << file_text(path("heartmon.err"));
    const auto sound_from = [&](std::uintmax_t offset) {
        const std::string all = file_text(sound);
        return all.size() > offset ? all.substr(offset) : std::string();
    };
    const std::string before = sound_from(0);
    EXPECT_NE(before.find_first_not_of('\0'), std::string::npos) << "nothing was heard";

    type(*window, {"s"});
    EXPECT_TRUE(x.find_window("^ALARM SOUNDS SILENCED FOR 2 MIN$", screen_deadline));
    EXPECT_TRUE(
        x.find_window(receiving + "BEEP - ALARM RATE HIGH 1[0-9][0-9] SILENCED$", screen_deadline));
    type(*window, {"b"});
    EXPECT_TRUE(x.find_window("^BEEP OFF$", screen_deadline));
    EXPECT_TRUE(
        x.find_window(receiving + "ALARM RATE HIGH 1[0-9][0-9] SILENCED$", screen_deadline));
    // A tone begun as the key came ends within a buffer or two; from then on, at two beats a
    // second, only silence.
    std::this_thread::sleep_for(milliseconds(300));
    const std::uintmax_t quiet_from = std::filesystem::file_size(sound);
    std::this_thread::sleep_for(seconds(3));
    const std::string after = sound_from(quiet_from);
    EXPECT_GT(after.size(), 48'000u) << "the audio device stopped";
    EXPECT_EQ(after.find_first_not_of('\0'), std::string::npos)
        << "sound after the alarm was silenced and the tone turned off";

    type(*window, {"q"});
    const std::optional<int> status = monitor->wait_exit(exit_deadline_ms);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 0) << file_text(path("heartmon.err"));
    const std::string log = file_text(path("session.csv"));
    for (const char* row : {",ALARM,RATE HIGH 1", ",ALARM SILENCED,2 MIN", ",BEEP OFF,"}) {
        EXPECT_NE(log.find(row), std::string::npos) << row << " not in the log:\n" << log;
    }
}

// F12 while the monitor holds (so that the screen stands still): both pictures appear, the
// 640 x 350 one is the window's picture pixel for pixel, the title says so, and the monitor sees
// no key: it still holds and prints nothing. The texts go to a transcript file. The folder is
// not there yet, as ~/Pictures/heartmon on a fresh account: F12 makes it.
TEST_F(EndToEnd, F12SavesTheScreenAsShown) {
    auto simulator = start_simulator("com2", {"--bpm", "72"});
    const std::string pictures_folder = path("Pictures/heartmon");
    auto monitor = start_monitor({"--com1", path("no-such-port"), "--com2", path("com2"),
                                  "--screenshot-dir", pictures_folder},
                                 window_environment(), path("transcript"));
    const std::optional<unsigned long> window = x.find_window("heartmon", screen_deadline);
    ASSERT_TRUE(window) << file_text(path("heartmon.err"));
    ASSERT_TRUE(wait_for_screen("start-up", {frame_check(), trace_check(42, false)}));
    type(*window, {"h"});
    ASSERT_TRUE(poll_until(
        [&] {
            return file_text(path("transcript")).find("HOLDING - PRESS ANY KEY") !=
                   std::string::npos;
        },
        screen_deadline))
        << "no hold";
    sleep_for_ms(300); // the last frame of the line shown
    const std::optional<Screenshot> before = x.screenshot();
    ASSERT_TRUE(before);
    const std::optional<LogicalScreen> shown = LogicalScreen::from_screenshot(*before);
    ASSERT_TRUE(shown);
    const std::string transcript = file_text(path("transcript"));

    type(*window, {"F12"});
    std::vector<std::filesystem::path> pictures;
    ASSERT_TRUE(poll_until(
        [&] {
            pictures.clear();
            std::error_code not_yet;
            for (const auto& entry :
                 std::filesystem::directory_iterator(pictures_folder, not_yet)) {
                pictures.push_back(entry.path());
            }
            std::sort(pictures.begin(), pictures.end());
            return pictures.size() == 2 && pictures[0].extension() == ".png" &&
                   pictures[1].extension() == ".png";
        },
        screen_deadline))
        << pictures.size() << " files; heartmon said: " << file_text(path("heartmon.err"));
    // heartmon-...-4x3.png sorts before heartmon-....png.
    const std::string name = pictures[1].filename().string();
    EXPECT_EQ(name.rfind("heartmon-20", 0), 0U) << name;
    EXPECT_EQ(pictures[0].filename().string(), name.substr(0, name.size() - 4) + "-4x3.png");
    EXPECT_TRUE(x.find_window("^saved " + name + "$", screen_deadline))
        << "the title does not say 'saved " << name << "'";
    PngImage saved;
    ASSERT_TRUE(read_png(pictures[1].string(), saved));
    ASSERT_EQ(saved.width_px, LogicalScreen::width_px);
    ASSERT_EQ(saved.height_px, LogicalScreen::height_px);
    int differing = 0;
    for (int y = 0; y < LogicalScreen::height_px; ++y) {
        for (int x_px = 0; x_px < LogicalScreen::width_px; ++x_px) {
            differing += saved.rgb[static_cast<std::size_t>(y * LogicalScreen::width_px + x_px)] !=
                         shown->pixel(x_px, y);
        }
    }
    EXPECT_EQ(differing, 0) << "pixels differ from the window's picture";
    PngImage stretched;
    ASSERT_TRUE(read_png(pictures[0].string(), stretched));
    EXPECT_EQ(stretched.width_px, 1280);
    EXPECT_EQ(stretched.height_px, 960);

    // The monitor saw nothing: still holding, nothing printed, the screen as it was.
    sleep_for_ms(1000);
    EXPECT_EQ(file_text(path("transcript")), transcript);
    const std::optional<Screenshot> after = x.screenshot();
    ASSERT_TRUE(after);
    const std::optional<LogicalScreen> still = LogicalScreen::from_screenshot(*after);
    ASSERT_TRUE(still);
    EXPECT_EQ(still->rgb(), shown->rgb());
    EXPECT_NE(file_text(path("heartmon.err"))
                  .find("heartmon: saved " + pictures[1].string() + " and " + pictures[0].string() +
                        "\n"),
              std::string::npos)
        << file_text(path("heartmon.err"));

    // Any other key releases the hold as before; the title goes back.
    type(*window, {"space"});
    EXPECT_TRUE(poll_until([&] { return file_text(path("transcript")).size() > transcript.size(); },
                           screen_deadline))
        << "the hold was not released";
    EXPECT_TRUE(x.find_window("^heartmon ", screen_deadline)) << "the title did not come back";
    type(*window, {"q"});
    const std::optional<int> status = monitor->wait_exit(exit_deadline_ms);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 0) << file_text(path("heartmon.err"));
}

// A folder that cannot take the pictures: the title and standard error say so, nothing is
// written, and the monitor runs on.
TEST_F(EndToEnd, F12IntoAFolderThatCannotTakeItLeavesTheMonitorRunning) {
    auto simulator = start_simulator("com2");
    // /proc takes no files, not even root's.
    auto monitor = start_monitor(
        {"--com1", path("no-such-port"), "--com2", path("com2"), "--screenshot-dir", "/proc"},
        window_environment(), path("transcript"));
    const std::optional<unsigned long> window = x.find_window("heartmon", screen_deadline);
    ASSERT_TRUE(window) << file_text(path("heartmon.err"));
    ASSERT_TRUE(wait_for_screen("start-up", {frame_check(), trace_check(42, false)}));
    type(*window, {"F12"});
    EXPECT_TRUE(x.find_window("^cannot save a screenshot: /proc: ", screen_deadline))
        << "the title does not say so";
    EXPECT_TRUE(poll_until(
        [&] {
            return file_text(path("heartmon.err"))
                       .find("heartmon: cannot save a screenshot: /proc: ") != std::string::npos;
        },
        screen_deadline))
        << file_text(path("heartmon.err"));
    // Still running: a line ends and its rate is printed.
    const std::size_t before = file_text(path("transcript")).size();
    EXPECT_TRUE(
        poll_until([&] { return file_text(path("transcript")).size() > before; }, screen_deadline));
    EXPECT_TRUE(monitor->running());
    type(*window, {"q"});
    const std::optional<int> status = monitor->wait_exit(exit_deadline_ms);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 0) << file_text(path("heartmon.err"));
}

TEST_F(EndToEnd, WithoutADisplayTheFailureIsReported) {
    EnvironmentChanges environment{
        {"DISPLAY",         std::nullopt},
        {"WAYLAND_DISPLAY", std::nullopt},
        {"SDL_VIDEODRIVER", "x11"       }
    };
    auto monitor = start_monitor({"--com1", path("no-such-port"), "--com2", path("no-such-port")},
                                 environment, path("heartmon.out"));
    const std::optional<int> status = monitor->wait_exit(exit_deadline_ms);
    ASSERT_TRUE(status) << "heartmon did not end without a display";
    EXPECT_EQ(*status, 1);
    const std::string output = file_text(path("heartmon.out"));
    EXPECT_EQ(output.rfind("\r\nIllegal function call", 0), 0U) << "standard output: " << output;
    EXPECT_EQ(output.substr(output.size() - 2), "\r\n") << "standard output: " << output;
}

// A display number nobody serves here: no socket, no lock file, no abstract socket.
std::string unserved_display() {
    const std::string sockets = file_text("/proc/net/unix");
    for (int number = 900;; ++number) {
        const std::string socket = "/tmp/.X11-unix/X" + std::to_string(number);
        if (!std::filesystem::exists(socket) &&
            !std::filesystem::exists("/tmp/.X" + std::to_string(number) + "-lock") &&
            sockets.find("@" + socket + "\n") == std::string::npos) {
            return ":" + std::to_string(number);
        }
    }
}

// As a user meets it: no display, or one that is not running, and no video driver named. SDL
// would fall back to a driver that shows nothing, and the monitor would run unseen, holding its
// ports; it reports the failure at once instead.
TEST_F(EndToEnd, WithNoDisplayAndNoDriverNamedTheFailureIsReported) {
    const std::string nobody = unserved_display();
    struct Case {
        const char* what;
        std::optional<std::string> display;
        std::string reason;
    };
    const Case cases[] = {
        {"DISPLAY unset",       std::nullopt, "heartmon: no display: DISPLAY is not set\n"},
        {"DISPLAY not running", nobody,
         "heartmon: no display: cannot open DISPLAY=" + nobody + "\n"                     },
    };
    for (const Case& c : cases) {
        const EnvironmentChanges environment{
            {"DISPLAY",         c.display   },
            {"WAYLAND_DISPLAY", std::nullopt},
            {"SDL_VIDEODRIVER", std::nullopt}
        };
        auto monitor =
            start_monitor({"--com1", path("no-such-port"), "--com2", path("no-such-port")},
                          environment, path("heartmon.out"));
        const std::optional<int> status = monitor->wait_exit(exit_deadline_ms);
        ASSERT_TRUE(status) << c.what << ": heartmon still runs";
        EXPECT_EQ(*status, 1) << c.what;
        EXPECT_EQ(file_text(path("heartmon.out")),
                  "\r\nIllegal function call in open_graphics_screen\r\n")
            << c.what;
        const std::string said = file_text(path("heartmon.err"));
        EXPECT_NE(said.find(c.reason), std::string::npos) << c.what << ": " << said;
    }
}

// A laptop's 1366 x 768 screen, where a 1280 x 960 window would hang off the top. Each test
// runs without a window manager and then with one.
class EndToEndOnALaptopScreen : public EndToEnd {
  protected:
    EndToEndOnALaptopScreen() : EndToEnd(1366, 768) {}

    // The monitor on silent ports, its window found.
    void start_watching(const std::string& label, const std::vector<std::string>& extra = {}) {
        std::vector<std::string> arguments{
            "--com1", path("no-such-port"), "--com2", path("no-such-port"), "--receive-timeout",
            "50"};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        monitor = start_monitor(arguments, window_environment());
        window = x.find_window("heartmon", screen_deadline);
        ASSERT_TRUE(window) << label
                            << ": no window; heartmon said: " << file_text(path("heartmon.err"));
    }

    // The window's inside shows the whole picture: frame, header, legends.
    ::testing::AssertionResult window_shows_the_picture(const std::string& step) {
        std::string failure = "no screenshot of the window";
        std::optional<Screenshot> last;
        const bool seen = poll_until(
            [&] {
                last = x.screenshot_of(*window);
                const std::optional<LogicalScreen> logical =
                    last ? LogicalScreen::from_screenshot(*last) : std::nullopt;
                if (!logical) {
                    return false;
                }
                failure =
                    first_failure(*logical, {frame_check(), header_check(), port_legend_check(2),
                                             step_legend_check(" 12 ")});
                return failure.empty();
            },
            screen_deadline, milliseconds(100));
        if (seen) {
            return ::testing::AssertionSuccess();
        }
        const std::string picture = output_directory() + "/" + step + "-window.png";
        if (last) {
            write_rgb_png(picture, last->width_px, last->height_px, last->rgb);
        }
        return ::testing::AssertionFailure() << step << ": " << failure << " (" << picture << ")";
    }

    // The window and its whole frame lie on the screen.
    ::testing::AssertionResult on_the_screen(const WindowGeometry& g) const {
        if (g.x - g.frame_left >= 0 && g.y - g.frame_top >= 0 &&
            g.x + g.width + g.frame_right <= x.width_px() &&
            g.y + g.height + g.frame_bottom <= x.height_px()) {
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << describe(g) << " is not all on the " << x.width_px()
                                             << "x" << x.height_px() << " screen";
    }

    // Runs the step on the bare X server (a bench PC started with `startx heartmon`), then again
    // with openbox managing the windows; label says which.
    void on_each_desktop(const std::function<void(const std::string& label, bool managed)>& step) {
        step("no-window-manager", false);
        if (HasFatalFailure()) {
            return;
        }
        const WindowManager manager(x);
        ASSERT_TRUE(manager.ready()) << "openbox did not start";
        step("openbox", true);
    }

    void quit_with_status_zero(const std::string& label) {
        type(*window, {"q"});
        const std::optional<int> status = monitor->wait_exit(exit_deadline_ms);
        ASSERT_TRUE(status) << label << ": heartmon did not end after Q";
        EXPECT_EQ(*status, 0) << label << ": " << file_text(path("heartmon.err"));
    }

    std::unique_ptr<ChildProcess> monitor;
    std::optional<unsigned long> window;
};

TEST_F(EndToEndOnALaptopScreen, TheFirstWindowAndItsTitleBarAreOnTheScreen) {
    on_each_desktop([&](const std::string& label, bool managed) {
        ASSERT_NO_FATAL_FAILURE(start_watching(label));
        ASSERT_TRUE(window_shows_the_picture(label + "-first"));
        const std::optional<WindowGeometry> g = x.geometry(*window);
        ASSERT_TRUE(g);
        // Not a quarter of the screen at 640 x 480: the largest 4:3 that fits with the frame
        // (none without a window manager).
        const PixelArea expected = first_window_area(
            {0, 0, x.width_px(), x.height_px()},
            {g->frame_top, g->frame_left, g->frame_bottom, g->frame_right}, std::nullopt);
        EXPECT_EQ(g->width, expected.width) << label << ": " << describe(*g);
        EXPECT_EQ(g->height, expected.height) << label << ": " << describe(*g);
        EXPECT_GE(g->height, managed ? 700 : 768) << label << ": " << describe(*g);
        EXPECT_TRUE(on_the_screen(*g)) << label;
        if (managed) {
            EXPECT_GT(g->frame_top, 0) << "openbox put no title bar on the window";
        }
        ASSERT_NO_FATAL_FAILURE(quit_with_status_zero(label));
    });
}

// Full screen shows the whole picture, letterboxed (1024 x 768 in the middle of 1366 x 768),
// and the window comes back to where it was, with or without a window manager to do it.
TEST_F(EndToEndOnALaptopScreen, FullScreenShowsTheWholePictureAndComesBack) {
    on_each_desktop([&](const std::string& label, bool) {
        ASSERT_NO_FATAL_FAILURE(start_watching(label));
        ASSERT_TRUE(window_shows_the_picture(label + "-windowed"));
        const std::optional<WindowGeometry> before = x.geometry(*window);
        ASSERT_TRUE(before);

        type(*window, {"F11"});
        ASSERT_TRUE(wait_for_screen(
            label + "-fullscreen",
            {frame_check(), header_check(), port_legend_check(2), [](const LogicalScreen& seen) {
                 if (seen.area_x() == 171 && seen.area_y() == 0 && seen.area_width() == 1024 &&
                     seen.area_height() == 768) {
                     return std::string();
                 }
                 return "picture at (" + std::to_string(seen.area_x()) + ", " +
                        std::to_string(seen.area_y()) + "), " + std::to_string(seen.area_width()) +
                        "x" + std::to_string(seen.area_height()) + ", not 1024x768 at (171, 0)";
             }}));

        type(*window, {"alt+Return"});
        const bool back = poll_until([&] { return x.geometry(*window) == before; }, seconds(10));
        const std::optional<WindowGeometry> after = x.geometry(*window);
        ASSERT_TRUE(after);
        EXPECT_TRUE(back) << label << ": " << describe(*after) << ", was " << describe(*before);
        ASSERT_TRUE(window_shows_the_picture(label + "-windowed-again"));
        ASSERT_NO_FATAL_FAILURE(quit_with_status_zero(label));
    });
}

// The status text as the window draws it beside the picture: the console font's glyphs, light
// grey, each font pixel a square of the layout's scale; "" when the screenshot shows exactly
// that and black around it, else where it does not.
std::string status_text_shown(const Screenshot& shot, const PictureLayout& layout) {
    const PixelArea& area = layout.status;
    const int scale = layout.text_scale;
    std::vector<Rgb> expected(static_cast<std::size_t>(area.width * area.height));
    for (const StatusLine& line : layout.lines) {
        for (std::size_t i = 0; i < line.text.size(); ++i) {
            const Glyph& glyph = console_font_glyphs[static_cast<unsigned char>(line.text[i])];
            for (int y = 0; y < cell_height_px * scale; ++y) {
                for (int x = 0; x < cell_width_px * scale; ++x) {
                    if ((glyph[static_cast<std::size_t>(y / scale)] & (0x80 >> (x / scale))) != 0) {
                        const int ax =
                            line.x_px - area.x + static_cast<int>(i) * cell_width_px * scale + x;
                        const int ay = line.y_px - area.y + y;
                        expected[static_cast<std::size_t>(ay * area.width + ax)] = {0xAA, 0xAA,
                                                                                    0xAA};
                    }
                }
            }
        }
    }
    for (int y = 0; y < area.height; ++y) {
        for (int x = 0; x < area.width; ++x) {
            const Rgb want = expected[static_cast<std::size_t>(y * area.width + x)];
            if (shot.at(area.x + x, area.y + y) != want) {
                return "status text: pixel (" + std::to_string(area.x + x) + ", " +
                       std::to_string(area.y + y) + ") is " +
                       describe(shot.at(area.x + x, area.y + y)) + ", expected " + describe(want);
            }
        }
    }
    return "";
}

// "" when every pixel of the area is black.
std::string all_black(const Screenshot& shot, const PixelArea& area, const std::string& what) {
    for (int y = area.y; y < area.y + area.height; ++y) {
        for (int x = area.x; x < area.x + area.width; ++x) {
            if (shot.at(x, y) != Rgb{}) {
                return what + ": pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") is " +
                       describe(shot.at(x, y));
            }
        }
    }
    return "";
}

// Full screen has no title bar to say what is wrong with the port: the bar left of the picture
// says it, the picture where and as it is without it (1024 x 768 at (171, 0)); once the port
// receives, the bar is black again and the picture as it was.
TEST_F(EndToEndOnALaptopScreen, FullScreenShowsWhatIsWrongWithThePortBesideThePicture) {
    on_each_desktop([&](const std::string& label, bool) {
        const std::string link = label + "-com2";
        monitor = start_monitor({"--com1", path("no-such-port"), "--com2", path(link),
                                 "--receive-timeout", "50", "--fullscreen"},
                                window_environment());
        window = x.find_window("heartmon", screen_deadline);
        ASSERT_TRUE(window) << label << ": " << file_text(path("heartmon.err"));
        const PixelArea picture{171, 0, 1024, 768};
        const PixelArea right_bar{1195, 0, 171, 768};
        const PictureLayout layout = picture_layout(
            1366, 768, "COM2 " + path(link) + ": no such device; trying again every second");
        ASSERT_EQ(layout.picture, picture);
        ASSERT_EQ(layout.status, (PixelArea{0, 0, 171, 768}));
        // The screen as seen, and what the window shows around it.
        const auto watch = [&](const std::string& step,
                               const std::function<std::string(const Screenshot&)>& around) {
            std::optional<Screenshot> last;
            std::string failure = "no screenshot";
            const bool seen = poll_until(
                [&] {
                    last = x.screenshot();
                    const std::optional<LogicalScreen> logical =
                        last ? LogicalScreen::from_screenshot(*last) : std::nullopt;
                    if (!logical) {
                        return false;
                    }
                    failure = first_failure(
                        *logical, {frame_check(), header_check(), port_legend_check(2),
                                   [&](const LogicalScreen& shown) {
                                       const PixelArea at{shown.area_x(), shown.area_y(),
                                                          shown.area_width(), shown.area_height()};
                                       return at == picture ? std::string() : "the picture moved";
                                   }});
                    if (failure.empty()) {
                        failure = around(*last);
                    }
                    return failure.empty();
                },
                screen_deadline, milliseconds(100));
            if (!seen && last) {
                const std::string picture_path =
                    output_directory() + "/" + label + "-" + step + "-status-screen.png";
                write_rgb_png(picture_path, last->width_px, last->height_px, last->rgb);
                failure += " (" + picture_path + ")";
            }
            EXPECT_TRUE(seen) << label << " " << step << ": " << failure;
            return last;
        };
        const std::optional<Screenshot> with_text = watch("missing", [&](const Screenshot& shot) {
            const std::string text = status_text_shown(shot, layout);
            return text.empty() ? all_black(shot, right_bar, "right bar") : text;
        });
        ASSERT_TRUE(with_text);

        auto simulator = start_simulator(link);
        const std::optional<Screenshot> without = watch("receiving", [&](const Screenshot& shot) {
            return all_black(shot, layout.status, "left bar");
        });
        ASSERT_TRUE(without);
        // The picture's header and legends, which the sensor's bytes do not change before the
        // line's end, pixel for pixel as they were with the text beside them.
        for (const auto& [from, to] : {
                 std::pair{0,               24 * 768 / 350},
                 std::pair{314 * 768 / 350, 768           }
        }) {
            for (int y = from; y < to; ++y) {
                for (int x_px = picture.x; x_px < picture.x + picture.width; ++x_px) {
                    ASSERT_EQ(without->at(x_px, y), with_text->at(x_px, y))
                        << label << ": the picture changed at (" << x_px << ", " << y << ")";
                }
            }
        }
        ASSERT_NO_FATAL_FAILURE(quit_with_status_zero(label));
    });
}

// Another client destroys the window (xdotool windowclose, a session closing its windows): the
// monitor ends as for a close, status 0, with no X error.
TEST_F(EndToEndOnALaptopScreen, AWindowDestroyedFromOutsideEndsWithStatusZero) {
    on_each_desktop([&](const std::string& label, bool) {
        ASSERT_NO_FATAL_FAILURE(start_watching(label));
        ASSERT_TRUE(window_shows_the_picture(label));
        ASSERT_TRUE(x.destroy_window(*window));
        const std::optional<int> status = monitor->wait_exit(exit_deadline_ms);
        ASSERT_TRUE(status) << label << ": heartmon did not end when its window was destroyed";
        const std::string said = file_text(path("heartmon.err"));
        EXPECT_EQ(*status, 0) << label << ": " << said;
        EXPECT_EQ(said.find("X Error"), std::string::npos) << label << ": " << said;
        EXPECT_EQ(said.find("BadWindow"), std::string::npos) << label << ": " << said;
    });
}

// Unplugging: the sensor's device vanishes and comes back, never exists, is a FIFO whose writer
// goes and comes, or floods bytes. The monitor carries on calmly throughout. What a person sees is
// the trace: between two screenshots the newly drawn trace pixels lie on their strip's baseline
// while the port is silent (the time-out trace), and beats (5 pixels or more off it) appear
// again once the signal is back.
class Unplugging : public EndToEnd {
  protected:
    struct NewTrace {
        int pixels = 0;       // trace pixels drawn since the previous screenshot
        int off_baseline = 0; // of them, 5 or more pixels away from their strip's baseline
    };

    // Compares with the previous screenshot.
    std::optional<NewTrace> next_trace_change() {
        const std::optional<Screenshot> shot = x.screenshot();
        if (!shot) {
            return std::nullopt;
        }
        std::optional<LogicalScreen> now = LogicalScreen::from_screenshot(*shot);
        if (!now) {
            return std::nullopt;
        }
        std::optional<NewTrace> change;
        if (previous) {
            change = NewTrace{};
            const Rgb trace = ExpectedScreen().colour(yellow);
            for (int y = 29; y <= 307; ++y) {
                const int baseline = 42 + 28 * ((y - 28) / 28);
                for (int x_px = 8; x_px <= 630; ++x_px) {
                    if (now->pixel(x_px, y) == trace && previous->pixel(x_px, y) != trace) {
                        ++change->pixels;
                        change->off_baseline += std::abs(y - baseline) >= 5 ? 1 : 0;
                    }
                }
            }
        }
        previous = std::move(now);
        return change;
    }

    // Waits until the newly drawn trace shows beats (live) or, twice running, lies flat on the
    // baseline (silent). The time it took, or nothing at the deadline.
    std::optional<milliseconds> wait_for_trace(bool live, milliseconds deadline = screen_deadline) {
        const auto start = std::chrono::steady_clock::now();
        int flat_in_a_row = 0;
        previous.reset();
        const bool seen = poll_until(
            [&] {
                const std::optional<NewTrace> change = next_trace_change();
                if (!change) {
                    return false;
                }
                if (live) {
                    return change->off_baseline > 0;
                }
                flat_in_a_row =
                    change->pixels > 0 && change->off_baseline == 0 ? flat_in_a_row + 1 : 0;
                return flat_in_a_row >= 2;
            },
            deadline, milliseconds(0));
        if (!seen) {
            if (previous) {
                write_rgb_png(output_directory() + "/" +
                                  ::testing::UnitTest::GetInstance()->current_test_info()->name() +
                                  (live ? "-live" : "-silent") + "-640x350.png",
                              LogicalScreen::width_px, LogicalScreen::height_px, previous->rgb());
            }
            return std::nullopt;
        }
        return std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - start);
    }

    // The monitor on COM2 = the named path, at display step 1 (so the pen moves 20 pixels a
    // second even on a silent port), with its window found.
    void start_watching(const std::string& port_path) {
        monitor = start_monitor(
            {"--com1", path("no-such-port"), "--com2", port_path, "--receive-timeout", "50"},
            window_environment());
        window = x.find_window("heartmon", screen_deadline);
        ASSERT_TRUE(window) << file_text(path("heartmon.err"));
        ASSERT_TRUE(wait_for_screen("start-up", {frame_check()}));
        type(*window, std::vector<std::string>(11, "minus"));
        ASSERT_TRUE(wait_for_screen("display-step-1", {step_legend_check(" 1 ")}));
    }

    void quit_with_status_zero() {
        ASSERT_TRUE(monitor->running()) << "heartmon ended by itself";
        type(*window, {"q"});
        const std::optional<int> status = monitor->wait_exit(exit_deadline_ms);
        ASSERT_TRUE(status) << "heartmon did not end after Q";
        EXPECT_EQ(*status, 0) << file_text(path("heartmon.err"));
    }

    std::optional<LogicalScreen> previous;
    std::unique_ptr<ChildProcess> monitor;
    std::optional<unsigned long> window;
};

TEST_F(Unplugging, ANewSimulatorBehindTheSameLinkResumesByItself) {
    auto first = start_simulator("com2", {"--bpm", "240"});
    ASSERT_NO_FATAL_FAILURE(start_watching(path("com2")));
    ASSERT_TRUE(wait_for_trace(true)) << "no live trace at first";

    // The device vanishes (the simulator removes its link on the way out).
    first->stop();
    ASSERT_TRUE(wait_for_trace(false)) << "no time-out trace while the sensor was gone";
    ASSERT_TRUE(monitor->running());

    auto second = start_simulator("com2", {"--bpm", "240"});
    const std::optional<milliseconds> resumed = wait_for_trace(true, seconds(20));
    ASSERT_TRUE(resumed) << "the live trace did not come back";
    std::printf("unplugging: live trace back %lld ms after the new simulator made its link\n",
                static_cast<long long>(resumed->count()));
    // The port tries again about once a second; two screenshots add a few hundred milliseconds,
    // more on a loaded machine.
    EXPECT_LE(resumed->count(), 4000);
    quit_with_status_zero();
}

TEST_F(Unplugging, APortThatNeverExistsShowsTheTimeOutTrace) {
    ASSERT_NO_FATAL_FAILURE(start_watching(path("never-there")));
    ASSERT_TRUE(wait_for_trace(false)) << "no time-out trace on a port that does not exist";
    quit_with_status_zero();
}

// The title bar says what is wrong with the port in use, and when it works again; standard
// error says the same once.
TEST_F(Unplugging, TheTitleBarSaysWhatIsWrongWithThePort) {
    monitor = start_monitor(
        {"--com1", path("no-such-port"), "--com2", path("com2"), "--receive-timeout", "50"},
        window_environment());
    ASSERT_TRUE(x.find_window("^heartmon [0-9.]+ - COM2 .*/com2: no such device; trying again "
                              "every second - no valid rate$",
                              screen_deadline))
        << file_text(path("heartmon.err"));
    auto simulator = start_simulator("com2", {"--bpm", "72"});
    window = x.find_window(
        "^heartmon [0-9.]+ - COM2 .*/com2: receiving - (no valid rate|[0-9]+ bpm)$", seconds(20));
    ASSERT_TRUE(window) << file_text(path("heartmon.err"));
    quit_with_status_zero();
    EXPECT_EQ(without_session_summary(file_text(path("heartmon.err"))),
              "heartmon: COM2 " + path("com2") + ": no such device; trying again every second\n" +
                  "heartmon: COM2 " + path("com2") + ": receiving\n");
}

TEST_F(Unplugging, AFifoWhoseWriterGoesAndComesBack) {
    const std::string fifo = path("sensor-fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    // A writer like the sensor: 960 bytes a second in bursts of ten, 240 beats a minute.
    std::atomic<bool> writing{true};
    const auto writer = [&] {
        int fd = -1;
        std::uint64_t index = 0;
        while (writing) {
            if (fd < 0) {
                // Fails (ENXIO) until the monitor has the FIFO open for reading.
                fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            }
            if (fd >= 0) {
                std::uint8_t burst[10];
                for (std::uint8_t& byte : burst) {
                    const std::uint64_t phase = index++ % 240;
                    byte = phase >= 20 && phase < 30 ? 210 : phase >= 30 && phase < 40 ? 40 : 127;
                }
                (void)!::write(fd, burst, sizeof burst);
            }
            sleep_for_ms(10);
        }
        if (fd >= 0) {
            ::close(fd);
        }
    };

    std::thread first(writer);
    ASSERT_NO_FATAL_FAILURE(start_watching(fifo));
    const std::optional<milliseconds> live = wait_for_trace(true);
    writing = false;
    first.join();
    ASSERT_TRUE(live) << "no live trace from the FIFO";

    ASSERT_TRUE(wait_for_trace(false)) << "no time-out trace once the writer had gone";

    writing = true;
    std::thread second(writer);
    const std::optional<milliseconds> resumed = wait_for_trace(true, seconds(20));
    writing = false;
    second.join();
    ASSERT_TRUE(resumed) << "the live trace did not come back when a writer opened the FIFO";
    std::printf("unplugging: FIFO trace back %lld ms after a new writer\n",
                static_cast<long long>(resumed->count()));
    quit_with_status_zero();
}

TEST_F(Unplugging, APortFloodingBytesLeavesTheMonitorResponsive) {
    // As fast as the pseudo-terminal takes them.
    auto flood = start_simulator("com2", {"--rate", "1000000"});
    ASSERT_NO_FATAL_FAILURE(start_watching(path("com2")));
    ASSERT_TRUE(wait_for_trace(true)) << "no trace from the flooding port";
    // Keys still work: a hold is announced at once.
    type(*window, {"h"});
    ASSERT_TRUE(wait_for_screen("hold-under-flood",
                                {
                                    cells_check(24, {{30, "HOLDING - PRESS ANY KEY ", white}}
                                     )
    }));
    type(*window, {"space"});
    quit_with_status_zero();
}

} // namespace
