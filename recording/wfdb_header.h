#pragma once

#include "edf_plus.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The WFDB header (header(5)) that describes a raw recording as one signal in format 80: 8-bit
// offset binary, one byte a sample, exactly what the sensor sends. Format 80 reads a byte as
// byte - 128, so a baseline of -1 puts physical zero at the zero level 127, the physical value
// being byte - 127 "counts", as in the EDF+ recordings.
struct WfdbSignal {
    std::int64_t samples = 0;
    int first_value = 0;       // the first sample in format-80 units (byte - 128)
    std::int16_t checksum = 0; // 16-bit sum of all samples in those units
};

// Adds bytes to a signal's count, first value and checksum.
void add_to_wfdb_signal(WfdbSignal& signal, std::span<const std::uint8_t> bytes);

// The header text: the record line, the signal line naming data_file (a name beside the
// header), then `comments` as info lines ("#" and the text).
std::string wfdb_header(std::string_view record_name, std::string_view data_file,
                        const RecordingStart& start, const WfdbSignal& signal,
                        const std::vector<std::string>& comments);
