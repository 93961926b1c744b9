/*
 * Draws a printout of a recording with Cairo and writes it to an open descriptor, as a PDF of all
 * pages or a PNG of one. Both writers scale the context to millimetres and hand it to draw_page,
 * which puts a page together from the smaller drawing steps. Those steps read one const
 * StripDocument and share the context, so a colour, dash or clip set by one stays for the next
 * unless it is undone. Failures reach the caller through check, which turns a Cairo status or a
 * kept errno into the error text.
 */
#include "strip_pages.h"

#include "strip_outputs.h"
#include "strip_text.h"

#include <algorithm>
#include <cairo-pdf.h>
#include <cairo.h>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <unistd.h>

namespace {

// A PDF surface measures in points, 72 to the inch; scaling by this lets the drawing code work in
// millimetres. A width of 210 mm comes to 595.3 points.
constexpr double points_per_mm = 72 / 25.4;
constexpr const char* creator_text = "heartmon-strip " HEARTMON_VERSION;
constexpr double mm_per_inch = 25.4;

struct Colour {
    double red, green, blue;
};
// The light red of ECG paper: fine lines every millimetre paler than the bold ones every fifth.
constexpr Colour fine_grid{1.0, 0.75, 0.75};
constexpr Colour bold_grid{0.92, 0.42, 0.42};
constexpr Colour ink{0, 0, 0};
constexpr Colour event_ink{0.1, 0.25, 0.75};
// A dropout: a grey wash over the paper, its words in a mid grey, so that nothing in it can be
// taken for the trace.
constexpr Colour dropout_wash{0.55, 0.55, 0.55};
constexpr double dropout_wash_alpha = 0.3;
constexpr Colour dropout_ink{0.45, 0.45, 0.45};
constexpr double dropout_text_mm = 2.6;
constexpr double fine_line_mm = 0.1;
constexpr double bold_line_mm = 0.25;
constexpr double trace_line_mm = 0.25;
constexpr double tick_mm = 1.2;

struct SurfaceDeleter {
    void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
struct ContextDeleter {
    void operator()(cairo_t* context) const { cairo_destroy(context); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;
using Context = std::unique_ptr<cairo_t, ContextDeleter>;

void set_colour(cairo_t* cr, Colour colour) {
    cairo_set_source_rgb(cr, colour.red, colour.green, colour.blue);
}

std::string whole(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.0f", std::nearbyint(value));
    return text;
}

void draw_grid(cairo_t* cr, double left, double top) {
    const int columns = static_cast<int>(PageGeometry::grid_width_mm);
    const int rows = static_cast<int>(PageGeometry::grid_height_mm);
    for (const bool bold : {false, true}) {
        for (int i = 0; i <= columns; ++i) {
            if ((i % 5 == 0) == bold) {
                cairo_move_to(cr, left + i, top);
                cairo_line_to(cr, left + i, top + rows);
            }
        }
        for (int j = 0; j <= rows; ++j) {
            if ((j % 5 == 0) == bold) {
                cairo_move_to(cr, left, top + j);
                cairo_line_to(cr, left + columns, top + j);
            }
        }
        cairo_set_line_width(cr, bold ? bold_line_mm : fine_line_mm);
        set_colour(cr, bold ? bold_grid : fine_grid);
        cairo_stroke(cr);
    }
}

// The samples of the dropouts that reach into [first, last], as [from, to) sample ranges.
std::vector<std::pair<long long, long long>> dropout_samples(const Recording& recording,
                                                             long long first, long long last) {
    std::vector<std::pair<long long, long long>> ranges;
    for (const Dropout& dropout : recording.dropouts) {
        // Rounded, not truncated, because the product can fall just short of a whole number: 0.29
        // s at 100 Hz computes as 28.999..., which must still give sample 29.
        const auto from =
            static_cast<long long>(std::nearbyint(dropout.from_s * recording.rate_hz));
        const auto to = static_cast<long long>(std::nearbyint(dropout.to_s * recording.rate_hz));
        if (to > first && from <= last) {
            ranges.emplace_back(from, to);
        }
    }
    return ranges;
}

// From the sample at or before the row's start to the one at or after its end, clipped to
// the paper: rows join without a gap. The pen lifts over a dropout: the samples there are the
// zero level, which drawn would read as a flat line, asystole.
void draw_trace(cairo_t* cr, const StripDocument& document, int row, double start_s, double end_s) {
    const Recording& recording = *document.recording;
    const double left = document.page.grid_left_mm;
    const double speed = document.plan.speed_mm_per_s;
    const double zero_y = document.page.zero_y_mm(row);
    // The clip and the line settings below last until the matching restore. Without it the beat
    // ticks and texts, which lie above the grid, would be clipped away.
    cairo_save(cr);
    cairo_rectangle(cr, left, document.page.grid_top_mm(row), (end_s - start_s) * speed,
                    PageGeometry::grid_height_mm);
    cairo_clip(cr);
    const long long count = static_cast<long long>(recording.digital.size());
    const long long first = std::max(0LL, static_cast<long long>(start_s * recording.rate_hz));
    // With no samples count - 1 is -1, below first, so the loop does not run and nothing is drawn.
    // At 250 Hz a row ending at 10.001 s reads up to sample 2501.
    const long long last =
        std::min(count - 1, static_cast<long long>(std::ceil(end_s * recording.rate_hz)));
    const auto dropouts = dropout_samples(recording, first, last);
    // This cursor only moves forward, so the recording's dropouts have to be in time order;
    // dropout_samples keeps the order it finds.
    auto dropout = dropouts.begin();
    bool pen_down = false;
    for (long long i = first; i <= last; ++i) {
        while (dropout != dropouts.end() && i >= dropout->second) {
            ++dropout;
        }
        // The loop above has passed the ranges that end at or before i, so second - 1 is at least
        // i and the jump cannot go backwards. The for loop's ++i then lands on second, the first
        // sample after the dropout: for [250, 500), i goes from 250 to 499 and on to 500.
        if (dropout != dropouts.end() && i >= dropout->first) {
            pen_down = false;
            i = dropout->second - 1;
            continue;
        }
        const double x = left + (static_cast<double>(i) / recording.rate_hz - start_s) * speed;
        // Cairo's y grows downwards, hence the subtraction: 1 mV at 0.1 mV per mm lies 10 mm above
        // the zero line.
        const double y =
            zero_y - recording.physical(static_cast<std::size_t>(i)) / document.plan.scale_per_mm;
        // The first sample of the row and the first after a dropout start a new subpath, so no
        // line bridges the gap.
        if (!pen_down) {
            cairo_move_to(cr, x, y);
            pen_down = true;
        } else {
            cairo_line_to(cr, x, y);
        }
    }
    // Round joins keep the pen within half its width of every sample, also at sharp peaks.
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_width(cr, trace_line_mm);
    set_colour(cr, ink);
    cairo_stroke(cr);
    cairo_restore(cr);
}

// Each dropout's part of the row washed grey, with "no signal" across it where the words fit.
void draw_dropouts(cairo_t* cr, const StripDocument& document, int row, double start_s,
                   double end_s) {
    const double left = document.page.grid_left_mm;
    const double speed = document.plan.speed_mm_per_s;
    const double top = document.page.grid_top_mm(row);
    for (const Dropout& dropout : document.recording->dropouts) {
        const double from_s = std::max(dropout.from_s, start_s);
        const double to_s = std::min(dropout.to_s, end_s);
        if (from_s >= to_s) {
            continue;
        }
        const double x = left + (from_s - start_s) * speed;
        const double width = (to_s - from_s) * speed;
        cairo_rectangle(cr, x, top, width, PageGeometry::grid_height_mm);
        cairo_set_source_rgba(cr, dropout_wash.red, dropout_wash.green, dropout_wash.blue,
                              dropout_wash_alpha);
        cairo_fill(cr);
        cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_ITALIC,
                               CAIRO_FONT_WEIGHT_NORMAL);
        cairo_set_font_size(cr, dropout_text_mm);
        cairo_text_extents_t extents{};
        cairo_text_extents(cr, no_signal_text, &extents);
        if (extents.x_advance + 2 <= width) {
            set_colour(cr, dropout_ink);
            cairo_move_to(cr, x + (width - extents.x_advance) / 2,
                          document.page.zero_y_mm(row) + dropout_text_mm * 0.35);
            cairo_show_text(cr, no_signal_text);
        }
    }
}

// Puts a tick above the grid at each beat and, where the beat has a rate, the number above the
// tick. The binary search needs document.beats sorted by time. The row takes in start_s and leaves
// out end_s, so a beat exactly on the border of two rows is printed once, on the later one.
void draw_beats(cairo_t* cr, const StripDocument& document, int row, double start_s, double end_s) {
    const double top = document.page.grid_top_mm(row);
    const auto first =
        std::lower_bound(document.beats.begin(), document.beats.end(), start_s,
                         [](const BeatRate& beat, double time_s) { return beat.time_s < time_s; });
    set_colour(cr, ink);
    for (auto beat = first; beat != document.beats.end() && beat->time_s < end_s; ++beat) {
        const double x =
            document.page.grid_left_mm + (beat->time_s - start_s) * document.plan.speed_mm_per_s;
        cairo_move_to(cr, x, top - tick_mm);
        cairo_line_to(cr, x, top);
        cairo_set_line_width(cr, 0.25);
        cairo_stroke(cr);
        if (beat->rate_per_min) {
            show_text(cr, x, top - tick_mm - 0.5, 2.0, false, Align::Centre,
                      whole(*beat->rate_per_min));
        }
    }
}

// A dashed line through the paper at the event and its text above; a text that would run
// into the one before moves right.
void draw_events(cairo_t* cr, const StripDocument& document, int row, double start_s,
                 double end_s) {
    const double top = document.page.grid_top_mm(row);
    double free_from_mm = -std::numeric_limits<double>::infinity();
    set_colour(cr, event_ink);
    for (const RecordingEvent& event : document.recording->events) {
        if (event.time_s < start_s || event.time_s >= end_s) {
            continue;
        }
        const double x =
            document.page.grid_left_mm + (event.time_s - start_s) * document.plan.speed_mm_per_s;
        const double dash_mm[] = {0.8, 0.6};
        cairo_set_dash(cr, dash_mm, 2, 0);
        cairo_move_to(cr, x, top - PageGeometry::band_mm + 2.4);
        cairo_line_to(cr, x, top + PageGeometry::grid_height_mm);
        cairo_set_line_width(cr, 0.2);
        cairo_stroke(cr);
        // A dash pattern stays set on the context; left on, it would also break up the beat ticks,
        // grid and trace of the next row.
        cairo_set_dash(cr, nullptr, 0, 0);
        // A label for x = 50 that is 12 mm wide starts at 50.5 and, with its 1 mm gap, reserves
        // the space up to 63.5. An event at x = 55 then gets its label at 63.5 instead of 55.5.
        const double label_x = std::max(x + 0.5, free_from_mm);
        free_from_mm =
            label_x + 1 + show_text(cr, label_x, top - 4.0, 2.0, false, Align::Left, event.text);
    }
}

// Names a moment of the recording: the time of day when the start is known, else the time since
// the start. With a start at 23:59:50, a start_s of 20 gives 00:00:10, as clock_text wraps at
// midnight; without a start it gives +0:20.
std::string row_stamp(const StripDocument& document, double start_s) {
    const std::optional<StartTime>& start = document.recording->start;
    if (start) {
        return clock_text(start->seconds_of_day() + start_s);
    }
    std::string stamp = "+";
    stamp += duration_text(start_s);
    return stamp;
}

std::string start_text(const StripDocument& document) {
    const std::optional<StartTime>& start = document.recording->start;
    const std::string length = duration_text(document.recording->duration_s()) + " long";
    if (!start) {
        return "start time not recorded, " + length;
    }
    char date[32] = "";
    if (start->year > 0) {
        std::snprintf(date, sizeof date, "%04d-%02d-%02d ", start->year, start->month, start->day);
    }
    return "started " + std::string(date) + clock_text(start->seconds_of_day()) + ", " + length;
}

// The header's baselines are fixed, so a missing trace description leaves its line blank and the
// summary does not move up. page counts from 0 over the whole printout, summary page included, and
// is printed from 1.
void draw_header_and_footer(cairo_t* cr, const StripDocument& document, int page) {
    const double left = document.page.grid_left_mm;
    const double right = left + PageGeometry::grid_width_mm;
    const Recording& recording = *document.recording;
    char rate[32];
    std::snprintf(rate, sizeof rate, "%g", recording.rate_hz);
    set_colour(cr, ink);
    show_text(cr, left, 9, 3.5, true, Align::Left,
              document.title + " \u2014 " + recording.signal_label + ", " + rate + " samples/s, " +
                  recording.format);
    show_text(cr, right, 9, 2.8, false, Align::Right, start_text(document));
    const std::string trace = trace_description(recording);
    if (!trace.empty()) {
        show_text(cr, left, 13.5, 2.6, false, Align::Left, "The trace: " + trace);
    }
    show_text(cr, left, 17.5, 2.6, false, Align::Left, summary_text(document));
    const double footer_y = document.page.footer_baseline_mm();
    show_text(cr, left, footer_y, 2.4, false, Align::Left,
              "heartmon-strip " HEARTMON_VERSION " \u00b7 " + document.title);
    show_text(cr, right, footer_y, 2.4, false, Align::Right,
              "page " + std::to_string(page + 1) + " of " + std::to_string(document.page_count()));
}

// The header's lines and the footer as on every page, then the figures.
void draw_summary_page(cairo_t* cr, const StripDocument& document) {
    draw_header_and_footer(cr, document, 0);
    set_colour(cr, ink);
    show_text(cr, document.page.grid_left_mm, 23, 2.8, true, Align::Left,
              "Heart-rate variability of the part printed, over its NN intervals (docs/hrv.md: "
              "4 Hz cubic spline, Welch's method over 128 s Hann segments)");
    // hrv has to be set here. draw_page sees to that, since summary_pages() is 0 without it.
    draw_hrv_summary(cr, *document.hrv, summary_page_layout(document.page));
}

// number counts from 0 and includes the summary page, so the strips begin at 1 when there is one.
// Within a row the later steps paint over the earlier: the dropout wash tints the grid, and the
// trace follows it to keep its full black.
void draw_page(cairo_t* cr, const StripDocument& document, int number) {
    // An RGB24 image starts out black, so the paper has to be painted before anything else.
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    if (number < document.summary_pages()) {
        draw_summary_page(cr, document);
        return;
    }
    draw_header_and_footer(cr, document, number);
    const int page = number - document.summary_pages(); // of the strips
    for (int row = 0; row < PageGeometry::rows_per_page; ++row) {
        const double start_s = document.plan.row_start_s(page, row);
        // Rows are numbered through all the strip pages, and the last page may be partly filled.
        // With 4 rows to a page and 10 in all, page 2 would draw rows 8 and 9 and stop at 10.
        if (page * PageGeometry::rows_per_page + row >= document.plan.row_count()) {
            break;
        }
        const double end_s = std::min(start_s + document.plan.row_s(), document.plan.to_s);
        const double top = document.page.grid_top_mm(row);
        draw_grid(cr, document.page.grid_left_mm, top);
        draw_dropouts(cr, document, row, start_s, end_s);
        // draw_dropouts may have left one of its greys as the source colour.
        set_colour(cr, ink);
        show_text(cr, document.page.grid_left_mm - 1.5, top + 3, 2.4, true, Align::Right,
                  row_stamp(document, start_s));
        draw_trace(cr, document, row, start_s, end_s);
        draw_beats(cr, document, row, start_s, end_s);
        draw_events(cr, document, row, start_s, end_s);
    }
}

// Cairo's output goes straight to the descriptor; the first failing write's errno is kept.
struct FdSink {
    int fd;
    int error_number = 0;
};

// Cairo calls this for the PDF's output, and write_strip_png calls it directly. A write may take
// only part of the block, hence the loop: if 600 of 1000 bytes are taken, the next turn offers the
// remaining 400. An interrupted write is tried again.
cairo_status_t write_to_sink(void* closure, const unsigned char* data, unsigned int length) {
    FdSink& sink = *static_cast<FdSink*>(closure);
    while (length > 0) {
        const ssize_t written = ::write(sink.fd, data, length);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        // A write that takes 0 bytes sets no errno and could repeat for ever, so it ends the loop
        // as an I/O error.
        if (written <= 0) {
            sink.error_number = written < 0 ? errno : EIO;
            return CAIRO_STATUS_WRITE_ERROR;
        }
        data += written;
        length -= static_cast<unsigned int>(written);
    }
    return CAIRO_STATUS_SUCCESS;
}

cairo_status_t append_to_vector(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::vector<std::uint8_t>*>(closure)->insert(
        static_cast<std::vector<std::uint8_t>*>(closure)->end(), data, data + length);
    return CAIRO_STATUS_SUCCESS;
}

// The errno text is preferred because Cairo reports a failed callback only as a general write
// error. On success error is left as it was.
bool check(cairo_status_t status, const FdSink& sink, std::string& error) {
    if (status == CAIRO_STATUS_SUCCESS) {
        return true;
    }
    error =
        sink.error_number != 0 ? std::strerror(sink.error_number) : cairo_status_to_string(status);
    return false;
}

} // namespace

HrvPageLayout summary_page_layout(const PageGeometry& page) {
    return hrv_page_layout(page.grid_left_mm, PageGeometry::grid_width_mm, 30,
                           page.footer_baseline_mm() - 4);
}

std::string clock_text(double seconds_of_day) {
    // Rounding to tenths comes before the split into fields, so a carry reaches all of them: 59.96
    // s becomes 600 tenths and prints 00:01:00. 86399.97 s becomes 864000 tenths, which the second
    // % 86400 brings round to 00:00:00.
    const double tenths = std::nearbyint(std::fmod(seconds_of_day, 86400) * 10);
    const long long whole_s = static_cast<long long>(tenths) / 10 % 86400;
    char text[32];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", whole_s / 3600, whole_s / 60 % 60,
                  whole_s % 60);
    const long long tenth = static_cast<long long>(tenths) % 10;
    // Appended piece by piece: GCC 12 takes "." + std::string for overlapping copies
    // (-Wrestrict) in optimised builds.
    std::string clock = text;
    if (tenth != 0) {
        clock += '.';
        clock += std::to_string(tenth);
    }
    return clock;
}

std::string duration_text(double seconds) {
    // Rounded before the format is chosen, so that 3599.6 prints as 1:00:00 and not as 60:00. 75
    // gives 1:15.
    const long long whole_s = static_cast<long long>(std::nearbyint(seconds));
    char text[32];
    if (whole_s >= 3600) {
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", whole_s / 3600, whole_s / 60 % 60,
                      whole_s % 60);
    } else {
        std::snprintf(text, sizeof text, "%lld:%02lld", whole_s / 60, whole_s % 60);
    }
    return text;
}

