#pragma once

// The summary page in front of the strips: the heart-rate variability of the part printed
// (hrv.h, the method of docs/hrv.md), as a table with one five-minute stretch a row and the
// whole, the whole's spectrum with its LF and HF bands shaded, and its Poincare plot.

#include "hrv.h"

#include <cairo.h>
#include <optional>
#include <vector>

struct Recording;

// The beats of the part printed, [from_s, to_s), and where their intervals break, in samples
// from from_s on: the file's beats ("BEAT ?" doubtful), else for the sensor's bytes the live
// detector's (its own doubt); a change of quality, a silence or a change of port a break.
struct PrintedBeats {
    HrvSettings settings; // at the recording's rate
    std::vector<HrvBeat> beats;
    std::vector<std::int64_t> breaks;
    std::int64_t samples = 0;
};
PrintedBeats printed_beats(const Recording& recording, double from_s, double to_s);

// The figures of the summary page: none when the part printed has fewer NN intervals than the
// figures need (HrvSettings::min_intervals), and then there is no such page.
struct PrintedHrv {
    HrvReport report;
    std::vector<NnInterval> intervals; // kept, for the Poincare plot
};
std::optional<PrintedHrv> printed_hrv(const Recording& recording, double from_s, double to_s);

// Where the summary page puts its parts, in millimetres from the page's top left corner.
struct HrvPageLayout {
    double left_mm = 0;
    double width_mm = 0;
    double top_mm = 0;    // of the table
    double bottom_mm = 0; // of the plots
    // The two plots' frames, worked out by hrv_page_layout; for the tests too.
    double plot_top_mm = 0;
    double spectrum_left_mm = 0, poincare_left_mm = 0, plot_width_mm = 0, plot_height_mm = 0;
};
// The stretches of the table that fit, at most; more are left out with a line saying so.
inline constexpr int hrv_table_rows = 12;
HrvPageLayout hrv_page_layout(double left_mm, double width_mm, double top_mm, double bottom_mm);

// Draws the table, the spectrum and the Poincare plot (black on white, the bands tinted).
void draw_hrv_summary(cairo_t* cr, const PrintedHrv& hrv, const HrvPageLayout& layout);

// The colours of the bands, for the tests.
inline constexpr double lf_tint[3] = {0.62, 0.80, 0.95};
inline constexpr double hf_tint[3] = {0.98, 0.80, 0.55};
