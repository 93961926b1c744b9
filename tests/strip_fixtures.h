#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Recordings for heartmon-strip's tests, in the formats the monitor writes, made by other
// writers than ours: EDF+ through EDFlib's writer, WFDB as its header(5) page describes.

struct FixtureEvent {
    double time_s;
    std::string text;
};

struct FixtureStart {
    int year = 2026, month = 12, day = 30, hour = 14, minute = 5, second = 9;
};

// The sensor's bytes as an EDF+C file: one signal "ECG" at 960 samples a second in records of
// one second, digital 0..255, physical -127..128 "counts", the events as annotations. A last
// incomplete second is left out, as EDF holds whole records only.
bool write_sensor_edf(const std::string& path, const std::vector<std::uint8_t>& bytes,
                      const std::vector<FixtureEvent>& events, const FixtureStart& start,
                      std::string& error);

// NAME.u8 (the bytes) and NAME.hea in folder: format 80, 960 Hz, zero at byte 127.
void write_sensor_wfdb(const std::string& folder, const std::string& name,
                       const std::vector<std::uint8_t>& bytes, const FixtureStart& start);

// The real ECG of tests/data as sensor bytes, and its reference beats (sample indices at
// 960 Hz).
std::vector<std::uint8_t> real_ecg_bytes();
std::vector<long> real_ecg_reference_beats();
// The source sample numbers (360 Hz) of the same beats, as annotated in the WFDB record.
std::vector<long> real_ecg_reference_source_samples();

std::string test_data_dir();
