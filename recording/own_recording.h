#pragma once

#include <string_view>

// Whether a recording is heartmon's own, holding the sensor's bytes as they came, so that they
// are played as they are (heartmon-sim) and read as the sensor's slope signal (heartmon-strip).
// The one rule, beside the writers it follows: the EDF+ recording (edf_plus.h: digital 0 to 255,
// physical -127 to 128 "counts", 960 samples a one-second record, equipment "heartmon 0.1.0")
// and the raw recording's WFDB header (wfdb_header.h: format 80, "1(-1)/counts", 960 a second,
// which names no equipment).
struct RecordedSignal {
    int digital_min = 0;
    int digital_max = 0;
    double digital_zero = 0; // the digital value of physical 0
    std::string_view unit;
    double rate_hz = 0;
    // The file's equipment field; WFDB headers have none.
    bool has_equipment = false;
    std::string_view equipment;
};

inline constexpr int own_zero_level = 127;
inline constexpr double own_rate_hz = 960;

inline bool is_heartmon_recording(const RecordedSignal& signal) {
    return signal.digital_min == 0 && signal.digital_max == 255 &&
           signal.digital_zero == own_zero_level && signal.unit == "counts" &&
           signal.rate_hz == own_rate_hz &&
           (!signal.has_equipment || signal.equipment.starts_with("heartmon"));
}
