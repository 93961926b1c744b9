// heartmon-strip run as a user runs it, its PDF read by poppler (pdfinfo, pdftotext, pdftoppm):
// page size and count, the grid measured in pixels at 300 dpi, the trace against the samples,
// the beat ticks against the reference beats, and bad input.
#include "framebuffer_png.h"
#include "strip_fixtures.h"
#include "strip_layout.h"
#include "strip_pages.h"
#include "support/child_process.h"
#include "support/pty_sensor.h"
#include "support/temporary_directory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <edflib.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>

namespace {

const std::string strip_program = HEARTMON_STRIP_PATH;
constexpr double mm_per_inch = 25.4;

struct Ran {
    int status = -1;
    std::string out;
    std::string err;
};

Ran run(const std::vector<std::string>& args) {
    ChildProcess child;
    std::string error;
    Ran ran;
    if (!child.start(args, error)) {
        ADD_FAILURE() << args[0] << ": " << error;
        return ran;
    }
    ran.out = child.read_stdout_to_end(120000);
    ran.err = child.read_stderr_to_end(10000);
    ran.status = child.wait_exit(10000).value_or(-1);
    return ran;
}

Ran run_strip(std::vector<std::string> args) {
    args.insert(args.begin(), strip_program);
    return run(args);
}

// The value after "Name:" in pdfinfo's output.
std::string pdfinfo_field(const std::string& pdf, const std::string& name) {
    const Ran info = run({"/usr/bin/pdfinfo", pdf});
    const std::string out = "\n" + info.out;
    const std::size_t at = out.find("\n" + name + ":");
    if (info.status != 0 || at == std::string::npos) {
        ADD_FAILURE() << "pdfinfo " << pdf << ": " << info.err;
        return "";
    }
    const std::size_t value = out.find_first_not_of(' ', at + name.size() + 2);
    return out.substr(value, out.find('\n', value) - value);
}

// One page rendered by poppler at dpi.
PngImage render(const std::string& pdf, int page, int dpi, const std::filesystem::path& folder) {
    const std::string prefix = (folder / ("page-" + std::to_string(page))).string();
    const Ran ran = run({"/usr/bin/pdftoppm", "-r", std::to_string(dpi), "-f", std::to_string(page),
                         "-l", std::to_string(page), "-png", "-singlefile", pdf, prefix});
    PngImage image;
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_TRUE(read_png(prefix + ".png", image)) << prefix << ".png";
    return image;
}

// A failing picture test leaves the page it looked at.
void keep_on_failure(const std::filesystem::path& png, const std::string& name) {
    if (::testing::Test::HasFailure()) {
        std::filesystem::create_directories(HEARTMON_TEST_OUTPUT_DIR);
        std::filesystem::copy_file(png, std::string(HEARTMON_TEST_OUTPUT_DIR) + "/" + name,
                                   std::filesystem::copy_options::overwrite_existing);
    }
}

Rgb pixel(const PngImage& image, int x, int y) {
    return image.rgb[static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width_px) +
                     static_cast<std::size_t>(x)];
}

// The trace and the beat ticks are black; the grid is light red, event lines blue.
bool ink(const Rgb& colour) {
    return colour.r < 128 && colour.g < 128 && colour.b < 128;
}

// How red a pixel is: the grid lowers green and blue, leaves red.
int redness(const Rgb& colour) {
    return std::max(0, colour.r - colour.g);
}

struct Line {
    double centre_px; // weighted by how red each pixel is
    double weight;    // the sum of that redness
};

// The red lines met along a row (or column) of pixels from first to last.
std::vector<Line> red_lines(const std::vector<int>& profile) {
    std::vector<Line> lines;
    double sum = 0;
    double moment = 0;
    for (std::size_t i = 0; i <= profile.size(); ++i) {
        const int value = i < profile.size() ? profile[i] : 0;
        if (value > 12) {
            sum += value;
            moment += value * (static_cast<double>(i) + 0.5);
        } else if (sum > 0) {
            lines.push_back({moment / sum, sum});
            sum = moment = 0;
        }
    }
    return lines;
}

// Lines every millimetre from first_px on, each within half a pixel of where it belongs (the
// renderer puts a thin line on whole pixels), every fifth bolder. Returns the spacing fitted
// over all of them.
double expect_grid_lines(const std::vector<Line>& lines, std::size_t expected_count,
                         double first_px, double px_per_mm, const char* what) {
    EXPECT_EQ(lines.size(), expected_count) << what;
    if (lines.size() != expected_count) {
        return 0;
    }
    double worst_px = 0;
    double fine_weight = 0;
    double bold_weight = 0;
    double sum_i = 0;
    double sum_x = 0;
    double sum_ii = 0;
    double sum_ix = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const double index = static_cast<double>(i);
        const double error_px = lines[i].centre_px - (first_px + index * px_per_mm);
        worst_px = std::max(worst_px, std::abs(error_px));
        EXPECT_LE(std::abs(error_px), 0.5) << what << " line " << i;
        (i % 5 == 0 ? bold_weight : fine_weight) += lines[i].weight;
        sum_i += index;
        sum_x += lines[i].centre_px;
        sum_ii += index * index;
        sum_ix += index * lines[i].centre_px;
    }
    const double n = static_cast<double>(lines.size());
    const double spacing_px = (n * sum_ix - sum_i * sum_x) / (n * sum_ii - sum_i * sum_i);
    const double bold_count = static_cast<double>((expected_count + 4) / 5);
    const double mean_bold = bold_weight / bold_count;
    const double mean_fine = fine_weight / (n - bold_count);
    EXPECT_GT(mean_bold, 1.8 * mean_fine) << what << ": the fifth lines are not bold";
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].weight > (mean_bold + mean_fine) / 2, i % 5 == 0)
            << what << " line " << i << " weighs " << lines[i].weight;
    }
    std::printf("%s: %zu lines, spacing %.4f px (ideal %.4f), the worst %.3f px from its place\n",
                what, lines.size(), spacing_px, px_per_mm, worst_px);
    return spacing_px;
}

