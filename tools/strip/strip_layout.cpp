#include "strip_layout.h"

#include <algorithm>
#include <cmath>

PageGeometry page_geometry(Paper paper) {
    PageGeometry page;
    page.width_mm = paper == Paper::Letter ? 279.4 : 297;
    page.height_mm = paper == Paper::Letter ? 215.9 : 210;
    page.grid_left_mm = (page.width_mm - PageGeometry::grid_width_mm) / 2;
    return page;
}

int StripPlan::row_count() const {
    // A last row shorter than a millionth of a row is rounding, not a row.
    return std::max(1, static_cast<int>(std::ceil((to_s - from_s) / row_s() - 1e-6)));
}

int StripPlan::page_count() const {
    return (row_count() + PageGeometry::rows_per_page - 1) / PageGeometry::rows_per_page;
}
