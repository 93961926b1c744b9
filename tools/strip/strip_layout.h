#pragma once

#include "strip_options.h"

// Where things are on a page, in millimetres from its top left corner. Every page has the
// same rows: a band for beat ticks, rates and labels, then a strip of ECG paper.
struct PageGeometry {
    static constexpr double grid_width_mm = 250; // 10 s at 25 mm/s
    static constexpr double grid_height_mm = 30;
    static constexpr double band_mm = 6;
    static constexpr int rows_per_page = 5;
    static constexpr double first_band_top_mm = 20; // below the header's three lines

    double width_mm = 0;
    double height_mm = 0;
    double grid_left_mm = 0; // the strips are centred across the page

    double grid_top_mm(int row) const {
        return first_band_top_mm + band_mm + row * (band_mm + grid_height_mm);
    }
    double zero_y_mm(int row) const { return grid_top_mm(row) + grid_height_mm / 2; }
    double footer_baseline_mm() const { return height_mm - 6; }
};

// Landscape.
PageGeometry page_geometry(Paper paper);

// The part of the recording printed and how.
struct StripPlan {
    double from_s = 0; // since the recording's first sample
    double to_s = 0;
    double speed_mm_per_s = 25;
    double scale_per_mm = 10; // signal units a millimetre of height

    double row_s() const { return PageGeometry::grid_width_mm / speed_mm_per_s; }
    int row_count() const;
    int page_count() const;
    double row_start_s(int page, int row) const {
        return from_s + (page * PageGeometry::rows_per_page + row) * row_s();
    }
};
