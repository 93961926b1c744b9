#include "edf_plus.h"

#include <array>
#include <cstdio>

namespace {

// Left-aligned in a field of blanks; the header holds printable ASCII only.
void add_field(std::string& header, std::string_view text, std::size_t width) {
    std::string value(text.substr(0, width));
    for (char& c : value) {
        if (c < ' ' || c > '~') {
            c = '_';
        }
    }
    value.resize(width, ' ');
    header += value;
}

std::string two_digits(int value) {
    char text[8];
    std::snprintf(text, sizeof text, "%02d", value % 100);
    return text;
}

// One value for each of the two signals, ECG first.
void add_signal_fields(std::string& header, std::string_view ecg, std::string_view annotations,
                       std::size_t width) {
    add_field(header, ecg, width);
    add_field(header, annotations, width);
}

void add_tal(std::vector<std::uint8_t>& out, std::string_view tal) {
    out.insert(out.end(), tal.begin(), tal.end());
}

std::string annotation_tal(const Annotation& annotation) {
    std::string tal = tal_onset(annotation.sample);
    tal += '\x14';
    tal += annotation.text;
    tal += '\x14';
    tal += '\0';
    return tal;
}

} // namespace

std::string edf_record_count(std::int64_t records) {
    std::string field;
    add_field(field, std::to_string(records), 8);
    return field;
}

std::string edf_header(const RecordingStart& start, std::string_view equipment,
                       std::int64_t records, std::string_view transducer) {
    static constexpr std::array<const char*, 12> months = {
        "JAN", "FEB", "MAR", "APR", "MAY", "JUN", "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
    const std::string month = months[static_cast<std::size_t>((start.month + 11) % 12)];
    std::string header;
    header.reserve(edf::header_bytes);
    add_field(header, "0", 8);
    // Patient code, sex, birth date and name, none of them known.
    add_field(header, "X X X X", 80);
    // Start date, hospital administration code, technician, equipment.
    add_field(header,
              "Startdate " + two_digits(start.day) + "-" + month + "-" +
                  std::to_string(start.year) + " X X " + std::string(equipment),
              80);
    add_field(header,
              two_digits(start.day) + "." + two_digits(start.month) + "." + two_digits(start.year),
              8);
    add_field(header,
              two_digits(start.hour) + "." + two_digits(start.minute) + "." +
                  two_digits(start.second),
              8);
    add_field(header, std::to_string(edf::header_bytes), 8);
    add_field(header, "EDF+C", 44);
    header += edf_record_count(records);
    add_field(header, "1", 8); // seconds a data record
    add_field(header, "2", 4); // signals
    add_signal_fields(header, "ECG", "EDF Annotations", 16);
    // What the ECG signal is: not the electrode voltage but the sensor unit's slope of it, in
    // counts (docs/sensor-unit.md), or the same made of another source's samples (an Arduino
    // sketch's text lines). "HP:... LP:..." is how EDF+ gives prefiltering.
    add_signal_fields(header,
                      transducer.empty()
                          ? std::string(edf::ecg_transducer)
                          : std::string(transducer) + "; slope in counts = gain x mV/s",
                      "", 80);
    add_signal_fields(header, "counts", "", 8);
    add_signal_fields(header, "-127", "-1", 8); // physical minimum
    add_signal_fields(header, "128", "1", 8);   // physical maximum
    add_signal_fields(header, "0", "-32768", 8);
    add_signal_fields(header, "255", "32767", 8);
    add_signal_fields(header, edf::ecg_prefiltering, "", 80);
    add_signal_fields(header, std::to_string(edf::ecg_samples_per_record),
                      std::to_string(edf::annotation_bytes_per_record / 2), 8);
    add_signal_fields(header, "", "", 32);
    return header;
}

std::string tal_onset(std::int64_t sample) {
    const std::int64_t seconds = sample / edf::ecg_samples_per_record;
    const std::int64_t rest = sample % edf::ecg_samples_per_record;
    // rest / 960 in ten-thousandths, to nearest: at most 9990, so no carry into the seconds.
    std::int64_t fraction =
        (rest * 10'000 * 2 + edf::ecg_samples_per_record) / (2 * edf::ecg_samples_per_record);
    // Appended piece by piece: GCC 12 takes "+" + std::string for overlapping copies
    // (-Wrestrict) in optimised builds.
    std::string onset = "+";
    onset += std::to_string(seconds);
    if (fraction != 0) {
        int digits = 4;
        while (fraction % 10 == 0) {
            fraction /= 10;
            --digits;
        }
        char text[16];
        std::snprintf(text, sizeof text, ".%0*lld", digits, static_cast<long long>(fraction));
        onset += text;
    }
    return onset;
}

std::vector<std::uint8_t> edf_data_record(std::int64_t index, std::span<const std::uint8_t> samples,
                                          std::deque<Annotation>& pending) {
    std::vector<std::uint8_t> out;
    out.reserve(edf::record_bytes);
    for (int i = 0; i < edf::ecg_samples_per_record; ++i) {
        const std::uint8_t value = static_cast<std::size_t>(i) < samples.size()
                                       ? samples[static_cast<std::size_t>(i)]
                                       : edf::zero_level;
        out.push_back(value); // little-endian: the low byte, then a high byte of 0
        out.push_back(0);
    }
    const std::size_t annotations_end = out.size() + edf::annotation_bytes_per_record;
    // The record's start, in whole seconds from the start of the file.
    std::string record_start = "+";
    record_start += std::to_string(index);
    record_start += "\x14\x14";
    record_start += '\0';
    add_tal(out, record_start);
    while (!pending.empty()) {
        const std::string tal = annotation_tal(pending.front());
        if (out.size() + tal.size() > annotations_end) {
            break;
        }
        add_tal(out, tal);
        pending.pop_front();
    }
    out.resize(annotations_end, 0);
    return out;
}
