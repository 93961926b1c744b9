#pragma once

#include "edf_plus.h"
#include "event_log.h"
#include "file_writer.h"
#include "mit_annotations.h"
#include "session_file.h"
#include "wfdb_header.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <span>
#include <string>
#include <vector>

// Reports, once, that a file of the session stopped taking writes.
using FailureReport = std::function<void(const std::string& message)>;

// Where a session's samples go: an EDF+ file or a raw one with its WFDB header. Every write that
// fails is reported once; the file then takes nothing more and is left as it was after the last
// complete write, and the session goes on without it.
//
// The writes and syncs are done on a thread of the file's own (file_writer.h), so that a slow
// storage never holds up the caller; a failure there is reported on the caller's thread, by the
// next call that gives the file something, or by finish(). When the storage falls so far behind
// that what waits for it would pass recording_queue_bytes, the recording stops as after a
// failed write, with what waited written out.
class RecordingFile {
  public:
    virtual ~RecordingFile() = default;

    // The local time of the first sample; before any sample is added.
    virtual void start(const RecordingStart& start) = 0;
    virtual void add_samples(std::span<const std::uint8_t> samples) = 0;
    // Samples of the zero level that stand for a silence of the sensor.
    virtual void add_silence(std::int64_t samples) = 0;
    // An event at a sample not before those already written out.
    virtual void add_annotation(const Annotation& annotation) = 0;
    // Writes out everything, the summary lines included, waits until it is on the storage, and
    // closes the file.
    virtual void finish(const std::vector<std::string>& summary) = 0;
    // Where the samples come from when it is not a sensor unit ("text input, 9600 baud, 192.0
    // lines/s"), for a format with a place for it; the last one given before finish stands.
    virtual void describe_source(const std::string&) {}
    // Before anything is written: closes the files and removes those that create made new (the
    // session takes other names).
    virtual void remove_created() = 0;
    // Waits until what the file was given so far is on the storage (or the writing failed).
    virtual void wait_until_written() = 0;
};

// What may wait for the storage, per file: about a quarter of an hour of an EDF+ recording, half
// an hour of a raw one at the sensor's rate.
inline constexpr std::size_t recording_queue_bytes = 2 * 1024 * 1024;

// EDF+C, one data record a second (edf_plus.h). The header and the first record are written
// together, then each record as it fills, followed by the header's record count, so that the
// file on the storage is always a whole number of records that the header counts. The last,
// partial second is filled with the zero level when the session ends, after the summary
// annotations that mark its end.
class EdfRecordingFile final : public RecordingFile {
  public:
    EdfRecordingFile(std::string equipment, FailureReport report);
    // As SessionFile::create.
    Creation create(const std::string& path, bool replace, std::string& error);

    void start(const RecordingStart& start) override;
    void add_samples(std::span<const std::uint8_t> samples) override;
    void add_silence(std::int64_t samples) override;
    void add_annotation(const Annotation& annotation) override;
    void finish(const std::vector<std::string>& summary) override;
    // Into the ECG signal's transducer field; a header already written is written again when
    // the file is finished.
    void describe_source(const std::string& source) override { transducer = source; }
    void remove_created() override { file.remove_created(); }
    void wait_until_written() override;

  private:
    void write_record();
    void take_writer_failure();
    void fail(const std::string& reason);

    std::string equipment;
    FailureReport report;
    std::string path;
    SessionFile file;
    FileWriter writer{file, recording_queue_bytes};
    bool failed = false;
    RecordingStart recording_start;
    std::vector<std::uint8_t> record; // the samples of the second being filled
    std::deque<Annotation> pending;
    std::int64_t records = 0;
    std::string transducer;
    std::string transducer_written;
};

// The bytes received exactly as before (what heartmon-sim --replay streams), with NAME.hea beside
// them: a WFDB header (wfdb_header.h) rewritten after the bytes at every flush, once a second
// (less often when the storage is slow and flushes wait together), so that its sample count
// and checksum match the bytes on the storage; and NAME.atr, the beats as WFDB annotations (MIT
// format, mit_annotations.h: N, Q for "BEAT ?"), rewritten whole with the header, so that it
// is always a whole file with the beats of the bytes on the storage. A recording to a device
// or a pipe (not a regular file) gets neither.
class RawRecordingFile final : public RecordingFile {
  public:
    RawRecordingFile(std::string program, FailureReport report);
    // Creates the recording, its header and its annotations, with `now` as the start until the
    // first sample, as SessionFile::create does: the three are one recording, so any name taken
    // is Taken, and nothing is left then.
    Creation create(const std::string& path, const RecordingStart& now, bool replace,
                    std::string& error);

    void start(const RecordingStart& start) override;
    void add_samples(std::span<const std::uint8_t> samples) override;
    // Only the bytes received, as the simulator replays them: a silence leaves no samples.
    void add_silence(std::int64_t) override {}
    // Its beats ("BEAT", "BEAT ?") into the annotations; other events have no place there.
    void add_annotation(const Annotation& annotation) override;
    void finish(const std::vector<std::string>& summary) override;
    void remove_created() override;
    void wait_until_written() override;

  private:
    void flush(const std::vector<std::string>& summary);
    void take_writer_failure();
    void fail(const std::string& reason);

    std::string program;
    FailureReport report;
    std::string path;
    std::string header_path;
    bool header_created = false; // made new by create
    std::string annotations_path;
    MitAnnotationEncoder encoder;
    std::vector<std::uint8_t> annotations; // all written so far, without the end word
    SessionFile file;
    FileWriter writer{file, recording_queue_bytes};
    bool failed = false;
    RecordingStart recording_start;
    WfdbSignal signal;
    std::vector<std::uint8_t> buffer;
};

// The header path of a raw recording: its name with the extension .hea instead of its own.
std::string wfdb_header_path(const std::string& recording_path);
// Its annotations' path: with the extension .atr.
std::string wfdb_annotations_path(const std::string& recording_path);

// The name a session's file takes when number 1, its own, is taken: "-2", "-3", ... before
// the extension ("session-2.edf", "session-2.u8" with "session-2.hea" and "session-2.atr" beside
// it).
std::string numbered_name(const std::string& path, int number);

// The CSV log (event_log.h), a row written as each event comes.
class EventLogFile final {
  public:
    explicit EventLogFile(FailureReport report);
    // As SessionFile::create.
    Creation create(const std::string& path, bool replace, std::string& error);
    bool is_open() const { return file.is_open() && !failed; }
    void add(const std::string& time_text, const SessionEvent& event);
    void finish();
    void remove_created() { file.remove_created(); }

  private:
    FailureReport report;
    std::string path;
    SessionFile file;
    bool failed = false;
    bool header_written = false;
};
