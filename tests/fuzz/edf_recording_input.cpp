#include "fakes/fake_session_clock.h"
#include "fuzz_inputs.h"
#include "memory_folder.h"
#include "readers/edflib_reading.h"
#include "session_recorder.h"

#include <edflib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

// The input is a script for a SessionRecorder that writes an EDF+ recording and a log, on a
// session clock the script moves. Its first byte selects the port (bit 0: COM1 or COM2); then
// each operation is a byte whose low 3 bits say what, the high 5 bits (a, 0-31) how:
//   0  bytes received: a count byte (1-256 bytes follow); the clock moves by their duration at
//      960 a second, and from a >= 16 by (a - 15) * 12 ms more: from 100 ms on, a silence
//   1  a run: a count byte c and a value byte, (c + 1) * 8 bytes of that value, received in
//      one read, the clock moved as for 0 (a long signal, or beats, in a few bytes)
//   2  a receive time-out after (a + 1) * 40 ms; on the other port when a >= 28, which the
//      port, passing on only the port in use, keeps from the session
//   3  an event: a length byte and the kind, a length byte and the detail (any bytes)
//   4  a marker
//   5  the port a % 2 selected
//   6  bytes on the other port: a count byte and 1-256 bytes, a ms on the clock; the port
//      keeps them from the session
//   7  nothing for (a + 1) * 10 ms
// The script stops at its end or when 10 s have passed. The session is then finished, the
// EDF+ read back with EDFlib and the log parsed.
//
// Independently of the recorder, the script is played on a model of the session's timeline:
// the samples are the bytes received from the selected port, in order; a silence (a time-out,
// or a gap of 100 ms or more beyond the bytes of the next read) lasts as long as it lasted in
// time, between "SENSOR SILENT" and "SENSOR BACK", filled with the zero level. The EDF+ must be
// EDF+C with one ECG signal at 960 a second and hold exactly the model's samples, then the zero
// level to the end of its last record; its annotations must be exactly the log's events, in
// order, at the same samples, with the same text; the log's events but the beats must be the
// model's (the script's texts cleaned and cut as add_event says, the whole text at most
// longest_event_text characters, so that one always fits a record's annotations); every beat
// stands at a byte >= 199; the summary's lines (three, or seven after beats from both ports)
// come last, at the end of the timeline.

namespace {

constexpr int rate_hz = samples_per_second;
constexpr std::int64_t longest_script_us = 10'000'000;
constexpr std::int64_t gap_samples = SessionRecorder::shortest_gap_samples;

[[noreturn]] void broken(const char* what, const std::string& detail) {
    std::fprintf(stderr, "EDF+ recording invariant broken: %s (%s)\n", what, detail.c_str());
    std::abort();
}

struct Event {
    std::int64_t sample = 0;
    std::string kind;
    std::string detail;

    std::string text() const { return detail.empty() ? kind : kind + " " + detail; }
    bool operator==(const Event&) const = default;
};

std::string described(const Event& e) {
    return std::to_string(e.sample) + " [" + e.text() + "]";
}

// What add_event makes of a kind or a detail: commas, quotes and control characters blank, at
// most longest_event_text characters.
std::string cleaned(std::string text) {
    for (char& c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == ',' || c == '"' || u < 0x20 || u == 0x7f) {
            c = ' ';
        }
    }
    text.resize(std::min(text.size(), SessionRecorder::longest_event_text));
    return text;
}

// The whole text is cut to longest_event_text, the detail first: an event as add_event takes it.
Event event_of(std::int64_t sample, std::string kind, std::string detail) {
    Event e{sample, cleaned(std::move(kind)), cleaned(std::move(detail))};
    const std::size_t longest = SessionRecorder::longest_event_text;
    e.detail.resize(
        std::min(e.detail.size(), e.kind.size() + 1 >= longest ? 0 : longest - e.kind.size() - 1));
    return e;
}

// The session's timeline as the script makes it, played beside the recorder.
struct Model {
    FakeSessionClock& clock;
    int port = -1;
    bool started = false;
    bool silent = false;
    std::int64_t anchor_us = 0;
    std::int64_t anchor_samples = 0;
    std::vector<std::uint8_t> samples;
    std::vector<Event> events; // all but the beats and the summary
    int markers = 0;

