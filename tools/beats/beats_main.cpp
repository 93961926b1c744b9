// heartmon-beats: the live monitor's QRS detector run offline over recordings, its beats written
// as CSV, scored against reference annotations as ANSI/AAMI EC57 scores a detector, or their
// heart-rate-variability report.

#include "beat_alarms.h"
#include "beat_hrv.h"
#include "beat_run.h"
#include "beat_scoring.h"
#include "beats_input.h"
#include "beats_options.h"
#include "event_log.h"
#include "heart_rate.h"
#include "mit_annotations.h"
#include "option_parser.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

namespace {

// The message goes to stderr, so it never mixes with the CSV on stdout; the value returned is the
// exit status main passes on.
int fail(const std::string& text) {
    std::fprintf(stderr, "heartmon-beats: %s\n", text.c_str());
    return 2;
}

// A missing fraction gives an empty field, which keeps it apart from a true zero: 0.9987 prints as
// 99.87, none as nothing.
std::string percent(const std::optional<double>& fraction) {
    char text[32] = "";
    if (fraction) {
        std::snprintf(text, sizeof text, "%.2f", 100 * *fraction);
    }
    return text;
}

std::string milliseconds(const std::optional<double>& ms) {
    char text[32] = "";
    if (ms) {
        std::snprintf(text, sizeof text, "%.1f", *ms);
    }
    return text;
}

// The fields must keep the order of the header line that main prints for scores.
void print_score(const std::string& name, const BeatScore& score) {
    std::printf("%s,%lld,%lld,%lld,%s,%s,%s,%s\n", name.c_str(),
                static_cast<long long>(score.true_positives),
                static_cast<long long>(score.false_negatives),
                static_cast<long long>(score.false_positives), percent(score.sensitivity()).c_str(),
                percent(score.positive_predictivity()).c_str(),
                milliseconds(median_of(score.timing_errors_ms)).c_str(),
                milliseconds(percentile_95_of(score.timing_errors_ms)).c_str());
}

// Seconds since the first sample: an offline run has no clock of its own.
std::string elapsed_text(std::int64_t sample) {
    // At 960 samples a second, sample 1440 is "1.500".
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", static_cast<double>(sample) / samples_per_second);
    return text;
}

// Merges two ascending lists, beats and quality changes, into one log in sample order. The cursor
// q only moves forward, so each change is printed once, and a change at the same sample as a beat
// comes before it.
void print_log(const std::string& input, const BeatRun& run, bool several) {
    if (several) {
        std::printf("# %s\n", input.c_str());
    }
    std::fputs(event_log_header().c_str(), stdout);
    HeartRate heart_rate;
    std::size_t q = 0;
    const auto print_qualities_before = [&](std::int64_t sample) {
        for (; q < run.qualities.size() && run.qualities[q].sample <= sample; ++q) {
            const QualityChange& change = run.qualities[q];
            // The restart happens before any beat at or after this sample reaches heart_rate. A
            // change back to Good needs none, as the change away from it already did it.
            if (change.quality != SignalQuality::Good) {
                heart_rate.restart();
            }
            const SessionEvent event{
                change.sample, "SIGNAL", std::string(quality_text(change.quality)), {}};
            std::fputs(event_log_row(elapsed_text(event.sample), event).c_str(), stdout);
        }
    };
    for (const QrsBeat& beat : run.beats) {
        print_qualities_before(beat.sample);
        // Each beat goes through heart_rate once and in order, doubtful ones included, because the
        // call both feeds the rate and gives the figures for the row.
        const SessionEvent event{beat.sample, "BEAT", beat.doubtful ? "?" : "",
                                 heart_rate.beat(beat.sample)};
        std::fputs(event_log_row(elapsed_text(event.sample), event).c_str(), stdout);
    }
    // Prints the changes after the last beat, or all of them when no beat was found.
    print_qualities_before(INT64_MAX);
}

// --hrv: the report of the detector's beats, and of the reference's when there is one.
void print_hrv(const BeatsOptions& options, std::size_t i, const SensorRecording& recording,
               const BeatRun& run, const std::vector<MitAnnotation>* reference) {
    const std::string& input = options.inputs[i];
    const HrvReport detected =
        run_hrv_report(run, static_cast<std::int64_t>(recording.bytes.size()));
    // The header row belongs to the first recording alone, and its detector rows come before any
    // reference rows, so the reference calls below pass false.
    if (options.csv) {
        std::fputs(hrv_csv_rows(detected, input, "detector", i == 0).c_str(), stdout);
    } else {
        // A single recording without a reference gives one block, which needs no heading to tell
        // it from others.
        const bool labelled = options.inputs.size() > 1 || reference != nullptr;
        if (i > 0) {
            std::fputs("\n", stdout);
        }
        std::fputs(
            hrv_text_block(detected, labelled ? input + ": the detector's beats" : "").c_str(),
            stdout);
    }
    if (reference == nullptr) {
        return;
    }
    // The reference's NN intervals, and all its beats as the detector takes them (no beat
    // told ectopic): what the detector's misses and extras alone change.
    for (const bool every_beat : {false, true}) {
        const HrvReport annotated = reference_hrv_report(*reference, recording.record_rate_hz,
                                                         recording.record_duration_s, every_beat);
        if (options.csv) {
            std::fputs(
                hrv_csv_rows(annotated, input, every_beat ? "reference-all" : "reference", false)
                    .c_str(),
                stdout);
        } else {
            // Appended piece by piece: GCC 12 takes "\n" + std::string for overlapping copies
            // (-Wrestrict) in optimised builds.
            std::string label = input;
            label += every_beat ? ": every beat of the reference as normal ("
                                : ": the reference's beats (";
            label += options.references[i];
            label += ")";
            std::fputs("\n", stdout);
            std::fputs(hrv_text_block(annotated, label).c_str(), stdout);
        }
    }
}

// These names are the alarm column of the CSV, so changing one changes the output format. The
// return after the switch is reached only by a value outside the four listed.
const char* alarm_name(AlarmKind alarm) {
    switch (alarm) {
    case AlarmKind::Asystole:
        return "asystole";
    case AlarmKind::RateHigh:
        return "rate-high";
    case AlarmKind::RateLow:
        return "rate-low";
    case AlarmKind::Technical:
        return "technical";
    }
    return "";
}

// --alarms: one row an alarm, the detector's (each judged by the reference's beats and rhythm:
// explained, at the limit, in flutter or false; technical ones are the signal's, which beats
// cannot explain) and then the reference's.
void print_alarms(const std::string& input, const SensorRecording& recording,
                  const std::vector<MitAnnotation>* reference) {
    // The alarm spans count sensor samples, one a byte, so the number of bytes is the recording's
    // end on their timeline. The reference functions get the record's own rate to bring
    // annotations onto it.
    const auto end = static_cast<std::int64_t>(recording.bytes.size());
    const AlarmLimits limits;
    // The detector and the reference are run with the same default limits; otherwise a verdict
    // would compare alarms raised by different rules.
    const AlarmRun run = run_alarms(recording.bytes, limits);
    ReferenceAlarms referenced;
    if (reference != nullptr) {
        referenced.at_limits = reference_alarms(*reference, recording.record_rate_hz, end, limits);
        referenced.near_limits =
            reference_alarms(*reference, recording.record_rate_hz, end, near_limits(limits));
        referenced.runs = reference_runs(*reference, recording.record_rate_hz, limits);
        referenced.flutter = flutter_episodes(*reference, recording.record_rate_hz, end);
    }
    const auto row = [&](const char* source, const AlarmSpan& span, const char* verdict) {
        std::printf("%s,%s,%s,%s,%s,%s,%s\n", input.c_str(), source, alarm_name(span.alarm),
                    elapsed_text(span.start).c_str(), elapsed_text(span.end).c_str(),
                    span.detail.c_str(), verdict);
    };
    for (const AlarmSpan& span : run.alarms) {
        // The technical test comes first, so those alarms carry their verdict even without a
        // reference; the others then leave the field empty.
        const char* verdict = span.alarm == AlarmKind::Technical ? "technical"
                              : reference == nullptr             ? ""
                                                     : verdict_text(judge_alarm(span, referenced));
        row("detector", span, verdict);
    }
    // Only the alarms at the true limits are listed. The near-limit alarms, runs and flutter
    // episodes serve judge_alarm alone. Without a reference the list is empty and no row follows.
    for (const AlarmSpan& span : referenced.at_limits) {
        row("reference", span, "");
    }
}

// ",count,median,p99,sd" of delays: the 99th percentile by nearest rank.
std::string delay_figures(std::vector<double> delays) {
    char text[96] = "";
    // With no delays the three figures are left empty but their commas stay, so the later columns
    // keep their places. This return also ensures that the median and the rank below have a value
    // to read.
    if (delays.empty()) {
        return ",0,,,";
    }
    std::sort(delays.begin(), delays.end());
    const auto n = static_cast<double>(delays.size());
    double mean = 0;
    for (const double d : delays) {
        mean += d / n;
    }
    double squares = 0;
    for (const double d : delays) {
        squares += (d - mean) * (d - mean);
    }
    // The rank counts from 1 and the index from 0: 150 delays give ceil(148.5) = 149, so index
    // 148. One delay gives index 0, and for fewer than 100 it is the largest.
    const auto rank = static_cast<std::size_t>(std::ceil(0.99 * n)) - 1;
    std::snprintf(text, sizeof text, ",%zu,%.1f,%.1f,%.1f", delays.size(), *median_of(delays),
                  delays[rank], delays.size() > 1 ? std::sqrt(squares / (n - 1)) : 0.0);
    return text;
}

// The delays of beats and of tones from the reference R peaks, and how tones and beats pair up.
struct DelayRow {
    // Holds the delays themselves and not their figures, so that rows of several recordings can be
    // joined.
    DecisionDelays delays;
    std::int64_t tones = 0;
    std::int64_t unconfirmed = 0; // tones with no beat after them
    std::int64_t beats = 0;       // told
    std::int64_t untoned = 0;     // beats told with no tone before them

