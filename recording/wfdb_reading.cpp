// WFDB records (PhysioNet's format, written by hand here: Debian packages no WFDB library): the
// header (header(5)), signal formats 80, 212 and 16 (signal(5)) and MIT annotation files for
// the beats (annot(5)). heartmon's raw recordings are format 80 with their header beside them.

#include "mit_annotations.h"
#include "own_recording.h"
#include "recording.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

namespace {

// The fields of one signal line; a default stands where the line leaves its field out.
// wfdb_header.h declares another type of this name, so including that header here would make the
// name ambiguous outside this namespace.
struct WfdbSignal {
    std::string file;
    int format = 0;
    int samples_per_frame = 1;
    long byte_offset = 0;
    double gain = 200; // ADC units per physical unit
    double baseline = 0;
    std::string unit = "mV";
    int adc_bits = 0;
    std::string description;
};

// What the record line and its signal lines say. The signals stay in header order, and the chosen
// signal is an index into them.
struct WfdbHeader {
    std::string record;
    double frequency_hz = 250;
    long long samples = -1; // -1: as many as the file holds
    std::optional<StartTime> start;
    std::vector<WfdbSignal> signals;
};

// Keeps the slash, so that a file name can be appended directly: "data/100.hea" gives "data/". A
// path without a slash gives "", and names then stay relative to the working directory.
std::string folder_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

// The number must take up the whole text: "12a" fails, and so does "", which strtoll alone would
// let through as 0. The value is overwritten even when the result is false.
bool whole_number(const std::string& text, long long& value) {
    char* end = nullptr;
    value = std::strtoll(text.c_str(), &end, 10);
    return !text.empty() && *end == '\0';
}

// HH:MM:SS[.fff] and DD/MM/YYYY; either may be absent.
void take_base_time(std::istringstream& fields, WfdbHeader& header) {
    std::string time_text;
    std::string date_text;
    fields >> time_text >> date_text;
    StartTime start;
    int hour = 0;
    int minute = 0;
    double second = 0;
    // Without a readable time the start stays unset, even if a date follows.
    if (time_text.empty() ||
        std::sscanf(time_text.c_str(), "%d:%d:%lf", &hour, &minute, &second) != 3) {
        return;
    }
    start.hour = hour;
    start.minute = minute;
    start.second = second;
    // sscanf may have filled the day or month before it failed, so all three go back to 0, which
    // leaves a time without a date.
    if (std::sscanf(date_text.c_str(), "%d/%d/%d", &start.day, &start.month, &start.year) != 3) {
        start.day = start.month = start.year = 0;
    }
    header.start = start;
}

bool parse_record_line(const std::string& line, WfdbHeader& header, long long& signal_count,
                       std::string& error) {
    std::istringstream fields(line);
    std::string signals_text;
    std::string frequency_text;
    fields >> header.record >> signals_text >> frequency_text;
    // A segment count follows the record name after a slash, as in "name/3".
    if (header.record.find('/') != std::string::npos) {
        error = "a multi-segment WFDB record, which is not supported";
        return false;
    }
    if (!whole_number(signals_text, signal_count) || signal_count < 1 || signal_count > 4096) {
        error = "not a WFDB header (no signal count on its first line)";
        return false;
    }
    // strtod stops at the first character that is not part of the number, so "360/360" gives 360.
    // An absent field keeps the default of 250.
    if (!frequency_text.empty()) {
        header.frequency_hz = std::strtod(frequency_text.c_str(), nullptr);
    }
    std::string samples_text;
    // When the line ends before the sample count, the extraction fails and the count stays -1. The
    // stream is then in a failed state, so take_base_time reads nothing and sets no start.
    if (fields >> samples_text && !whole_number(samples_text, header.samples)) {
        error = "not a WFDB header (a bad sample count on its first line)";
        return false;
    }
    take_base_time(fields, header);
    // Written as a negated range so that a NaN, which strtod accepts as text, is refused too:
    // every comparison with it is false.
    if (!(header.frequency_hz > 0 && header.frequency_hz < 1e6)) {
        error = "not a WFDB header (a bad sampling frequency)";
        return false;
    }
    return true;
}

// "212", "16x2", "80:3+512": format, samples per frame, skew (ignored), byte offset.
void parse_format_field(const std::string& text, WfdbSignal& signal) {
    char* rest = nullptr;
    signal.format = static_cast<int>(std::strtol(text.c_str(), &rest, 10));
    // Each turn takes one letter and the number after it, so the loop moves on even where no
    // digits follow. "80:3+512" gives format 80, passes over ":3" and sets the byte offset to 512.
    while (*rest != '\0') {
        const char kind = *rest++;
        const long value = std::strtol(rest, &rest, 10);
        if (kind == 'x') {
            signal.samples_per_frame = static_cast<int>(value);
        } else if (kind == '+') {
            signal.byte_offset = value;
        }
    }
}

// "200", "200(1024)/mV", "1(-1)/counts".
void parse_gain_field(const std::string& text, WfdbSignal& signal, bool& baseline_given) {
    char* rest = nullptr;
    const double gain = std::strtod(text.c_str(), &rest);
    // A gain of 0, which is also what strtod gives for text without a number, counts as not given;
    // this keeps the later divisions by the gain defined.
    signal.gain = gain == 0 ? 200 : gain;
    if (*rest == '(') {
        signal.baseline = std::strtod(rest + 1, &rest);
        // Tells a baseline given as 0 from one left out, for which parse_signal_line falls back on
        // the ADC zero.
        baseline_given = true;
        // Steps over the closing bracket, so that the test for the unit sees the slash:
        // "1(-1)/counts" gives gain 1, baseline -1 and unit "counts".
        rest += *rest == ')' ? 1 : 0;
    }
    if (*rest == '/') {
        signal.unit = rest + 1;
    }
}

WfdbSignal parse_signal_line(const std::string& line) {
    std::istringstream fields(line);
    WfdbSignal signal;
    std::string format_text;
    std::string gain_text;
    long long adc_zero = 0;
    fields >> signal.file >> format_text;
    parse_format_field(format_text, signal);
    bool baseline_given = false;
    // A line may end at any field from here on. Once one extraction fails, the later ones do
    // nothing, and the description stays empty.
    if (fields >> gain_text) {
        parse_gain_field(gain_text, signal, baseline_given);
        long long initial = 0;
        long long checksum = 0;
        long long block_size = 0;
        fields >> signal.adc_bits >> adc_zero >> initial >> checksum >> block_size;
        // The description is the rest of the line, blanks included.
        std::getline(fields >> std::ws, signal.description);
    }
    if (!baseline_given) {
        signal.baseline = static_cast<double>(adc_zero);
    }
    // A missing or zero resolution takes the width of the stored samples: 8 bits for format 80, 12
    // for 212, otherwise 16.
    if (signal.adc_bits <= 0) {
        signal.adc_bits = signal.format == 80 ? 8 : signal.format == 212 ? 12 : 16;
    }
    return signal;
}

// The first line that is neither blank nor a comment is the record line, and the next signal_count
// such lines are the signals. Any further lines are ignored.
bool read_header(const std::string& path, WfdbHeader& header, std::string& error) {
    std::ifstream file(path);
    if (!file) {
        error = "cannot open its WFDB header " + path;
        return false;
    }
    std::string line;
    long long signal_count = 0;
    bool record_line_seen = false;
    while (std::getline(file, line)) {
        const std::size_t first = line.find_first_not_of(" \t\r");
        if (first == std::string::npos || line[first] == '#') {
            continue;
        }
        if (!record_line_seen) {
            if (!parse_record_line(line, header, signal_count, error)) {
                return false;
            }
            record_line_seen = true;
        } else if (static_cast<long long>(header.signals.size()) < signal_count) {
            header.signals.push_back(parse_signal_line(line));
        }
    }
    if (!record_line_seen || static_cast<long long>(header.signals.size()) < signal_count) {
        error = "not a WFDB header (fewer signal lines than it announces)";
        return false;
    }
    return true;
}

std::vector<unsigned char> file_bytes(const std::string& path, long offset, bool& ok) {
    std::ifstream file(path, std::ios::binary);
    ok = static_cast<bool>(file);
    file.seekg(offset);
    // Read through the stream, not its buffer: a failing read (a directory) then sets badbit
    // instead of throwing.
    std::vector<unsigned char> bytes;
    char chunk[65536];
    // The last read usually comes up short and sets failbit, yet its bytes count: gcount lets them
    // in, and the next read, with nothing left, ends the loop.
    while (ok && (file.read(chunk, sizeof chunk) || file.gcount() > 0)) {
        bytes.insert(bytes.end(), chunk, chunk + file.gcount());
    }
    // The end of the file also sets failbit, so badbit alone tells a failed read from a finished
    // one.
    ok = ok && !file.bad();
    return bytes;
}

// Every sample of a signal file in file order (frame after frame, signal after signal). Format
// 80 stays offset binary (0..255), so that the sensor's bytes come out as they were sent.
std::vector<std::int32_t> decode(const std::vector<unsigned char>& bytes, int format) {
    std::vector<std::int32_t> samples;
    if (format == 80) {
        samples.assign(bytes.begin(), bytes.end());
    } else if (format == 16) {
        // Low byte first, and the cast gives the sign back: FF FF is -1. An odd byte at the end is
        // dropped.
        for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
            samples.push_back(static_cast<std::int16_t>(bytes[i] | bytes[i + 1] << 8));
        }
    } else {
        // 212: two 12-bit samples in three bytes, the second's high bits in the middle byte's
        // high nibble.
        const auto twelve_bits = [](int value) { return value >= 2048 ? value - 4096 : value; };
        // The bytes 01 2F 03 give F01, or 3841, which becomes -255, and 203, which is 515. One or
        // two bytes left over at the end are dropped.
        for (std::size_t i = 0; i + 2 < bytes.size(); i += 3) {
            samples.push_back(twelve_bits(bytes[i] | (bytes[i + 1] & 0x0F) << 8));
            samples.push_back(twelve_bits(bytes[i + 2] | (bytes[i + 1] & 0xF0) << 4));
        }
    }
    return samples;
}

