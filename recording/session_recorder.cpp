#include "session_recorder.h"

#include "edf_plus.h"

#include <algorithm>
#include <utility>

namespace {

std::string clean_text(std::string text) {
    for (char& c : text) {
        if (c == ',' || c == '"' || static_cast<unsigned char>(c) < ' ' || c == '\x7f') {
            c = ' ';
        }
    }
    if (text.size() > SessionRecorder::longest_event_text) {
        text.resize(SessionRecorder::longest_event_text);
    }
    return text;
}

// An annotation's TAL must fit a data record beside the record's own time-keeping TAL, or it is
// never written and every later one waits behind it: so the whole text, kind and detail with the
// blank between them, is cut, not each alone. Onsets of 16 digits of seconds (and 4 decimals)
// are far beyond any session.
constexpr std::size_t longest_onset = 1 + 16 + 5;
static_assert((1 + 16 + 3) + (longest_onset + 2 + SessionRecorder::longest_event_text + 1) <=
              edf::annotation_bytes_per_record);

SessionEvent cleaned_event(std::int64_t sample, std::string kind, std::string detail) {
    SessionEvent event{sample, clean_text(std::move(kind)), clean_text(std::move(detail)), {}};
    const std::size_t room = SessionRecorder::longest_event_text - event.kind.size();
    if (event.detail.size() >= room) {
        event.detail.resize(room == 0 ? 0 : room - 1); // the blank before it takes one
    }
    return event;
}

RecordingStart to_the_second(const LocalTimestamp& t) {
    return {t.year, t.month, t.day, t.hour, t.minute, t.second};
}

} // namespace

SessionRecorder::SessionRecorder(SessionClock& clock_, std::string program_, FailureReport report_)
    : clock(clock_), program(std::move(program_)), report(std::move(report_)) {}

SessionRecorder::~SessionRecorder() {
    finish();
}

bool SessionRecorder::open(const SessionFiles& files, std::string& error) {
    std::string taken;
    for (int number = 1; number <= most_numbers; ++number) {
        SessionFiles names = files;
        if (!files.record_path.empty() && !files.replace_record) {
            names.record_path = numbered_name(files.record_path, number);
        }
        if (!files.log_path.empty() && !files.replace_log) {
            names.log_path = numbered_name(files.log_path, number);
        }
        std::string why;
        const Creation made = create_files(names, why);
        if (made == Creation::Failed) {
            error = why;
            return false;
        }
        if (made == Creation::Taken) {
            if (taken.empty()) {
                taken = why;
            }
            continue;
        }
        if (number > 1) {
            renamed = taken + ":";
            if (names.record_path != files.record_path) {
                renamed += " recording to " + names.record_path;
            }
            if (names.log_path != files.log_path) {
                renamed +=
                    std::string(renamed.back() == ':' ? "" : ",") + " logging to " + names.log_path;
            }
        }
        return true;
    }
    error = "cannot keep the session: " + taken + ", and so are its names numbered up to " +
            std::to_string(most_numbers);
    return false;
}

// Either all of the files are made, or none is left.
Creation SessionRecorder::create_files(const SessionFiles& names, std::string& error) {
    std::unique_ptr<RecordingFile> made_recording;
    if (!names.record_path.empty()) {
        // The program's name and version as one subfield of the EDF+ recording field.
        std::string equipment = program;
        std::replace(equipment.begin(), equipment.end(), ' ', '_');
        // Known as stopped before the report is passed on, for a reporter that asks.
        const FailureReport report_recording = [this](const std::string& message) {
            recording_stopped = true;
            if (report) {
                report(message);
            }
        };
        Creation made = Creation::Failed;
        if (names.record_edf) {
            auto edf = std::make_unique<EdfRecordingFile>(equipment, report_recording);
            made = edf->create(names.record_path, names.replace_record, error);
            made_recording = std::move(edf);
        } else {
            auto raw = std::make_unique<RawRecordingFile>(program, report_recording);
            const RecordingStart now = to_the_second(clock.local_time(clock.unix_ms()));
            made = raw->create(names.record_path, now, names.replace_record, error);
            made_recording = std::move(raw);
        }
        if (made != Creation::Created) {
            return made;
        }
    }
    std::unique_ptr<EventLogFile> made_log;
    if (!names.log_path.empty()) {
        made_log = std::make_unique<EventLogFile>(report);
        const Creation made = made_log->create(names.log_path, names.replace_log, error);
        if (made != Creation::Created) {
            if (made_recording) {
                made_recording->remove_created();
            }
            return made;
        }
    }
    recording = std::move(made_recording);
    log = std::move(made_log);
    return Creation::Created;
}