    // A median or percentile over all recordings cannot be worked out from those of each, so the
    // delays are pooled and the figures taken afterwards. A recording with more matched beats
    // therefore weighs more in the gross row.
    void add(const DelayRow& row) {
        delays.decided_ms.insert(delays.decided_ms.end(), row.delays.decided_ms.begin(),
                                 row.delays.decided_ms.end());
        delays.toned_ms.insert(delays.toned_ms.end(), row.delays.toned_ms.begin(),
                               row.delays.toned_ms.end());
        tones += row.tones;
        unconfirmed += row.unconfirmed;
        beats += row.beats;
        untoned += row.untoned;
    }
};

// The delays cover only told beats matched to a reference beat, while the counts cover every told
// beat, so the two need not agree in number.
DelayRow delay_row(const AlarmRun& run, std::span<const MitAnnotation> reference,
                   double record_rate_hz) {
    DelayRow row;
    row.delays = decision_delays_ms(run.told, reference, record_rate_hz);
    row.tones = run.tones;
    row.unconfirmed = run.unconfirmed;
    row.beats = std::ssize(run.told);
    row.untoned = std::count_if(run.told.begin(), run.told.end(),
                                [](const ToldBeat& beat) { return beat.toned < 0; });
    return row;
}

// One name, four figures for the beats, four for the tones and four counts make the 13 columns of
// the header that main prints; a change to either must be made in both.
void print_delays(const std::string& name, const DelayRow& row) {
    std::printf("%s%s%s,%lld,%lld,%lld,%lld\n", name.c_str(),
                delay_figures(row.delays.decided_ms).c_str(),
                delay_figures(row.delays.toned_ms).c_str(), static_cast<long long>(row.tones),
                static_cast<long long>(row.unconfirmed), static_cast<long long>(row.beats),
                static_cast<long long>(row.untoned));
}

} // namespace