// The labels are in header order, so the index chosen_signal returns is also the signal's index in
// the header. read_wfdb takes a negative one as a failure.
int ecg_signal(const WfdbHeader& header, const SignalChoice& choice, std::string& error) {
    std::vector<std::string> labels;
    for (const WfdbSignal& signal : header.signals) {
        labels.push_back(signal.description);
    }
    return chosen_signal(labels, choice, error);
}

bool read_samples(const std::string& folder, const WfdbHeader& header, int chosen,
                  Recording& recording, std::string& error) {
    const WfdbSignal& signal = header.signals[static_cast<std::size_t>(chosen)];
    if (signal.format != 80 && signal.format != 212 && signal.format != 16) {
        error = "signal format " + std::to_string(signal.format) +
                " is not supported (80, 212 and 16 are)";
        return false;
    }
    // Signals that share a file are interleaved, one sample each per frame. in_file counts them
    // and position is the chosen signal's place among them. With the files a, b, b and the last
    // signal chosen, in_file is 2 and position 1, so frame f is at 2f + 1.
    std::size_t in_file = 0;
    std::size_t position = 0;
    for (std::size_t i = 0; i < header.signals.size(); ++i) {
        if (header.signals[i].file == signal.file) {
            // The step from frame to frame holds only if each signal in the file has the same
            // sample width and one sample a frame. Signals in other files may differ, as they are
            // not read.
            if (header.signals[i].format != signal.format ||
                header.signals[i].samples_per_frame != 1) {
                error = "signals of mixed formats or several samples a frame in " + signal.file +
                        ", which is not supported";
                return false;
            }
            position = static_cast<int>(i) == chosen ? in_file : position;
            ++in_file;
        }
    }
    bool ok = false;
    const std::vector<std::int32_t> stream =
        decode(file_bytes(folder + signal.file, signal.byte_offset, ok), signal.format);
    if (!ok) {
        error = "cannot open its signal file " + folder + signal.file;
        return false;
    }
    // The chosen signal counts itself, so in_file is at least 1. The division drops an incomplete
    // last frame.
    const long long frames = static_cast<long long>(stream.size() / in_file);
    if (header.samples >= 0 && frames < header.samples) {
        error = "truncated: its header promises " + std::to_string(header.samples) + " samples, " +
                signal.file + " holds " + std::to_string(frames);
        return false;
    }
    // Frames beyond the count the header gives are left out.
    const long long used = header.samples >= 0 ? header.samples : frames;
    recording.digital.resize(static_cast<std::size_t>(used));
    for (long long f = 0; f < used; ++f) {
        recording.digital[static_cast<std::size_t>(f)] =
            stream[static_cast<std::size_t>(f) * in_file + position];
    }
    return true;
}

