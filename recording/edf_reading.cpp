// EDF, EDF+ and BDF through EDFlib, the strictest of the common readers: a file it accepts
// opens in EDFbrowser (which links it), MNE-Python and BioSig too.

#include "own_recording.h"
#include "recording.h"

#include <algorithm>
#include <cstdlib>
#include <edflib.h>
#include <fstream>
#include <memory>

namespace {

// Annotations the monitor writes that are no label on paper: every beat is drawn as a tick, the
// rate each line showed on the screen is not the rate printed, and the closing summary (the
// header has the summary of the part printed) marks where the session ended.
constexpr std::string_view beat_text = "BEAT";
constexpr std::string_view doubtful_beat_text = "BEAT ?";
constexpr std::string_view summary_prefix = "SUMMARY ";
// The screen's rate, and the signal's quality when it is as it should be: only a bad quality
// is news on paper.
constexpr std::string_view unlabelled_prefixes[] = {"RATE ", "SIGNAL GOOD", "SIGNAL LEARNING"};

constexpr double edf_time_units_per_s = EDFLIB_TIME_DIMENSION;

// EDF pads its text fields with blanks.
std::string trimmed(const char* field) {
    std::string text = field;
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

struct EdfCloser {
    int handle;
    ~EdfCloser() { edfclose_file(handle); }
};

long header_number(const std::string& header, std::size_t offset, std::size_t width) {
    if (header.size() < offset + width) {
        return -2;
    }
    return std::strtol(header.substr(offset, width).c_str(), nullptr, 10);
}

// EDFlib names every fault of a file "format errors"; a file cut short, the commonest, is
// worth naming exactly. Empty when the sizes agree.
std::string truncation(const std::string& path) {
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    const long long size = file.tellg();
    file.seekg(0);
    std::string header(256, '\0');
    file.read(header.data(), 256);
    const long records = header_number(header, 236, 8);
    const long signals = header_number(header, 252, 4);
    if (records == -1) {
        return "unfinished: its header counts -1 data records";
    }
    if (records < 0 || signals <= 0 || signals > EDFLIB_MAXSIGNALS + 1) {
        return "";
    }
    header.resize(static_cast<std::size_t>(256 * (signals + 1)));
    file.read(header.data() + 256, 256 * signals);
    long long samples_per_record = 0;
    for (long i = 0; i < signals; ++i) {
        samples_per_record +=
            header_number(header, static_cast<std::size_t>(256 + signals * 216 + i * 8), 8);
    }
    const int bytes_per_sample = header[0] == '0' ? 2 : 3;
    const long long record_bytes = samples_per_record * bytes_per_sample;
    const long long data_bytes = size - 256 * (signals + 1);
    if (record_bytes <= 0 || data_bytes >= records * record_bytes) {
        return "";
    }
    return "truncated: its header promises " + std::to_string(records) +
           " data records, the file holds " + std::to_string(data_bytes / record_bytes);
}

std::string open_error(const std::string& path, int code) {
    switch (code) {
    case EDFLIB_NO_SUCH_FILE_OR_DIRECTORY:
        return "cannot open";
    case EDFLIB_FILE_IS_DISCONTINUOUS:
        return "an EDF+D (discontinuous) recording, which cannot be printed as one strip";
    case EDFLIB_FILE_READ_ERROR:
        return "cannot be read";
    case EDFLIB_FILE_CONTAINS_FORMAT_ERRORS: {
        const std::string cut = truncation(path);
        return cut.empty() ? "not a valid EDF file (EDFbrowser shows the fault in detail)" : cut;
    }
    default:
        return "cannot be read (EDFlib error " + std::to_string(code) + ")";
    }
}

void take_annotations(int handle, const edf_hdr_struct& header, Recording& recording) {
    for (long long i = 0; i < header.annotations_in_file; ++i) {
        edf_annotation_struct annotation{};
        if (edf_get_annotation(handle, static_cast<int>(i), &annotation) != 0) {
            continue;
        }
        const std::string text = annotation.annotation;
        const double time_s = static_cast<double>(annotation.onset) / edf_time_units_per_s;
        if (text.rfind("SIGNAL ", 0) == 0) {
            recording.quality_change_times_s.push_back(time_s);
        }
        if (text == beat_text || text == doubtful_beat_text) {
            recording.beat_times_s.push_back(time_s);
            recording.beats_annotated = true;
            if (text == doubtful_beat_text) {
                recording.doubtful_beat_times_s.push_back(time_s);
            }
        } else if (text.rfind(summary_prefix, 0) == 0) {
            // The summary closes the session; the monitor fills the rest of its last second.
            recording.session_end_s = std::min(recording.session_end_s.value_or(time_s), time_s);
        } else if (!text.empty() &&
                   std::none_of(
                       std::begin(unlabelled_prefixes), std::end(unlabelled_prefixes),
                       [&text](std::string_view prefix) { return text.rfind(prefix, 0) == 0; })) {
            recording.events.push_back({time_s, text});
        }
    }
}

const char* format_name(int filetype) {
    switch (filetype) {
    case EDFLIB_FILETYPE_EDFPLUS:
        return "EDF+";
    case EDFLIB_FILETYPE_BDF:
        return "BDF";
    case EDFLIB_FILETYPE_BDFPLUS:
        return "BDF+";
    default:
        return "EDF";
    }
}

int ecg_signal(const edf_hdr_struct& header, const SignalChoice& choice, std::string& error) {
    std::vector<std::string> labels;
    for (int i = 0; i < header.edfsignals; ++i) {
        labels.push_back(trimmed(header.signalparam[i].label));
    }
    return chosen_signal(labels, choice, error);
}

void take_signal_parameters(const edf_param_struct& signal, double record_s, Recording& recording) {
    recording.signal_label = trimmed(signal.label);
    recording.rate_hz = signal.smp_in_datarecord / record_s;
    recording.unit = trimmed(signal.physdimension);
    recording.transducer = trimmed(signal.transducer);
    recording.prefiltering = trimmed(signal.prefilter);
    const double digital_span = signal.dig_max - signal.dig_min;
    recording.physical_range = signal.phys_max - signal.phys_min;
    recording.unit_per_digital = recording.physical_range / digital_span;
    recording.digital_zero = signal.dig_min - signal.phys_min / recording.unit_per_digital;
}

} // namespace

bool read_edf(const std::string& path, Recording& recording, std::string& error,
              const SignalChoice& choice) {
    // The header holds room for every signal EDFlib can read: too large for the stack.
    const auto header = std::make_unique<edf_hdr_struct>();
    if (edfopen_file_readonly(path.c_str(), header.get(), EDFLIB_READ_ALL_ANNOTATIONS) != 0) {
        error = open_error(path, header->filetype);
        return false;
    }
    const EdfCloser closer{header->handle};
    const int signal = ecg_signal(*header, choice, error);
    if (signal < 0) {
        return false;
    }
    const edf_param_struct& parameters = header->signalparam[signal];
    if (parameters.dig_max <= parameters.dig_min || parameters.phys_max == parameters.phys_min ||
        header->datarecord_duration <= 0 || parameters.smp_in_datarecord <= 0) {
        error = "the ECG signal's header fields make no sense";
        return false;
    }
    recording.format = format_name(header->filetype);
    take_signal_parameters(parameters,
                           static_cast<double>(header->datarecord_duration) / edf_time_units_per_s,
                           recording);
    recording.digital.resize(static_cast<std::size_t>(parameters.smp_in_file));
    const int wanted = static_cast<int>(parameters.smp_in_file);
    if (edfread_digital_samples(header->handle, signal, wanted, recording.digital.data()) !=
        wanted) {
        error = "cannot be read";
        return false;
    }
    StartTime start;
    start.year = header->startdate_year;
    start.month = header->startdate_month;
    start.day = header->startdate_day;
    start.hour = header->starttime_hour;
    start.minute = header->starttime_minute;
    start.second = header->starttime_second +
                   static_cast<double>(header->starttime_subsecond) / edf_time_units_per_s;
    recording.start = start;
    recording.sensor_bytes =
        is_heartmon_recording({parameters.dig_min, parameters.dig_max, recording.digital_zero,
                               recording.unit, recording.rate_hz, true, header->equipment});
    take_annotations(header->handle, *header, recording);
    // The monitor's recordings mark every beat, so one with none has none.
    if (std::string(header->equipment).rfind("heartmon", 0) == 0) {
        recording.beats_annotated = true;
    }
    return true;
}
