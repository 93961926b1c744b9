/*
 * Brings beats from two sources, a detector run and a reference annotation file, into the one form
 * hrv_report takes, and lays its tables out for printing. In both cases the beats, the breaks and
 * the session length must count samples at the rate put in the settings. The CSV side works on the
 * finished table line by line and knows nothing of its columns.
 */
#include "beat_hrv.h"

#include <cmath>

namespace {

// A CSV field: quoted when it holds a comma, a quote or a line break.
std::string csv_field(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) {
        return text;
    }
    std::string quoted = "\"";
    // A quote inside the field is doubled: a"b becomes "a""b".
    for (const char c : text) {
        quoted += c;
        if (c == '"') {
            quoted += '"';
        }
    }
    return quoted + "\"";
}

} // namespace

HrvReport run_hrv_report(const BeatRun& run, std::int64_t session_samples) {
    std::vector<HrvBeat> beats;
    beats.reserve(run.beats.size());
    for (const QrsBeat& beat : run.beats) {
        beats.push_back({beat.sample, beat.doubtful});
    }
    std::vector<std::int64_t> breaks;
    breaks.reserve(run.qualities.size());
    for (const QualityChange& change : run.qualities) {
        breaks.push_back(change.sample);
    }
    HrvSettings settings;
    settings.samples_per_second = QrsDetector::sample_rate_hz;
    return hrv_report(beats, breaks, session_samples, settings);
}

HrvReport reference_hrv_report(std::span<const MitAnnotation> annotations, double record_rate_hz,
                               double record_duration_s, bool every_beat_normal) {
    // The settings hold an integer rate, so only a whole one can be used as it is. The bounds keep
    // the cast within int, and a NaN fails the comparisons.
    const bool whole_rate = record_rate_hz >= 1 && record_rate_hz <= 1e6 &&
                            record_rate_hz == std::floor(record_rate_hz);
    HrvSettings settings;
    settings.samples_per_second = whole_rate ? static_cast<int>(record_rate_hz) : 960;
    // At 62.5 samples a second the factor is 15.36, so sample 125, 2 s in, becomes 1920.
    const double to_timeline = whole_rate ? 1 : 960 / record_rate_hz;
    std::vector<HrvBeat> beats;
    std::vector<std::int64_t> breaks;
    for (const MitAnnotation& annotation : annotations) {
        const auto sample = static_cast<std::int64_t>(
            std::nearbyint(static_cast<double>(annotation.sample) * to_timeline));
        if (is_beat_code(annotation.code)) {
            beats.push_back({sample, !every_beat_normal && annotation.code != mit_code::normal});
        } else if (annotation.code == mit_code::noise) {
            breaks.push_back(sample);
        }
    }
    const auto session_samples =
        static_cast<std::int64_t>(std::nearbyint(record_duration_s * settings.samples_per_second));
    return hrv_report(beats, breaks, session_samples, settings);
}

std::string hrv_text_block(const HrvReport& report, const std::string& label) {
    std::string text;
    if (!label.empty()) {
        text += "# " + label + "\n";
    }
    return text + hrv_table_text(report);
}

std::string hrv_csv_rows(const HrvReport& report, const std::string& record,
                         const std::string& beats, bool header) {
    const std::string table = hrv_table_csv(report);
    const std::string prefix = csv_field(record) + "," + csv_field(beats) + ",";
    std::string text;
    std::size_t from = 0;
    // The table's first line is its header, left out unless asked for. A last line without a line
    // break is still taken: from then moves to the table's size, which ends the loop.
    for (bool first = true; from < table.size(); first = false) {
        const std::size_t end = table.find('\n', from);
        const std::string line = table.substr(from, end - from);
        from = end == std::string::npos ? table.size() : end + 1;
        if (first) {
            if (header) {
                text += "record,beats," + line + "\n";
            }
            continue;
        }
        text += prefix + line + "\n";
    }
    return text;
}
