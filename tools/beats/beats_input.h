#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A recording as the sensor unit sends it: 960 bytes a second, zero at 127.
struct SensorRecording {
    std::vector<std::uint8_t> bytes;
    // The rate of the record's own samples, which its annotations count (960 for heartmon's own).
    double record_rate_hz = 0;
    double record_duration_s = 0;
    // Conditioned through the sensor model (not heartmon's own bytes), with this gain.
    bool conditioned = false;
    double gain_counts_per_mv_per_s = 0;
    bool calibrated = false;
};

// Reads path: heartmon's raw recording (NAME.raw or any name, with the WFDB header NAME.hea of
// format 80 beside it, or that header), heartmon's EDF+ (its bytes as they are), or any other
// WFDB record (by its .hea or its name without extension) or EDF file, whose ECG is conditioned
// exactly as heartmon-sim --ecg-file conditions it: signal_name picks the signal (empty: the
// first), gain the counts per mV/s (0: calibrated on its first 10 s). False with error set, one
// line, when it cannot.
bool read_sensor_recording(const std::string& path, const std::string& signal_name, double gain,
                           SensorRecording& recording, std::string& error);
