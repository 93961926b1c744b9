#include "recording_files.h"

#include <filesystem>
#include <utility>

namespace {

// Why a recording stops when the storage cannot keep up.
std::string too_slow() {
    return "the storage is too slow: more than " +
           std::to_string(recording_queue_bytes / (1024 * 1024)) + " MiB waited to be written";
}

} // namespace

EdfRecordingFile::EdfRecordingFile(std::string equipment_, FailureReport report_)
    : equipment(std::move(equipment_)), report(std::move(report_)) {
    record.reserve(edf::ecg_samples_per_record);
}

Creation EdfRecordingFile::create(const std::string& file_path, bool replace, std::string& error) {
    path = file_path;
    return file.create(file_path, "the recording", replace, error);
}

void EdfRecordingFile::start(const RecordingStart& start) {
    recording_start = start;
}

void EdfRecordingFile::add_samples(std::span<const std::uint8_t> samples) {
    take_writer_failure();
    while (!samples.empty()) {
        const std::size_t room = edf::ecg_samples_per_record - record.size();
        const std::size_t taken = std::min(room, samples.size());
        record.insert(record.end(), samples.begin(), samples.begin() + static_cast<long>(taken));
        samples = samples.subspan(taken);
        if (record.size() == edf::ecg_samples_per_record) {
            write_record();
        }
    }
}

void EdfRecordingFile::add_silence(std::int64_t samples) {
    static const std::vector<std::uint8_t> level(edf::ecg_samples_per_record, edf::zero_level);
    while (samples > 0) {
        const std::int64_t part = std::min<std::int64_t>(samples, edf::ecg_samples_per_record);
        add_samples(std::span(level).first(static_cast<std::size_t>(part)));
        samples -= part;
    }
}

void EdfRecordingFile::add_annotation(const Annotation& annotation) {
    take_writer_failure();
    if (!failed) {
        pending.push_back(annotation);
    }
}

// The record goes after the last one, then the count that includes it: a kill between the two
// leaves one record more than counted, for the few microseconds between two system calls.
// A write that fails takes the file back to the records counted before it.
void EdfRecordingFile::write_record() {
    if (failed) {
        record.clear();
        return;
    }
    WriteStep step;
    step.sync = true;
    std::vector<std::uint8_t> bytes = edf_data_record(records, record, pending);
    record.clear();
    if (records == 0) {
        const std::string header = edf_header(recording_start, equipment, 1, transducer);
        transducer_written = transducer;
        bytes.insert(bytes.begin(), header.begin(), header.end());
        step.writes.push_back({0, std::move(bytes)});
        step.size_before = 0;
    } else {
        const std::string count = edf_record_count(records + 1);
        step.size_before =
            edf::header_bytes + static_cast<std::uint64_t>(records) * edf::record_bytes;
        step.writes.push_back({step.size_before, std::move(bytes)});
        std::vector<std::uint8_t> count_bytes(count.begin(), count.end());
        step.writes.push_back({edf::record_count_offset, std::move(count_bytes)});
    }
    if (!writer.add(std::move(step))) {
        fail(too_slow());
        return;
    }
    ++records;
}

void EdfRecordingFile::finish(const std::vector<std::string>&) {
    take_writer_failure();
    // The last second, filled with the zero level; then as many more as the annotations need.
    while (!failed && (!record.empty() || !pending.empty())) {
        const std::size_t before = pending.size();
        record.resize(edf::ecg_samples_per_record, edf::zero_level);
        write_record();
        if (!pending.empty() && pending.size() == before) {
            pending.pop_front(); // longer than a record holds: never written
        }
    }
    if (!failed && records > 0 && transducer != transducer_written) {
        // The source was described after the first record: its header once more, in place.
        const std::string header = edf_header(recording_start, equipment, records, transducer);
        WriteStep step;
        step.sync = true;
        step.writes.push_back({0, std::vector<std::uint8_t>(header.begin(), header.end())});
        if (!writer.add(std::move(step))) {
            fail(too_slow());
        }
    }
    writer.finish();
    take_writer_failure();
    file.close();
}

void EdfRecordingFile::wait_until_written() {
    writer.wait_until_done();
    take_writer_failure();
}

void EdfRecordingFile::take_writer_failure() {
    if (failed) {
        return;
    }
    if (const std::optional<std::string> reason = writer.take_failure()) {
        fail(*reason);
    }
}

void EdfRecordingFile::fail(const std::string& reason) {
    failed = true;
    pending.clear();
    if (report) {
        report("recording to " + path + " stopped: " + reason);
    }
}

std::string wfdb_header_path(const std::string& recording_path) {
    return std::filesystem::path(recording_path).replace_extension(".hea").string();
}

std::string wfdb_annotations_path(const std::string& recording_path) {
    return std::filesystem::path(recording_path).replace_extension(".atr").string();
}

std::string numbered_name(const std::string& path, int number) {
    if (number <= 1) {
        return path;
    }
    const std::filesystem::path name(path);
    return (name.parent_path() /
            (name.stem().string() + "-" + std::to_string(number) + name.extension().string()))
        .string();
}