// Along the first rows of a page at 300 dpi, half a millimetre above each strip's bottom edge
// (below any trace): the 251 vertical lines.
void expect_grid_rows(const PngImage& image, int rows, const std::string& what) {
    const double px_per_mm = 300 / mm_per_inch;
    const PageGeometry page = page_geometry(Paper::A4);
    for (int row = 0; row < rows; ++row) {
        const int y = static_cast<int>(
            (page.grid_top_mm(row) + PageGeometry::grid_height_mm - 0.5) * px_per_mm);
        std::vector<int> profile;
        for (int x = 0; x < image.width_px; ++x) {
            profile.push_back(redness(pixel(image, x, y)));
        }
        const std::string where = what + " row " + std::to_string(row);
        const double spacing = expect_grid_lines(
            red_lines(profile), 251, page.grid_left_mm * px_per_mm, px_per_mm, where.c_str());
        EXPECT_NEAR(spacing, px_per_mm, 0.5 / 250) << where;
    }
}

// How the trace of a page at 300 dpi should look: the samples (sensor bytes), the paper's speed
// and scale, and the time of the page's first row.
struct TraceExpectation {
    const std::vector<std::uint8_t>* samples;
    double speed_mm_per_s = 25;
    double counts_per_mm = 10;
    double from_s = 0;
};

// Where a recording has no signal, in seconds from its start: no trace there.
using DropoutTimes = std::vector<std::pair<double, double>>;

// The trace is black; the words across a dropout are a mid grey, never this dark.
bool black(const Rgb& colour) {
    return colour.r < 80 && colour.g < 80 && colour.b < 80;
}

// Every column of the page's trace: its ink spans what the pen drew through the samples,
// within the pen's half width and a pixel; a column within a dropout has nothing black. Returns
// the columns looked at; each miss fails.
int expect_trace(const PngImage& image, const TraceExpectation& expected, int rows,
                 const DropoutTimes& dropouts_s = {}) {
    const double px_per_mm = 300 / mm_per_inch;
    const double half_pen_px = 0.125 * px_per_mm;
    const PageGeometry page = page_geometry(Paper::A4);
    const std::vector<std::uint8_t>& bytes = *expected.samples;
    // The pen's height in pixels at a time in seconds (linear between samples).
    const auto pen_y_px = [&](double time_s, int row) {
        const double at = time_s * 960;
        const std::size_t i = static_cast<std::size_t>(at);
        const double value = bytes[i] + (bytes[i + 1] - bytes[i]) * (at - i) - 127;
        return (page.zero_y_mm(row) - value / expected.counts_per_mm) * px_per_mm;
    };
    const auto pen_range = [&](double from_px, double to_px, double row_start_s, int row) {
        std::pair<double, double> range{1e9, -1e9};
        for (double x = from_px; x <= to_px; x += 0.05) {
            const double t =
                row_start_s + (x / px_per_mm - page.grid_left_mm) / expected.speed_mm_per_s;
            range.first = std::min(range.first, pen_y_px(t, row));
            range.second = std::max(range.second, pen_y_px(t, row));
        }
        return range;
    };
    int columns = 0;
    int misses = 0;
    for (int row = 0; row < rows; ++row) {
        const double row_start_s = expected.from_s + row * 250 / expected.speed_mm_per_s;
        const int top = static_cast<int>(std::ceil(page.grid_top_mm(row) * px_per_mm));
        const int bottom = static_cast<int>((page.grid_top_mm(row) + 30) * px_per_mm);
        // Clear of the strip's ends, where the pen is cut.
        for (int x = static_cast<int>(page.grid_left_mm * px_per_mm) + 3;
             x < static_cast<int>((page.grid_left_mm + 250) * px_per_mm) - 3; ++x) {
            int first_ink = -1;
            int last_ink = -1;
            for (int y = top; y <= bottom; ++y) {
                if (ink(pixel(image, x, y))) {
                    first_ink = first_ink < 0 ? y : first_ink;
                    last_ink = y;
                }
            }
            // The column's time with the pen's reach on either side.
            const auto time_at = [&](double at_px) {
                return row_start_s +
                       (at_px / px_per_mm - page.grid_left_mm) / expected.speed_mm_per_s;
            };
            const double reach_from_s = time_at(x - half_pen_px - 1);
            const double reach_to_s = time_at(x + 2 + half_pen_px);
            bool in_dropout = false;
            bool near_dropout = false;
            for (const auto& [from_s, to_s] : dropouts_s) {
                in_dropout = in_dropout || (reach_from_s >= from_s && reach_to_s <= to_s);
                near_dropout = near_dropout || (reach_to_s > from_s && reach_from_s < to_s);
            }
            if (in_dropout) {
                ++columns;
                int dark = 0;
                for (int y = top; y <= bottom; ++y) {
                    dark += black(pixel(image, x, y)) ? 1 : 0;
                }
                if (dark > 0 && ++misses <= 10) {
                    ADD_FAILURE() << "row " << row << ", x " << x << ": " << dark
                                  << " black pixels in a dropout";
                }
                continue;
            }
            if (near_dropout) {
                continue; // the pen's end at the dropout's edge
            }
            const auto narrow = pen_range(x, x + 1, row_start_s, row);
            const auto wide = pen_range(x - half_pen_px, x + 1 + half_pen_px, row_start_s, row);
            if (wide.first - half_pen_px < top + 1 || wide.second + half_pen_px > bottom - 1) {
                continue; // the pen left the strip: cut at its edge
            }
            ++columns;
            const bool ok = first_ink >= 0 && first_ink + 0.5 >= wide.first - half_pen_px - 1 &&
                            first_ink + 0.5 <= narrow.first + 1 &&
                            last_ink + 0.5 <= wide.second + half_pen_px + 1 &&
                            last_ink + 0.5 >= narrow.second - 1;
            if (!ok && ++misses <= 10) {
                ADD_FAILURE() << expected.speed_mm_per_s << " mm/s, row " << row << ", x " << x
                              << ": ink " << first_ink << ".." << last_ink << ", pen "
                              << narrow.first << ".." << narrow.second << " (with its width "
                              << wide.first - half_pen_px << ".." << wide.second + half_pen_px
                              << ")";
            }
        }
    }
    EXPECT_EQ(misses, 0) << "of " << columns << " columns";
    return columns;
}

