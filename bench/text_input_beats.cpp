// Beats through the usual AD8232 sketch against beats through the sensor unit: for each MIT-BIH
// record named, its first ten minutes as the sensor unit sends them (heartmon-sim --ecg-file's
// path, and the same read by a 10-bit ADC at 960 a second, as the firmware does) and as the
// sketch prints them (tools/sketch_text.h, read in 16 ms bursts up to 4 ms late
// by the text input) at 9600 and at 115200 baud, through the QRS detector, scored as EC57 asks
// from minute five (beat_scoring.h), with the mean rate of the scored stretch against the
// reference's. The sketch's stream is put on the record's time by the mean offset of its lines'
// times from the readings' instants.
//
//   text_input_beats MITDB_FOLDER RECORD...
#include "beat_scoring.h"
#include "ecg_conditioning.h"
#include "ecg_record.h"
#include "mit_annotations.h"
#include "qrs_detector.h"
#include "sketch_text.h"
#include "text_input.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <deque>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr double span_s = 600;
constexpr double scored_from_s = 300;

std::vector<std::int64_t> detect(const std::vector<std::uint8_t>& bytes) {
    QrsDetector detector;
    std::vector<std::int64_t> beats;
    for (const std::uint8_t b : bytes) {
        for (const QrsBeat& beat : detector.step(b).beats) {
            beats.push_back(beat.sample);
        }
    }
    return beats;
}

// The record's stretch through the sketch: beats on the record's time, in samples at 960 a
// second.
std::vector<std::int64_t> through_sketch(const std::vector<double>& mv, double rate_hz, int baud) {
    SketchText sketch({baud, 1, 10}, [&](double t) {
        const double at = t * rate_hz;
        const auto i = std::min(static_cast<std::size_t>(at), mv.size() - 2);
        return mv[i] + std::min(1.0, at - static_cast<double>(i)) * (mv[i + 1] - mv[i]);
    });
    TextInput input(baud);
    std::deque<double> instants;
    double offset_sum = 0;
    long offsets = 0;
    input.watch_times([&](const TextLine&, double time_s) {
        if (!instants.empty()) {
            offset_sum += time_s - instants.front();
            ++offsets;
            instants.pop_front();
        }
    });
    std::mt19937 random(5);
    std::uniform_real_distribution<double> late(0, 0.004);
    std::vector<std::uint8_t> raw, out;
    for (double t = 0; t < span_s; t += 0.016) {
        raw.clear();
        sketch.sent_by(t, raw);
        auto& times = sketch.reading_times_s();
        instants.insert(instants.end(), times.begin(), times.end());
        times.clear();
        input.decode(raw, t + late(random), out);
    }
    // Output sample n stands at n / 960 s on the arrivals' clock; the lines' times lie
    // offset later than the readings.
    const double offset_s = offset_sum / static_cast<double>(std::max(offsets, 1L));
    std::vector<std::int64_t> beats;
    const std::int64_t first = input.first_output_sample();
    for (const std::int64_t b : detect(out)) {
        const double record_s = static_cast<double>(b + first) / 960 - offset_s;
        beats.push_back(std::llround(record_s * 960));
    }
    return beats;
}

// The sensor unit's path with its 10-bit ADC: the board's output (1.65 V + 1.1 V a mV) read at
// 960 a second against 5 V, then the same conditioning: what the sketch's readings share.
std::vector<std::uint8_t> through_adc(const std::vector<double>& mv, double rate_hz) {
    std::vector<double> read = resample_to_sensor_rate(mv, rate_hz);
    for (double& x : read) {
        const double code = std::clamp(std::floor((1650 + 1100 * x) / 5000 * 1024), 0.0, 1023.0);
        x = code * 5000 / 1024 / 1100;
    }
    return sensor_bytes_of(read, 960, 0).bytes;
}

double mean_rate(std::span<const std::int64_t> beats, double rate_hz, double from_s) {
    std::vector<double> times;
    for (const std::int64_t b : beats) {
        if (static_cast<double>(b) / rate_hz >= from_s) {
            times.push_back(static_cast<double>(b) / rate_hz);
        }
    }
    return times.size() < 2
               ? 0
               : 60 * static_cast<double>(times.size() - 1) / (times.back() - times.front());
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s MITDB_FOLDER RECORD...\n", argv[0]);
        return 2;
    }
    BeatScore totals[4];
    std::printf("| record | sensor unit Se / +P | with its 10-bit ADC | sketch 9600 | "
                "sketch 115200 | rate: reference, with the ADC, 9600, 115200 |\n"
                "|---|---|---|---|---|---|\n");
    for (int i = 2; i < argc; ++i) {
        const std::string path = std::string(argv[1]) + "/" + argv[i];
        EcgRecord record;
        std::string error;
        std::vector<MitAnnotation> reference;
        if (!read_ecg_record(path, "", record, error) ||
            !read_mit_annotations(path + ".atr", reference, error)) {
            std::fprintf(stderr, "%s: %s\n", argv[i], error.c_str());
            return 1;
        }
        record.samples_mv.resize(
            std::min(record.samples_mv.size(), static_cast<std::size_t>(span_s * record.rate_hz)));
        std::vector<MitAnnotation> stretch;
        std::vector<std::int64_t> reference_beats;
        for (const MitAnnotation& a : reference) {
            if (static_cast<double>(a.sample) / record.rate_hz < span_s) {
                stretch.push_back(a);
                if (is_beat_code(a.code)) {
                    reference_beats.push_back(a.sample);
                }
            }
        }
        const std::vector<std::int64_t> paths[4] = {
            detect(sensor_bytes_of(record.samples_mv, record.rate_hz, 0).bytes),
            detect(through_adc(record.samples_mv, record.rate_hz)),
            through_sketch(record.samples_mv, record.rate_hz, 9600),
            through_sketch(record.samples_mv, record.rate_hz, 115200),
        };
        std::printf("| %s ", argv[i]);
        for (int p = 0; p < 4; ++p) {
            const BeatScore score = score_beats(stretch, record.rate_hz, paths[p], 960, span_s);
            totals[p].add(score);
            std::printf("| %.2f / %.2f ", 100 * score.sensitivity().value_or(0),
                        100 * score.positive_predictivity().value_or(0));
        }
        std::printf("| %.1f, %.1f, %.1f, %.1f |\n",
                    mean_rate(reference_beats, record.rate_hz, scored_from_s),
                    mean_rate(paths[1], 960, scored_from_s),
                    mean_rate(paths[2], 960, scored_from_s),
                    mean_rate(paths[3], 960, scored_from_s));
        std::fflush(stdout);
    }
    std::printf("| gross ");
    for (const BeatScore& t : totals) {
        std::printf("| %.2f / %.2f ", 100 * t.sensitivity().value_or(0),
                    100 * t.positive_predictivity().value_or(0));
    }
    std::printf("| |\n");
    return 0;
}
