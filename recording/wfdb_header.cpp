/*
 * Gathers the figures of a raw recording while its bytes come in, then prints them as header text.
 * The caller keeps one WfdbSignal, adds each run of bytes in recording order and asks for the text
 * with the totals reached so far.
 */
#include "wfdb_header.h"

#include <cstdio>

void add_to_wfdb_signal(WfdbSignal& signal, std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) {
        return;
    }
    // A count of 0 marks the first run, so later runs leave the first value alone.
    if (signal.samples == 0) {
        signal.first_value = bytes[0] - 128;
    }
    // Summed unsigned, where overflow wraps modulo 65536: bytes 255 and 127 add 127 and 65535
    // (-1), which leaves 126.
    std::uint16_t sum = static_cast<std::uint16_t>(signal.checksum);
    for (const std::uint8_t b : bytes) {
        sum = static_cast<std::uint16_t>(sum + static_cast<std::uint16_t>(b - 128));
    }
    signal.checksum = static_cast<std::int16_t>(sum);
    signal.samples += static_cast<std::int64_t>(bytes.size());
}

std::string wfdb_header(std::string_view record_name, std::string_view data_file,
                        const RecordingStart& start, const WfdbSignal& signal,
                        const std::vector<std::string>& comments) {
    char record_line[160];
    std::snprintf(record_line, sizeof record_line,
                  "%.*s 1 960 %lld %02d:%02d:%02d %02d/%02d/%04d\n",
                  static_cast<int>(record_name.size()), record_name.data(),
                  static_cast<long long>(signal.samples), start.hour, start.minute, start.second,
                  start.day, start.month, start.year);
    // file, format, gain(baseline)/units, resolution, ADC zero, first value, checksum, block
    // size, description.
    char signal_line[160];
    std::snprintf(signal_line, sizeof signal_line, "%.*s 80 1(-1)/counts 8 0 %d %d 0 ECG\n",
                  static_cast<int>(data_file.size()), data_file.data(), signal.first_value,
                  signal.checksum);
    std::string text = std::string(record_line) + signal_line;
    for (const std::string& comment : comments) {
        text += "#" + comment + "\n";
    }
    return text;
}