// The beat ticks over the strips of every page at 25 mm/s, found in poppler's pictures: dark
// runs halfway up the ticks (below the rates printed over them; the blue event lines are no
// ink). Their times in seconds from the start, on the strip pages after first_page.
std::vector<double> tick_times(const std::string& pdf, int first_page, int pages,
                               const std::filesystem::path& folder) {
    const int dpi = 150;
    const double px_per_mm = dpi / mm_per_inch;
    const PageGeometry page = page_geometry(Paper::A4);
    std::vector<double> ticks_s;
    for (int page_number = 1; page_number <= pages; ++page_number) {
        const PngImage image = render(pdf, first_page + page_number, dpi, folder);
        for (int row = 0; row < PageGeometry::rows_per_page && image.width_px > 0; ++row) {
            const int y = static_cast<int>((page.grid_top_mm(row) - 0.6) * px_per_mm);
            const double row_start_s = ((page_number - 1) * 5 + row) * 10.0;
            double sum = 0;
            double moment = 0;
            for (int x = 0; x <= image.width_px; ++x) {
                const Rgb colour = x < image.width_px ? pixel(image, x, y) : Rgb{255, 255, 255};
                const int darkness = ink(colour) ? 255 - colour.g : 0;
                if (darkness > 0) {
                    sum += darkness;
                    moment += darkness * (x + 0.5);
                } else if (sum > 0) {
                    ticks_s.push_back(row_start_s +
                                      (moment / sum / px_per_mm - page.grid_left_mm) / 25);
                    sum = moment = 0;
                }
            }
        }
    }
    return ticks_s;
}

// One to one with the reference beats, each within 25 ms.
void expect_reference_beats(const std::vector<double>& ticks_s, const char* what) {
    const std::vector<long> reference = real_ecg_reference_beats();
    ASSERT_EQ(ticks_s.size(), reference.size()) << what;
    double worst_s = 0;
    for (std::size_t i = 0; i < reference.size(); ++i) {
        const double error_s = ticks_s[i] - static_cast<double>(reference[i]) / 960;
        worst_s = std::max(worst_s, std::abs(error_s));
        EXPECT_LE(std::abs(error_s), 0.025) << what << ": beat " << i;
    }
    std::printf("%s: %zu ticks, the worst %.1f ms from its reference beat\n", what, ticks_s.size(),
                worst_s * 1000);
}

struct Session {
    TemporaryDirectory folder;
    std::string recording; // the raw recording, NAME.u8 with NAME.hea
    std::string pdf;
};

// The real ECG as the monitor records it raw, with its header.
void make_session(Session& session) {
    write_sensor_wfdb(session.folder.path().string(), "session", real_ecg_bytes(), FixtureStart{});
    session.recording = (session.folder.path() / "session.u8").string();
    session.pdf = (session.folder.path() / "session.u8.pdf").string();
}

// The summary page in front of the strips: the part printed, [from_s, to_s) of the real ECG,
// has one when its beats give at least the 60 NN intervals the figures need. The detector finds
// each reference beat (StripBeats), none doubtful, with no break between them: n beats, n - 1.
int summary_pages(double from_s, double to_s) {
    int beats = 0;
    for (const long sample : real_ecg_reference_beats()) {
        const double time_s = static_cast<double>(sample) / 960;
        beats += time_s >= from_s && time_s < to_s ? 1 : 0;
    }
    return beats - 1 >= 60 ? 1 : 0;
}

} // namespace

TEST(StripProgram, PageSizeAndCountForTheDuration) {
    Session session;
    make_session(session);
    struct Case {
        std::vector<std::string> args;
        const char* page_size;
        int strip_pages;
        double from_s, to_s; // the part printed
    };
    // Five rows a page: 50 s at 25 mm/s, 25 s at 50 mm/s; the recording lasts 300 s. With the
    // summary page in front where the part has the beats for it.
    const Case cases[] = {
        {{},                                   "841.89 x 595.276 pts (A4)", 6,  0,   300  },
        {{"--paper", "letter"},                "792 x 612 pts (letter)",    6,  0,   300  },
        {{"--speed", "50"},                    "841.89 x 595.276 pts (A4)", 12, 0,   300  },
        {{"--from", "60", "--to", "110.5"},    "841.89 x 595.276 pts (A4)", 2,  60,  110.5},
        {{"--from", "14:06:09", "--to", "90"}, "841.89 x 595.276 pts (A4)", 1,  60,  90   },
        {{"--from", "299"},                    "841.89 x 595.276 pts (A4)", 1,  299, 300  },
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        args.push_back(session.recording);
        const Ran ran = run_strip(args);
        ASSERT_EQ(ran.status, 0) << ran.err;
        EXPECT_EQ(ran.out, session.pdf + "\n");
        EXPECT_EQ(pdfinfo_field(session.pdf, "Page size"), c.page_size) << args[0];
        EXPECT_EQ(pdfinfo_field(session.pdf, "Pages"),
                  std::to_string(c.strip_pages + summary_pages(c.from_s, c.to_s)))
            << args[0];
    }
}

TEST(StripProgram, HeaderFooterAndLabelsAsText) {
    const TemporaryDirectory folder;
    const std::string edf = (folder.path() / "session.edf").string();
    std::string error;
    ASSERT_TRUE(write_sensor_edf(edf, real_ecg_bytes(),
                                 {
                                     {2.5, "MARK 1" },
                                     {2.6, "HOLD"   },
                                     {30,  "RATE 73"}
    },
                                 FixtureStart{}, error))
        << error;
    const Ran ran = run_strip({"--to", "60", edf});
    ASSERT_EQ(ran.status, 0) << ran.err;
    const Ran text =
        run({"/usr/bin/pdftotext", "-layout", (folder.path() / "session.edf.pdf").string(), "-"});
    ASSERT_EQ(text.status, 0) << text.err;
    for (const char* expected :
         {"session.edf \u2014 ECG, 960 samples/s, EDF+", "started 2026-12-30 14:05:09, 5:00 long",
          "The trace: the sensor unit's slope signal (high-pass 0.5 Hz, low-pass 15 Hz, "
          "derivative), in counts",
          "printed 14:05:09 to 14:06:09 (1:00)", "0 beats", "25 mm/s", "10 counts/mm", "14:05:19",
          "14:05:49", "14:05:59", "MARK 1", "HOLD", "page 1 of 2", "page 2 of 2",
          "heartmon-strip " HEARTMON_VERSION}) {
        EXPECT_NE(text.out.find(expected), std::string::npos) << "no '" << expected << "' in\n"
                                                              << text.out;
    }
    EXPECT_EQ(text.out.find("RATE 73"), std::string::npos) << "the screen's rate is printed";
}

