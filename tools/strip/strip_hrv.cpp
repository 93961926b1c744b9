/*
 * Prepares and draws the heart rate variability page of a printed part of a recording.
 * printed_beats collects the part's beats and breaks, counted in samples from its start;
 * printed_hrv turns them into a report and the intervals for the plot, or into nothing when there
 * are too few. hrv_page_layout places the table and the two plots, and draw_hrv_summary fills
 * these places. The layout and the drawing share the table's row height and row limit, so they
 * have to change together.
 */
#include "strip_hrv.h"

#include "qrs_detector.h"
#include "recording.h"
#include "strip_text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace {

// The part's bounds, the events and the annotated beats all go through this rounding, so a beat at
// exactly the start time falls on the start sample and is not lost to a fraction.
std::int64_t sample_of(double time_s, double rate_hz) {
    return static_cast<std::int64_t>(std::nearbyint(time_s * rate_hz));
}

// Both ends of a silence break the intervals, so that none is measured across the gap or from a
// beat inside it.
bool breaks_intervals(const std::string& event_text) {
    return event_text.rfind("PORT ", 0) == 0 || event_text == "SENSOR SILENT" ||
           event_text == "SENSOR BACK" || event_text.rfind("SIGNAL ", 0) == 0;
}

std::string number(double value, int decimals) {
    char text[48];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// A figure that could not be worked out prints as a dash, so it is not mistaken for a zero.
std::string figure(const std::optional<double>& value, int decimals) {
    return value ? number(*value, decimals) : "-";
}

// Minutes run on past the hour and part seconds are dropped: 3725.9 s prints as 62:05. The rate
// must not be 0; printed_beats sees to that with its minimum of 1.
std::string clock_of(std::int64_t samples, int rate) {
    const std::int64_t s = samples / rate;
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(s / 60),
                  static_cast<long long>(s % 60));
    return text;
}

struct Column {
    const char* heading;
    double width_mm;
};
// The order must match the cells of row_of, as draw_hrv_summary pairs them by index. The widths
// add up to 234 mm, which the page's width has to hold.
const Column columns[] = {
    {"stretch",    14},
    {"start",      14},
    {"length s",   16},
    {"NN",         14},
    {"left out",   16},
    {"mean NN ms", 20},
    {"SDNN ms",    16},
    {"RMSSD ms",   17},
    {"pNN50 %",    16},
    {"SD1 ms",     15},
    {"SD2 ms",     15},
    {"LF ms2",     16},
    {"HF ms2",     16},
    {"LF/HF",      14},
    {"LF n.u.",    15},
};

std::vector<std::string> row_of(const std::string& name, const HrvFigures& f, int rate) {
    return {name,
            clock_of(f.start_sample, rate),
            number(static_cast<double>(f.end_sample - f.start_sample) / rate, 0),
            std::to_string(f.intervals),
            std::to_string(f.left_out),
            figure(f.mean_nn_ms, 1),
            figure(f.sdnn_ms, 1),
            figure(f.rmssd_ms, 1),
            figure(f.pnn50_percent, 1),
            figure(f.sd1_ms, 1),
            figure(f.sd2_ms, 1),
            figure(f.lf_ms2, 0),
            figure(f.hf_ms2, 0),
            figure(f.lf_hf, 2),
            figure(f.lf_nu, 1)};
}

void frame(cairo_t* cr, double x, double y, double w, double h) {
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_set_line_width(cr, 0.25);
    cairo_rectangle(cr, x, y, w, h);
    cairo_stroke(cr);
}