    explicit Model(FakeSessionClock& clock_) : clock(clock_) {}
    std::int64_t count() const { return static_cast<std::int64_t>(samples.size()); }
    // The samples the time since the last anchor stands for, to the nearest.
    std::int64_t due() const {
        const std::int64_t us = std::max<std::int64_t>(clock.now_us - anchor_us, 0);
        return anchor_samples + (us * rate_hz + 500'000) / 1'000'000;
    }
    void anchor() {
        anchor_us = clock.now_us;
        anchor_samples = count();
    }
    void fill(std::int64_t n) {
        if (n > 0) {
            samples.insert(samples.end(), static_cast<std::size_t>(n), 127);
        }
    }
    void event(std::string kind, std::string detail) {
        events.push_back(event_of(count(), std::move(kind), std::move(detail)));
    }
    void bytes(int from, std::span<const std::uint8_t> bytes) {
        if (from != port || bytes.empty()) {
            return;
        }
        if (!started) {
            started = true;
        } else {
            const std::int64_t missing = due() - count() - static_cast<std::int64_t>(bytes.size());
            if (!silent && missing >= gap_samples) {
                silent = true;
                event("SENSOR SILENT", "");
            }
            if (silent) {
                fill(missing);
                silent = false;
                event("SENSOR BACK", "");
            }
        }
        samples.insert(samples.end(), bytes.begin(), bytes.end());
        anchor();
    }
    void timed_out(int on) {
        if (!started || on != port || (!silent && due() - count() < gap_samples)) {
            return;
        }
        if (!silent) {
            silent = true;
            event("SENSOR SILENT", "");
        }
        fill(due() - count());
        anchor();
    }
    void select(int selected) {
        if (port >= 0 && selected != port) {
            if (started && silent) {
                fill(due() - count());
            }
            event("PORT", "COM" + std::to_string(selected + 1));
            if (started) {
                anchor();
            }
        }
        port = selected;
    }
    void finish() {
        if (started && silent) {
            fill(due() - count());
        }
    }
};

// Reads the script, calling the recorder and the model alike.
struct Player {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;
    FakeSessionClock& clock;
    SessionRecorder& recorder;
    Model& model;