// 1 mm = 300 / 25.4 = 11.811 px: every vertical line of a whole row within half a pixel of
// that, and the horizontal lines of a strip where no trace runs.
TEST(StripProgram, GridMeasuredAt300Dpi) {
    Session session;
    make_session(session);
    // 55 s: the second page has one row, its second half without trace.
    ASSERT_EQ(run_strip({"--to", "55", session.recording}).status, 0);
    const double px_per_mm = 300 / mm_per_inch;
    const PageGeometry page = page_geometry(Paper::A4);
    const int first = summary_pages(0, 55);
    for (const int page_number : {1, 2}) {
        const PngImage image = render(session.pdf, first + page_number, 300, session.folder.path());
        ASSERT_EQ(image.width_px, 3508);
        ASSERT_NEAR(image.height_px, 2480, 1);
        expect_grid_rows(image, page_number == 1 ? 5 : 1, "page " + std::to_string(page_number));
        if (page_number == 2) {
            // 7.5 s into the row, where the 5 s printed have ended.
            const int x = static_cast<int>((page.grid_left_mm + 187.5) * px_per_mm);
            std::vector<int> profile;
            for (int y = 0; y < image.height_px; ++y) {
                profile.push_back(redness(pixel(image, x, y)));
            }
            expect_grid_lines(red_lines(profile), 31, page.grid_top_mm(0) * px_per_mm, px_per_mm,
                              "page 2 column");
        }
        keep_on_failure(session.folder.path() /
                            ("page-" + std::to_string(first + page_number) + ".png"),
                        "strip-grid-page-" + std::to_string(page_number) + ".png");
    }
}

// The trace on the first page at the paper's speed and scale.
TEST(StripProgram, TraceFollowsTheSamplesAtTheSpeedAndScale) {
    Session session;
    make_session(session);
    const std::vector<std::uint8_t> bytes = real_ecg_bytes();
    struct Case {
        TraceExpectation expected;
        std::vector<std::string> args;
        double from_s;
    };
    const Case cases[] = {
        {{&bytes, 25, 10, 0},   {},                                                  0  },
        {{&bytes, 50, 20, 100}, {"--speed", "50", "--scale", "20", "--from", "100"}, 100},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        args.push_back(session.recording);
        ASSERT_EQ(run_strip(args).status, 0);
        const int page = 1 + summary_pages(c.from_s, 300);
        const PngImage image = render(session.pdf, page, 300, session.folder.path());
        EXPECT_GT(expect_trace(image, c.expected, PageGeometry::rows_per_page), 5 * 2900);
        keep_on_failure(session.folder.path() / ("page-" + std::to_string(page) + ".png"),
                        "strip-trace-" +
                            std::to_string(static_cast<int>(c.expected.speed_mm_per_s)) + ".png");
    }
}

// What pdftotext finds on one page.
std::string page_text(const std::string& pdf, int page) {
    const Ran text = run({"/usr/bin/pdftotext", "-f", std::to_string(page), "-l",
                          std::to_string(page), "-layout", pdf, "-"});
    EXPECT_EQ(text.status, 0) << text.err;
    return text.out;
}

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

// The monitor's EDF+ recording holds the zero level where there was no signal: a silence, a
// change to a port where nothing comes, and the fill of the last second after the session's
// summary. Drawn it would be a flat line, which on ECG paper reads as asystole: the strip has
// no trace there and says "no signal" across it, also where a dropout runs on to the next row.
TEST(StripProgram, ADropoutIsAGapWithNoSignalAcrossIt) {
    const TemporaryDirectory folder;
    const std::string edf = (folder.path() / "dropouts.edf").string();
    const std::string pdf = (folder.path() / "dropouts-printed.pdf").string();
    std::vector<std::uint8_t> bytes = real_ecg_bytes();
    const std::vector<std::pair<double, double>> dropouts_s = {
        {12,    17 },
        {47,    52 },
        {295.5, 300}
    };
    for (const auto& [from_s, to_s] : dropouts_s) {
        std::fill(bytes.begin() + static_cast<long>(from_s * 960),
                  bytes.begin() + static_cast<long>(to_s * 960), 127);
    }
    std::string error;
    ASSERT_TRUE(write_sensor_edf(edf, bytes,
                                 {
                                     {12,    "SENSOR SILENT"                             },
                                     {17,    "SENSOR BACK"                               },
                                     {47,    "PORT COM1"                                 },
                                     {47,    "SENSOR SILENT"                             },
                                     {52,    "SENSOR BACK"                               },
                                     {295.5, "SUMMARY beat-to-beat intervals: SDNN 20 ms"}
    },
                                 FixtureStart{}, error))
        << error;
    const Ran ran = run_strip({"-o", pdf, edf});
    ASSERT_EQ(ran.status, 0) << ran.err;
    struct Case {
        int page;
        std::size_t gaps; // parts of dropouts on the page
    };
    for (const Case c : {
             Case{1, 2},
             Case{2, 1},
             Case{6, 1}
    }) {
        SCOPED_TRACE("page " + std::to_string(c.page));
        const PngImage image = render(pdf, c.page, 300, folder.path());
        TraceExpectation expected{&bytes, 25, 10, (c.page - 1) * 50.0};
        EXPECT_GT(expect_trace(image, expected, PageGeometry::rows_per_page, dropouts_s), 5 * 2800);
        EXPECT_EQ(occurrences(page_text(pdf, c.page), "no signal"), c.gaps);
        keep_on_failure(folder.path() / ("page-" + std::to_string(c.page) + ".png"),
                        "strip-dropouts-page-" + std::to_string(c.page) + ".png");
    }
}

