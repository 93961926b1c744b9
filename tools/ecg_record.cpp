#include "ecg_record.h"

#include <edflib.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace {

bool read_bytes(const std::string& path, std::vector<std::uint8_t>& bytes, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    // Read through the stream, not its buffer: a failing read (a directory) then sets badbit
    // instead of throwing.
    char chunk[65536];
    bytes.clear();
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
        bytes.insert(bytes.end(), chunk, chunk + in.gcount());
    }
    if (in.bad()) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

// mV per unit of a physical dimension; 0 for one that is not a voltage.
double mv_per_unit(std::string unit) {
    if (unit == "uV" || unit == "µV") {
        return 0.001;
    }
    if (unit == "mV") {
        return 1;
    }
    if (unit == "V") {
        return 1000;
    }
    return 0;
}

std::string trimmed(const std::string& text) {
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) {
        return "";
    }
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// " (its signals: MLII, V5)", for the error that --signal names none of them; a signal without a
// description is shown as its number.
std::string signal_list(const std::vector<std::string>& names) {
    std::string list;
    for (std::size_t i = 0; i < names.size(); ++i) {
        list += (i == 0 ? "" : ", ") +
                (names[i].empty() ? "signal " + std::to_string(i + 1) : "\"" + names[i] + "\"");
    }
    return " (its signals: " + (list.empty() ? std::string("none") : list) + ")";
}

// An EDF file starts with its version, "0" and seven blanks; a BDF file with 0xFF and "BIOSEMI".
bool starts_as_edf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    char start[8] = {};
    return in && in.read(start, sizeof start) &&
           (std::memcmp(start, "0       ", 8) == 0 || std::memcmp(start,
                                                                  "\xff"
                                                                  "BIOSEMI",
                                                                  8) == 0);
}

// The file and format of each signal line of a WFDB header, as far as they can be read.
std::vector<std::pair<std::string, int>> wfdb_signal_formats(const std::string& header_path) {
    std::ifstream header(header_path);
    std::vector<std::pair<std::string, int>> signals;
    std::string line;
    bool record_line = true;
    while (std::getline(header, line)) {
        const std::string text = trimmed(line);
        if (text.empty() || text[0] == '#') {
            continue;
        }
        if (record_line) {
            record_line = false;
            continue;
        }
        std::istringstream fields(text);
        std::string file, format;
        fields >> file >> format;
        signals.emplace_back(file, std::atoi(format.c_str()));
    }
    return signals;
}

// One signal line of a WFDB header: "file format[xN][:skew][+offset] gain[(baseline)][/units]
// resolution zero first checksum block description"; all but file and format may be missing.
struct WfdbSignal {
    std::string file;
    int format = 0;
    long byte_offset = 0;
    int samples_per_frame = 1;
    double gain = 200; // WFDB's default when the header gives 0 or nothing
    double baseline = 0;
    double mv_per_unit = 1;
    std::string description;
};

bool parse_wfdb_signal(const std::string& line, WfdbSignal& signal, std::string& error) {
    std::istringstream fields(line);
    std::string format_field, gain_field, resolution, zero;
    fields >> signal.file >> format_field;
    if (format_field.empty()) {
        error = "signal line without a format: " + line;
        return false;
    }
    signal.format = std::atoi(format_field.c_str());
    if (const std::size_t x = format_field.find('x'); x != std::string::npos) {
        signal.samples_per_frame = std::atoi(format_field.c_str() + x + 1);
    }
    if (const std::size_t plus = format_field.find('+'); plus != std::string::npos) {
        signal.byte_offset = std::atol(format_field.c_str() + plus + 1);
    }
    bool baseline_given = false;
    if (fields >> gain_field) {
        const double gain = std::atof(gain_field.c_str());
        signal.gain = gain > 0 ? gain : 200;
        if (const std::size_t open = gain_field.find('('); open != std::string::npos) {
            signal.baseline = std::atof(gain_field.c_str() + open + 1);
            baseline_given = true;
        }
        if (const std::size_t slash = gain_field.find('/'); slash != std::string::npos) {
            signal.mv_per_unit = mv_per_unit(gain_field.substr(slash + 1));
            if (signal.mv_per_unit == 0) {
                error = "signal " + signal.file + " is in " + gain_field.substr(slash + 1) +
                        ", not a voltage";
                return false;
            }
        }
    }
    std::string checksum, first_value, block;
    fields >> resolution >> zero >> first_value >> checksum >> block;
    if (!baseline_given && !zero.empty()) {
        signal.baseline = std::atof(zero.c_str()); // the baseline defaults to the ADC zero
    }
    std::getline(fields >> std::ws, signal.description);
    return true;
}

