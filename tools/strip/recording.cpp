/*
 * Decides what kind of recording a path names, hands it to the WFDB or EDF reader, and puts the
 * result in order for the strip. The choice goes by the .hea ending first, then by the file's
 * first eight bytes, then by a header beside it. Whichever reader ran, finish checks for samples,
 * sorts the times and derives the dropouts. On failure the functions return false and the reason
 * is in error.
 */
#include "recording.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <sys/stat.h>

namespace {

// Strips spaces only, not tabs, and raises ASCII letters only, so the result does not depend on
// the locale. Text of nothing but spaces gives an empty string.
std::string upper_trimmed(const std::string& text) {
    const std::size_t first = text.find_first_not_of(' ');
    const std::size_t last = text.find_last_not_of(' ');
    std::string result = first == std::string::npos ? "" : text.substr(first, last - first + 1);
    for (char& c : result) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return result;
}

bool ends_with_ignoring_case(const std::string& text, std::string_view tail) {
    return text.size() >= tail.size() && upper_trimmed(text.substr(text.size() - tail.size())) ==
                                             upper_trimmed(std::string(tail));
}

bool is_file(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// NAME.u8 -> NAME.hea; a name without an extension gets one.
std::string header_beside(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::size_t dot = path.rfind('.');
    // A dot before the last slash belongs to a directory: dir.1/rec becomes dir.1/rec.hea, not
    // dir.hea.
    const bool has_extension =
        dot != std::string::npos && (slash == std::string::npos || dot > slash);
    return (has_extension ? path.substr(0, dot) : path) + ".hea";
}

// Annotations need not be stored in time order.
bool finish(bool read, Recording& recording, std::string& error) {
    // The reader has already run as the argument of this call, so its own error text is left as it
    // stands.
    if (!read) {
        return false;
    }
    if (recording.digital.empty()) {
        error = "its ECG signal holds no samples";
        return false;
    }
    std::sort(recording.beat_times_s.begin(), recording.beat_times_s.end());
    // Stable, so events with the same time keep their stored order; find_dropouts depends on the
    // order of a silence and its end. It also stops at the first event past the end, so the sort
    // has to come before it.
    std::stable_sort(
        recording.events.begin(), recording.events.end(),
        [](const RecordingEvent& a, const RecordingEvent& b) { return a.time_s < b.time_s; });
    recording.dropouts =
        find_dropouts(recording.events, recording.session_end_s, recording.duration_s());
    return true;
}

std::string file_name(const std::string& path) {
    return std::filesystem::path(path).filename().string();
}

} // namespace

bool is_ecg_label(const std::string& label) {
    std::string name = upper_trimmed(label);
    if (name.find("ECG") != std::string::npos || name.find("EKG") != std::string::npos) {
        return true;
    }
    if (name.rfind("LEAD ", 0) == 0) {
        // Trimmed again for labels with more than one space after the word. What is left must
        // equal a lead's name in full: "Lead II" matches as II, while "V10" does not match V1.
        name = upper_trimmed(name.substr(5));
    }
    static constexpr std::array<std::string_view, 17> leads = {
        "I",  "II", "III", "AVR", "AVL",  "AVF",   "V1", "V2", "V3",
        "V4", "V5", "V6",  "MLI", "MLII", "MLIII", "D1", "D2"};
    for (const std::string_view lead : leads) {
        if (name == lead) {
            return true;
        }
    }
    return false;
}

bool read_recording(const std::string& path, Recording& recording, std::string& error) {
    if (ends_with_ignoring_case(path, ".hea")) {
        return finish(read_wfdb(path, recording, error), recording, error);
    }
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = std::string("cannot open: ") + std::strerror(errno);
        return false;
    }
    // Opening comes first so that a missing or unreadable file is reported with the system's
    // reason; a directory may open without an error and is caught here.
    if (!is_file(path)) {
        error = "not a regular file";
        return false;
    }
    std::array<char, 8> magic{};
    file.read(magic.data(), magic.size());
    // Only the bytes really read are compared, so a file shorter than eight bytes matches neither
    // signature.
    const std::string_view start(magic.data(), static_cast<std::size_t>(file.gcount()));
    // The literal is split because B is a hexadecimal digit and would otherwise be taken into the
    // \xff escape.
    if (start == "0       " || start == "\xff"
                                        "BIOSEMI") {
        return finish(read_edf(path, recording, error), recording, error);
    }
    // A file with a WFDB header beside it is a recording only if the header names it: the log
    // of a raw recording (NAME.csv beside NAME.u8 and NAME.hea) is not. A header that cannot be
    // read is reported as the reader finds it.
    const std::string header = header_beside(path);
    if (is_file(header)) {
        std::vector<std::string> files;
        if (!wfdb_signal_files(header, files) ||
            std::any_of(files.begin(), files.end(), [&path](const std::string& named) {
                // Compares the files themselves, so different spellings of one path match. With
                // the error code, a named file that does not exist counts as no match instead of
                // throwing.
                std::error_code ignored;
                return std::filesystem::equivalent(named, path, ignored);
            })) {
            return finish(read_wfdb(header, recording, error), recording, error);
        }
        error = "not an EDF, BDF or WFDB recording (" + file_name(header) +
                " beside it is the header of " +
                (files.empty() ? std::string("no signal file") : file_name(files.front())) + ")";
        return false;
    }
    error = "not an EDF, BDF or WFDB recording (a raw recording needs its .hea header beside it)";
    return false;
}

// With a silence from 10 to 14 s, a session end at 60 s and a file of 65 s the result is 10-14 and
// 60-65. If the sensor falls silent at 55 s and stays so, that silence and the fill become one
// dropout, 55-65.
std::vector<Dropout> find_dropouts(const std::vector<RecordingEvent>& events,
                                   std::optional<double> session_end_s, double duration_s) {
    std::vector<Dropout> dropouts;
    const double end_s = std::min(session_end_s.value_or(duration_s), duration_s);
    bool silent = false;
    double silent_from_s = 0;
    for (const RecordingEvent& event : events) {
        if (event.time_s >= end_s) {
            break;
        }
        // A repeated silence keeps the first start, and a return without a silence before it is
        // ignored.
        if (event.text == "SENSOR SILENT" && !silent) {
            silent = true;
            silent_from_s = event.time_s;
        } else if (event.text == "SENSOR BACK" && silent) {
            if (event.time_s > silent_from_s) {
                dropouts.push_back({silent_from_s, event.time_s});
            }
            silent = false;
        }
    }
    // A silence that lasts to the end and the fill after the session both end at the file's end.
    const double open_from_s = silent ? silent_from_s : end_s;
    if (open_from_s < duration_s) {
        dropouts.push_back({open_from_s, duration_s});
    }
    return dropouts;
}

std::string trace_description(const Recording& recording) {
    if (recording.sensor_bytes) {
        return "the sensor unit's slope signal (high-pass 0.5 Hz, low-pass 15 Hz, derivative), "
               "in counts";
    }
    std::string text;
    if (!recording.transducer.empty()) {
        text = "transducer: " + recording.transducer;
    }
    if (!recording.prefiltering.empty()) {
        text += (text.empty() ? "" : " \u00b7 ") + std::string("prefiltering: ") +
                recording.prefiltering;
    }
    return text;
}