// A raw recording has no beats marked: heartmon-strip finds them with the monitor's detector.
TEST(StripProgram, BeatTicksAtTheReferenceBeats) {
    Session session;
    make_session(session);
    ASSERT_EQ(run_strip({session.recording}).status, 0);
    expect_reference_beats(tick_times(session.pdf, summary_pages(0, 300), 6, session.folder.path()),
                           "raw recording");
}

// The monitor's start-up header on its redirected output: the first date and time and the rate
// after it. By then the port is open and its stale bytes dropped, so that what comes next is
// recorded from its first byte.
bool wait_for_start_up(ChildProcess& monitor) {
    static const std::regex date_time("[0-9]{2}[A-Z ]{3}[0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}");
    for (std::optional<std::string> line; (line = monitor.read_stdout_line(30000));) {
        std::erase(*line, '\r');
        if (std::regex_match(*line, date_time)) {
            return monitor.read_stdout_line(30000).has_value();
        }
    }
    return false;
}

// The samples of an EDF+ file's first signal and its length, as EDFlib reads them.
bool read_with_edflib(const std::string& path, std::vector<std::uint8_t>& samples,
                      double& duration_s) {
    const auto header = std::make_unique<edf_hdr_struct>();
    if (edfopen_file_readonly(path.c_str(), header.get(), EDFLIB_DO_NOT_READ_ANNOTATIONS) != 0) {
        return false;
    }
    duration_s = static_cast<double>(header->file_duration) / EDFLIB_TIME_DIMENSION;
    std::vector<int> digital(static_cast<std::size_t>(header->signalparam[0].smp_in_file));
    const int read = edfread_digital_samples(header->handle, 0, static_cast<int>(digital.size()),
                                             digital.data());
    edfclose_file(header->handle);
    samples.assign(digital.begin(), digital.end());
    return read == static_cast<int>(digital.size());
}

// The shared real ECG recorded through the monitor as EDF+ (replayed on a pseudo-terminal at ten
// times the sensor's pace, "M" pressed halfway), then printed: page size and count for its
// length, the grid and the trace on the first page at 300 dpi, the ticks at the beats the
// monitor annotated against the reference beats, and the marker labelled.
TEST(StripProgram, TheRealEcgRecordedThroughTheMonitor) {
    const TemporaryDirectory folder;
    const std::string edf = (folder.path() / "session.edf").string();
    const std::vector<std::uint8_t> bytes = real_ecg_bytes();
    {
        PtySensor sensor;
        ASSERT_FALSE(sensor.path().empty());
        ChildProcess monitor;
        ChildOptions keys_on_a_pipe;
        keys_on_a_pipe.in = ChildStream::pipe();
        std::string error;
        ASSERT_TRUE(monitor.start(
            {HEARTMON_PROGRAM, "--no-config", "--com2", sensor.path(), "--record", edf}, error,
            keys_on_a_pipe))
            << error;
        ASSERT_TRUE(wait_for_start_up(monitor)) << monitor.read_stderr_to_end(1000);
        sensor.start(bytes, 10 * 960);
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(240);
        bool marked = false;
        while (!(sensor.all_sent() && sensor.wait_taken(100)) &&
               std::chrono::steady_clock::now() < give_up) {
            if (!marked && sensor.sent() >= bytes.size() / 2) {
                marked = monitor.write_stdin("M");
            }
            monitor.read_stdout_line(100);
        }
        ASSERT_TRUE(sensor.wait_taken(100)) << "sent " << sensor.sent() << " of " << bytes.size();
        monitor.close_stdin();
        monitor.read_stdout_to_end(30000);
        ASSERT_EQ(monitor.wait_exit(30000), 0) << monitor.read_stderr_to_end(1000);
    }
    std::vector<std::uint8_t> recorded;
    double duration_s = 0;
    ASSERT_TRUE(read_with_edflib(edf, recorded, duration_s));
    ASSERT_GE(recorded.size(), bytes.size());
    ASSERT_TRUE(std::equal(bytes.begin(), bytes.end(), recorded.begin()))
        << "the recording is not the bytes sent";

    const std::string pdf = (folder.path() / "session.edf.pdf").string();
    const Ran ran = run_strip({edf});
    ASSERT_EQ(ran.status, 0) << ran.err;
    const int pages = static_cast<int>(std::ceil(duration_s / 50));
    const int first = summary_pages(0, duration_s); // the monitor's beats are the reference's
    EXPECT_EQ(pdfinfo_field(pdf, "Pages"), std::to_string(first + pages)) << duration_s << " s";
    EXPECT_EQ(pdfinfo_field(pdf, "Page size"), "841.89 x 595.276 pts (A4)");

    const PngImage first_page = render(pdf, first + 1, 300, folder.path());
    expect_grid_rows(first_page, PageGeometry::rows_per_page, "recorded page 1");
    EXPECT_GT(expect_trace(first_page, {&recorded, 25, 10, 0}, PageGeometry::rows_per_page),
              5 * 2900);
    keep_on_failure(folder.path() / ("page-" + std::to_string(first + 1) + ".png"),
                    "strip-recorded-page-1.png");
    expect_reference_beats(tick_times(pdf, first, pages, folder.path()),
                           "recorded through the monitor");

    const Ran text = run({"/usr/bin/pdftotext", "-layout", pdf, "-"});
    for (const char* expected :
         {"session.edf \u2014 ECG, 960 samples/s, EDF+", "371 beats", "MARK 1", "10 counts/mm"}) {
        EXPECT_NE(text.out.find(expected), std::string::npos) << "no '" << expected << "'";
    }
}

