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

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

int fail(const std::string& text) {
    std::fprintf(stderr, "heartmon-beats: %s\n", text.c_str());
    return 2;
}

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
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", static_cast<double>(sample) / samples_per_second);
    return text;
}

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
        const SessionEvent event{beat.sample, "BEAT", beat.doubtful ? "?" : "",
                                 heart_rate.beat(beat.sample)};
        std::fputs(event_log_row(elapsed_text(event.sample), event).c_str(), stdout);
    }
    print_qualities_before(INT64_MAX);
}

// --hrv: the report of the detector's beats, and of the reference's when there is one.
void print_hrv(const BeatsOptions& options, std::size_t i, const SensorRecording& recording,
               const BeatRun& run, const std::vector<MitAnnotation>* reference) {
    const std::string& input = options.inputs[i];
    const HrvReport detected =
        run_hrv_report(run, static_cast<std::int64_t>(recording.bytes.size()));
    if (options.csv) {
        std::fputs(hrv_csv_rows(detected, input, "detector", i == 0).c_str(), stdout);
    } else {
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

// --alarms: one row an alarm, the detector's (each explained by the reference's or false;
// technical ones are the signal's, which beats cannot explain) and then the reference's.
void print_alarms(const std::string& input, const SensorRecording& recording,
                  const std::vector<MitAnnotation>* reference) {
    const auto end = static_cast<std::int64_t>(recording.bytes.size());
    const AlarmRun run = run_alarms(recording.bytes, AlarmLimits{});
    std::vector<AlarmSpan> referenced;
    if (reference != nullptr) {
        referenced = reference_alarms(*reference, recording.record_rate_hz, end, AlarmLimits{});
    }
    const auto row = [&](const char* source, const AlarmSpan& span, const char* verdict) {
        std::printf("%s,%s,%s,%s,%s,%s,%s\n", input.c_str(), source, alarm_name(span.alarm),
                    elapsed_text(span.start).c_str(), elapsed_text(span.end).c_str(),
                    span.detail.c_str(), verdict);
    };
    for (const AlarmSpan& span : run.alarms) {
        const char* verdict = span.alarm == AlarmKind::Technical ? "technical"
                              : reference == nullptr             ? ""
                              : explained_by(span, referenced)   ? "explained"
                                                                 : "false";
        row("detector", span, verdict);
    }
    for (const AlarmSpan& span : referenced) {
        row("reference", span, "");
    }
}

// The median, the 99th percentile (nearest rank) and the SD of delays, with their count.
void print_delays(const std::string& name, std::vector<double> delays) {
    std::printf("%s,%zu", name.c_str(), delays.size());
    if (delays.empty()) {
        std::puts(",,,");
        return;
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
    const auto rank = static_cast<std::size_t>(std::ceil(0.99 * n)) - 1;
    std::printf(",%.1f,%.1f,%.1f\n", *median_of(delays), delays[rank],
                delays.size() > 1 ? std::sqrt(squares / (n - 1)) : 0.0);
}

} // namespace

int main(int argc, char** argv) {
    const BeatsCommandLine command_line =
        parse_beats_command_line(std::vector<std::string>(argv, argv + argc));
    if (command_line.exit_status >= 0) {
        if (command_line.exit_status == 0) {
            std::fputs(command_line.message.c_str(), stdout);
        } else {
            std::fprintf(stderr, "%s\n", command_line.message.c_str());
        }
        return command_line.exit_status;
    }
    const BeatsOptions& options = command_line.options;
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
    std::vector<double> all_delays;
    if (options.alarms) {
        std::puts("record,source,alarm,start_s,end_s,detail,verdict");
    } else if (options.delays) {
        std::puts("record,beats,median_ms,p99_ms,sd_ms");
    }
    for (std::size_t i = 0; i < options.inputs.size(); ++i) {
        const std::string& input = options.inputs[i];
        std::string error;
        SensorRecording recording;
        if (!read_sensor_recording(input, options.signal_name, options.gain_counts_per_mv_per_s,
                                   recording, error)) {
            return fail(error);
        }
        if (recording.conditioned && options.gain_counts_per_mv_per_s <= 0 &&
            !recording.calibrated) {
            std::fprintf(stderr,
                         "heartmon-beats: no beats found in the first 10 s of %s: gain %g "
                         "counts per mV/s\n",
                         input.c_str(), recording.gain_counts_per_mv_per_s);
        }
        if (options.alarms) {
            print_alarms(input, recording, scoring ? &references[i] : nullptr);
            continue;
        }
        if (options.delays) {
            const std::vector<double> delays =
                decision_delays_ms(run_alarms(recording.bytes, AlarmLimits{}).told, references[i],
                                   recording.record_rate_hz);
            all_delays.insert(all_delays.end(), delays.begin(), delays.end());
            print_delays(input, delays);
            continue;
        }
        const BeatRun run = run_beats(recording.bytes, options.rule);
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
    if (options.delays && options.inputs.size() > 1) {
        print_delays("gross", all_delays);
    }
    if (scoring && !options.hrv && !options.alarms && !options.delays &&
        options.inputs.size() > 1) {
        print_score("gross", gross);
    }
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        return fail("cannot write the output");
    }
    return 0;
}
