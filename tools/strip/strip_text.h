#pragma once

#include <cairo.h>
#include <string>

enum class Align { Left, Centre, Right };

// Shows text on a page, in DejaVu Sans of size_mm, with its baseline at y and x its left end,
// middle or right end; returns its width.
double show_text(cairo_t* cr, double x, double y, double size_mm, bool bold, Align align,
                 const std::string& text);