TEST(StripProgram, PngPagesAtTheirResolution) {
    Session session;
    make_session(session);
    const std::string output = (session.folder.path() / "out" / "strip.pdf").string();
    std::filesystem::create_directories(session.folder.path() / "out");
    struct Case {
        std::vector<std::string> args;
        int width_px;
        int height_px;
    };
    const Case cases[] = {
        {{"--png"},                             1754, 1240},
        {{"--dpi", "100"},                      1169, 827 },
        {{"--dpi", "100", "--paper", "letter"}, 1100, 850 },
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--to", "110", "-o", output, session.recording});
        const Ran ran = run_strip(args);
        ASSERT_EQ(ran.status, 0) << ran.err;
        const std::string stem = (session.folder.path() / "out" / "strip").string();
        // 110 s: three pages of strips, and the summary page in front.
        const int pages = 3 + summary_pages(0, 110);
        std::string listed = output + "\n";
        for (int page = 1; page <= pages; ++page) {
            listed += stem + "-" + std::to_string(page) + ".png\n";
        }
        EXPECT_EQ(ran.out, listed);
        for (int page = 1; page <= pages; ++page) {
            PngImage image;
            ASSERT_TRUE(read_png(stem + "-" + std::to_string(page) + ".png", image));
            EXPECT_EQ(image.width_px, c.width_px) << args[0];
            EXPECT_EQ(image.height_px, c.height_px) << args[0];
        }
    }
}

TEST(StripProgram, BadInputIsOneLineStatusTwoAndNoPdf) {
    const TemporaryDirectory folder;
    const std::filesystem::path dir = folder.path();
    const auto write = [&dir](const std::string& name, const std::string& bytes) {
        std::ofstream(dir / name, std::ios::binary) << bytes;
        return (dir / name).string();
    };
    std::string error;
    const std::vector<std::uint8_t> bytes = real_ecg_bytes();
    ASSERT_TRUE(write_sensor_edf((dir / "whole.edf").string(), bytes, {}, FixtureStart{}, error));
    std::string whole;
    {
        std::ifstream in(dir / "whole.edf", std::ios::binary);
        whole.assign(std::istreambuf_iterator<char>(in), {});
    }
    std::string eeg = whole;
    eeg.replace(256, 16, "EEG Fpz-Cz      ");
    std::string unfinished = whole;
    unfinished.replace(236, 8, "-1      ");
    write_sensor_wfdb(dir.string(), "short",
                      std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 9600),
                      FixtureStart{});
    std::filesystem::resize_file(dir / "short.u8", 5000);
    // A raw recording and its log: the log beside the header is no recording.
    write_sensor_wfdb(dir.string(), "session",
                      std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 9600),
                      FixtureStart{});
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    const Case cases[] = {
        {{write("text.edf", "this is not a recording\n")},
         "text.edf: not an EDF, BDF or WFDB recording"                                                                                                },
        {{write("empty.edf", "")},                                                               "empty.edf: not an EDF, BDF or WFDB recording"       },
        {{write("cut.edf", whole.substr(0, whole.size() - 5000))},
         "cut.edf: truncated: its header promises 300 data records, the file holds 29"                                                                },
        {{write("unfinished.edf", unfinished)},
         "unfinished.edf: unfinished: its header counts -1 data records"                                                                              },
        {{write("eeg.edf", eeg)},                                                                "eeg.edf: no ECG signal (its signals: EEG Fpz-Cz)"   },
        {{(dir / "short.u8").string()},
         "short.u8: truncated: its header promises 9600 samples, short.u8 holds 5000"                                                                 },
        {{write("mixed.hea", "mixed 1 960\nmixed.dat 311 200 10 0 0 0 0 ECG\n")},
         "mixed.hea: signal format 311 is not supported (80, 212 and 16 are)"                                                                         },
        {{(dir / "missing.edf").string()},                                                       "missing.edf: cannot open: No such file or directory"},
        {{write("session.csv", "time,sample,kind,detail,interval_ms,rate_bpm,mean_rate_bpm\n")},
         "session.csv: not an EDF, BDF or WFDB recording (session.hea beside it is the header of "
         "session.u8)"                                                                                                                                },
        {{"--from", "300", (dir / "whole.edf").string()},
         "whole.edf: nothing to print: --from is at or after the end of the recording (5:00 long)"                                                    },
        {{"--from", "60", "--to", "30", (dir / "whole.edf").string()},
         "whole.edf: nothing to print: --to is not after --from"                                                                                      },
        {{"--from", "14:20", "--to", "14:10", (dir / "whole.edf").string()},
         "whole.edf: nothing to print: --from is at or after the end of the recording"                                                                },
        {{"--from", "10:00", test_data_dir() + "mitdb100_0000_0500/mitdb100_0000_0500.hea", "-o",
          (dir / "mitdb.pdf").string()},
         "the recording has no start time: give --from in seconds from its start"                                                                     },
        {{"-o", (dir / "whole.edf").string(), (dir / "whole.edf").string()},
         "is the recording itself; name another output"                                                                                               },
    };
    for (const Case& c : cases) {
        const Ran ran = run_strip(c.args);
        const std::string& shown = c.args.back();
        EXPECT_EQ(ran.status, 2) << shown << ": " << ran.err;
        EXPECT_EQ(std::count(ran.err.begin(), ran.err.end(), '\n'), 1) << ran.err;
        EXPECT_EQ(ran.err.rfind("heartmon-strip: ", 0), 0U) << ran.err;
        EXPECT_NE(ran.err.find(c.message), std::string::npos) << shown << ": " << ran.err;
        EXPECT_EQ(ran.out, "");
    }
    // No PDF and no temporary file left anywhere.
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(name.find(".pdf") == std::string::npos && name[0] != '.') << name;
    }
}

// The Title and Creator that pdfinfo finds, or the Title and Software of a PNG as ImageMagick
// reads them: "session.edf by heartmon-strip 0.1.0".
std::string made_of(const std::filesystem::path& file) {
    if (file.extension() == ".png") {
        const Ran ran = run({"/usr/bin/identify", "-format", "%[Title] by %[Software]", file});
        EXPECT_EQ(ran.status, 0) << ran.err;
        return ran.out;
    }
    return pdfinfo_field(file, "Title") + " by " + pdfinfo_field(file, "Creator");
}