// The bands are filled first, then come the labels and the curve, and the frame is last so that
// the tints do not cover it.
void draw_spectrum(cairo_t* cr, const HrvFigures& whole, double x, double y, double w, double h) {
    constexpr double top_hz = 0.5;
    const auto x_of = [&](double hz) { return x + hz / top_hz * w; };
    struct Band {
        double lo, hi;
        const double* tint;
    };
    for (const Band& band : {
             Band{0.04, 0.15, lf_tint},
             Band{0.15, 0.4,  hf_tint}
    }) {
        const auto [lo, hi, tint] = band;
        cairo_set_source_rgb(cr, tint[0], tint[1], tint[2]);
        cairo_rectangle(cr, x_of(lo), y, x_of(hi) - x_of(lo), h);
        cairo_fill(cr);
    }
    cairo_set_source_rgb(cr, 0, 0, 0);
    show_text(cr, x + 1, y - 1.5, 2.6, true, Align::Left, "Spectrum of the whole (ms\u00b2/Hz)");
    show_text(cr, (x_of(0.04) + x_of(0.15)) / 2 - 2, y + 3.5, 2.4, false, Align::Left, "LF");
    show_text(cr, (x_of(0.15) + x_of(0.4)) / 2 - 2, y + 3.5, 2.4, false, Align::Left, "HF");
    for (const double hz : {0.0, 0.1, 0.2, 0.3, 0.4, 0.5}) {
        show_text(cr, x_of(hz) - 2, y + h + 3.5, 2.2, false, Align::Left, number(hz, 1));
    }
    show_text(cr, x + w, y + h + 7, 2.4, false, Align::Right, "Hz");
    const std::vector<double>& psd = whole.psd_ms2_per_hz;
    if (psd.empty()) {
        show_text(cr, x + w / 2 - 20, y + h / 2, 2.6, false, Align::Left,
                  "too short for a spectrum");
    } else {
        // Counts the bins from 0 to 0.5 Hz with both ends, or fewer when the spectrum is shorter.
        const std::size_t shown =
            std::min<std::size_t>(psd.size(), static_cast<std::size_t>(top_hz / hrv_bin_hz) + 1);
        // Bin 0 is left out of the peak and of the curve, so a constant part cannot flatten the
        // rest. The small floor keeps a spectrum of zeros from dividing by zero.
        const double peak = std::max(
            *std::max_element(psd.begin() + 1, psd.begin() + static_cast<long>(shown)), 1e-9);
        show_text(cr, x - 1, y + 2, 2.2, false, Align::Right, number(peak, 0));
        show_text(cr, x - 1, y + h, 2.2, false, Align::Right, "0");
        // The clip holds for the curve alone; restoring it before the frame is drawn keeps the
        // frame's outer half from being cut off.
        cairo_save(cr);
        cairo_rectangle(cr, x, y, w, h);
        cairo_clip(cr);
        for (std::size_t k = 1; k < shown; ++k) {
            const double px = x_of(static_cast<double>(k) * hrv_bin_hz);
            // Page y grows downwards. The peak is drawn 1 mm below the top edge, since the scale
            // uses h - 1.
            const double py = y + h - psd[k] / peak * (h - 1);
            if (k == 1) {
                cairo_move_to(cr, px, py);
            } else {
                cairo_line_to(cr, px, py);
            }
        }
        cairo_set_source_rgb(cr, 0, 0, 0);
        cairo_set_line_width(cr, 0.35);
        cairo_stroke(cr);
        cairo_restore(cr);
    }
    frame(cr, x, y, w, h);
}

void draw_poincare(cairo_t* cr, const PrintedHrv& hrv, double x, double y, double w, double h) {
    const double rate = hrv.report.settings.samples_per_second;
    const auto ms = [&](const NnInterval& i) {
        return static_cast<double>(i.end_sample - i.start_sample) * 1000.0 / rate;
    };
    std::vector<std::pair<double, double>> points;
    for (std::size_t i = 0; i + 1 < hrv.intervals.size(); ++i) {
        // Only intervals that share a beat make a point. Where a break or a left-out interval lies
        // between two of them, they are neighbours in the list but not in time.
        if (hrv.intervals[i].end_sample == hrv.intervals[i + 1].start_sample) {
            points.emplace_back(ms(hrv.intervals[i]), ms(hrv.intervals[i + 1]));
        }
    }
    cairo_set_source_rgb(cr, 0, 0, 0);
    show_text(cr, x + 1, y - 1.5, 2.6, true, Align::Left,
              "Poincar\u00e9 plot: NN[i+1] over NN[i] (ms)");
    // The limits start the wrong way round so that the first point sets both. Without points they
    // stay so, which is why the empty case returns before they are used.
    double lo = 1e300;
    double hi = -1e300;
    for (const auto& [a, b] : points) {
        lo = std::min({lo, a, b});
        hi = std::max({hi, a, b});
    }
    if (points.empty()) {
        show_text(cr, x + w / 2 - 15, y + h / 2, 2.6, false, Align::Left, "no adjacent intervals");
        frame(cr, x, y, w, h);
        return;
    }
    // A square range around the points, in whole 50 ms.
    lo = std::floor(lo / 50) * 50;
    // Intervals from 812 to 947 ms give a range of 800 to 950. When all are exactly 800 ms both
    // limits would be 800, so the range is kept at least 50 ms wide and px and py do not divide by
    // zero.
    hi = std::max(std::ceil(hi / 50) * 50, lo + 50);
    // Both axes have the same scale and length, so the grey line of equal intervals runs at 45
    // degrees. The square is centred across the space and stands on its bottom edge.
    const double side = std::min(w, h);
    const double ox = x + (w - side) / 2;
    const auto px = [&](double v) { return ox + (v - lo) / (hi - lo) * side; };
    const auto py = [&](double v) { return y + h - (v - lo) / (hi - lo) * side; };
    cairo_set_source_rgb(cr, 0.6, 0.6, 0.6);
    cairo_set_line_width(cr, 0.2);
    cairo_move_to(cr, px(lo), py(lo));
    cairo_line_to(cr, px(hi), py(hi));
    cairo_stroke(cr);
    cairo_set_source_rgb(cr, 0, 0, 0);
    for (const auto& [a, b] : points) {
        cairo_arc(cr, px(a), py(b), 0.45, 0, 2 * 3.141592653589793);
        cairo_fill(cr);
    }
    show_text(cr, px(lo), y + h + 3.5, 2.2, false, Align::Left, number(lo, 0));
    show_text(cr, px(hi), y + h + 3.5, 2.2, false, Align::Right, number(hi, 0));
    show_text(cr, ox - 1, py(hi) + 2, 2.2, false, Align::Right, number(hi, 0));
    // These come from the report on the whole part and are not worked out from the points drawn
    // here.
    const HrvFigures& whole = hrv.report.whole;
    show_text(cr, ox + side + 2, y + 4, 2.4, false, Align::Left,
              "SD1 " + figure(whole.sd1_ms, 1) + " ms");
    show_text(cr, ox + side + 2, y + 8, 2.4, false, Align::Left,
              "SD2 " + figure(whole.sd2_ms, 1) + " ms");
    frame(cr, ox, y + h - side, side, side);
}

} // namespace

