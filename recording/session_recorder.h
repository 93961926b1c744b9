#pragma once

#include "heart_rate.h"
#include "hrv.h"
#include "qrs_detector.h"
#include "receive_observer.h"
#include "recording_files.h"
#include "session_clock.h"
#include "session_observer.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

// What a session keeps, and where: an EDF+ or a raw recording, a CSV log, both or neither.
struct SessionFiles {
    std::string record_path; // empty: no recording
    bool record_edf = false; // EDF+ rather than raw bytes with a WFDB header
    std::string log_path;    // empty: no log
    // Whether a file already there under the name is written over (--overwrite); otherwise it
    // is kept and the session takes a numbered name.
    bool replace_record = false;
    bool replace_log = false;
};

// Everything a session leaves behind, from every byte the serial port reads: the recording, the
// beats found in it with their intervals and rates, the events that the rest of the program
// adds (line ends, keys), and the closing summary.
//
// The beats are the QRS detector's (qrs_detector.h), run once on every byte received, each at
// the sample of its R peak, with each change of the signal's quality an event ("SIGNAL LEADS
// OFF"); while the quality is not good there are no beats and no rate. The detector decides a
// beat after its R peak, and dates a change to bad quality back to where it began: samples and
// events are held back until it has settled them (settled_before, up to about 4 s) and then
// written out in sample order, all of them at a port change, a silence and the end.
//
// The session's timeline is its samples, 960 a second, from the first byte received. Bytes from
// a port other than the one selected last are not the session's. A silence in the signal (a
// receive that timed out, or no bytes for longer than the reads are uneven) is not left out of
// the timeline: it lasts as many samples as it lasted time, between "SENSOR SILENT" and "SENSOR
// BACK", so that every sample and every event keeps its true time. The EDF+ recording fills it
// with the zero level; a raw recording keeps the bytes received only, as it always has.
class SessionRecorder final : public ReceiveObserver {
  public:
    // A gap shorter than this is within how unevenly bursts of bytes are read, not a silence.
    static constexpr std::int64_t shortest_gap_samples = samples_per_second / 10;
    // Longer event texts (kind, blank, detail) are cut to this many characters: an EDF+ data
    // record always has room for one.
    static constexpr std::size_t longest_event_text = 160;

    // program: name and version, "heartmon 0.1.0", for the files' headers.
    SessionRecorder(SessionClock& clock, std::string program, FailureReport report);
    ~SessionRecorder() override;
    SessionRecorder(const SessionRecorder&) = delete;
    SessionRecorder& operator=(const SessionRecorder&) = delete;

    // Who else hears the timeline (nullptr: nobody); it outlives the recorder's use of it.
    void set_observer(SessionObserver* observer_) { observer = observer_; }
    // The numbers open tries before it gives up: a name and its numbered names all taken.
    static constexpr int most_numbers = 9999;

    // Creates the files. False, with a message naming the file, when one cannot be created.
    // Nothing already there is replaced but as files asks: when a name is taken (for a raw
    // recording, also its header's), every file not to be replaced takes the first number
    // (numbered_name) under which all of them are free, each file made new in one step
    // (O_EXCL), so that two sessions never share a name, not even when they start together.
    bool open(const SessionFiles& files, std::string& error);
    // When open took numbered names, what it said and where the session goes instead, for
    // standard error ("s.edf is already there: recording to s-2.edf, logging to s-2.csv");
    // empty when the names are those asked for.
    const std::string& renaming() const { return renamed; }

    // The port tells which port the bytes and time-outs are from (port_selected): only those of
    // the port in use come.
    void bytes_received(int port, std::span<const std::uint8_t> bytes) override;
    void receive_timed_out(int port) override;

    // The monitor now receives from this port. A change is an event ("PORT COM1"), and the rate
    // starts afresh: it is another sensor. Each port keeps figures of its own for the summary,
    // and a port switched back to carries on with them; no interval spans a switch.
    void port_selected(int port) override;
    // An event at the current sample, in the recording and the log: kind in capitals ("MARK",
    // "SCREENSHOT"), detail after it ("2", a name). Commas, quotes and control characters in
    // them become blanks; the text is cut to longest_event_text (the detail first, then the
    // kind).
    void add_event(std::string kind, std::string detail = {});
    // Where the samples come from when it is not a sensor unit, for the recording's header.
    void describe_source(const std::string& source) {
        if (recording != nullptr) {
            recording->describe_source(source);
        }
    }
    // "MARK 1", "MARK 2", ...: the marker's number.
    int add_marker();