// scale_per_mm is in units per millimetre of paper. For mV the inverse is printed, so 0.1 gives 10
// mm/mV and zero is no valid value; other units keep the number, so 50 with uV gives 50 uV/mm.
std::string scale_text(double scale_per_mm, const std::string& unit) {
    char text[64];
    if (unit == "mV") {
        std::snprintf(text, sizeof text, "%g mm/mV", 1 / scale_per_mm);
    } else {
        std::snprintf(text, sizeof text, "%g %s/mm", scale_per_mm,
                      unit.empty() ? "units" : unit.c_str());
    }
    return text;
}

std::string summary_text(const StripDocument& document) {
    const StripPlan& plan = document.plan;
    const Recording& recording = *document.recording;
    const std::string dot = " \u00b7 ";
    std::string text = "printed " + row_stamp(document, plan.from_s) + " to " +
                       row_stamp(document, plan.to_s) + " (" +
                       duration_text(plan.to_s - plan.from_s) + ")" + dot;
    const RateSummary& summary = document.summary;
    if (!recording.beats_annotated && !recording.sensor_bytes) {
        text += "no beats marked in the recording";
    } else {
        text += std::to_string(summary.beats) + (summary.beats == 1 ? " beat" : " beats");
    }
    // The mean stands for all three values: the lowest and highest are dereferenced without a test
    // of their own, so they have to be set whenever it is.
    if (summary.mean_per_min) {
        text += ", rate " + whole(*summary.mean_per_min) + " a minute on average, " +
                whole(*summary.lowest_per_min) + " to " + whole(*summary.highest_per_min) +
                " (the mean of the last 12 intervals)";
    }
    char speed[32];
    std::snprintf(speed, sizeof speed, "%g mm/s", plan.speed_mm_per_s);
    return text + dot + speed + dot + scale_text(plan.scale_per_mm, recording.unit);
}

