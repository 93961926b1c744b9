#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One signal of a recorded ECG, read from a WFDB record or an EDF/EDF+ file.
struct EcgRecord {
    std::string signal_name;
    double rate_hz = 0;
    std::vector<double> samples_mv;
    // heartmon's own EDF+ recordings hold the sensor's bytes: they are streamed as they are, and
    // samples_mv stays empty.
    bool sensor_bytes = false;
    std::vector<std::uint8_t> bytes;
};

// Reads the signal called signal_name (empty: the first one) of path: a WFDB record (its .hea
// header, with or without the extension; signal formats 212 and 16) or an EDF, EDF+ or BDF file
// (read with EDFlib). Returns false with error set when it cannot; a signal_name it does not
// hold is answered with the signals it does.
bool read_ecg_record(const std::string& path, const std::string& signal_name, EcgRecord& record,
                     std::string& error);

// What --replay plays for a file it is given. The sensor's bytes as they are: a raw recording
// (a WFDB header's signal file in format 80, or the header itself: its signal file is played)
// or any file without a header. A recorded ECG, as --ecg-file plays it: an EDF, EDF+ or BDF
// file, a WFDB header of another format, or a signal file that such a header beside it names.
struct ReplaySource {
    std::string bytes_path;  // the file whose bytes are sent; empty: record_path
    std::string record_path; // the EDF file or WFDB header to read as --ecg-file does
};
ReplaySource replay_source(const std::string& path);

// The parts kept apart for the tests.
bool read_wfdb_record(const std::string& header_path, const std::string& signal_name,
                      EcgRecord& record, std::string& error);
bool read_edf_record(const std::string& path, const std::string& signal_name, EcgRecord& record,
                     std::string& error);
