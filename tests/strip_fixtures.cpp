/*
 * Supplies test data in both directions: reads a stored ECG with its beat list from the test data
 * folder, and writes sensor bytes out as an EDF+ file or a WFDB record. Both written forms run at
 * 960 samples a second and put byte 127 at physical zero, one count per step, so the same bytes
 * read back as the same signal. Nothing is cached: each read opens its file again, and one that
 * can't be opened gives empty vectors rather than an error.
 */
#include "strip_fixtures.h"

#include <cmath>
#include <cstdio>
#include <edflib.h>
#include <fstream>
#include <iterator>
#include <sstream>

namespace {

constexpr int rate_hz = 960;

// Column 0 is the first number of each line, column 1 the number after the symbol. Both grow
// together, so entry i of each belongs to the same beat.
std::vector<std::vector<long>> beat_file_columns() {
    std::ifstream in(test_data_dir() + "ecg-mitbih100-0000-0500.beats.txt");
    std::vector<std::vector<long>> columns(2);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        std::istringstream fields(line);
        long index = 0;
        std::string symbol;
        long source = 0;
        fields >> index >> symbol >> source;
        columns[0].push_back(index);
        columns[1].push_back(source);
    }
    return columns;
}

} // namespace

std::string test_data_dir() {
    return std::string(HEARTMON_SOURCE_DIR) + "/tests/data/";
}

std::vector<std::uint8_t> real_ecg_bytes() {
    std::ifstream in(test_data_dir() + "ecg-mitbih100-0000-0500.u8", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<long> real_ecg_reference_beats() {
    return beat_file_columns()[0];
}

std::vector<long> real_ecg_reference_source_samples() {
    return beat_file_columns()[1];
}

bool write_sensor_edf(const std::string& path, const std::vector<std::uint8_t>& bytes,
                      const std::vector<FixtureEvent>& events, const FixtureStart& start,
                      std::string& error) {
    const int handle = edfopen_file_writeonly(path.c_str(), EDFLIB_FILETYPE_EDFPLUS, 1);
    if (handle < 0) {
        error = "edfopen_file_writeonly: " + std::to_string(handle);
        return false;
    }
    // The chain stops at the first setting refused, and no samples or events are then written.
    // Digital 0..255 on physical -127..128 is a gain of 1: byte 127 becomes 0, byte 255 becomes
    // 128.
    bool ok = edf_set_samplefrequency(handle, 0, rate_hz) == 0 &&
              edf_set_digital_minimum(handle, 0, 0) == 0 &&
              edf_set_digital_maximum(handle, 0, 255) == 0 &&
              edf_set_physical_minimum(handle, 0, -127) == 0 &&
              edf_set_physical_maximum(handle, 0, 128) == 0 &&
              edf_set_physical_dimension(handle, 0, "counts") == 0 &&
              edf_set_label(handle, 0, "ECG") == 0 &&
              edf_set_equipment(handle, "heartmon 0.1.0") == 0 &&
              edf_set_startdatetime(handle, start.year, start.month, start.day, start.hour,
                                    start.minute, start.second) == 0 &&
              // Room for a beat a second and the events besides.
              edf_set_number_of_annotation_signals(handle, 4) == 0;
    std::vector<int> record(rate_hz);
    // EDFlib takes one whole second per call, so a last partial second is left out: of 2000 bytes,
    // 1920 are written.
    for (std::size_t first = 0; ok && first + rate_hz <= bytes.size(); first += rate_hz) {
        for (int i = 0; i < rate_hz; ++i) {
            record[static_cast<std::size_t>(i)] = bytes[first + static_cast<std::size_t>(i)];
        }
        ok = edfwrite_digital_samples(handle, record.data()) == 0;
    }
    // A duration of -1 means none is given.
    for (const FixtureEvent& event : events) {
        // EDFlib counts onsets in units of 100 microseconds.
        ok = ok && edfwrite_annotation_utf8(handle, std::llround(event.time_s * 10000), -1,
                                            event.text.c_str()) == 0;
    }
    // The close comes first in the condition so that the handle is released even after an earlier
    // failure.
    if (edfclose_file(handle) != 0 || !ok) {
        error = "EDFlib could not write " + path;
        return false;
    }
    return true;
}

void write_sensor_wfdb(const std::string& folder, const std::string& name,
                       const std::vector<std::uint8_t>& bytes, const FixtureStart& start) {
    std::ofstream samples(folder + "/" + name + ".u8", std::ios::binary);
    samples.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
    // The checksum is the 16-bit sum of the samples, format 80's being the byte less 128.
    int checksum = 0;
    for (const std::uint8_t byte : bytes) {
        // The mask keeps a negative sum in 16 bits: a single byte 127 gives -1, held as 65535,
        // which the next step turns back into -1.
        checksum = (checksum + byte - 128) & 0xFFFF;
    }
    checksum = checksum >= 0x8000 ? checksum - 0x10000 : checksum;
    char header[512];
    // The baseline of -1 matches format 80: byte 127 is stored as -1 and so reads as 0 counts.
    std::snprintf(header, sizeof header,
                  "%s 1 960 %zu %02d:%02d:%02d %02d/%02d/%04d\n"
                  "%s.u8 80 1(-1)/counts 8 0 %d %d 0 ECG\n",
                  name.c_str(), bytes.size(), start.hour, start.minute, start.second, start.day,
                  start.month, start.year, name.c_str(), bytes.empty() ? 0 : bytes.front() - 128,
                  checksum);
    std::ofstream(folder + "/" + name + ".hea") << header;
}
