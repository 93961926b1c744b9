// heartmon-beats: the live monitor's QRS detector run offline over recordings, its beats written
// as CSV, or scored against reference annotations as ANSI/AAMI EC57 scores a detector.

#include "beat_run.h"
#include "beat_scoring.h"
#include "beats_input.h"
#include "beats_options.h"
#include "event_log.h"
#include "heart_rate.h"
#include "mit_annotations.h"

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
        const BeatRun run = run_beats(recording.bytes, options.rule);
        if (scoring) {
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
    if (scoring && options.inputs.size() > 1) {
        print_score("gross", gross);
    }
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        return fail("cannot write the output");
    }
    return 0;
}
