/*
 * Loads a recording as sensor bytes by one of two routes. It first looks for a WFDB header at or
 * beside the path; when that header's first signal is plain format 80, the data file's bytes are
 * taken unchanged and must be at 960 a second. Otherwise read_ecg_record opens the path and gives
 * either sensor bytes or millivolt samples, which sensor_bytes_of conditions. After a false return
 * the recording may be partly filled, so it is to be used only after true.
 */
#include "beats_input.h"

#include "ecg_conditioning.h"
#include "ecg_record.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <sys/stat.h>

namespace {

// stat follows links, so a link to a regular file counts; a folder does not.
bool is_file(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool ends_with(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

std::string without_extension(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    // A dot before the last slash belongs to a folder: "set.1/rec" stays whole, while
    // "set.1/rec.raw" becomes "set.1/rec".
    const std::size_t dot = path.rfind('.');
    const bool has_extension =
        dot != std::string::npos && (slash == std::string::npos || dot > slash);
    return has_extension ? path.substr(0, dot) : path;
}

std::string folder_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    // The slash is kept so that a file name can be appended directly; a bare name gives an empty
    // folder, which leaves the path relative.
    return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

// A WFDB header's first signal, if its format is 80: heartmon's raw recording. The data file
// named there, and the rate.
struct RawHeader {
    bool format_80 = false;
    std::string data_file;
    double rate_hz = 0;
};

// A header that cannot be opened gives no lines, so format_80 stays false and the caller goes on
// to the general reader.
RawHeader raw_header(const std::string& header_path) {
    RawHeader raw;
    std::ifstream file(header_path);
    std::string line;
    bool record_line = true;
    while (std::getline(file, line)) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        std::istringstream fields(line);
        if (record_line) {
            std::string name, signals, frequency;
            fields >> name >> signals >> frequency;
            // WFDB takes 250 samples a second when the record line names no frequency. atof stops
            // at the first character that is no number, so "960/960" reads as 960.
            raw.rate_hz = frequency.empty() ? 250 : std::atof(frequency.c_str());
            record_line = false;
            continue;
        }
        std::string data_file, format;
        fields >> data_file >> format;
        // atoi alone would read "80x2" as 80. The marks x, : and + stand for several samples a
        // frame, a skew and a byte offset, with which the file is no longer simply one byte a
        // sample from its start.
        raw.format_80 =
            std::atoi(format.c_str()) == 80 && format.find_first_of("x:+") == std::string::npos;
        raw.data_file = data_file;
        break;
    }
    return raw;
}

bool read_bytes(const std::string& path, std::vector<std::uint8_t>& bytes, std::string& error) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    return true;
}

} // namespace

bool read_sensor_recording(const std::string& path, const std::string& signal_name, double gain,
                           SensorRecording& recording, std::string& error) {
    recording = {};
    if (!is_file(path) && !is_file(path + ".hea")) {
        error = "cannot read " + path + ": " + std::strerror(ENOENT);
        return false;
    }
    // heartmon's raw recording: its header says format 80.
    const std::string header = ends_with(path, ".hea")  ? path
                               : is_file(path + ".hea") ? path + ".hea"
                                                        : without_extension(path) + ".hea";
    if (is_file(header)) {
        const RawHeader raw = raw_header(header);
        if (raw.format_80) {
            if (!signal_name.empty() || gain > 0) {
                error = path + " holds the sensor's bytes: --signal and --gain do not apply";
                return false;
            }
            // A header given directly or found by appending .hea names its data file, looked up in
            // the header's own folder. One found by replacing the extension leaves the path itself
            // as the data, whatever name the header holds.
            const std::string data = ends_with(path, ".hea") || is_file(path + ".hea")
                                         ? folder_of(header) + raw.data_file
                                         : path;
            if (!read_bytes(data, recording.bytes, error)) {
                return false;
            }
            recording.record_rate_hz = raw.rate_hz;
            recording.record_duration_s = static_cast<double>(recording.bytes.size()) / raw.rate_hz;
            if (raw.rate_hz != sensor_rate_hz) {
                error = path + " is a raw recording at " + std::to_string(raw.rate_hz) +
                        " samples a second, not 960";
                return false;
            }
            return true;
        }
    }
    EcgRecord record;
    if (!read_ecg_record(path, signal_name, record, error)) {
        return false;
    }
    if (record.sensor_bytes) {
        if (!signal_name.empty() || gain > 0) {
            error = path + " holds the sensor's bytes: --signal and --gain do not apply";
            return false;
        }
        recording.bytes = std::move(record.bytes);
        recording.record_rate_hz = sensor_rate_hz;
    } else {
        // The same path as heartmon-sim --ecg-file.
        const SensorBytes conditioned = sensor_bytes_of(record.samples_mv, record.rate_hz, gain);
        recording.bytes = conditioned.bytes;
        recording.record_rate_hz = record.rate_hz;
        recording.conditioned = true;
        recording.gain_counts_per_mv_per_s = conditioned.gain_counts_per_mv_per_s;
        recording.calibrated = conditioned.calibrated;
    }
    if (recording.bytes.empty()) {
        error = path + " holds no samples";
        return false;
    }
    // The bytes are at the sensor's rate even when the record was not: 9600 of them are 10 s, also
    // for a record of 250 samples a second.
    recording.record_duration_s = static_cast<double>(recording.bytes.size()) / sensor_rate_hz;
    return true;
}