// The samples of every signal in one signal file, frame after frame.
bool decode_wfdb_file(const std::vector<std::uint8_t>& data, int format, std::vector<int>& samples,
                      std::string& error) {
    if (format == 16) {
        for (std::size_t i = 0; i + 1 < data.size(); i += 2) {
            samples.push_back(static_cast<std::int16_t>(data[i] | data[i + 1] << 8));
        }
        return true;
    }
    if (format == 212) {
        // Two 12-bit samples in three bytes: the first in byte 0 and the low half of byte 1,
        // the second in byte 2 and the high half of byte 1.
        const auto signed12 = [](int v) { return v >= 2048 ? v - 4096 : v; };
        for (std::size_t i = 0; i + 2 < data.size(); i += 3) {
            samples.push_back(signed12(data[i] | (data[i + 1] & 0x0f) << 8));
            samples.push_back(signed12(data[i + 2] | (data[i + 1] & 0xf0) << 4));
        }
        return true;
    }
    error = "signal format " + std::to_string(format) + " is not supported (212 and 16 are)";
    return false;
}

// A gain, baseline or physical range far enough out turns samples into infinities, which the
// conditioning's filters would carry on as NaN for the rest of the record.
bool samples_finite(const EcgRecord& record, const std::string& path, std::string& error) {
    for (const double v : record.samples_mv) {
        if (!std::isfinite(v)) {
            error = path + ": signal " + record.signal_name + " has samples out of range";
            return false;
        }
    }
    return true;
}

} // namespace