bool write_strip_pdf(const StripDocument& document, int fd, std::string& error) {
    // Declared before the surface and so destroyed after it: Cairo keeps the pointer and may write
    // through it until the surface is finished.
    FdSink sink{fd};
    const Surface surface(cairo_pdf_surface_create_for_stream(
        write_to_sink, &sink, document.page.width_mm * points_per_mm,
        document.page.height_mm * points_per_mm));
    cairo_pdf_surface_set_metadata(surface.get(), CAIRO_PDF_METADATA_TITLE, document.title.c_str());
    // The title and the creator tell a later run which recording this printout is of.
    cairo_pdf_surface_set_metadata(surface.get(), CAIRO_PDF_METADATA_CREATOR, creator_text);
    {
        const Context cr(cairo_create(surface.get()));
        cairo_scale(cr.get(), points_per_mm, points_per_mm);
        for (int page = 0; page < document.page_count(); ++page) {
            draw_page(cr.get(), document, page);
            cairo_show_page(cr.get());
        }
    }
    // Finishing writes the rest of the PDF, so the status is read only afterwards. A failed write
    // stays in the surface's status, so this one look covers the earlier pages too.
    cairo_surface_finish(surface.get());
    return check(cairo_surface_status(surface.get()), sink, error);
}

bool write_strip_png(const StripDocument& document, int index, int dpi, int fd,
                     std::string& error) {
    FdSink sink{fd};
    // At 254 dpi a millimetre is 10 pixels. A side of 297 mm at 300 dpi comes to 3507.9 pixels and
    // is rounded to 3508.
    const double px_per_mm = dpi / mm_per_inch;
    const Surface surface(cairo_image_surface_create(
        CAIRO_FORMAT_RGB24, static_cast<int>(std::nearbyint(document.page.width_mm * px_per_mm)),
        static_cast<int>(std::nearbyint(document.page.height_mm * px_per_mm))));
    // Cairo returns a surface in an error state, not null, when the size is invalid or memory runs
    // out; this stops before drawing on it.
    if (!check(cairo_surface_status(surface.get()), sink, error)) {
        return false;
    }
    {
        const Context cr(cairo_create(surface.get()));
        cairo_scale(cr.get(), px_per_mm, px_per_mm);
        draw_page(cr.get(), document, index);
    }
    // Made whole in memory first: the recording's name and the program go into text chunks
    // after the PNG's header, as the PDF has them in its document information.
    std::vector<std::uint8_t> png;
    if (!check(cairo_surface_write_to_png_stream(surface.get(), append_to_vector, &png), sink,
               error)) {
        return false;
    }
    const std::vector<std::uint8_t> marked = with_png_origin(png, {document.title, creator_text});
    return check(write_to_sink(&sink, marked.data(), static_cast<unsigned int>(marked.size())),
                 sink, error);
}