void SessionRecorder::start_session() {
    started = true;
    start_unix_ms = clock.unix_ms();
    anchor_us = clock.steady_us();
    anchor_samples = 0;
    if (recording) {
        recording->start(to_the_second(clock.local_time(start_unix_ms)));
    }
    std::vector<SessionEvent> early;
    early.swap(early_events);
    for (SessionEvent& event : early) {
        record(std::move(event));
    }
}

// The length the timeline has reached by now if the sensor had sent all along.
std::int64_t SessionRecorder::samples_due() const {
    const std::int64_t elapsed_us = std::max<std::int64_t>(clock.steady_us() - anchor_us, 0);
    return anchor_samples + (elapsed_us * samples_per_second + 500'000) / 1'000'000;
}

void SessionRecorder::fill_silence(std::int64_t count) {
    write_all(); // events that came during the silence stand before it goes on or ends
    if (count <= 0) {
        return;
    }
    if (recording) {
        recording->add_silence(count);
    }
    if (observer != nullptr) {
        observer->silence_filled(samples, count);
    }
    samples += count;
    held_from = samples;
}

// What the detector has not decided yet is lost with the signal.
void SessionRecorder::begin_silence() {
    silent = true;
    write_all();
    record({samples, "SENSOR SILENT", "", {}});
    restart_rate();
}

// After write_all: the detector learns afresh from the next byte, and the rate starts afresh.
void SessionRecorder::restart_rate() {
    restart_detector();
    written_quality = SignalQuality::Learning;
    heart_rate().restart();
    show_rate(std::nullopt);
}

void SessionRecorder::restart_detector() {
    detector.restart(samples);
    if (quality_listener) {
        quality_listener(SignalQuality::Learning, samples);
    }
}

void SessionRecorder::receive_timed_out(int /*port*/) {
    if (!started || summary) {
        return;
    }
    const std::int64_t due = samples_due();
    if (!silent && due - samples < shortest_gap_samples) {
        return; // a wait shorter than the reads are uneven: a short time-out on a live signal
    }
    if (!silent) {
        begin_silence();
    }
    fill_silence(due - samples);
    anchor_us = clock.steady_us();
    anchor_samples = samples;
}

void SessionRecorder::bytes_received(int /*port*/, std::span<const std::uint8_t> bytes) {
    if (bytes.empty() || summary) {
        return;
    }
    if (!started) {
        start_session();
    } else {
        // The bytes of this read were sent since the last one; whatever time is left over
        // was silence.
        const std::int64_t missing =
            samples_due() - samples - static_cast<std::int64_t>(bytes.size());
        if (!silent && missing >= shortest_gap_samples) {
            begin_silence();
        }
        if (silent) {
            fill_silence(missing);
            silent = false;
            record({samples, "SENSOR BACK", "", {}});
        }
    }
    take_samples(bytes);
    anchor_us = clock.steady_us();
    anchor_samples = samples;
}

void SessionRecorder::take_samples(std::span<const std::uint8_t> bytes) {
    if (detector.next_sample() != samples) {
        restart_detector(); // after a silence: the signal comes back
    }
    // Heard before the beats among them: an observer has every sample before an event at it.
    if (observer != nullptr) {
        observer->samples_taken(port, samples, bytes);
    }
    held_samples.insert(held_samples.end(), bytes.begin(), bytes.end());
    for (const std::uint8_t byte : bytes) {
        const QrsStep step = detector.step(byte);
        if (step.quality_changed) {
            const QualityChange& change = step.quality_change;
            if (quality_listener) {
                quality_listener(change.quality, change.sample);
            }
            hold({
                {change.sample, "SIGNAL", std::string(quality_text(change.quality)), {}},
                HeldEvent::Kind::Quality,
                change.quality
            });
        }
        // The beat tone's cue first, before any file: a tone timed from this byte waits for
        // nothing. The detector tells none while learning or on a bad signal.
        if (early_beat_listener && step.early_beat) {
            early_beat_listener(step.early_sample);
        }
        // Told as decided, before any file. The learning time's beats, decided all at once where it
        // ends (the quality turns good), are long past: none of them is told.
        const bool learnt =
            step.quality_changed && step.quality_change.quality == SignalQuality::Good;
        if (beat_listener && !learnt && detector.quality() == SignalQuality::Good) {
            for (const QrsBeat& beat : step.beats) {
                beat_listener(beat.sample);
            }
        }
        for (const QrsBeat& beat : step.beats) {
            hold({
                {beat.sample,                              "BEAT", beat.doubtful ? "?" : "", {}},
                HeldEvent::Kind::Beat, {}
            });
        }
    }
    samples += static_cast<std::int64_t>(bytes.size());
    write_out(detector.settled_before());
}

// In sample order; a change of quality before anything else at its sample, as heartmon-beats
// writes them, so that a beat where the signal turns good is a good one.
void SessionRecorder::hold(HeldEvent held) {
    held.event.sample = std::max(held.event.sample, held_from); // never before what is written
    const auto before = [](const HeldEvent& a, const HeldEvent& b) {
        const bool a_first = a.kind == HeldEvent::Kind::Quality;
        const bool b_first = b.kind == HeldEvent::Kind::Quality;
        return a.event.sample != b.event.sample ? a.event.sample < b.event.sample
                                                : a_first && !b_first;
    };
    held_events.insert(std::upper_bound(held_events.begin(), held_events.end(), held, before),
                       std::move(held));
}

// The events before this sample, each after the samples before it, then the samples.
void SessionRecorder::write_out(std::int64_t before) {
    std::size_t done = 0;
    while (done < held_events.size() && held_events[done].event.sample < before) {
        write_held_samples(held_events[done].event.sample);
        write_event(std::move(held_events[done]));
        ++done;
    }
    held_events.erase(held_events.begin(), held_events.begin() + static_cast<long>(done));
    write_held_samples(std::min(before, samples));
}

void SessionRecorder::write_held_samples(std::int64_t before) {
    const auto count = static_cast<std::size_t>(
        std::clamp<std::int64_t>(before - held_from, 0, std::ssize(held_samples)));
    if (count == 0) {
        return;
    }
    if (recording) {
        recording->add_samples(std::span(held_samples).first(count));
    }
    held_samples.erase(held_samples.begin(), held_samples.begin() + static_cast<long>(count));
    held_from += static_cast<std::int64_t>(count);
}

void SessionRecorder::write_event(HeldEvent held) {
    SessionEvent& event = held.event;
    switch (held.kind) {
    case HeldEvent::Kind::Quality:
        written_quality = held.quality;
        if (held.quality != SignalQuality::Good) {
            heart_rate().restart();
            show_rate(std::nullopt);
        }
        break;
    case HeldEvent::Kind::Beat:
        // Decided before the quality was judged bad from bytes before it: no beat.
        if (written_quality != SignalQuality::Good && written_quality != SignalQuality::Learning) {
            return;
        }
        event.figures = heart_rate().beat(event.sample);
        show_rate(written_quality == SignalQuality::Good ? event.figures.mean_rate_bpm
                                                         : std::nullopt);
        break;
    case HeldEvent::Kind::Other:
        break;
    }
    record(std::move(event));
}

void SessionRecorder::set_rate_listener(RateListener listener) {
    rate_listener = std::move(listener);
    if (rate_listener) {
        rate_listener(shown_rate);
    }
}

void SessionRecorder::show_rate(std::optional<double> mean_rate_bpm) {
    if (mean_rate_bpm == shown_rate) {
        return;
    }
    shown_rate = mean_rate_bpm;
    if (rate_listener) {
        rate_listener(shown_rate);
    }
}

void SessionRecorder::port_selected(int selected) {
    if (port < 0) {
        // The first port: what came before it was its own.
        if (auto before = ports.extract(-1)) {
            before.key() = selected;
            ports.insert(std::move(before));
        }
        port = selected;
        return;
    }
    if (selected == port) {
        return;
    }
    if (started && silent) {
        fill_silence(samples_due() - samples); // up to the switch; the new port may be silent too
    }
    write_all(); // the last sensor's beats are its own
    ports[port].samples += samples - port_since;
    port_since = samples;
    port = selected;
    if (started) {
        record(cleaned_event(samples, "PORT", "COM" + std::to_string(selected + 1)));
    } else {
        add_event("PORT", "COM" + std::to_string(selected + 1));
    }
    restart_rate();
    if (started) {
        anchor_us = clock.steady_us();
        anchor_samples = samples;
    }
}

void SessionRecorder::add_event(std::string kind, std::string detail) {
    if (summary) {
        return;
    }
    SessionEvent event = cleaned_event(samples, std::move(kind), std::move(detail));
    if (!started) {
        early_events.push_back(std::move(event));
        return;
    }
    hold({std::move(event), HeldEvent::Kind::Other, {}});
    write_out(detector.settled_before());
}

int SessionRecorder::add_marker() {
    add_event("MARK", std::to_string(++markers));
    return markers;
}

std::string SessionRecorder::time_text(std::int64_t sample) {
    const std::int64_t at_ms =
        start_unix_ms + (sample * 1000 + samples_per_second / 2) / samples_per_second;
    return iso8601_text(clock.local_time(at_ms));
}

void SessionRecorder::record(SessionEvent event) {
    keep_for_hrv(event);
    if (recording) {
        recording->add_annotation({event.sample, event_text(event)});
    }
    if (log) {
        log->add(time_text(event.sample), event);
    }
    if (observer != nullptr) {
        observer->event_recorded(event);
    }
}

// The beats and breaks as the files have them, so that the figures are those of the log's rows.
// A change of port is a break for every port: no interval of a port switched back to spans the
// time away.
void SessionRecorder::keep_for_hrv(const SessionEvent& event) {
    if (event.kind == "BEAT") {
        ports[port].beats.push_back({event.sample, event.detail == "?"});
    } else if (event.kind == "SIGNAL" || event.kind == "SENSOR SILENT" ||
               event.kind == "SENSOR BACK") {
        ports[port].breaks.push_back(event.sample);
    } else if (event.kind == "PORT") {
        ports[port]; // the new port's own figures start here
        for (auto& [number, figures] : ports) {
            figures.breaks.push_back(event.sample);
        }
    }
}

// Two sensors' figures are never mixed: one port's figures are the session's, as though the
// other had not been there; two ports' are each their own.
std::vector<std::string> SessionRecorder::summary_of_ports() {
    ports[port].samples += samples - port_since;
    port_since = samples;
    std::vector<PortSummary> with_beats;
    std::vector<std::optional<HrvFigures>> variability; // of each port with beats, when enough
    for (const auto& [number, figures] : ports) {
        const SessionSummary own = figures.rate.summary(figures.samples);
        if (own.beats > 0) {
            with_beats.push_back({"COM" + std::to_string(number + 1), own});
            const HrvSettings settings;
            HrvReport hrv = hrv_report(figures.beats, figures.breaks, samples, settings);
            variability.emplace_back();
            if (hrv.whole.intervals >= settings.min_intervals) {
                variability.back() = std::move(hrv.whole);
            }
        }
    }
    std::vector<std::string> lines;
    if (with_beats.size() <= 1) {
        SessionSummary one = with_beats.empty() ? SessionSummary{} : with_beats[0].figures;
        one.samples = samples;
        lines = summary_lines(one);
    } else {
        SessionSummary session;
        session.samples = samples;
        for (const PortSummary& each : with_beats) {
            session.beats += each.figures.beats;
        }
        lines = summary_lines(session, with_beats);
    }
    for (std::size_t i = 0; i < with_beats.size(); ++i) {
        if (variability[i]) {
            const std::vector<std::string> own = hrv_summary_lines(
                *variability[i], with_beats.size() > 1 ? with_beats[i].port : std::string());
            lines.insert(lines.end(), own.begin(), own.end());
        }
    }
    return lines;
}

std::vector<std::string> SessionRecorder::finish() {
    if (summary) {
        return *summary;
    }
    if (!started) {
        start_session(); // nothing came: the files get the summary at sample 0, now
    } else if (silent) {
        fill_silence(samples_due() - samples);
    }
    write_all();
    const std::vector<std::string> lines = summary_of_ports();
    for (const std::string& line : lines) {
        record(cleaned_event(samples, "SUMMARY", line));
    }
    summary = lines;
    if (recording) {
        recording->finish(lines);
    }
    if (log) {
        log->finish();
    }
    return lines;
}

void SessionRecorder::wait_until_written() {
    if (recording) {
        recording->wait_until_written();
    }
}
