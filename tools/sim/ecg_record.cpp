#include "ecg_record.h"

#include "recording.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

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

} // namespace

bool read_ecg_record(const std::string& path, const std::string& signal_name, EcgRecord& record,
                     std::string& error) {
    // The recording room's readers, as heartmon-strip reads; a record that is no EDF file and
    // no WFDB header is looked for beside it as its header (NAME for NAME.hea).
    std::string readable = path;
    if (!starts_as_edf(path) && !path.ends_with(".hea") && std::ifstream(path + ".hea")) {
        readable = path + ".hea";
    }
    Recording recording;
    if (!read_recording(readable, recording, error, {signal_name, true})) {
        error = path + ": " + error;
        return false;
    }
    record.signal_name = recording.signal_label;
    record.rate_hz = recording.rate_hz;
    record.sensor_bytes = recording.sensor_bytes;
    if (record.sensor_bytes) {
        record.bytes.assign(recording.digital.begin(), recording.digital.end());
        return true;
    }
    double scale = mv_per_unit(recording.unit);
    if (scale == 0) {
        scale = 1; // not a voltage unit: taken as mV, which only --gain sees
    }
    record.samples_mv.resize(recording.digital.size());
    for (std::size_t i = 0; i < recording.digital.size(); ++i) {
        record.samples_mv[i] = recording.physical(i) * scale;
        // A gain, baseline or physical range far enough out turns samples into infinities,
        // which the conditioning's filters would carry on as NaN for the rest of the record.
        if (!std::isfinite(record.samples_mv[i])) {
            error = path + ": signal " + record.signal_name + " has samples out of range";
            return false;
        }
    }
    return true;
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
    std::vector<WfdbSignalFile> signals;
    wfdb_signal_formats(header, signals);
    for (const WfdbSignalFile& signal : signals) {
        if (is_header || std::filesystem::equivalent(signal.path, path, ignored)) {
            // Format 80 is 8-bit bytes, as heartmon records the sensor's: they are sent as
            // they are. Any other record goes through the sensor unit's conditioning.
            return signal.format == 80 ? ReplaySource{is_header ? signal.path : path, ""}
                                       : ReplaySource{"", header};
        }
    }
    // A header that names no signal file, or not this one: a header is read as a record (and
    // its faults reported), any other file is bytes.
    return is_header ? ReplaySource{"", header} : ReplaySource{path, ""};
}
