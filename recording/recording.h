#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The local clock time of a recording's first sample, as its header gives it (no time zone).
struct StartTime {
    int year = 0;
    int month = 0; // 1-12
    int day = 0;   // 1-31
    int hour = 0;
    int minute = 0;
    double second = 0; // 0 to below 60, with the fraction the header gives
    double seconds_of_day() const { return hour * 3600.0 + minute * 60.0 + second; }
};

// An annotation other than a beat: a marker, a hold, a change of port, a silent sensor.
struct RecordingEvent {
    double time_s = 0; // since the first sample
    std::string text;
};

// A stretch of a recording without signal: the sensor was silent (the file holds the zero level
// there), or the file goes on past the end of the session to fill its last whole second.
struct Dropout {
    double from_s = 0; // since the first sample; the first sample without signal
    double to_s = 0;   // the first sample with signal again, or the end
};

// The ECG signal of a recording and what the file says about it.
struct Recording {
    std::string format;       // "EDF+", "EDF", "BDF", "WFDB"
    std::string signal_label; // as in the file: "ECG", "MLII"
    double rate_hz = 0;
    // The samples as stored; physical value = (digital - digital_zero) * unit_per_digital.
    std::vector<std::int32_t> digital;
    double digital_zero = 0;
    double unit_per_digital = 1;
    // From the lowest to the highest value the signal can hold, in unit.
    double physical_range = 0;
    std::string unit; // "counts", "mV", "uV"
    std::optional<StartTime> start;
    // Beat times from the file's annotations, ascending; beats_annotated tells whether the file
    // marks beats at all (a file may mark none in a silent stretch).
    std::vector<double> beat_times_s;
    bool beats_annotated = false;
    // Of those, the ones the file marks doubtful ("BEAT ?"), and every change of the signal's
    // quality it marks (SIGNAL, GOOD ones too, which are no event on paper): ascending, for the
    // heart-rate variability, whose intervals none of them may touch.
    std::vector<double> doubtful_beat_times_s;
    std::vector<double> quality_change_times_s;
    std::vector<RecordingEvent> events; // ascending in time
    // The sensor's own bytes (0..255, zero at 127): beats can be found by the monitor's rule
    // when the file marks none.
    bool sensor_bytes = false;
    // What the file says of its signal's transducer and prefiltering (EDF's fields), blanks
    // trimmed; empty when it says nothing.
    std::string transducer;
    std::string prefiltering;
    // Where the session ended, when the file goes on past it: the first SUMMARY annotation of
    // the monitor's EDF+ recordings, which fill their last second with the zero level.
    std::optional<double> session_end_s;
    // From the SENSOR SILENT and SENSOR BACK events and session_end_s: ascending, apart.
    std::vector<Dropout> dropouts;

    double duration_s() const { return rate_hz > 0 ? digital.size() / rate_hz : 0; }
    double physical(std::size_t index) const {
        return (digital[index] - digital_zero) * unit_per_digital;
    }
};

// Reads an EDF, EDF+ or BDF file, a WFDB record given by its .hea header, or the signal file
// that the WFDB header beside it names (a raw recording NAME.u8 with NAME.hea). False with error
// set (one line, no file name) when the file is none of them, is damaged or has no ECG signal.
// Which signal is read: the one whose label is name; without a name the first ECG by its label
// (is_ecg_label), or the first signal of all when first_when_unnamed.
struct SignalChoice {
    std::string name;
    bool first_when_unnamed = false;
};
bool read_recording(const std::string& path, Recording& recording, std::string& error,
                    const SignalChoice& choice = {});

// The stretches without signal that a recording's events and end mark (see Recording).
std::vector<Dropout> find_dropouts(const std::vector<RecordingEvent>& events,
                                   std::optional<double> session_end_s, double duration_s);

// What the trace is, for the header: the sensor unit's slope signal for the sensor's bytes,
// else the file's transducer and prefiltering; empty when nothing is known.
std::string trace_description(const Recording& recording);

// Whether a signal's label names an ECG: "ECG", "EKG", "ECG II", or a lead ("II", "MLII",
// "V5", "aVF", "Lead I"), in any case.
bool is_ecg_label(const std::string& label);

// The readers behind read_recording.
bool read_edf(const std::string& path, Recording& recording, std::string& error,
              const SignalChoice& choice = {});
bool read_wfdb(const std::string& header_path, Recording& recording, std::string& error,
               const SignalChoice& choice = {});
// The signal chosen among those labelled so; -1 with error set when none is.
int chosen_signal(const std::vector<std::string>& labels, const SignalChoice& choice,
                  std::string& error);
// The signal files a WFDB header names, as paths beside it; false when it is no WFDB header.
bool wfdb_signal_files(const std::string& header_path, std::vector<std::string>& files);
// A signal file of a WFDB header, as a path beside it, and its format (80, 212, 16).
struct WfdbSignalFile {
    std::string path;
    int format = 0;
};
// Each signal line's file and format, in the header's order; false when it is no WFDB header.
bool wfdb_signal_formats(const std::string& header_path, std::vector<WfdbSignalFile>& signals);