    bool more() const { return at < size && clock.now_us < longest_script_us; }
    std::uint8_t next() { return at < size ? data[at++] : 0; }
    std::span<const std::uint8_t> take(std::size_t n) {
        n = std::min(n, size - at);
        const std::span<const std::uint8_t> bytes(data + at, n);
        at += n;
        return bytes;
    }
    void receive(int port, std::span<const std::uint8_t> bytes, int a) {
        clock.advance_us(static_cast<std::int64_t>(bytes.size()) * 1'000'000 / rate_hz +
                         (a >= 16 ? (a - 15) * 12'000 : 0));
        recorder.bytes_received(port, bytes);
        model.bytes(port, bytes);
    }
    void step() {
        const std::uint8_t op = next();
        const int a = op >> 3;
        switch (op & 7) {
        case 0:
            receive(model.port, take(next() + 1u), a);
            break;
        case 1: {
            const std::size_t n = (next() + 1u) * 8u;
            const std::vector<std::uint8_t> run(n, next());
            receive(model.port, run, a);
            break;
        }
        case 2: {
            clock.advance_us((a + 1) * 40'000);
            if (a < 28) {
                recorder.receive_timed_out(model.port);
                model.timed_out(model.port);
            }
            break;
        }
        case 3: {
            const std::span<const std::uint8_t> kind = take(next());
            const std::span<const std::uint8_t> detail = take(next());
            std::string k(kind.begin(), kind.end()), d(detail.begin(), detail.end());
            recorder.add_event(k, d);
            model.event(k, d);
            break;
        }
        case 4:
            recorder.add_marker();
            model.event("MARK", std::to_string(++model.markers));
            break;
        case 5:
            recorder.port_selected(a % 2);
            model.select(a % 2);
            break;
        case 6: {
            (void)take(next() + 1u);
            clock.advance_us(a * 1000);
            break;
        }
        default:
            clock.advance_us((a + 1) * 10'000);
            break;
        }
    }
};

struct LogRow {
    Event event;
    bool beat_figures = false; // an interval or a rate given
};

std::vector<LogRow> read_log(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::string line;
    if (!std::getline(file, line) ||
        line != "time,sample,kind,detail,interval_ms,rate_bpm,mean_rate_bpm") {
        broken("a log without its header row", line);
    }
    std::vector<LogRow> rows;
    while (std::getline(file, line)) {
        std::vector<std::string> fields;
        std::size_t from = 0;
        for (std::size_t comma; (comma = line.find(',', from)) != std::string::npos;
             from = comma + 1) {
            fields.push_back(line.substr(from, comma - from));
        }
        fields.push_back(line.substr(from));
        if (fields.size() != 7 || fields[1].empty() ||
            fields[1].find_first_not_of("0123456789") != std::string::npos) {
            broken("a log row that is not 7 fields with a sample", line);
        }
        rows.push_back({
            {std::stoll(fields[1]), fields[2], fields[3]},
            !fields[4].empty() || !fields[5].empty() || !fields[6].empty()
        });
    }
    return rows;
}

void check_samples(const EdfFile& edf, const Model& model) {
    if (!edf.opened) {
        broken("EDFlib does not open the recording", edflib_error_text(edf.error));
    }
    if (edf.filetype != EDFLIB_FILETYPE_EDFPLUS || edf.signals != 1 ||
        edf.samples_per_record != rate_hz || edf.record_duration_s != 1.0) {
        broken("not EDF+C with one signal of 960 samples a 1-s record",
               std::to_string(edf.filetype) + " " + std::to_string(edf.signals) + " " +
                   std::to_string(edf.samples_per_record));
    }
    const auto expected_records = (model.count() + rate_hz - 1) / rate_hz;
    if (edf.records < std::max<std::int64_t>(expected_records, 1) ||
        static_cast<std::int64_t>(edf.samples.size()) != edf.records * rate_hz) {
        broken("records that do not hold the timeline",
               std::to_string(edf.records) + " records, " + std::to_string(edf.samples.size()) +
                   " samples, timeline " + std::to_string(model.count()));
    }
    for (std::size_t i = 0; i < edf.samples.size(); ++i) {
        const int want = i < model.samples.size() ? model.samples[i] : 127;
        if (edf.samples[i] != want) {
            broken("a sample that is not the one received (or the zero level)",
                   "sample " + std::to_string(i) + ": " + std::to_string(edf.samples[i]) + " for " +
                       std::to_string(want));
        }
    }
}

void check_events(const EdfFile& edf, const std::vector<LogRow>& log, const Model& model,
                  const std::vector<std::string>& summary_lines) {
    if (edf.annotations.size() != log.size()) {
        broken("not as many annotations as log rows",
               std::to_string(edf.annotations.size()) + " for " + std::to_string(log.size()));
    }
    for (std::size_t i = 0; i < log.size(); ++i) {
        const EdfFile::Annotation& a = edf.annotations[i];
        const Event& e = log[i].event;
        if (EdfFile::sample_of(a, rate_hz) != e.sample || a.text != e.text()) {
            broken("an annotation that is not its log row",
                   std::to_string(EdfFile::sample_of(a, rate_hz)) + " [" + a.text + "] for " +
                       described(e));
        }
    }
    // The log but its beats and the summary is the model's events; the summary ends it.
    std::vector<Event> others;
    std::vector<std::string> summary;
    for (const LogRow& row : log) {
        const Event& e = row.event;
        const bool scripted = others.size() < model.events.size() && !row.beat_figures &&
                              model.events[others.size()] == e;
        if (!summary.empty() || (!scripted && e.kind == "SUMMARY")) {
            if (e.kind != "SUMMARY" || e.sample != model.count() ||
                others.size() != model.events.size()) {
                broken("an event after the summary began, or a summary before the end",
                       described(e));
            }
            summary.push_back(e.detail);
        } else if (!scripted && e.kind == "BEAT" && e.detail.empty()) {
            // A beat the script named so itself, at a sample with a beat, is the same row.
            const auto s = static_cast<std::size_t>(e.sample);
            if (s >= model.samples.size() || model.samples[s] < 199) {
                broken("a beat not at a byte >= 199", described(e));
            }
        } else {
            others.push_back(e);
        }
    }
    std::vector<std::string> summary_cleaned;
    for (const std::string& line : summary_lines) {
        summary_cleaned.push_back(event_of(0, "SUMMARY", line).detail);
    }
    if (summary != summary_cleaned) {
        broken("not the summary's lines at the end", std::to_string(summary.size()) + " lines");
    }
    for (std::size_t i = 0; i < std::max(others.size(), model.events.size()); ++i) {
        if (i >= others.size() || i >= model.events.size() || !(others[i] == model.events[i])) {
            broken("the log's events are not the script's",
                   "event " + std::to_string(i) + ": " +
                       (i < others.size() ? described(others[i]) : "none") + " for " +
                       (i < model.events.size() ? described(model.events[i]) : "none"));
        }
    }
}

} // namespace

void run_edf_recording_input(const std::uint8_t* data, std::size_t size) {
    if (size == 0 || fuzz_folder().path().empty()) {
        return;
    }
    const std::string edf_path = (fuzz_folder().path() / "session.edf").string();
    const std::string log_path = (fuzz_folder().path() / "session.csv").string();
    FakeSessionClock clock;
    Model model{clock};
    std::vector<std::string> summary;
    {
        SessionRecorder recorder(clock, "heartmon 0.1.0", [](const std::string& message) {
            broken("a file of the session failed", message);
        });
        std::string error;
        // The same two files for every input: each run writes over the last one's.
        if (!recorder.open({edf_path, true, log_path, true, true}, error)) {
            broken("the files cannot be created", error);
        }
        Player player{data, size, 1, clock, recorder, model};
        recorder.port_selected(data[0] % 2);
        model.select(data[0] % 2);
        while (player.more()) {
            player.step();
        }
        model.finish();
        summary = recorder.finish();
        if (recorder.sample_count() != model.count()) {
            broken("a timeline of another length", std::to_string(recorder.sample_count()) +
                                                       " for " + std::to_string(model.count()));
        }
    }
    const EdfFile edf = read_with_edflib(edf_path);
    check_samples(edf, model);
    check_events(edf, read_log(log_path), model, summary);
}