PrintedBeats printed_beats(const Recording& recording, double from_s, double to_s) {
    PrintedBeats printed;
    // The report's settings take a whole number of samples a second, so 249.8 Hz becomes 250; the
    // sample positions below still use the recording's exact rate.
    printed.settings.samples_per_second =
        std::max(1, static_cast<int>(std::nearbyint(recording.rate_hz)));
    const double rate = recording.rate_hz;
    const std::int64_t from = sample_of(from_s, rate);
    const std::int64_t to = sample_of(to_s, rate);
    printed.samples = std::max<std::int64_t>(to - from, 0);
    // The end is exclusive, so of two parts that adjoin only the later one takes a beat on their
    // border.
    const auto in_part = [&](std::int64_t sample) { return sample >= from && sample < to; };
    const auto add_break = [&](std::int64_t sample) {
        if (in_part(sample)) {
            printed.breaks.push_back(sample - from);
        }
    };
    for (const RecordingEvent& event : recording.events) {
        if (breaks_intervals(event.text)) {
            add_break(sample_of(event.time_s, rate));
        }
    }
    for (const double time_s : recording.quality_change_times_s) {
        add_break(sample_of(time_s, rate));
    }
    // Annotated beats take precedence over detection. A recording with neither annotations nor
    // sensor bytes gets no beats, and printed_hrv then finds too few intervals unless the minimum
    // is 0.
    if (recording.beats_annotated) {
        auto doubtful = recording.doubtful_beat_times_s.begin();
        for (const double time_s : recording.beat_times_s) {
            // Walks both lists together, so both must be ascending. A beat is doubted only when
            // its time is exactly equal to an entry, which needs the two lists to hold the same
            // values and not separately rounded ones.
            while (doubtful != recording.doubtful_beat_times_s.end() && *doubtful < time_s) {
                ++doubtful;
            }
            const bool doubted =
                doubtful != recording.doubtful_beat_times_s.end() && *doubtful == time_s;
            const std::int64_t sample = sample_of(time_s, rate);
            if (in_part(sample)) {
                printed.beats.push_back({sample - from, doubted});
            }
        }
    } else if (recording.sensor_bytes) {
        QrsDetector detector;
        // The detector is given the recording from its first byte, not from the part's start. This
        // brings its state up to the part and makes its sample numbers count from the recording's
        // start, hence the subtraction of from below.
        for (const std::int32_t byte : recording.digital) {
            // Clamped before the cast, which would otherwise wrap: 256 would become 0.
            const QrsStep step = detector.step(static_cast<std::uint8_t>(std::clamp(byte, 0, 255)));
            if (step.quality_changed) {
                add_break(step.quality_change.sample);
            }
            for (const QrsBeat& beat : step.beats) {
                if (in_part(beat.sample)) {
                    printed.beats.push_back({beat.sample - from, beat.doubtful});
                }
            }
        }
    }
    return printed;
}

