/*
 * Renders heart-rate-variability figures as an aligned table, as CSV and as summary sentences.
 * Both table forms walk the same column list and the same rows, so a column added to the list
 * appears in both at the same place. The figures are only formatted here, not computed, and an
 * absent one stays visibly absent: a dash in the table, an empty field in the CSV, the word none
 * in the sentences.
 */
#include "hrv.h"

#include <algorithm>
#include <cstdio>
#include <optional>

namespace {

using Figure = std::optional<double> (*)(const HrvFigures&);

// Counts become optional doubles so that they fit the one function type the columns share. A
// double holds whole numbers exactly up to 2^53.
std::optional<double> tally(std::int64_t value) {
    return static_cast<double>(value);
}
std::optional<double> tally(std::optional<std::int64_t> value) {
    return value ? tally(*value) : std::nullopt;
}

// Divides as doubles, so a part of a second is kept; samples_per_second must not be 0.
double seconds(std::int64_t samples, const HrvSettings& settings) {
    return static_cast<double>(samples) / settings.samples_per_second;
}

// One column of the table after the stretch, its start and its length: its heading over two
// lines for the terminal, its CSV name, and the decimals of each form (the CSV keeps more, for
// further work).
struct Column {
    const char* title;
    const char* unit;
    const char* csv;
    int text_decimals;
    int csv_decimals;
    Figure figure;
};

using F = const HrvFigures&;
// The order here is the order of the columns in both forms. LF and HF come twice, as power and in
// normalised units, and only the unit line tells them apart in the terminal, so the CSV names must
// differ. The lambdas capture nothing, which is what lets them convert to plain function pointers.
const Column columns[] = {
    {"NN",      "",     "nn_intervals",  0, 0, [](F f) { return tally(f.intervals); }},
    {"out",     "",     "left_out",      0, 0, [](F f) { return tally(f.left_out); } },
    {"pairs",   "",     "pairs",         0, 0, [](F f) { return tally(f.pairs); }    },
    {"mean NN", "ms",   "mean_nn_ms",    1, 3, [](F f) { return f.mean_nn_ms; }      },
    {"SDNN",    "ms",   "sdnn_ms",       1, 3, [](F f) { return f.sdnn_ms; }         },
    {"RMSSD",   "ms",   "rmssd_ms",      1, 3, [](F f) { return f.rmssd_ms; }        },
    {"NN50",    "",     "nn50",          0, 0, [](F f) { return tally(f.nn50); }     },
    {"pNN50",   "%",    "pnn50_percent", 1, 3, [](F f) { return f.pnn50_percent; }   },
    {"SD1",     "ms",   "sd1_ms",        1, 3, [](F f) { return f.sd1_ms; }          },
    {"SD2",     "ms",   "sd2_ms",        1, 3, [](F f) { return f.sd2_ms; }          },
    {"SD1/SD2", "",     "sd1_sd2",       2, 4, [](F f) { return f.sd1_sd2; }         },
    {"seg",     "",     "segments",      0, 0, [](F f) { return tally(f.segments); } },
    {"VLF",     "ms2",  "vlf_ms2",       0, 3, [](F f) { return f.vlf_ms2; }         },
    {"LF",      "ms2",  "lf_ms2",        0, 3, [](F f) { return f.lf_ms2; }          },
    {"HF",      "ms2",  "hf_ms2",        0, 3, [](F f) { return f.hf_ms2; }          },
    {"total",   "ms2",  "total_ms2",     0, 3, [](F f) { return f.total_ms2; }       },
    {"LF/HF",   "",     "lf_hf",         2, 4, [](F f) { return f.lf_hf; }           },
    {"LF",      "n.u.", "lf_nu",         1, 3, [](F f) { return f.lf_nu; }           },
    {"HF",      "n.u.", "hf_nu",         1, 3, [](F f) { return f.hf_nu; }           },
};

std::string number(double value, int decimals) {
    char text[64];
    // Rounds to the given decimals; snprintf cuts a text that would not fit the buffer.
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

std::string clock_text(std::int64_t samples, const HrvSettings& settings) {
    // Integer division drops the part of a second. Hours are not wrapped at 24: at 960 samples per
    // second, 3552000 samples are 3700 s, shown as 1:01:40.
    const auto s = static_cast<long long>(samples / settings.samples_per_second);
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
    return text;
}

// The rows of the report: each stretch, then the whole.
std::vector<std::pair<std::string, const HrvFigures*>> rows(const HrvReport& report) {
    // The pointers refer into the report, which must outlive the rows.
    std::vector<std::pair<std::string, const HrvFigures*>> out;
    for (std::size_t k = 0; k < report.stretches.size(); ++k) {
        // Stretches are numbered from 1 in the output, while the vector counts from 0.
        out.emplace_back(std::to_string(k + 1), &report.stretches[k]);
    }
    out.emplace_back("whole", &report.whole);
    return out;
}

// The unit brings its own leading space, or is empty for a bare number, and is left off when there
// is no figure.
std::string figure_text(const std::optional<double>& value, const char* unit, int decimals) {
    if (!value) {
        return "none";
    }
    return number(*value, decimals) + unit;
}

} // namespace

std::string hrv_table_text(const HrvReport& report) {
    // Cells as text: the stretch, its start and length, then the figures.
    std::vector<std::vector<std::string>> cells;
    std::vector<std::string> heading{"stretch", "start", "length"};
    std::vector<std::string> units{"", "h:mm:ss", "s"};
    for (const Column& c : columns) {
        heading.emplace_back(c.title);
        units.emplace_back(c.unit);
    }
    // The two heading lines are ordinary rows of cells, so they count towards the column widths
    // and are padded like the figures.
    cells.push_back(heading);
    cells.push_back(units);
    for (const auto& [name, f] : rows(report)) {
        std::vector<std::string> row{
            name, clock_text(f->start_sample, report.settings),
            number(seconds(f->end_sample - f->start_sample, report.settings), 0)};
        for (const Column& c : columns) {
            const std::optional<double> v = c.figure(*f);
            row.push_back(v ? number(*v, c.text_decimals) : "-");
        }
        cells.push_back(row);
    }
    std::vector<std::size_t> widths(heading.size(), 0);
    // Each row has three leading cells and one per column, as the heading has, so widths[i] exists
    // for every cell. A cell added to the heading must also be added to the units and to the rows.
    for (const auto& row : cells) {
        for (std::size_t i = 0; i < row.size(); ++i) {
            widths[i] = std::max(widths[i], row[i].size());
        }
    }
    std::string text;
    for (const auto& row : cells) {
        std::string line;
        for (std::size_t i = 0; i < row.size(); ++i) {
            // Pads on the left, so figures line up at their right edge, with two spaces between
            // columns. A cell of 5 characters in a column 7 wide gets 2 + 2 = 4 spaces before it,
            // or 2 in the first column.
            line += std::string(widths[i] - row[i].size() + (i == 0 ? 0 : 2), ' ') + row[i];
        }
        text += line + "\n";
    }
    return text;
}

std::string hrv_table_csv(const HrvReport& report) {
    std::string text = "stretch,start_s,length_s";
    for (const Column& c : columns) {
        text += std::string(",") + c.csv;
    }
    text += "\n";
    for (const auto& [name, f] : rows(report)) {
        // No field needs quoting: names are stretch numbers or the word whole, and the rest are
        // numbers. Start and length are in seconds with three decimals, unlike the terminal's
        // clock time and whole seconds.
        text += name + "," + number(seconds(f->start_sample, report.settings), 3) + "," +
                number(seconds(f->end_sample - f->start_sample, report.settings), 3);
        for (const Column& c : columns) {
            const std::optional<double> v = c.figure(*f);
            // The comma is written before the figure is looked at, so an absent figure still takes
            // its field and later ones stay under their headings.
            text += ',';
            if (v) {
                text += number(*v, c.csv_decimals);
            }
        }
        text += "\n";
    }
    return text;
}

std::vector<std::string> hrv_summary_lines(const HrvFigures& f, const std::string& where) {
    // The count is widened to a double so that figure_text can print it, with 0 decimals, or write
    // none.
    const std::optional<double> nn50 =
        f.nn50 ? std::optional<double>(static_cast<double>(*f.nn50)) : std::nullopt;
    // Carries its leading space, so that the sentences read the same with or without a place.
    const std::string on = where.empty() ? "" : " on " + where;
    // Semicolons part the figures because a comma would split the CSV field. The segment length is
    // worked out from the constants, 512 / 4 = 128 s, but the 4 Hz beside it is fixed text and
    // must be changed together with hrv_resample_hz.
    return {
        "HRV" + on + " over " + std::to_string(f.intervals) + " NN intervals (" +
            std::to_string(f.left_out) + " left out): mean NN " +
            figure_text(f.mean_nn_ms, " ms", 1) + "; SDNN " + figure_text(f.sdnn_ms, " ms", 1) +
            "; RMSSD " + figure_text(f.rmssd_ms, " ms", 1) + "; NN50 " + figure_text(nn50, "", 0) +
            "; pNN50 " + figure_text(f.pnn50_percent, " %", 1),
        "HRV Poincare plot" + on + ": SD1 " + figure_text(f.sd1_ms, " ms", 1) + "; SD2 " +
            figure_text(f.sd2_ms, " ms", 1) + "; SD1/SD2 " + figure_text(f.sd1_sd2, "", 2),
        "HRV spectrum" + on + " by Welch's method over " + std::to_string(f.segments) +
            " Hann segments of " +
            std::to_string(static_cast<int>(hrv_segment_samples / hrv_resample_hz)) +
            " s at 4 Hz: VLF " + figure_text(f.vlf_ms2, " ms2", 0) + "; LF " +
            figure_text(f.lf_ms2, " ms2", 0) + "; HF " + figure_text(f.hf_ms2, " ms2", 0) +
            "; total " + figure_text(f.total_ms2, " ms2", 0),
        "HRV balance" + on + ": LF/HF " + figure_text(f.lf_hf, "", 2) + "; LF n.u. " +
            figure_text(f.lf_nu, "", 1) + "; HF n.u. " + figure_text(f.hf_nu, "", 1),
    };
}