int main(int argc, char** argv) {
    const BeatsCommandLine command_line =
        parse_beats_command_line(std::vector<std::string>(argv, argv + argc));
    if (print_command_line_answer(command_line.exit_status, command_line.message)) {
        return command_line.exit_status;
    }
    const BeatsOptions& options = command_line.options;
    // References are paired with inputs by index. The delays branch below reads references[i]
    // without testing this flag, so that mode needs a reference for each input.
    const bool scoring = !options.references.empty();
    // Every reference first: a damaged one stops the run before anything is written.
    std::vector<std::vector<MitAnnotation>> references(options.references.size());
    for (std::size_t i = 0; i < options.references.size(); ++i) {
        std::string error;
        if (!read_mit_annotations(options.references[i], references[i], error)) {
            return fail(error);
        }
    }
    bool header_written = false;
    BeatScore gross;
    DelayRow all_delays;
    // These headers are written before any recording is read, so they appear even if the first one
    // fails. The score header waits for the first recording that was read.
    if (options.alarms) {
        std::puts("record,source,alarm,start_s,end_s,detail,verdict");
    } else if (options.delays) {
        std::puts("record,beats,median_ms,p99_ms,sd_ms,tone_beats,tone_median_ms,tone_p99_ms,"
                  "tone_sd_ms,tones,tones_without_beat,told_beats,beats_without_tone");
    }
    for (std::size_t i = 0; i < options.inputs.size(); ++i) {
        const std::string& input = options.inputs[i];
        std::string error;
        SensorRecording recording;
        // Recordings are read one at a time within the loop, so a failure here ends the run after
        // the rows of earlier recordings have been printed.
        if (!read_sensor_recording(input, options.signal_name, options.gain_counts_per_mv_per_s,
                                   recording, error)) {
            return fail(error);
        }
        // Applies only when the gain was left to calibration and that did not succeed. The run
        // goes on with the gain shown, and the notice goes to stderr, away from the rows.
        if (recording.conditioned && options.gain_counts_per_mv_per_s <= 0 &&
            !recording.calibrated) {
            std::fprintf(stderr,
                         "heartmon-beats: no beats found in the first 10 s of %s: gain %g "
                         "counts per mV/s\n",
                         input.c_str(), recording.gain_counts_per_mv_per_s);
        }
        // Alarms and delays take the bytes through run_alarms, so they skip run_beats and the rule
        // option has no effect on them.
        if (options.alarms) {
            print_alarms(input, recording, scoring ? &references[i] : nullptr);
            continue;
        }
        if (options.delays) {
            const DelayRow row = delay_row(run_alarms(recording.bytes, AlarmLimits{}),
                                           references[i], recording.record_rate_hz);
            all_delays.add(row);
            print_delays(input, row);
            continue;
        }
        const BeatRun run = run_beats(recording.bytes, options.rule);
        // Tested before scoring, because a reference given with this option adds its own reports
        // and is not scored against.
        if (options.hrv) {
            print_hrv(options, i, recording, run, scoring ? &references[i] : nullptr);
        } else if (scoring) {
            std::vector<std::int64_t> samples;
            samples.reserve(run.beats.size());
            for (const QrsBeat& beat : run.beats) {
                samples.push_back(beat.sample);
            }
            if (!header_written) {
                std::puts("record,tp,fn,fp,se_percent,ppv_percent,median_error_ms,p95_error_ms");
                header_written = true;
            }
            // The annotations count the record's own samples and the beats count sensor samples,
            // so both rates are passed along for the two to be compared in time.
            const BeatScore score = score_beats(references[i], recording.record_rate_hz, samples,
                                                samples_per_second, recording.record_duration_s);
            print_score(input, score);
            gross.add(score);
        } else if (options.samples_only) {
            for (const QrsBeat& beat : run.beats) {
                std::printf("%lld\n", static_cast<long long>(beat.sample));
            }
        } else {
            print_log(input, run, options.inputs.size() > 1);
        }
    }
    // With one recording the gross row would only repeat the row above it.
    if (options.delays && options.inputs.size() > 1) {
        print_delays("gross", all_delays);
    }
    if (scoring && !options.hrv && !options.alarms && !options.delays &&
        options.inputs.size() > 1) {
        print_score("gross", gross);
    }
    // Output is buffered, so a full disk may show only at this flush; ferror also catches a write
    // that failed earlier. Without the check a cut-off CSV would end with status 0.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        return fail("cannot write the output");
    }
    return 0;
}
