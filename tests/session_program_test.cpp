// What a session leaves behind, made by the real program on a real pseudo-terminal and read back
// with other programs' readers: EDFlib (the strictest), MNE-Python and BioSig for EDF+, BioSig
// for the WFDB header of a raw recording, Python's csv module and pandas for the log.

#include "ecg_signal.h"
#include "mit_annotations.h"
#include "readers/edflib_reading.h"
#include "standard_error.h"
#include "support/child_process.h"
#include "support/heartmon_program.h"
#include "support/pty_sensor.h"
#include "support/simulator_child.h"
#include "support/temporary_directory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <sys/mount.h>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const std::string source_dir = HEARTMON_SOURCE_DIR;
const std::string ecg_path = source_dir + "/tests/data/ecg-mitbih100-0000-0500.u8";
const std::string beats_path = source_dir + "/tests/data/ecg-mitbih100-0000-0500.beats.txt";
const std::string readers_script = source_dir + "/tests/readers/session_readers.py";
constexpr int samples_per_s = 960;
constexpr std::size_t edf_header_bytes = 768;
constexpr std::size_t edf_record_bytes = 960 * 2 + 256;

std::vector<std::uint8_t> synthetic_ecg(double seconds, double bpm = 72) {
    EcgSignal signal(EcgShape{bpm, 2, 2, 7, samples_per_s});
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(seconds * samples_per_s));
    for (std::uint8_t& b : bytes) {
        b = signal.next_byte();
    }
    return bytes;
}

