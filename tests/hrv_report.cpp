// hrv_report [--json | --csv | --text | --summary] FILE: the heart-rate-variability report of
// the beats in FILE, for tests/hrv_oracle_test.py to hold against its own figures.
//
// FILE holds one item a line ('#' starts a comment):
//   rate N           samples a second (960 if not given)
//   samples N        the session's length in samples (else up to its last beat)
//   beat N           a beat at sample N; "beat N doubtful" for one whose intervals are left out
//   break N          a discontinuity just before sample N (quality, silence, another port)

#include "hrv.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>

namespace {

// Seventeen significant digits are enough for a double to read back as exactly the same value, so
// the comparison loses nothing to printing. A figure that is not given becomes null, which keeps
// it apart from a zero.
std::string json_number(const std::optional<double>& value) {
    if (!value) {
        return "null";
    }
    char text[64];
    std::snprintf(text, sizeof text, "%.17g", *value);
    return text;
}

std::string json_count(const std::optional<std::int64_t>& value) {
    return value ? std::to_string(*value) : "null";
}

// Every object has the same keys whatever could be worked out; figures without a value are null
// and a missing spectrum is an empty list.
std::string json(const HrvFigures& f) {
    std::ostringstream out;
    out << "{\"start_sample\": " << f.start_sample << ", \"end_sample\": " << f.end_sample
        << ", \"intervals\": " << f.intervals << ", \"left_out\": " << f.left_out
        << ", \"pairs\": " << f.pairs << ", \"mean_nn_ms\": " << json_number(f.mean_nn_ms)
        << ", \"sdnn_ms\": " << json_number(f.sdnn_ms)
        << ", \"rmssd_ms\": " << json_number(f.rmssd_ms) << ", \"nn50\": " << json_count(f.nn50)
        << ", \"pnn50_percent\": " << json_number(f.pnn50_percent)
        << ", \"sd1_ms\": " << json_number(f.sd1_ms) << ", \"sd2_ms\": " << json_number(f.sd2_ms)
        << ", \"sd1_sd2\": " << json_number(f.sd1_sd2) << ", \"segments\": " << f.segments
        << ", \"vlf_ms2\": " << json_number(f.vlf_ms2) << ", \"lf_ms2\": " << json_number(f.lf_ms2)
        << ", \"hf_ms2\": " << json_number(f.hf_ms2)
        << ", \"total_ms2\": " << json_number(f.total_ms2)
        << ", \"lf_hf\": " << json_number(f.lf_hf) << ", \"lf_nu\": " << json_number(f.lf_nu)
        << ", \"hf_nu\": " << json_number(f.hf_nu) << ", \"psd_ms2_per_hz\": [";
    for (std::size_t k = 0; k < f.psd_ms2_per_hz.size(); ++k) {
        // The separator goes before each item but the first, as JSON allows no comma after the
        // last.
        out << (k == 0 ? "" : ", ") << json_number(f.psd_ms2_per_hz[k]);
    }
    out << "]}";
    return out.str();
}

int usage() {
    std::cerr << "usage: hrv_report [--json | --csv | --text | --summary] FILE\n";
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    std::string form = "--json";
    std::string path;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Options and the file may come in either order, and the last of each wins. An unknown
        // option is kept as the form and refused after the loop.
        if (arg.starts_with("--")) {
            form = arg;
        } else {
            path = arg;
        }
    }
    if (path.empty() ||
        (form != "--json" && form != "--csv" && form != "--text" && form != "--summary")) {
        return usage();
    }
    std::ifstream in(path);
    if (!in) {
        std::cerr << "hrv_report: cannot read " << path << "\n";
        return 2;
    }
    HrvSettings settings;
    std::int64_t samples = 0;
    std::vector<HrvBeat> beats;
    std::vector<std::int64_t> breaks;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        // Cut before the words are read, so "beat 480 # doubtful" is an ordinary beat.
        if (const auto hash = line.find('#'); hash != std::string::npos) {
            line.erase(hash);
        }
        std::istringstream words(line);
        std::string item;
        std::int64_t value = 0;
        std::string more;
        // A blank line or one with only a comment is skipped but still counted, so the number in a
        // message is the line's place in the file.
        if (!(words >> item)) {
            continue;
        }
        const bool valued = static_cast<bool>(words >> value);
        // At the end of the line this fails and leaves more empty, so "beat 480" has no extra
        // word. After a failed number it reads nothing either, and valued alone refuses the line.
        words >> more;
        const bool doubtful = item == "beat" && more == "doubtful";
        // The one extra word accepted is "doubtful" after a beat: "break 480 doubtful" is refused.
        if (!valued || (!more.empty() && !doubtful)) {
            std::cerr << "hrv_report: " << path << " line " << number << ": not understood\n";
            return 2;
        }
        // A rate of zero or less matches no branch and ends in the last else, refused like an
        // unknown item.
        if (item == "rate" && value > 0) {
            settings.samples_per_second = static_cast<int>(value);
        } else if (item == "samples") {
            samples = value;
        } else if (item == "beat") {
            beats.push_back({value, doubtful});
        } else if (item == "break") {
            breaks.push_back(value);
        } else {
            std::cerr << "hrv_report: " << path << " line " << number << ": not understood\n";
            return 2;
        }
    }
    // Called once the whole file is read, so a rate or samples line holds for all beats wherever
    // it stands, and the last one counts. Without a samples line the length passed is 0.
    const HrvReport report = hrv_report(beats, breaks, samples, settings);
    if (form == "--csv") {
        std::cout << hrv_table_csv(report);
    } else if (form == "--text") {
        std::cout << hrv_table_text(report);
    } else if (form == "--summary") {
        // The summary covers the whole session only; the other forms also give the stretches.
        for (const std::string& text : hrv_summary_lines(report.whole)) {
            std::cout << text << "\n";
        }
    } else {
        // Only --json is left here, as other forms were refused at the start. The rate goes along
        // because positions are in samples: sample 480 at 960 a second is 0.5 s.
        std::cout << "{\"samples_per_second\": " << settings.samples_per_second
                  << ", \"whole\": " << json(report.whole) << ", \"stretches\": [";
        for (std::size_t k = 0; k < report.stretches.size(); ++k) {
            std::cout << (k == 0 ? "" : ", ") << json(report.stretches[k]);
        }
        std::cout << "]}\n";
    }
    return 0;
}
