#pragma once

#include "beats.h"
#include "recording.h"
#include "strip_hrv.h"
#include "strip_layout.h"

#include <optional>
#include <string>
#include <vector>

// Everything a printout shows.
struct StripDocument {
    const Recording* recording = nullptr;
    std::string title;           // the recording's file name
    std::vector<BeatRate> beats; // every beat of the recording with its rate
    RateSummary summary;         // of the part printed
    PageGeometry page;
    StripPlan plan;
    // The heart-rate variability of the part printed, when it has enough NN intervals: a
    // summary page in front of the strips.
    std::optional<PrintedHrv> hrv;

    int summary_pages() const { return hrv ? 1 : 0; }
    int page_count() const { return summary_pages() + plan.page_count(); }
};

// Where the summary page puts its table and plots.
HrvPageLayout summary_page_layout(const PageGeometry& page);

// Written across a dropout.
inline constexpr const char* no_signal_text = "no signal";

// Texts of the header, apart for the tests.
std::string clock_text(double seconds_of_day);
std::string duration_text(double seconds);
std::string scale_text(double scale_per_mm, const std::string& unit);
std::string summary_text(const StripDocument& document);

// Writes every page as a PDF to the open descriptor fd (left open). False with error set.
bool write_strip_pdf(const StripDocument& document, int fd, std::string& error);
// Writes page index (from 0) as a PNG at dpi to fd.
bool write_strip_png(const StripDocument& document, int index, int dpi, int fd, std::string& error);