// The beats, their kinds and the comments of a record's MIT annotations. A damaged file gives
// what comes before the damage: the annotations are a help to the trace, not the recording.
void read_annotations(const std::string& path, double frequency_hz, Recording& recording) {
    bool ok = false;
    const std::vector<unsigned char> bytes = file_bytes(path, 0, ok);
    if (!ok) {
        return;
    }
    // Set as soon as the file can be read, even if it turns out to hold no beats.
    recording.beats_annotated = true;
    std::vector<MitAnnotation> annotations;
    std::string ignored;
    parse_mit_annotations(bytes, annotations, ignored);
    for (const MitAnnotation& annotation : annotations) {
        const double time_s = static_cast<double>(annotation.sample) / frequency_hz;
        if (is_beat_code(annotation.code)) {
            recording.beat_times_s.push_back(time_s);
            // A doubtful beat is in both lists, so beat_times_s stays complete.
            if (annotation.code != mit_code::normal) { // not an NN interval's beat
                recording.doubtful_beat_times_s.push_back(time_s);
            }
        } else {
            // A noise annotation that carries text gives both a quality change and an event.
            if (annotation.code == mit_code::noise) {
                recording.quality_change_times_s.push_back(time_s);
            }
            if (!annotation.aux.empty()) {
                recording.events.push_back({time_s, annotation.aux});
            }
        }
    }
}

} // namespace