    // Told the rate the log gives with the last beat written out (the mean of its last 12
    // intervals), and none while the quality is not good, after a restart, and for a beat
    // without one; called on each change.
    using RateListener = std::function<void(std::optional<double> mean_rate_bpm)>;
    void set_rate_listener(RateListener listener);
    // Told of every beat the detector decides while the signal is good, with the sample of its
    // R peak, as it is decided (inside bytes_received, 0.3-0.6 s after the R peak; not the
    // learning time's beats, decided all at once where it ends); empty: nobody.
    void on_beat(std::function<void(std::int64_t sample)> listener) {
        beat_listener = std::move(listener);
    }
    // Told of every early beat of the detector (QrsStep), with the sample of its R peak, as it
    // is told: for the beat tone, well before the beat is decided. Mostly one for each beat
    // on_beat hears, a few without one; empty: nobody.
    void on_early_beat(std::function<void(std::int64_t sample)> listener) {
        early_beat_listener = std::move(listener);
    }
    // Told of every change of the detector's signal quality as it is decided, with the sample
    // it is dated from (a bad quality from where its evidence began), and of Learning at every
    // restart (another port, the signal back after a silence); empty: nobody.
    using QualityListener = std::function<void(SignalQuality quality, std::int64_t sample)>;
    void on_quality(QualityListener listener) { quality_listener = std::move(listener); }
    // Whether the signal is silent now: since "SENSOR SILENT", before "SENSOR BACK".
    bool is_silent() const { return silent; }

    // Whether a recording was opened and still takes samples (no write of it failed).
    bool is_recording() const { return recording != nullptr && !recording_stopped; }
    // Samples in the timeline so far.
    std::int64_t sample_count() const { return samples; }
    // Waits until what the recording was given so far is on the storage (it is written on a
    // thread of its own), or its writing failed, which is then reported.
    void wait_until_written();
    // Ends the session: the summary goes into the files as its last events, the files are
    // closed, and the summary's lines are returned. Later calls return the same lines. With
    // beats from one port only (or none) the summary is summary_lines(SessionSummary); with
    // beats from both, each port has lines of its own. Then, for each port with at least
    // HrvSettings::min_intervals NN intervals, its heart-rate variability over the whole
    // session (hrv_summary_lines, naming the port when two had beats): from the beats as
    // written, a "BEAT ?" doubtful, each change of quality, silence and change of port a break.
    // With fewer there are no such lines, and the summary is as it was without them.
    std::vector<std::string> finish();

  private:
    Creation create_files(const SessionFiles& names, std::string& error);
    void start_session();
    std::int64_t samples_due() const;
    void fill_silence(std::int64_t count);
    void begin_silence();
    void restart_rate();
    HeartRate& heart_rate() { return ports[port].rate; }
    std::vector<std::string> summary_of_ports();
    void take_samples(std::span<const std::uint8_t> bytes);
    void restart_detector();
    struct HeldEvent;
    void hold(HeldEvent held);
    void write_out(std::int64_t before);
    void write_all() { write_out(INT64_MAX); }
    void write_held_samples(std::int64_t before);
    void write_event(HeldEvent held);
    void show_rate(std::optional<double> mean_rate_bpm);
    void record(SessionEvent event);
    void keep_for_hrv(const SessionEvent& event);
    std::string time_text(std::int64_t sample);

    SessionClock& clock;
    std::string program;
    FailureReport report;
    std::unique_ptr<RecordingFile> recording;
    bool recording_stopped = false;
    std::unique_ptr<EventLogFile> log;
    std::string renamed;

    int port = -1; // -1: none selected yet
    bool started = false;
    std::int64_t start_unix_ms = 0;
    std::int64_t samples = 0;
    // When the last bytes came, and the timeline's length then.
    std::int64_t anchor_us = 0;
    std::int64_t anchor_samples = 0;
    bool silent = false;
    std::vector<SessionEvent> early_events; // before the first byte: given sample 0
    QrsDetector detector;
    // Held back until the detector has settled them: the samples from held_from on, and events
    // in sample order (a change of quality before a beat at the same sample).
    std::vector<std::uint8_t> held_samples;
    std::int64_t held_from = 0;
    struct HeldEvent {
        SessionEvent event;
        enum class Kind { Quality, Beat, Other } kind = Kind::Other;
        SignalQuality quality = SignalQuality::Learning; // a change of quality's
    };
    std::vector<HeldEvent> held_events;
    SignalQuality written_quality = SignalQuality::Learning; // as of the last event written
    RateListener rate_listener;
    std::optional<double> shown_rate;
    // A sensor's own figures: its rate and statistics, and the samples it was in use before
    // port_since, where the port in use now began. Keyed by port, -1 before any is selected.
    struct PortFigures {
        HeartRate rate;
        std::int64_t samples = 0;
        std::vector<HrvBeat> beats; // as written, for the heart-rate variability
        std::vector<std::int64_t> breaks;
    };
    std::map<int, PortFigures> ports;
    std::int64_t port_since = 0;
    int markers = 0;
    SessionObserver* observer = nullptr;
    std::function<void(std::int64_t sample)> beat_listener;
    std::function<void(std::int64_t sample)> early_beat_listener;
    QualityListener quality_listener;
    std::optional<std::vector<std::string>> summary;
};