// Waits until the file has at least this many bytes.
bool wait_for_size(const fs::path& path, std::uintmax_t size, int timeout_ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    std::error_code error;
    while (Clock::now() < deadline) {
        const std::uintmax_t now = fs::file_size(path, error);
        if (!error && now >= size) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

std::vector<std::int64_t> reference_beats() {
    std::ifstream file(beats_path);
    std::vector<std::int64_t> beats;
    std::string line;
    while (std::getline(file, line)) {
        if (!line.empty() && line[0] != '#') {
            beats.push_back(std::stoll(line));
        }
    }
    return beats;
}

// What a reader printed (tests/readers/session_readers.py): the first value of each fact, and
// the annotations and events in order.
struct ReaderFacts {
    int status = -1;
    std::string text;
    std::map<std::string, std::string> facts;
    std::vector<std::pair<std::int64_t, std::string>> annotations;
    std::vector<std::string> events;

    std::string operator[](const std::string& name) const {
        const auto found = facts.find(name);
        return found == facts.end() ? "(none)" : found->second;
    }
};

ReaderFacts run_reader(const std::vector<std::string>& args) {
    std::vector<std::string> command{"/usr/bin/python3", readers_script};
    command.insert(command.end(), args.begin(), args.end());
    ChildProcess child;
    std::string error;
    ReaderFacts result;
    if (!child.start(command, error)) {
        result.text = error;
        return result;
    }
    result.text = child.read_stdout_to_end(180'000);
    const std::string err = child.read_stderr_to_end(1000);
    result.status = child.wait_exit(10'000).value_or(-1);
    std::istringstream lines(result.text);
    std::string line;
    while (std::getline(lines, line)) {
        const std::size_t blank = line.find(' ');
        const std::string name = line.substr(0, blank);
        const std::string value = blank == std::string::npos ? "" : line.substr(blank + 1);
        if (name == "annotation") {
            const std::size_t split = value.find(' ');
            result.annotations.emplace_back(std::stoll(value.substr(0, split)),
                                            split == std::string::npos ? ""
                                                                       : value.substr(split + 1));
        } else if (name == "event") {
            result.events.push_back(value);
        } else {
            result.facts.emplace(name, value);
        }
    }
    if (result.status != 0) {
        result.text += err;
    }
    return result;
}

// The annotations of an EDFlib reading as samples and texts.
std::vector<std::pair<std::int64_t, std::string>> annotations_of(const EdfFile& edf) {
    std::vector<std::pair<std::int64_t, std::string>> list;
    for (const EdfFile::Annotation& a : edf.annotations) {
        list.emplace_back(EdfFile::sample_of(a, samples_per_s), a.text);
    }
    return list;
}

std::vector<std::int64_t> samples_of(const std::vector<std::pair<std::int64_t, std::string>>& list,
                                     const std::string& text) {
    std::vector<std::int64_t> samples;
    for (const auto& [sample, t] : list) {
        if (t == text) {
            samples.push_back(sample);
        }
    }
    return samples;
}

std::string edf_start_text(const EdfFile& edf) {
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", edf.start_year,
                  edf.start_month, edf.start_day, edf.start_hour, edf.start_minute,
                  edf.start_second);
    return text;
}

// The real ECG through a pseudo-terminal at ten times the sensor's pace, from its first byte:
// the bytes are sent only once heartmon has the port open (its start-up header is out), and
// never dropped. Then heartmon is quit.
struct EcgSession {
    TemporaryDirectory dir;
    fs::path edf = dir.path() / "ecg.edf";
    fs::path log = dir.path() / "ecg.csv";
    std::vector<std::uint8_t> sent = file_bytes(ecg_path);
    std::vector<std::string> shown_rates;
    std::string errors;
    int status = -1;

    explicit EcgSession(bool one_line) {
        PtySensor sensor;
        EXPECT_FALSE(sensor.path().empty());
        Heartmon heartmon(
            {"--com2", sensor.path(), "--record", edf.string(), "--log", log.string()});
        EXPECT_TRUE(heartmon.read_output(30'000, "start-up")) << heartmon.output;
        if (one_line) {
            heartmon.process.write_stdin("L");
            EXPECT_TRUE(heartmon.read_output(30'000, "SHIFT")) << heartmon.output;
        }
        sensor.start(sent, 10 * samples_per_s);
        const auto give_up = Clock::now() + std::chrono::seconds(300);
        while (!(sensor.all_sent() && sensor.wait_taken(100)) && Clock::now() < give_up) {
            heartmon.read_output(200);
        }
        EXPECT_TRUE(sensor.wait_taken(100)) << "sent " << sensor.sent() << " of " << sent.size();
        status = heartmon.quit().value_or(-1);
        shown_rates = heartmon.shown_rates;
        errors = heartmon.process.read_stderr_to_end(1000);
    }
};

// Each reference beat has one detected beat within 25 ms, and no beat is left over; prints the
// errors for the record.
void expect_beats_match_reference(const std::vector<std::int64_t>& detected, const char* layout) {
    const std::vector<std::int64_t> reference = reference_beats();
    ASSERT_EQ(reference.size(), 371u);
    ASSERT_EQ(detected.size(), reference.size()) << layout;
    constexpr std::int64_t tolerance = 24; // samples: 25 ms
    double sum_ms = 0;
    double max_ms = 0;
    for (std::size_t i = 0; i < reference.size(); ++i) {
        const std::int64_t error = detected[i] - reference[i];
        EXPECT_LE(std::abs(error), tolerance)
            << layout << ": beat " << i << " at " << detected[i] << ", reference " << reference[i];
        const double error_ms = static_cast<double>(std::abs(error)) * 1000.0 / samples_per_s;
        sum_ms += error_ms;
        max_ms = std::max(max_ms, error_ms);
    }
    std::printf("%s: beats against the reference: mean |error| %.2f ms, max %.2f ms "
                "(detected before the R peak by up to that)\n",
                layout, sum_ms / static_cast<double>(reference.size()), max_ms);
}

void check_ecg_session(const EcgSession& session, const char* layout, bool one_line) {
    ASSERT_EQ(session.status, 0) << session.errors;
    const std::size_t sent = session.sent.size();
    const std::size_t full_records = sent / samples_per_s;

    // EDFlib: the header as written, every sample the byte sent, every complete record.
    const EdfFile edf = read_with_edflib(session.edf.string());
    ASSERT_TRUE(edf.opened) << edflib_error_text(edf.error);
    EXPECT_EQ(edf.filetype, 1) << "EDF+";
    EXPECT_EQ(edf.signals, 1);
    EXPECT_EQ(edf.label, "ECG");
    EXPECT_EQ(edf.physical_dimension, "counts");
    EXPECT_EQ(edf.digital_min, 0);
    EXPECT_EQ(edf.digital_max, 255);
    EXPECT_EQ(edf.physical_min, -127);
    EXPECT_EQ(edf.physical_max, 128);
    // What the trace is: the sensor unit's slope signal, in counts.
    EXPECT_EQ(edf.transducer, "ECG electrodes, sensor unit's slope signal (counts = gain x mV/s)");
    EXPECT_EQ(edf.prefilter, "HP:0.5Hz LP:15Hz, then derivative (first difference x960, mV/s)");
    EXPECT_EQ(edf.samples_per_record, samples_per_s);
    EXPECT_EQ(edf.record_duration_s, 1.0);
    EXPECT_EQ(edf.start_subsecond_100ns, 0);
    // EDFlib shows the blanks that EDF+ writes as underscores inside a subfield.
    EXPECT_EQ(edf.equipment, "heartmon " HEARTMON_VERSION);
    // Each "X" (not known); EDFlib gives all but the name's as empty.
    EXPECT_EQ(edf.patient_code + "|" + edf.patient_name + "|" + edf.admin_code + "|" +
                  edf.technician,
              "|X||");
    EXPECT_GE(edf.records, static_cast<std::int64_t>(full_records));
    EXPECT_EQ(fs::file_size(session.edf),
              edf_header_bytes + static_cast<std::size_t>(edf.records) * edf_record_bytes);
    ASSERT_GE(edf.samples.size(), sent);
    EXPECT_TRUE(std::equal(session.sent.begin(), session.sent.end(), edf.samples.begin()))
        << "the samples are not the bytes sent";
    EXPECT_TRUE(std::all_of(edf.samples.begin() + static_cast<long>(sent), edf.samples.end(),
                            [](int s) { return s == 127; }))
        << "the closing second is not the zero level";

    // The events: every beat, every line end with the rate shown, the view, the summary.
    const auto annotations = annotations_of(edf);
    const std::vector<std::int64_t> beats = samples_of(annotations, "BEAT");
    expect_beats_match_reference(beats, layout);
    std::vector<std::string> rates;
    for (const auto& [sample, text] : annotations) {
        if (text.starts_with("RATE ")) {
            rates.push_back(text.substr(5));
        }
    }
    EXPECT_EQ(rates, session.shown_rates) << "the RATE events are not the rates shown";
    EXPECT_GE(rates.size(), 30u);
    EXPECT_EQ(samples_of(annotations, "LINES 1").size(), one_line ? 1u : 0u);
    // The sensor stops at the end of the file; the receive that then times out, before the
    // monitor reads the end of its input, makes the one silence, with the zero level after it.
    const std::vector<std::int64_t> silences = samples_of(annotations, "SENSOR SILENT");
    EXPECT_LE(silences.size(), 1u);
    EXPECT_TRUE(silences.empty() || silences[0] == static_cast<std::int64_t>(sent));
    // Five minutes of beats: the summary ends with their heart-rate variability, four lines
    // after the beat-to-beat intervals.
    ASSERT_GE(annotations.size(), 7u);
    const auto last = [&](std::size_t back) {
        return annotations.end()[-1 - static_cast<long>(back)].second;
    };
    EXPECT_TRUE(last(4).starts_with("SUMMARY beat-to-beat intervals: SDNN ")) << last(4);
    EXPECT_TRUE(last(3).starts_with("SUMMARY HRV over ")) << last(3);
    EXPECT_TRUE(last(2).starts_with("SUMMARY HRV Poincare plot: SD1 ")) << last(2);
    EXPECT_TRUE(last(1).starts_with("SUMMARY HRV spectrum by Welch's method ")) << last(1);
    EXPECT_TRUE(last(0).starts_with("SUMMARY HRV balance: LF/HF ")) << last(0);
    EXPECT_GE(annotations.back().first, static_cast<std::int64_t>(sent)) << "the summary ends it";
    const std::string beat_count = "; " + std::to_string(beats.size()) + " beats";
    EXPECT_TRUE(std::regex_search(
        session.errors,
        std::regex("heartmon: session [0-9.]+ s \\([0-9]+ samples\\)" + beat_count + "\n")))
        << session.errors;

    // MNE and BioSig: the same rate, start, samples and annotations.
    for (const char* reader : {"mne", "biosig"}) {
        SCOPED_TRACE(reader);
        const ReaderFacts facts = run_reader({reader, session.edf.string(), ecg_path});
        ASSERT_EQ(facts.status, 0) << facts.text;
        EXPECT_EQ(std::stod(facts["rate"]), 960.0);
        EXPECT_EQ(facts["start"], edf_start_text(edf));
        EXPECT_EQ(facts["channels"], "ECG");
        EXPECT_EQ(facts["highpass"], "0.5");
        EXPECT_EQ(facts["lowpass"], "15");
        if (std::string(reader) == "biosig") {
            EXPECT_EQ(facts["transducer"], edf.transducer);
        }
        EXPECT_EQ(facts["samples"], std::to_string(edf.samples.size()));
        EXPECT_EQ(facts["equal_prefix"], std::to_string(sent));
        EXPECT_EQ(facts["padding_is_zero_level"], "1");
        EXPECT_EQ(facts.annotations, annotations);
    }

    // The log: csv and pandas read it as it is; the same events; the mean of 12 intervals
    // against numpy's from the reference beats.
    const ReaderFacts log = run_reader({"log", session.log.string(), beats_path});
    ASSERT_EQ(log.status, 0) << log.text;
    EXPECT_EQ(log["csv_header"], "time,sample,kind,detail,interval_ms,rate_bpm,mean_rate_bpm");
    EXPECT_EQ(log["csv_widths"], "7");
    EXPECT_EQ(log["csv_rows"], std::to_string(annotations.size()));
    EXPECT_EQ(log["pandas_rows"], std::to_string(annotations.size()));
    EXPECT_EQ(log["pandas_numeric"], "1");
    EXPECT_EQ(log["log_start"], edf_start_text(edf));
    std::vector<std::string> texts;
    for (const auto& [sample, text] : annotations) {
        texts.push_back(text);
    }
    EXPECT_EQ(log.events, texts);
    std::string beat_list;
    for (const std::int64_t b : beats) {
        beat_list += (beat_list.empty() ? "" : " ") + std::to_string(b);
    }
    EXPECT_EQ(log["beat_samples"], beat_list);
    EXPECT_EQ(log["mean_rate_compared"], "370");
    EXPECT_LT(std::stod(log["mean_rate_max_difference"]), 1.0);
    std::printf("%s: 12-interval mean rate against numpy's from the reference: max %.3f bpm\n",
                layout, std::stod(log["mean_rate_max_difference"]));
}

} // namespace

TEST(SessionKeeping, RealEcgInEdfPlusTenLines) {
    const EcgSession session(false);
    check_ecg_session(session, "ten lines", false);
}

TEST(SessionKeeping, RealEcgInEdfPlusOneLine) {
    const EcgSession session(true);
    check_ecg_session(session, "one line", true);
}

namespace {

// The WFDB header's record line and signal line, as numbers.
struct WfdbHeaderLines {
    std::vector<std::string> record;
    std::vector<std::string> signal;
};

WfdbHeaderLines wfdb_lines(const fs::path& path) {
    std::istringstream text(file_text(path));
    WfdbHeaderLines lines;
    std::string line;
    for (std::vector<std::string>* fields : {&lines.record, &lines.signal}) {
        while (std::getline(text, line) && (line.empty() || line[0] == '#')) {
        }
        std::istringstream words(line);
        for (std::string w; words >> w;) {
            fields->push_back(w);
        }
    }
    return lines;
}

} // namespace

// kill -9 in the middle: the EDF+ file opens in EDFlib with every complete record (the header
// counts what the file holds, the samples are the bytes sent); the raw recording's WFDB header
// counts and sums exactly the bytes on the disk, and BioSig reads the recording through it; its
// annotations are a whole file, the beats of those bytes with the end word.
TEST(SessionKeeping, KilledMidRecordingLeavesValidFiles) {
    for (const bool edf : {true, false}) {
        SCOPED_TRACE(edf ? "EDF+" : "raw");
        TemporaryDirectory dir;
        const fs::path recording = dir.path() / (edf ? "killed.edf" : "killed.u8");
        const fs::path sent_path = dir.path() / "sent.u8";
        const std::vector<std::uint8_t> sent = synthetic_ecg(120);
        write_file_bytes(sent_path, sent);
        PtySensor sensor;
        Heartmon heartmon({"--com2", sensor.path(), "--record", recording.string()});
        ASSERT_TRUE(heartmon.read_output(30'000, "start-up")) << heartmon.output;
        sensor.start(sent, 10 * samples_per_s);
        // 20 seconds of samples on the disk, then a moment more, so that the kill falls
        // anywhere in a second.
        ASSERT_TRUE(wait_for_size(
            recording, (edf ? edf_header_bytes + 20 * edf_record_bytes : 20u * samples_per_s),
            60'000));
        heartmon.read_output(37);
        heartmon.process.send_signal(SIGKILL);
        const std::size_t sent_at_kill = sensor.sent();
        ASSERT_EQ(heartmon.process.wait_exit(10'000), 128 + SIGKILL);
        sensor.stop();
        const std::uintmax_t size = fs::file_size(recording);
        // What was sent but not yet read (the line's queue) or not yet a whole second.
        constexpr std::size_t in_flight = 16 * 1024 + samples_per_s;
        if (edf) {
            const EdfFile file = read_with_edflib(recording.string());
            ASSERT_TRUE(file.opened) << edflib_error_text(file.error) << ", " << size << " bytes";
            EXPECT_EQ(size,
                      edf_header_bytes + static_cast<std::size_t>(file.records) * edf_record_bytes);
            EXPECT_GE(file.records * samples_per_s + in_flight, sent_at_kill);
            ASSERT_EQ(file.samples.size(), static_cast<std::size_t>(file.records) * samples_per_s);
            EXPECT_TRUE(std::equal(file.samples.begin(), file.samples.end(), sent.begin()));
            continue;
        }
        const std::vector<std::uint8_t> bytes = file_bytes(recording);
        EXPECT_GE(bytes.size() + in_flight, sent_at_kill);
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), sent.begin()));
        const WfdbHeaderLines header = wfdb_lines(dir.path() / "killed.hea");
        ASSERT_GE(header.record.size(), 4u) << file_text(dir.path() / "killed.hea");
        ASSERT_GE(header.signal.size(), 9u) << file_text(dir.path() / "killed.hea");
        EXPECT_EQ(header.record[0], "killed");
        EXPECT_EQ(header.record[2], "960");
        EXPECT_EQ(header.record[3], std::to_string(bytes.size()));
        EXPECT_EQ(header.signal[0], "killed.u8");
        EXPECT_EQ(header.signal[1], "80");
        EXPECT_EQ(header.signal[5], std::to_string(static_cast<int>(bytes[0]) - 128));
        std::uint16_t checksum = 0;
        for (const std::uint8_t b : bytes) {
            checksum = static_cast<std::uint16_t>(checksum + (b - 128));
        }
        EXPECT_EQ(header.signal[6], std::to_string(static_cast<std::int16_t>(checksum)));
        const ReaderFacts biosig =
            run_reader({"biosig-wfdb", (dir.path() / "killed.hea").string(), recording.string()});
        ASSERT_EQ(biosig.status, 0) << biosig.text;
        EXPECT_EQ(std::stod(biosig["rate"]), 960.0);
        EXPECT_EQ(biosig["number_of_samples"], std::to_string(bytes.size()));
        EXPECT_EQ(biosig["equal_prefix"], std::to_string(bytes.size()));
        const fs::path atr = dir.path() / "killed.atr";
        const std::vector<std::uint8_t> words = file_bytes(atr);
        ASSERT_GE(words.size(), 2u);
        EXPECT_EQ(words[words.size() - 2] | words[words.size() - 1], 0) << "the end word";
        std::vector<MitAnnotation> beats;
        std::string error;
        ASSERT_TRUE(read_mit_annotations(atr.string(), beats, error)) << error;
        // 72 a minute for the 20 s and more on the disk, after the detector's learning.
        EXPECT_GE(beats.size(), 15u);
        for (const MitAnnotation& beat : beats) {
            EXPECT_LT(beat.sample, static_cast<std::int64_t>(bytes.size()));
            EXPECT_EQ(beat.code, mit_code::normal);
        }
    }
}

namespace {

// A small tmpfs mounted for a test (root only), unmounted at the end.
struct SmallDisk {
    TemporaryDirectory dir;
    bool mounted = false;
    std::string error;
    explicit SmallDisk(const char* size) {
        const std::string options = std::string("size=") + size + ",mode=0755";
        mounted = ::mount("tmpfs", dir.path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
                          options.c_str()) == 0;
        if (!mounted) {
            error = std::strerror(errno);
        }
    }
    ~SmallDisk() {
        if (mounted) {
            ::umount2(dir.path().c_str(), MNT_DETACH);
        }
    }
};

} // namespace

// A disk that fills up: each file's failure is said once, with its path nowhere else, before the
// session's summary (which comes once); the monitor runs on, more lines ending after it, and
// ends as usual. /dev/full refuses a raw recording's first write; a small tmpfs (root only)
// fills after some 30 records of an EDF+ recording and its log, and the EDF+ file then holds the
// records written before it, valid.
TEST(SessionKeeping, AFullDiskStopsTheFilesNotTheMonitor) {
    bool small_disk_left_out = false;
    for (const bool small_disk : {false, true}) {
        SCOPED_TRACE(small_disk ? "a small tmpfs" : "/dev/full");
        std::optional<SmallDisk> disk;
        fs::path recording = "/dev/full";
        fs::path log;
        if (small_disk) {
            disk.emplace("64k");
            if (!disk->mounted) {
                std::printf("cannot mount a small tmpfs (%s): case left out\n",
                            disk->error.c_str());
                small_disk_left_out = true;
                continue;
            }
            recording = disk->dir.path() / "full.edf";
            log = disk->dir.path() / "full.csv";
        }
        const std::vector<std::uint8_t> sent = synthetic_ecg(300);
        PtySensor sensor;
        std::vector<std::string> args{"--com2", sensor.path(), "--record", recording.string()};
        std::vector<std::string> stopped{"heartmon: recording to " + recording.string() +
                                         " stopped: No space left on device\n"};
        if (!log.empty()) {
            args.insert(args.end(), {"--log", log.string()});
            stopped.push_back("heartmon: log to " + log.string() +
                              " stopped: No space left on device\n");
        }
        Heartmon heartmon(args);
        ASSERT_TRUE(heartmon.read_output(30'000, "start-up")) << heartmon.output;
        sensor.start(sent, 10 * samples_per_s);
        // Full once the recording stops growing (/dev/full has no size).
        const auto give_up = Clock::now() + std::chrono::seconds(120);
        const auto size_now = [&recording] {
            std::error_code no_size;
            const std::uintmax_t size = fs::file_size(recording, no_size);
            return no_size ? 0 : size;
        };
        const std::uintmax_t least_size = small_disk ? edf_header_bytes + 1 : 0;
        std::uintmax_t last_size = 0;
        int steady_looks = 0;
        while (steady_looks < 10 && Clock::now() < give_up) {
            heartmon.read_output(100);
            const std::uintmax_t size = size_now();
            steady_looks = size == last_size && size >= least_size ? steady_looks + 1 : 0;
            last_size = size;
        }
        const std::size_t rates_before = heartmon.shown_rates.size();
        EXPECT_TRUE(heartmon.read_line_ends(rates_before + 5, 60'000)) << "the monitor stopped";
        EXPECT_EQ(heartmon.quit(), 0);
        std::string err = heartmon.errors();
        // Standard output is a pipe here, which the program says once, before the rest.
        ASSERT_TRUE(err.starts_with(redirected_notice_line)) << err;
        err.erase(0, redirected_notice_line.size());
        const auto count = [&err](const std::string& text) {
            std::size_t n = 0;
            for (std::size_t at = err.find(text); at != std::string::npos;
                 at = err.find(text, at + 1)) {
                ++n;
            }
            return n;
        };
        const std::size_t summary_at = err.find("heartmon: session ");
        EXPECT_EQ(count("heartmon: session "), 1u) << err;
        const std::string first_line = err.substr(0, err.find('\n') + 1);
        EXPECT_NE(std::find(stopped.begin(), stopped.end(), first_line), stopped.end())
            << "the disk is not the first thing said: " << err;
        for (const std::string& failure : stopped) {
            EXPECT_EQ(count(failure), 1u) << err;
            EXPECT_LT(err.find(failure), summary_at) << err;
        }
        EXPECT_EQ(count(recording.string()), 1u) << "reported twice: " << err;
        if (!log.empty()) {
            EXPECT_EQ(count(log.string()), 1u) << "reported twice: " << err;
        }
        if (!small_disk) {
            continue;
        }
        const EdfFile file = read_with_edflib(recording.string());
        ASSERT_TRUE(file.opened) << edflib_error_text(file.error);
        EXPECT_GE(file.records, 10);
        EXPECT_EQ(fs::file_size(recording),
                  edf_header_bytes + static_cast<std::size_t>(file.records) * edf_record_bytes);
        EXPECT_TRUE(std::equal(file.samples.begin(), file.samples.end(), sent.begin()));
    }
    if (small_disk_left_out) {
        GTEST_SKIP() << "the small tmpfs needs root to mount; /dev/full was checked";
    }
}

// Without a recording or a log the summary still goes to standard error, and nothing else does
// but what the port's condition is and the notice that standard output (a pipe here) takes the
// screen's text.
TEST(SessionKeeping, TheSummaryGoesToStandardErrorWithoutFiles) {
    PtySensor sensor;
    Heartmon heartmon({"--com2", sensor.path()});
    ASSERT_TRUE(heartmon.read_output(30'000, "start-up")) << heartmon.output;
    sensor.start(synthetic_ecg(30, 90), 10 * samples_per_s);
    ASSERT_TRUE(sensor.wait_taken(60'000));
    EXPECT_EQ(heartmon.quit(), 0);
    const std::string err = without_port_lines(heartmon.process.read_stderr_to_end(1000));
    const std::regex summary(
        redirected_notice_line +
        "heartmon: session [0-9.]+ s \\([0-9]+ samples\\); (4[45]) beats\n"
        "heartmon: heart rate as the mean of the last 12 intervals: last ([0-9.]+); mean "
        "([0-9.]+); lowest ([0-9.]+); highest ([0-9.]+) beats a minute\n"
        "heartmon: beat-to-beat intervals: SDNN ([0-9.]+) ms; RMSSD ([0-9.]+) ms\n");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(err, m, summary)) << err;
    // 30 s at 90 beats a minute, 2 % variation: the means stay close to 90.
    for (int i = 2; i <= 5; ++i) {
        EXPECT_NEAR(std::stod(m[i]), 90, 3) << m[i];
    }
}

// A recording or a log that cannot be created stops the program at start, before anything is
// drawn. A port that is not there yet is waited for: the file is what stops the start.
TEST(SessionKeeping, AFileThatCannotBeCreatedStopsAtStart) {
    struct Case {
        const char* option;
        const char* path;
        const char* said;
    };
    const Case cases[] = {
        {"--record", "/nonexistent-dir/session.u8",
         "heartmon: cannot create the recording /nonexistent-dir/session.u8: No such file or "
         "directory\n"},
        {"--log",    "/nonexistent-dir/beats.csv",
         "heartmon: cannot create the log /nonexistent-dir/beats.csv: No such file or "
         "directory\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        Heartmon heartmon({"--com2", "/nonexistent-dir/ttyUSB0", c.option, c.path});
        heartmon.process.close_stdin();
        EXPECT_EQ(heartmon.process.wait_exit(15'000), 2);
        EXPECT_EQ(heartmon.errors(), c.said);
        EXPECT_EQ(heartmon.process.read_stdout_to_end(1000), "") << "something was drawn";
    }
}

// Every byte the simulator put on the line, in order, none twice, across a hold of several
// seconds: the recording is one run of what it sent, with no silence in it.
TEST(SessionKeeping, GaplessAcrossAHold) {
    TemporaryDirectory dir;
    const fs::path tee = dir.path() / "sent.u8";
    const fs::path recording = dir.path() / "held.edf";
    ChildProcess sim;
    const std::string port = start_sim(sim, {"--tee", tee.string(), "--rate", "1920"});
    ASSERT_FALSE(port.empty());
    Heartmon heartmon({"--com2", port, "--record", recording.string()});
    ASSERT_TRUE(heartmon.read_output(30'000, "start-up")) << heartmon.output;
    // The hold starts at the end of the line: once its rate is out (the hold's own message
    // ends no line, so it cannot be waited for).
    heartmon.process.write_stdin("H");
    const std::size_t before_hold = heartmon.shown_rates.size();
    while (heartmon.shown_rates.size() == before_hold && heartmon.read_output(100)) {
    }
    ASSERT_GT(heartmon.shown_rates.size(), before_hold) << heartmon.output;
    std::this_thread::sleep_for(std::chrono::seconds(3));
    heartmon.process.write_stdin("x");
    const std::size_t rates = heartmon.shown_rates.size();
    while (heartmon.shown_rates.size() < rates + 1 && heartmon.read_output(100)) {
    }
    ASSERT_EQ(heartmon.quit(), 0);
    sim.send_signal(SIGTERM);
    ASSERT_TRUE(sim.wait_exit(10'000).has_value());

    const EdfFile file = read_with_edflib(recording.string());
    ASSERT_TRUE(file.opened) << edflib_error_text(file.error);
    const auto annotations = annotations_of(file);
    const std::vector<std::int64_t> hold = samples_of(annotations, "HOLD");
    const std::vector<std::int64_t> release = samples_of(annotations, "RELEASE");
    ASSERT_EQ(hold.size(), 1u);
    ASSERT_EQ(release.size(), 1u);
    EXPECT_GE(release[0] - hold[0], 2 * samples_per_s) << "the hold holds the samples sent in it";
    // Everything up to the silence after the end (or the summary) is what the line carried.
    std::optional<std::int64_t> real;
    for (const auto& [sample, text] : annotations) {
        if ((text == "SENSOR SILENT" || text.starts_with("SUMMARY ")) &&
            (!real || sample < *real)) {
            real = sample;
        }
    }
    ASSERT_TRUE(real.has_value()) << "no summary";
    EXPECT_GT(*real, release[0]) << "silent in the hold";
    const std::vector<std::uint8_t> sent = file_bytes(tee);
    ASSERT_GE(file.samples.size(), 64u);
    std::vector<std::uint8_t> recorded(file.samples.begin(), file.samples.begin() + *real);
    const auto at = std::search(sent.begin(), sent.end(), recorded.begin(), recorded.begin() + 64);
    ASSERT_NE(at, sent.end()) << "the recording does not start with bytes that were sent";
    ASSERT_GE(static_cast<std::size_t>(sent.end() - at), recorded.size());
    EXPECT_TRUE(std::equal(recorded.begin(), recorded.end(), at))
        << "the recording is not one run of the bytes sent";
}

namespace {

// The lines of the session's summary that heartmon wrote to standard error, without
// "heartmon: ".
std::vector<std::string> summary_on_standard_error(const std::string& errors) {
    std::vector<std::string> lines;
    std::istringstream text(errors);
    for (std::string line; std::getline(text, line);) {
        for (const char* start :
             {"heartmon: session ", "heartmon: heart rate ", "heartmon: beat-to-beat "}) {
            if (line.starts_with(start)) {
                lines.push_back(line.substr(10));
            }
        }
    }
    return lines;
}

// Waits while heartmon runs until the sensor has sent this many bytes.
bool wait_until_sent(Heartmon& heartmon, const PtySensor& sensor, std::size_t bytes) {
    const auto give_up = Clock::now() + std::chrono::seconds(60);
    while (sensor.sent() < bytes && Clock::now() < give_up) {
        heartmon.read_output(100);
    }
    return sensor.sent() >= bytes;
}

} // namespace

// C to a sensor at 110 beats a minute and back to the one at 72: the summary gives each its own
// lines, on standard error, in the EDF+ recording's annotations, in the log and in a raw
// recording's WFDB header, with each sensor's own rate and an SDNN of its own variation (mixed,
// the two made an SDNN over 100 ms).
TEST(SessionKeeping, TheSummaryIsPerPortAfterASwitch) {
    for (const bool edf : {true, false}) {
        SCOPED_TRACE(edf ? "EDF+ and log" : "raw");
        TemporaryDirectory dir;
        const fs::path recording = dir.path() / (edf ? "two.edf" : "two.u8");
        const fs::path log = dir.path() / "two.csv";
        PtySensor com1;
        PtySensor com2;
        std::vector<std::string> args{"--com1",    com1.path(), "--com2",
                                      com2.path(), "--record",  recording.string()};
        if (edf) {
            args.insert(args.end(), {"--log", log.string()});
        }
        Heartmon heartmon(args);
        ASSERT_TRUE(heartmon.read_output(30'000, "start-up")) << heartmon.output;
        com1.start(synthetic_ecg(120, 110), 10 * samples_per_s);
        com2.start(synthetic_ecg(120, 72), 10 * samples_per_s);
        ASSERT_TRUE(wait_until_sent(heartmon, com2, 15 * samples_per_s));
        heartmon.process.write_stdin("C");
        // What COM1 queued before heartmon read it is dropped at the switch.
        ASSERT_TRUE(wait_until_sent(heartmon, com1, com1.sent() + 15 * samples_per_s));
        heartmon.process.write_stdin("C");
        ASSERT_TRUE(wait_until_sent(heartmon, com2, com2.sent() + 8 * samples_per_s));
        ASSERT_EQ(heartmon.quit(), 0);
        const std::string errors = heartmon.process.read_stderr_to_end(1000);

        const std::vector<std::string> summary = summary_on_standard_error(errors);
        ASSERT_EQ(summary.size(), 7u) << errors;
        const std::regex session("session [0-9.]+ s \\([0-9]+ samples\\); ([0-9]+) beats");
        const std::regex port_session("session on (COM[12]) [0-9.]+ s \\([0-9]+ samples\\); "
                                      "([0-9]+) beats");
        const std::regex rate("heart rate on (COM[12]) as the mean of the last 12 intervals: "
                              "last [0-9.]+; mean ([0-9.]+); lowest [0-9.]+; highest [0-9.]+ "
                              "beats a minute");
        const std::regex intervals(
            "beat-to-beat intervals on (COM[12]): SDNN ([0-9.]+) ms; RMSSD ([0-9.]+) ms");
        std::smatch m;
        ASSERT_TRUE(std::regex_match(summary[0], m, session)) << summary[0];
        const int beats = std::stoi(m[1]);
        int port_beats = 0;
        for (int i = 0; i < 2; ++i) {
            const std::string port = i == 0 ? "COM1" : "COM2";
            const double bpm = i == 0 ? 110 : 72;
            const std::size_t at = 1 + 3 * static_cast<std::size_t>(i);
            ASSERT_TRUE(std::regex_match(summary[at], m, port_session)) << summary[at];
            EXPECT_EQ(m[1], port);
            port_beats += std::stoi(m[2]);
            ASSERT_TRUE(std::regex_match(summary[at + 1], m, rate)) << summary[at + 1];
            EXPECT_EQ(m[1], port);
            EXPECT_NEAR(std::stod(m[2]), bpm, 3) << summary[at + 1];
            ASSERT_TRUE(std::regex_match(summary[at + 2], m, intervals)) << summary[at + 2];
            EXPECT_EQ(m[1], port);
            // Up to 2 % from beat to beat: some 5 to 15 ms, never the two rates' 300 ms.
            EXPECT_LT(std::stod(m[2]), 30) << summary[at + 2];
            EXPECT_LT(std::stod(m[3]), 40) << summary[at + 2];
        }
        EXPECT_EQ(port_beats, beats);

        if (!edf) {
            std::vector<std::string> comments;
            std::istringstream header(file_text(dir.path() / "two.hea"));
            for (std::string line; std::getline(header, line);) {
                if (line.starts_with("#") && !line.starts_with("#heartmon ")) {
                    comments.push_back(line.substr(1));
                }
            }
            EXPECT_EQ(comments, summary);
            continue;
        }
        const EdfFile file = read_with_edflib(recording.string());
        ASSERT_TRUE(file.opened) << edflib_error_text(file.error);
        std::vector<std::string> annotated;
        for (const auto& [sample, text] : annotations_of(file)) {
            if (text.starts_with("SUMMARY ")) {
                annotated.push_back(text.substr(8));
            }
        }
        EXPECT_EQ(annotated, summary);
        const ReaderFacts logged = run_reader({"log", log.string(), beats_path});
        ASSERT_EQ(logged.status, 0) << logged.text;
        std::vector<std::string> logged_summary;
        for (const std::string& event : logged.events) {
            if (event.starts_with("SUMMARY ")) {
                logged_summary.push_back(event.substr(8));
            }
        }
        EXPECT_EQ(logged_summary, summary);
    }
}

namespace {

std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// "D/" in text as the folder.
std::string in_folder(std::string text, const fs::path& dir) {
    // From past each replacement: the folder's own name may end in "D".
    const std::string folder = dir.string() + "/";
    for (std::size_t at = 0; (at = text.find("D/", at)) != std::string::npos; at += folder.size()) {
        text.replace(at, 2, folder);
    }
    return text;
}

} // namespace

// The same command the next day (Up and Enter) keeps yesterday's session: the files already
// there stay as they were, the new session goes to the first number free for all of its files,
// and standard error says where. --overwrite writes over them. A dated name (--record-dir)
// taken by a session of the same second is never written over, --overwrite or not.
TEST(SessionKeeping, ASessionNeverReplacesAnother) {
    struct Case {
        const char* what;
        std::vector<std::string> there;
        std::vector<std::string> args;   // "D/" the folder
        std::set<std::string> new_names; // empty: the names there, written over
        std::string said;                // on standard error; "D/" the folder
    };
    // Every name a session starting within the next seconds can have.
    std::vector<std::string> dated;
    const auto now = std::chrono::system_clock::now();
    for (int s = -2; s <= 20; ++s) {
        const std::time_t t = std::chrono::system_clock::to_time_t(now + std::chrono::seconds(s));
        std::tm local{};
        ::localtime_r(&t, &local);
        char name[64];
        std::strftime(name, sizeof name, "heartmon-%Y-%m-%d-%H-%M-%S.edf", &local);
        dated.emplace_back(name);
    }
    const Case cases[] = {
        {"yesterday's recording and log",
         {"s.edf", "s.csv"},
         {"--record", "D/s.edf", "--log", "D/s.csv"},
         {"s-2.edf", "s-2.csv"},
         "heartmon: D/s.edf is already there: recording to D/s-2.edf, logging to D/s-2.csv\n"},
        {"another program's WFDB record where the raw recording's header goes",
         {"r.hea"},
         {"--record", "D/r.u8"},
         {"r-2.u8", "r-2.hea", "r-2.atr"},
         "heartmon: D/r.hea is already there: recording to D/r-2.u8\n"                       },
        {"another program's annotations where the raw recording's go",
         {"r.atr"},
         {"--record", "D/r.u8"},
         {"r-2.u8", "r-2.hea", "r-2.atr"},
         "heartmon: D/r.atr is already there: recording to D/r-2.u8\n"                       },
        {"written over as asked",
         {"s.edf", "s.csv"},
         {"--record", "D/s.edf", "--log", "D/s.csv", "--overwrite"},
         {},
         ""                                                                                  },
        {"a session of the same second in the record folder",
         dated,              {"--record-dir", "D/", "--overwrite"},
         {"-2.edf"},
         " is already there: recording to D/"                                                },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TemporaryDirectory dir;
        for (const std::string& name : c.there) {
            std::ofstream(dir.path() / name) << name << " from yesterday\n";
        }
        const std::set<std::string> before = names_in(dir.path());
        std::vector<std::string> args{"--com2", (dir.path() / "no-port").string(),
                                      "--receive-timeout", "10"};
        for (const std::string& arg : c.args) {
            args.push_back(in_folder(arg, dir.path()));
        }
        Heartmon heartmon(args);
        ASSERT_EQ(heartmon.quit(), 0);
        const std::string said = without_lines_starting(
            without_session_summary(heartmon.process.read_stderr_to_end(1000)),
            {"heartmon: COM", redirected_notice_line});
        std::set<std::string> made;
        for (const std::string& name : names_in(dir.path())) {
            if (before.count(name) == 0) {
                made.insert(name);
            }
        }
        if (c.new_names.size() == 1 && c.new_names.begin()->starts_with("-")) {
            // A dated name, numbered.
            ASSERT_EQ(made.size(), 1u);
            const std::string name = *made.begin();
            EXPECT_TRUE(name.starts_with("heartmon-20") && name.ends_with(*c.new_names.begin()))
                << name;
            EXPECT_NE(said.find(in_folder(c.said, dir.path()) + name + "\n"), std::string::npos)
                << said;
        } else {
            EXPECT_EQ(made, c.new_names);
            EXPECT_EQ(said, in_folder(c.said, dir.path()));
        }
        for (const std::string& name : c.there) {
            const bool kept = file_text(dir.path() / name) == name + " from yesterday\n";
            EXPECT_EQ(kept, !c.new_names.empty()) << name;
        }
        // The session's own recording is whole.
        for (const std::string& name :
             c.new_names.empty() ? c.there : std::vector<std::string>(made.begin(), made.end())) {
            if (name.ends_with(".edf")) {
                const EdfFile edf = read_with_edflib((dir.path() / name).string());
                EXPECT_TRUE(edf.opened) << name << ": " << edflib_error_text(edf.error);
            }
        }
    }
}