// The recording is first written to after the last check that can fail, so a false result leaves
// it as it was. Annotations come last and cannot make the reading fail.
bool read_wfdb(const std::string& header_path, Recording& recording, std::string& error,
               const SignalChoice& choice) {
    WfdbHeader header;
    if (!read_header(header_path, header, error)) {
        return false;
    }
    const int chosen = ecg_signal(header, choice, error);
    if (chosen < 0) {
        return false;
    }
    const std::string folder = folder_of(header_path);
    if (!read_samples(folder, header, chosen, recording, error)) {
        return false;
    }
    const WfdbSignal& signal = header.signals[static_cast<std::size_t>(chosen)];
    recording.format = "WFDB";
    recording.signal_label = signal.description;
    recording.rate_hz = header.frequency_hz;
    recording.unit = signal.unit;
    // The gain is in ADC units per physical unit, so its inverse is the size of one step: a gain
    // of 200 per mV gives 0.005 mV.
    recording.unit_per_digital = 1 / signal.gain;
    // Format 80 is kept as the bytes (offset binary, 128 added) rather than signed samples.
    recording.digital_zero = signal.baseline + (signal.format == 80 ? 128 : 0);
    // The span from the lowest to the highest code, in physical units: 12 bits at a gain of 200
    // give 4095 / 200 = 20.475.
    recording.physical_range = (std::ldexp(1.0, signal.adc_bits) - 1) / signal.gain;
    // Format 80 holds bytes: digital 0 to 255 as read here.
    recording.sensor_bytes =
        signal.format == 80 &&
        is_heartmon_recording(
            {0, 255, recording.digital_zero, recording.unit, recording.rate_hz, false, {}});
    recording.start = header.start;
    // The annotation file is named after the record given inside the header, not after the
    // header's own file name, and is looked for in the same folder.
    read_annotations(folder + header.record + ".atr", header.frequency_hz, recording);
    return true;
}

// Adds one entry per signal, so a file shared by two signals appears twice. The signal files
// themselves are not opened, and an unreadable header adds nothing.
bool wfdb_signal_formats(const std::string& header_path, std::vector<WfdbSignalFile>& signals) {
    WfdbHeader header;
    std::string ignored;
    if (!read_header(header_path, header, ignored)) {
        return false;
    }
    for (const WfdbSignal& signal : header.signals) {
        signals.push_back({folder_of(header_path) + signal.file, signal.format});
    }
    return true;
}

bool wfdb_signal_files(const std::string& header_path, std::vector<std::string>& files) {
    std::vector<WfdbSignalFile> signals;
    if (!wfdb_signal_formats(header_path, signals)) {
        return false;
    }
    for (const WfdbSignalFile& signal : signals) {
        // Compares with everything in the list, including paths the caller had put there before,
        // and keeps the order of first appearance.
        if (std::find(files.begin(), files.end(), signal.path) == files.end()) {
            files.push_back(signal.path);
        }
    }
    return true;
}