std::optional<PrintedHrv> printed_hrv(const Recording& recording, double from_s, double to_s) {
    const PrintedBeats printed = printed_beats(recording, from_s, to_s);
    PrintedHrv hrv;
    hrv.report = hrv_report(printed.beats, printed.breaks, printed.samples, printed.settings);
    // Too few intervals in the whole part mean no page at all, not a page of dashes.
    if (hrv.report.whole.intervals < printed.settings.min_intervals) {
        return std::nullopt;
    }
    // Taken from the same beats, breaks and settings as the report, so the plot shows the
    // intervals that its figures are about.
    hrv.intervals = nn_intervals(printed.beats, printed.breaks, printed.settings).intervals;
    return hrv;
}

HrvPageLayout hrv_page_layout(double left_mm, double width_mm, double top_mm, double bottom_mm) {
    HrvPageLayout layout{left_mm, width_mm, top_mm, bottom_mm};
    constexpr double row_mm = 4.2;
    // Below the heading at the top come up to hrv_table_rows stretches, the row for the whole and
    // the line on what is left out; the third extra row and the 8 mm keep the plot titles clear of
    // them.
    layout.plot_top_mm = top_mm + row_mm * (hrv_table_rows + 3) + 8;
    const double gap_mm = 20;
    // A width of 260 mm gives two plots of 120 mm with 20 mm between them.
    layout.plot_width_mm = (width_mm - gap_mm) / 2;
    // The 8 mm below the plots hold the axis numbers and the Hz label, which is drawn 7 mm under
    // the frame.
    layout.plot_height_mm = bottom_mm - 8 - layout.plot_top_mm;
    layout.spectrum_left_mm = left_mm;
    layout.poincare_left_mm = left_mm + layout.plot_width_mm + gap_mm;
    return layout;
}

void draw_hrv_summary(cairo_t* cr, const PrintedHrv& hrv, const HrvPageLayout& layout) {
    constexpr double row_mm = 4.2;
    const HrvReport& report = hrv.report;
    const int rate = report.settings.samples_per_second;
    std::vector<std::vector<std::string>> rows;
    const int stretches = static_cast<int>(report.stretches.size());
    // Long recordings are cut to the table's limit, so the plots below keep their place; the
    // figures for the whole are added after the loop and are therefore not subject to it.
    for (int k = 0; k < std::min(stretches, hrv_table_rows); ++k) {
        rows.push_back(
            row_of(std::to_string(k + 1), report.stretches[static_cast<std::size_t>(k)], rate));
    }
    rows.push_back(row_of("whole", report.whole, rate));
    cairo_set_source_rgb(cr, 0, 0, 0);
    double y = layout.top_mm;
    double x = layout.left_mm;
    for (const Column& c : columns) {
        // x moves on before the text is drawn because it marks the column's right edge, where
        // headings and figures align. After the loop it is the table's right edge, which the rule
        // under the headings uses.
        x += c.width_mm;
        show_text(cr, x, y, 2.4, true, Align::Right, c.heading);
    }
    cairo_set_line_width(cr, 0.2);
    cairo_move_to(cr, layout.left_mm, y + 1.2);
    cairo_line_to(cr, x, y + 1.2);
    cairo_stroke(cr);
    for (std::size_t r = 0; r < rows.size(); ++r) {
        y += row_mm;
        x = layout.left_mm;
        for (std::size_t i = 0; i < rows[r].size(); ++i) {
            x += columns[i].width_mm;
            // The last row, the one for the whole, is set in bold.
            show_text(cr, x, y, 2.4, r + 1 == rows.size(), Align::Right, rows[r][i]);
        }
    }
    y += row_mm;
    if (stretches > hrv_table_rows) {
        show_text(cr, layout.left_mm, y, 2.4, false, Align::Left,
                  std::to_string(stretches - hrv_table_rows) +
                      " more five-minute stretches are left out here; heartmon-beats --hrv gives "
                      "them all.");
    }
    draw_spectrum(cr, report.whole, layout.spectrum_left_mm, layout.plot_top_mm,
                  layout.plot_width_mm, layout.plot_height_mm);
    draw_poincare(cr, hrv, layout.poincare_left_mm, layout.plot_top_mm, layout.plot_width_mm,
                  layout.plot_height_mm);
}