// Each recording gets its own printout (its whole name with .pdf added), and a file that
// another recording or another program made is replaced only when asked: by --overwrite, or by
// naming it with -o. A printout of the same recording is replaced as before. A refusal writes
// nothing at all.
TEST(StripProgram, EachRecordingHasItsOwnPrintoutReplacedOnlyWhenAsked) {
    const TemporaryDirectory folder;
    const std::filesystem::path dir = folder.path();
    std::vector<std::uint8_t> bytes = real_ecg_bytes();
    bytes.resize(960 * 20);
    std::string error;
    ASSERT_TRUE(write_sensor_edf((dir / "session.edf").string(), bytes, {}, FixtureStart{}, error))
        << error;
    write_sensor_wfdb(dir.string(), "session", bytes, FixtureStart{});
    std::ofstream(dir / "session.hea.pdf") << "%PDF-1.4 the user's own notes\n";
    const std::string version = " by heartmon-strip " HEARTMON_VERSION;
    struct Step {
        std::vector<std::string> args; // the recording last, in dir
        int status;
        std::vector<std::string> written; // standard output, or the error's end for status 2
        std::vector<std::pair<std::string, std::string>> then; // every file's maker after it
    };
    const Step steps[] = {
        {{"session.edf"},                                                   0, {"session.edf.pdf"},                                                      {{"session.edf.pdf", "session.edf" + version}}},
        {{"session.u8"},
         0,                                                                    {"session.u8.pdf"},
         {{"session.edf.pdf", "session.edf" + version},
          {"session.u8.pdf", "session.u8" + version}}                                                                                                                                                  },
        {{"--to", "10", "session.edf"},                                     0, {"session.edf.pdf"},                                                      {}                                            },
        {{"-o", (dir / "session.u8.pdf").string(), "session.edf"},
         0,                                                                    {"session.u8.pdf"},
         {{"session.u8.pdf", "session.edf" + version}}                                                                                                                                                 },
        {{"session.u8"},
         2,                                                                    {"session.u8.pdf: exists, made from session.edf (--overwrite replaces it, -o FILE "
          "writes another)"},
         {{"session.u8.pdf", "session.edf" + version}}                                                                                                                                                 },
        {{"--overwrite", "session.u8"},
         0,                                                                    {"session.u8.pdf"},
         {{"session.u8.pdf", "session.u8" + version}}                                                                                                                                                  },
        {{"session.hea"},
         2,                                                                    {"session.hea.pdf: exists, not made by heartmon-strip from session.hea"},
         {}                                                                                                                                                                                            },
        {{"--png", "session.edf"},
         0,                                                                    {"session.edf.pdf", "session.edf-1.png"},
         {{"session.edf-1.png", "session.edf" + version}}                                                                                                                                              },
        {{"-o", (dir / "session.u8.pdf").string(), "--png", "session.edf"},
         0,                                                                    {"session.u8.pdf", "session.u8-1.png"},
         {{"session.u8-1.png", "session.edf" + version}}                                                                                                                                               },
        {{"--png", "session.u8"},
         2,                                                                    {"session.u8.pdf: exists, made from session.edf"},
         {{"session.u8-1.png", "session.edf" + version}}                                                                                                                                               },
        {{"--overwrite", "--png", "session.u8"},
         0,                                                                    {"session.u8.pdf", "session.u8-1.png"},
         {{"session.u8.pdf", "session.u8" + version},
          {"session.u8-1.png", "session.u8" + version}}                                                                                                                                                },
    };
    for (const Step& step : steps) {
        std::vector<std::string> args = step.args;
        args.back() = (dir / args.back()).string();
        const Ran ran = run_strip(args);
        std::string shown;
        for (const std::string& arg : step.args) {
            shown += " " + arg;
        }
        SCOPED_TRACE("heartmon-strip" + shown);
        ASSERT_EQ(ran.status, step.status) << ran.err;
        if (step.status == 0) {
            std::string expected;
            for (const std::string& name : step.written) {
                expected += (dir / name).string() + "\n";
            }
            EXPECT_EQ(ran.out, expected);
        } else {
            EXPECT_EQ(ran.out, "");
            EXPECT_EQ(ran.err.rfind("heartmon-strip: " + (dir / "").string(), 0), 0U) << ran.err;
            EXPECT_NE(ran.err.find(step.written.front()), std::string::npos) << ran.err;
        }
        for (const auto& [name, maker] : step.then) {
            EXPECT_EQ(made_of(dir / name), maker) << name;
        }
    }
    std::ifstream notes(dir / "session.hea.pdf");
    std::string kept;
    std::getline(notes, kept);
    EXPECT_EQ(kept, "%PDF-1.4 the user's own notes");
}

// A printout knows its recording again whatever the name (the PDF's title holds parentheses
// escaped, and a name beyond ASCII as UTF-16): printed twice, the second replaces the first; a
// printout of it is not taken for one of a recording of a similar name.
TEST(StripProgram, APrintoutKnowsItsRecordingWhateverTheName) {
    const TemporaryDirectory folder;
    std::vector<std::uint8_t> bytes = real_ecg_bytes();
    bytes.resize(960 * 10);
    for (const std::string name :
         {"run (2).edf", "back\\slash).edf", "s\u00e9ance \u5fc3\u96fb\U0001f493.edf"}) {
        SCOPED_TRACE(name);
        const std::filesystem::path edf = folder.path() / name;
        std::string error;
        ASSERT_TRUE(write_sensor_edf(edf.string(), bytes, {}, FixtureStart{}, error)) << error;
        for (int run_number = 0; run_number < 2; ++run_number) {
            const Ran ran = run_strip({"--png", edf.string()});
            ASSERT_EQ(ran.status, 0) << ran.err;
        }
        EXPECT_EQ(pdfinfo_field(edf.string() + ".pdf", "Title"), name);
        const std::filesystem::path similar = folder.path() / ("x" + name);
        std::filesystem::copy_file(edf, similar);
        std::filesystem::rename(edf.string() + ".pdf", similar.string() + ".pdf");
        const Ran ran = run_strip({similar.string()});
        EXPECT_EQ(ran.status, 2) << ran.err;
        EXPECT_NE(ran.err.find("made from " + name + " ("), std::string::npos) << ran.err;
    }
}

