#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Local date and time of a recording's first sample, to the second.
struct RecordingStart {
    int year = 1985;
    int month = 1; // 1-12
    int day = 1;   // 1-31
    int hour = 0;
    int minute = 0;
    int second = 0;
};

// An event at a sample of the recording: an EDF+ annotation, a log row.
struct Annotation {
    std::int64_t sample = 0;
    std::string text;
};

// EDF+ continuous (EDF+C) as the recording writes it: data records of 1 s, each with the 960
// received bytes of the "ECG" signal as little-endian 16-bit integers (digital 0 to 255,
// physical -127 to 128 "counts": the byte less the zero level 127; the monitor knows no gain)
// and 256 bytes of the "EDF Annotations" signal, its time-keeping TAL and then the events of the
// second. That is room for 5 beats, 2 line ends and 2 markers even at onsets of 11 days, about
// 210 bytes: 240 beats a minute is 4 a second, and a line lasts at least 0.65 s.
namespace edf {
inline constexpr int ecg_samples_per_record = 960;
inline constexpr std::size_t annotation_bytes_per_record = 256;
inline constexpr std::size_t header_bytes = 256 * 3; // the file's fields and two signals
inline constexpr std::size_t record_bytes =
    ecg_samples_per_record * 2 + annotation_bytes_per_record;
// Where the number of data records stands in the header, 8 characters.
inline constexpr std::size_t record_count_offset = 236;
inline constexpr int zero_level = 127;
// The ECG signal's transducer and prefiltering fields (80 characters each at most).
inline constexpr std::string_view ecg_transducer =
    "ECG electrodes, sensor unit's slope signal (counts = gain x mV/s)";
inline constexpr std::string_view ecg_prefiltering =
    "HP:0.5Hz LP:15Hz, then derivative (first difference x960, mV/s)";
} // namespace edf

// The header of a recording of `records` data records; transducer, when there is one, says
// where the ECG signal came from; equipment goes into the recording
// field (no blanks: they separate its subfields).
std::string edf_header(const RecordingStart& start, std::string_view equipment,
                       std::int64_t records, std::string_view transducer = {});
// The header's record-count field, 8 characters.
std::string edf_record_count(std::int64_t records);

// The onset of a sample as a TAL writes it: "+" and seconds with up to four decimals, enough to
// give the sample back exactly (a sample is 1.04 ms).
std::string tal_onset(std::int64_t sample);

// Data record `index` from its 960 samples. Its annotations are taken from the front of
// `pending`, in order, as many as fit after the time-keeping TAL; the rest stay for the next.
std::vector<std::uint8_t> edf_data_record(std::int64_t index, std::span<const std::uint8_t> samples,
                                          std::deque<Annotation>& pending);