RawRecordingFile::RawRecordingFile(std::string program_, FailureReport report_)
    : program(std::move(program_)), report(std::move(report_)) {}

Creation RawRecordingFile::create(const std::string& file_path, const RecordingStart& now,
                                  bool replace, std::string& error) {
    path = file_path;
    recording_start = now;
    const Creation recording = file.create(file_path, "the recording", replace, error);
    // A header describes a file: a recording to a device or a pipe gets none.
    std::error_code ignored;
    if (recording != Creation::Created || !std::filesystem::is_regular_file(file_path, ignored)) {
        return recording;
    }
    header_path = wfdb_header_path(file_path);
    // Created now, so that a folder it cannot be made in stops the program at start, and so
    // that no other header is ever replaced; written at the first flush.
    SessionFile header;
    const Creation made = header.create(header_path, "the WFDB header", replace, error);
    if (made != Creation::Created) {
        file.remove_created();
        header_path.clear();
        return made;
    }
    annotations_path = wfdb_annotations_path(file_path);
    SessionFile beats;
    const Creation beats_made =
        beats.create(annotations_path, "the WFDB annotations", replace, error);
    if (beats_made != Creation::Created) {
        file.remove_created();
        if (!replace) {
            std::filesystem::remove(header_path, ignored);
        }
        header_path.clear();
        annotations_path.clear();
        return beats_made;
    }
    header_created = !replace;
    return Creation::Created;
}

void RawRecordingFile::remove_created() {
    file.remove_created();
    if (header_created) {
        std::error_code ignored;
        std::filesystem::remove(header_path, ignored);
        std::filesystem::remove(annotations_path, ignored);
    }
}

void RawRecordingFile::add_annotation(const Annotation& annotation) {
    if (failed || annotations_path.empty()) {
        return;
    }
    if (annotation.text == "BEAT" || annotation.text == "BEAT ?") {
        MitAnnotation beat;
        beat.sample = annotation.sample;
        beat.code = annotation.text == "BEAT" ? mit_code::normal : mit_code::unclassifiable;
        encoder.append(beat, annotations);
    }
}

void RawRecordingFile::start(const RecordingStart& start) {
    recording_start = start;
}

void RawRecordingFile::add_samples(std::span<const std::uint8_t> samples) {
    take_writer_failure();
    if (failed) {
        return;
    }
    buffer.insert(buffer.end(), samples.begin(), samples.end());
    if (buffer.size() >= static_cast<std::size_t>(samples_per_second)) {
        flush({});
    }
}

// The bytes first, then the header that counts them.
void RawRecordingFile::flush(const std::vector<std::string>& summary) {
    if (failed) {
        return;
    }
    // Counted now, for the header that goes with these bytes: should their write fail, the
    // header on the storage stays as it was.
    add_to_wfdb_signal(signal, buffer);
    WriteStep step;
    step.writes.push_back({std::nullopt, std::move(buffer)});
    buffer.clear();
    if (!header_path.empty()) {
        std::vector<std::string> comments{program + ": raw sensor bytes; zero level 127"};
        comments.insert(comments.end(), summary.begin(), summary.end());
        step.sync = true;
        step.replacements.push_back(
            {header_path, wfdb_header(std::filesystem::path(header_path).stem().string(),
                                      std::filesystem::path(path).filename().string(),
                                      recording_start, signal, comments)});
        // The beats so far and the end word: the encoder keeps its place for the next ones.
        std::string beats(annotations.begin(), annotations.end());
        beats += std::string(2, '\0');
        step.replacements.push_back({annotations_path, std::move(beats)});
    }
    if (!writer.add(std::move(step))) {
        fail(too_slow());
    }
}

void RawRecordingFile::finish(const std::vector<std::string>& summary) {
    take_writer_failure();
    flush(summary);
    writer.finish();
    take_writer_failure();
    file.close();
}

void RawRecordingFile::wait_until_written() {
    writer.wait_until_done();
    take_writer_failure();
}

void RawRecordingFile::take_writer_failure() {
    if (failed) {
        return;
    }
    if (const std::optional<std::string> reason = writer.take_failure()) {
        fail(*reason);
    }
}

void RawRecordingFile::fail(const std::string& reason) {
    failed = true;
    buffer.clear();
    buffer.shrink_to_fit();
    if (report) {
        report("recording to " + path + " stopped: " + reason);
    }
}

EventLogFile::EventLogFile(FailureReport report_) : report(std::move(report_)) {}

Creation EventLogFile::create(const std::string& file_path, bool replace, std::string& error) {
    path = file_path;
    return file.create(file_path, "the log", replace, error);
}

void EventLogFile::add(const std::string& time_text, const SessionEvent& event) {
    if (!is_open()) {
        return;
    }
    // The header row goes with the first row, so that a full disk is met as a later failure,
    // the same for every file of the session.
    std::string text = header_written ? "" : event_log_header();
    text += event_log_row(time_text, event);
    std::string reason;
    if (!file.append(text, reason)) {
        failed = true;
        file.close();
        if (report) {
            report("log to " + path + " stopped: " + reason);
        }
        return;
    }
    header_written = true;
}

void EventLogFile::finish() {
    file.close();
}