// An output that cannot be written: status 1, nothing left behind, an old PDF untouched.
TEST(StripProgram, UnwritableOutputLeavesNothingBehind) {
    Session session;
    make_session(session);
    std::ofstream(session.pdf) << "an older printout";
    const std::string missing_folder = (session.folder.path() / "no" / "such.pdf").string();
    const Ran ran = run_strip({"-o", missing_folder, session.recording});
    EXPECT_EQ(ran.status, 1);
    EXPECT_EQ(ran.err,
              "heartmon-strip: cannot write " + missing_folder + ": No such file or directory\n");
    std::ifstream old(session.pdf);
    std::string kept;
    std::getline(old, kept);
    EXPECT_EQ(kept, "an older printout");
}

// The summary page in front of the strips: the table's whole row has the figures of the
// reference beats (the detector's are within a few milliseconds of them), and the spectrum and
// the Poincare plot are drawn in their frames, the bands tinted, the curve and the points in ink.
TEST(StripProgram, TheSummaryPageHasTheHeartRateVariability) {
    Session session;
    make_session(session);
    ASSERT_EQ(run_strip({session.recording}).status, 0);
    const std::string text = page_text(session.pdf, 1);
    EXPECT_NE(text.find("Heart-rate variability of the part printed"), std::string::npos) << text;
    EXPECT_NE(text.find("page 1 of 7"), std::string::npos) << text;
    EXPECT_NE(page_text(session.pdf, 2).find("page 2 of 7"), std::string::npos);

    std::vector<HrvBeat> reference;
    for (const long sample : real_ecg_reference_beats()) {
        reference.push_back({sample, false});
    }
    const HrvFigures want = hrv_report(reference, {}, 300 * 960).whole;
    // "whole  0:00  300  NN  out  mean  SDNN  RMSSD  pNN50  SD1  SD2  LF  HF  LF/HF  LF n.u."
    std::smatch m;
    ASSERT_TRUE(std::regex_search(text, m,
                                  std::regex("whole +0:00 +300 +([0-9]+) +([0-9]+) +"
                                             "([0-9.]+) +([0-9.]+) +([0-9.]+) +([0-9.]+) "
                                             "+([0-9.]+) +([0-9.]+)")))
        << text;
    EXPECT_EQ(std::stoll(m[1]), want.intervals);
    EXPECT_EQ(std::stoll(m[2]), 0);
    EXPECT_NEAR(std::stod(m[3]), *want.mean_nn_ms, 0.15);
    EXPECT_NEAR(std::stod(m[4]), *want.sdnn_ms, 0.02 * *want.sdnn_ms);
    EXPECT_NEAR(std::stod(m[5]), *want.rmssd_ms, 0.03 * *want.rmssd_ms);
    EXPECT_NEAR(std::stod(m[7]), *want.sd1_ms, 0.03 * *want.sd1_ms);
    EXPECT_NEAR(std::stod(m[8]), *want.sd2_ms, 0.03 * *want.sd2_ms);

    const int dpi = 150;
    const double px_per_mm = dpi / mm_per_inch;
    const PngImage image = render(session.pdf, 1, dpi, session.folder.path());
    const HrvPageLayout layout = summary_page_layout(page_geometry(Paper::A4));
    const auto near_tint = [](const Rgb& c, const double(&tint)[3]) {
        return std::abs(c.r - tint[0] * 255) < 12 && std::abs(c.g - tint[1] * 255) < 12 &&
               std::abs(c.b - tint[2] * 255) < 12;
    };
    // Inside a frame, a millimetre in from its edges.
    const auto count_in = [&](double left_mm, auto&& wanted) {
        int count = 0;
        for (int y = static_cast<int>((layout.plot_top_mm + 1) * px_per_mm);
             y < static_cast<int>((layout.plot_top_mm + layout.plot_height_mm - 1) * px_per_mm);
             ++y) {
            for (int x = static_cast<int>((left_mm + 1) * px_per_mm);
                 x < static_cast<int>((left_mm + layout.plot_width_mm - 1) * px_per_mm); ++x) {
                count += wanted(pixel(image, x, y)) ? 1 : 0;
            }
        }
        return count;
    };
    const double box_px = layout.plot_width_mm * layout.plot_height_mm * px_per_mm * px_per_mm;
    // LF is 0.11 Hz of the 0.5 shown, HF 0.25: so much of the frame, less what the curve covers.
    const int lf =
        count_in(layout.spectrum_left_mm, [&](const Rgb& c) { return near_tint(c, lf_tint); });
    const int hf =
        count_in(layout.spectrum_left_mm, [&](const Rgb& c) { return near_tint(c, hf_tint); });
    EXPECT_GT(lf, 0.18 * box_px);
    EXPECT_LT(lf, 0.23 * box_px);
    EXPECT_GT(hf, 0.44 * box_px);
    EXPECT_LT(hf, 0.51 * box_px);
    EXPECT_GT(count_in(layout.spectrum_left_mm, ink), 200) << "no curve";
    // Each of the 369 pairs a dot of 0.9 mm: most fall on others, but hundreds of pixels are ink.
    EXPECT_GT(count_in(layout.poincare_left_mm, ink), 500) << "no points";
    // Between the plots, nothing.
    int between = 0;
    for (int y = static_cast<int>(layout.plot_top_mm * px_per_mm);
         y < static_cast<int>((layout.plot_top_mm + layout.plot_height_mm) * px_per_mm); ++y) {
        for (int x =
                 static_cast<int>((layout.spectrum_left_mm + layout.plot_width_mm + 1) * px_per_mm);
             x < static_cast<int>((layout.poincare_left_mm - 12) * px_per_mm); ++x) {
            between += ink(pixel(image, x, y)) ? 1 : 0;
        }
    }
    EXPECT_EQ(between, 0);
    keep_on_failure(session.folder.path() / "page-1.png", "strip-summary-page.png");

    // A part too short for the figures has no summary page: 40 s, about 50 beats.
    ASSERT_EQ(run_strip({"--to", "40", session.recording}).status, 0);
    EXPECT_EQ(pdfinfo_field(session.pdf, "Pages"), "1");
    EXPECT_EQ(page_text(session.pdf, 1).find("Heart-rate variability"), std::string::npos);
}