bool read_wfdb_record(const std::string& header_path, const std::string& signal_name,
                      EcgRecord& record, std::string& error) {
    std::ifstream header(header_path);
    if (!header) {
        error = "cannot read " + header_path + ": " + std::strerror(errno);
        return false;
    }
    std::string line;
    std::vector<WfdbSignal> signals;
    std::string record_line;
    while (std::getline(header, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (trimmed(line).empty() || trimmed(line)[0] == '#') {
            continue;
        }
        if (record_line.empty()) {
            record_line = line;
            continue;
        }
        WfdbSignal signal;
        if (!parse_wfdb_signal(line, signal, error)) {
            error = header_path + ": " + error;
            return false;
        }
        signals.push_back(signal);
    }
    std::istringstream fields(record_line);
    std::string name, signal_count, frequency, frame_count;
    fields >> name >> signal_count >> frequency >> frame_count;
    if (name.find('/') != std::string::npos) {
        error = header_path + ": multi-segment records are not supported";
        return false;
    }
    if (signals.empty()) {
        error = header_path + ": no signals";
        return false;
    }
    record.rate_hz = frequency.empty() ? 250 : std::atof(frequency.c_str()); // WFDB's default
    if (!(record.rate_hz > 0) || !std::isfinite(record.rate_hz)) {
        error = header_path + ": the sampling frequency " + frequency + " is not above 0";
        return false;
    }
    std::size_t chosen = 0;
    if (!signal_name.empty()) {
        while (chosen < signals.size() && signals[chosen].description != signal_name) {
            ++chosen;
        }
        if (chosen == signals.size()) {
            std::vector<std::string> names;
            for (const WfdbSignal& named : signals) {
                names.push_back(named.description);
            }
            error = header_path + " has no signal called " + signal_name + signal_list(names);
            return false;
        }
    }
    const WfdbSignal& signal = signals[chosen];
    if (signal.samples_per_frame > 1) {
        error = header_path + ": signals with several samples a frame are not supported";
        return false;
    }
    // The signals kept in the same file as the chosen one, and its place among them.
    std::size_t group = 0, place = 0;
    for (std::size_t i = 0; i < signals.size(); ++i) {
        if (signals[i].file == signal.file) {
            place = i == chosen ? group : place;
            ++group;
        }
    }
    const std::size_t slash = header_path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "" : header_path.substr(0, slash + 1);
    std::vector<std::uint8_t> data;
    if (!read_bytes(folder + signal.file, data, error)) {
        return false;
    }
    // An offset before the start reads from the start, one past the end reads nothing.
    data.erase(data.begin(),
               data.begin() + std::clamp<std::ptrdiff_t>(signal.byte_offset, 0,
                                                         static_cast<std::ptrdiff_t>(data.size())));
    std::vector<int> samples;
    if (!decode_wfdb_file(data, signal.format, samples, error)) {
        error = header_path + ": " + error;
        return false;
    }
    std::size_t frames = samples.size() / group;
    // A count beyond what the file holds (however large) reads the file; none or 0 reads it all.
    if (const unsigned long long given = std::strtoull(frame_count.c_str(), nullptr, 10);
        !frame_count.empty() && frame_count[0] != '-' && given > 0) {
        frames = static_cast<std::size_t>(std::min<unsigned long long>(frames, given));
    }
    record.signal_name = signal.description;
    record.samples_mv.reserve(frames);
    double previous_mv = 0;
    for (std::size_t f = 0; f < frames; ++f) {
        const int value = samples[f * group + place];
        // -2048 in format 212 and -32768 in format 16 mark a missing sample: hold the last.
        if (value != (signal.format == 212 ? -2048 : -32768)) {
            previous_mv = (value - signal.baseline) / signal.gain * signal.mv_per_unit;
        }
        record.samples_mv.push_back(previous_mv);
    }
    return samples_finite(record, header_path, error);
}

bool read_edf_record(const std::string& path, const std::string& signal_name, EcgRecord& record,
                     std::string& error) {
    std::ifstream probe(path);
    if (!probe) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    edf_hdr_struct header{};
    if (edfopen_file_readonly(path.c_str(), &header, EDFLIB_DO_NOT_READ_ANNOTATIONS) != 0) {
        error = path + " is not a readable EDF or EDF+ file (EDFlib error " +
                std::to_string(header.filetype) + ")";
        return false;
    }
    struct Closer {
        int handle;
        ~Closer() { edfclose_file(handle); }
    } closer{header.handle};
    int chosen = 0;
    if (!signal_name.empty()) {
        while (chosen < header.edfsignals &&
               trimmed(header.signalparam[chosen].label) != signal_name) {
            ++chosen;
        }
        if (chosen == header.edfsignals) {
            std::vector<std::string> names;
            for (int i = 0; i < header.edfsignals; ++i) {
                names.push_back(trimmed(header.signalparam[i].label));
            }
            error = path + " has no signal called " + signal_name + signal_list(names);
            return false;
        }
    }
    if (header.edfsignals == 0) {
        error = path + " has no signals";
        return false;
    }
    const edf_param_struct& signal = header.signalparam[chosen];
    record.signal_name = trimmed(signal.label);
    record.rate_hz = static_cast<double>(signal.smp_in_datarecord) *
                     static_cast<double>(EDFLIB_TIME_DIMENSION) /
                     static_cast<double>(header.datarecord_duration);
    if (!(record.rate_hz > 0) || !std::isfinite(record.rate_hz)) {
        error = path + ": signal " + record.signal_name + " has no samples in a data record";
        return false;
    }
    const auto count = static_cast<int>(signal.smp_in_file);
    // heartmon's recordings: the sensor's bytes as digital values 0..255, 960 a one-second
    // record, from equipment named heartmon.
    record.sensor_bytes = header.filetype == EDFLIB_FILETYPE_EDFPLUS && signal.dig_min == 0 &&
                          signal.dig_max == 255 && signal.smp_in_datarecord == 960 &&
                          header.datarecord_duration == EDFLIB_TIME_DIMENSION &&
                          std::strstr(header.equipment, "heartmon") != nullptr;
    if (record.sensor_bytes) {
        std::vector<int> values(static_cast<std::size_t>(count));
        if (count > 0 &&
            edfread_digital_samples(header.handle, chosen, count, values.data()) != count) {
            error = "cannot read the samples of " + path;
            return false;
        }
        record.bytes.assign(values.begin(), values.end());
        return true;
    }
    double scale = mv_per_unit(trimmed(signal.physdimension));
    if (scale == 0) {
        scale = 1; // not a voltage unit: taken as mV, which only --gain sees
    }
    record.samples_mv.resize(static_cast<std::size_t>(count));
    if (count > 0 &&
        edfread_physical_samples(header.handle, chosen, count, record.samples_mv.data()) != count) {
        error = "cannot read the samples of " + path;
        return false;
    }
    for (double& v : record.samples_mv) {
        v *= scale;
    }
    return samples_finite(record, path, error);
}

bool read_ecg_record(const std::string& path, const std::string& signal_name, EcgRecord& record,
                     std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (starts_as_edf(path)) {
        return read_edf_record(path, signal_name, record, error);
    }
    if (path.ends_with(".hea")) {
        return read_wfdb_record(path, signal_name, record, error);
    }
    if (std::ifstream(path + ".hea")) {
        return read_wfdb_record(path + ".hea", signal_name, record, error);
    }
    if (!in) {
        error = "cannot read " + path + ": " + std::strerror(errno);
    } else {
        error = path + " is neither a WFDB header (.hea) nor an EDF file";
    }
    return false;
}

ReplaySource replay_source(const std::string& path) {
    if (starts_as_edf(path)) {
        return {"", path};
    }
    const std::filesystem::path given(path);
    const bool is_header = given.extension() == ".hea";
    const std::string header =
        is_header ? path : std::filesystem::path(given).replace_extension(".hea").string();
    std::error_code ignored;
    if (!std::filesystem::is_regular_file(header, ignored)) {
        return {path, ""};
    }
    const std::filesystem::path folder = std::filesystem::path(header).parent_path();
    for (const auto& [file, format] : wfdb_signal_formats(header)) {
        const std::string signal_path = (folder / file).string();
        if (is_header || std::filesystem::equivalent(signal_path, path, ignored)) {
            // Format 80 is 8-bit bytes, as heartmon records the sensor's: they are sent as
            // they are. Any other record goes through the sensor unit's conditioning.
            return format == 80 ? ReplaySource{is_header ? signal_path : path, ""}
                                : ReplaySource{"", header};
        }
    }
    // A header that names no signal file, or not this one: a header is read as a record (and
    // its faults reported), any other file is bytes.
    return is_header ? ReplaySource{"", header} : ReplaySource{path, ""};
}
