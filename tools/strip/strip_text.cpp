/*
 * Puts one line of text on a Cairo context in its current colour and units, measuring the advance
 * first so that centred or right-aligned text can be shifted left before it is drawn.
 */
#include "strip_text.h"

double show_text(cairo_t* cr, double x, double y, double size_mm, bool bold, Align align,
                 const std::string& text) {
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL,
                           bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size_mm);
    cairo_text_extents_t extents{};
    cairo_text_extents(cr, text.c_str(), &extents);
    const double width = extents.x_advance;
    x -= align == Align::Centre ? width / 2 : align == Align::Right ? width : 0;
    cairo_move_to(cr, x, y);
    cairo_show_text(cr, text.c_str());
    return width;
}
