// The sensor unit's conditioning (tools/ecg_conditioning.h) and its fixed-point twin in the
// firmware (firmware/sensor_chain.h) against the shared stream made from MIT-BIH record 100, and
// the record readers of heartmon-sim --ecg-file on WFDB and EDF files.
#include "ecg_conditioning.h"
#include "ecg_record.h"
#include "real_ecg.h"
#include "sensor_chain.h"
#include "support/temporary_directory.h"

#include <edflib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

namespace {

const std::string record_path =
    std::string(HEARTMON_SOURCE_DIR) + "/tests/data/mitdb100_0000_0500/mitdb100_0000_0500";
constexpr double stream_gain = 2.7717;

std::vector<std::uint8_t> stream_bytes() {
    const std::string text = real_ecg::read_file(real_ecg::data_dir + real_ecg::recording + ".u8");
    return {text.begin(), text.end()};
}

EcgRecord mlii() {
    EcgRecord record;
    std::string error;
    EXPECT_TRUE(read_ecg_record(record_path, "", record, error)) << error;
    return record;
}

struct ByteError {
    int max = 0;
    double mean = 0;
    std::size_t at = 0;
};

// From byte `from` on: the largest and the mean absolute difference.
ByteError byte_error(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b,
                     std::size_t from) {
    ByteError e;
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = from; i < n; ++i) {
        const int d = std::abs(a[i] - b[i]);
        if (d > e.max) {
            e.max = d;
            e.at = i;
        }
        e.mean += d;
    }
    e.mean /= static_cast<double>(n - from);
    return e;
}

void write_file(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

} // namespace

TEST(SensorModel, RecordHundredGivesTheSharedStreamWithinTwoCounts) {
    const EcgRecord record = mlii();
    EXPECT_EQ(record.signal_name, "MLII");
    EXPECT_EQ(record.rate_hz, 360);
    ASSERT_EQ(record.samples_mv.size(), 108'000u);
    const SensorBytes model = sensor_bytes_of(record.samples_mv, record.rate_hz, stream_gain);
    const std::vector<std::uint8_t> expected = stream_bytes();
    ASSERT_EQ(model.bytes.size(), expected.size());
    const ByteError e = byte_error(model.bytes, expected, 960);
    EXPECT_LE(e.max, 2) << "at byte " << e.at;
    std::printf("model against the shared stream after 1 s: max %d, mean %.4f counts\n", e.max,
                e.mean);
    real_ecg::expect_reference_counts(model.bytes);
}

// The gain set on the first 10 s (3.1 here, against 2.77 for the whole record) changes the
// swings, not the beats: the monitor counts the same on every line.
TEST(SensorModel, CalibratedGainCountsTheSameBeats) {
    const EcgRecord record = mlii();
    const SensorBytes model = sensor_bytes_of(record.samples_mv, record.rate_hz, 0);
    ASSERT_TRUE(model.calibrated);
    EXPECT_NEAR(model.gain_counts_per_mv_per_s, 3.106, 0.01);
    real_ecg::expect_reference_counts(model.bytes);
}

// The gain rule makes the bytes independent of the signal's scale and of its sample rate's
// grid; a flat or beatless signal falls back to the default gain.
TEST(SensorModel, GainRuleIgnoresScaleAndFindsNoBeatsInNoise) {
    const EcgRecord record = mlii();
    const SensorBytes reference = sensor_bytes_of(record.samples_mv, 360, 0);
    for (const double scale : {0.25, 4.0}) {
        std::vector<double> scaled = record.samples_mv;
        for (double& v : scaled) {
            v *= scale;
        }
        const SensorBytes bytes = sensor_bytes_of(scaled, 360, 0);
        EXPECT_NEAR(bytes.gain_counts_per_mv_per_s * scale, reference.gain_counts_per_mv_per_s,
                    1e-9)
            << "scale " << scale;
        EXPECT_LE(byte_error(bytes.bytes, reference.bytes, 0).max, 1) << "scale " << scale;
    }
    const std::vector<double> flat(3600, 0.4);
    const SensorBytes quiet = sensor_bytes_of(flat, 360, 0);
    EXPECT_FALSE(quiet.calibrated);
    EXPECT_EQ(quiet.gain_counts_per_mv_per_s, default_gain_counts_per_mv_per_s);
    EXPECT_TRUE(std::all_of(quiet.bytes.begin(), quiet.bytes.end(),
                            [](std::uint8_t b) { return b == 127; }));
}

// Other rates: the record taken to 250 and 1000 samples a second by the model's own resampler
// and back to 960 gives the same stream within two counts (the lead has nothing above 40 Hz).
TEST(SensorModel, AnySampleRateGivesTheSameStream) {
    const EcgRecord record = mlii();
    const SensorBytes reference = sensor_bytes_of(record.samples_mv, 360, stream_gain);
    for (const double rate : {250.0, 1000.0}) {
        // The 960-sample signal, linearly interpolated to the other rate.
        const std::vector<double> at_960 = resample_to_sensor_rate(record.samples_mv, 360);
        std::vector<double> at_rate;
        const auto count =
            static_cast<std::size_t>(static_cast<double>(at_960.size() - 1) * rate / 960);
        for (std::size_t j = 0; j < count; ++j) {
            const double position = static_cast<double>(j) * 960 / rate;
            const auto i = static_cast<std::size_t>(position);
            const double f = position - static_cast<double>(i);
            at_rate.push_back(at_960[i] * (1 - f) + at_960[i + 1] * f);
        }
        const SensorBytes bytes = sensor_bytes_of(at_rate, rate, stream_gain);
        const ByteError e = byte_error(bytes.bytes, reference.bytes, 960);
        EXPECT_LE(e.max, 2) << rate << " samples/s, at byte " << e.at;
    }
}

// The firmware's Q30 coefficients and Q16 gain are the float model's, rounded.
TEST(SensorChain, CoefficientsAreTheModelsRounded) {
    const auto q30 = [](double v) { return std::nearbyint(v * (1 << 30)); };
    const double hp_k = std::tan(std::numbers::pi * 0.5 / 960);
    const double hp_a = (1 - hp_k) / (1 + hp_k);
    const double lp_k = std::tan(std::numbers::pi * 15 / 960);
    const double norm = 1 / (1 + std::numbers::sqrt2 * lp_k + lp_k * lp_k);
    EXPECT_EQ(SENSOR_HIGH_PASS_A_Q30, q30(hp_a));
    EXPECT_EQ(SENSOR_HIGH_PASS_C_Q30, q30((1 + hp_a) / 2));
    EXPECT_EQ(SENSOR_LOW_PASS_B0_Q30, q30(lp_k * lp_k * norm));
    EXPECT_EQ(SENSOR_LOW_PASS_A1_Q30, q30(2 * (lp_k * lp_k - 1) * norm));
    EXPECT_EQ(SENSOR_LOW_PASS_A2_Q30, q30((1 - std::numbers::sqrt2 * lp_k + lp_k * lp_k) * norm));
    const double mv_per_step =
        static_cast<double>(SENSOR_ADC_REFERENCE_MV) / 1024 / SENSOR_FRONT_END_GAIN;
    EXPECT_EQ(SENSOR_GAIN_Q16, std::nearbyint(stream_gain * 960 * mv_per_step * 65536));
}

// The fixed-point chain on the ADC codes of the whole record (as the AD8232 board and a 5 V
// ADC see it) against the float model on the same codes: within one count.
TEST(SensorChain, FixedPointFollowsTheModelWithinOneCount) {
    const std::vector<double> mv = resample_to_sensor_rate(mlii().samples_mv, 360);
    const double steps_per_mv = SENSOR_FRONT_END_GAIN * 1024.0 / SENSOR_ADC_REFERENCE_MV;
    std::vector<double> code_mv;
    std::vector<std::uint8_t> fixed;
    SensorChain chain;
    sensor_chain_reset(&chain);
    for (const double v : mv) {
        const double code = std::clamp(std::floor(512 + v * steps_per_mv), 0.0, 1023.0);
        code_mv.push_back((code - 512) / steps_per_mv);
        fixed.push_back(sensor_chain_step(&chain, static_cast<std::uint16_t>(code)));
    }
    std::vector<std::uint8_t> model;
    for (const double y : condition(code_mv)) {
        model.push_back(sensor_byte(y, stream_gain));
    }
    const ByteError e = byte_error(fixed, model, 0);
    EXPECT_LE(e.max, 1) << "at byte " << e.at;
    // After a reset the chain starts at rest again: the zero level on a constant input.
    sensor_chain_reset(&chain);
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(sensor_chain_step(&chain, 900), 127) << i;
    }
}

// WFDB: the same lead from a format-16 copy of the record (other gain, baseline and units,
// three signals in two files) reads as the same millivolts; the signal is chosen by name.
TEST(EcgRecordReader, WfdbFormatSixteenAndSignalNames) {
    TemporaryDirectory dir;
    const EcgRecord reference = mlii();
    std::vector<std::uint8_t> two, one;
    for (const double v : reference.samples_mv) {
        const auto put = [](std::vector<std::uint8_t>& out, int value) {
            out.push_back(static_cast<std::uint8_t>(value & 0xff));
            out.push_back(static_cast<std::uint8_t>((value >> 8) & 0xff));
        };
        const int uv = static_cast<int>(std::lround(v * 1000)); // 1 unit = 1 uV, baseline 0
        put(two, -7);                                           // "RESP" first in the file
        put(two, uv * 2 + 100);                                 // gain 2000/mV, baseline 100
        put(one, uv);
    }
    write_file(dir.path() / "r16.dat", two);
    write_file(dir.path() / "r16b.dat", one);
    std::ofstream(dir.path() / "r16.hea") << "# a copy of MIT-BIH 100 in format 16\n"
                                          << "r16 3 360 108000\n"
                                          << "r16.dat 16 1 16 0 0 0 0 RESP\n"
                                          << "r16.dat 16 2000(100)/mV 16 0 0 0 0 ECG lead II\n"
                                          << "r16b.dat 16 1000/mV 16 0 0 0 0 copy\n";
    struct Case {
        const char* signal;
        double scale;
    };
    for (const Case c : {
             Case{"ECG lead II", 1},
             Case{"copy",        1},
             Case{"",            0}
    }) {
        SCOPED_TRACE(c.signal);
        EcgRecord record;
        std::string error;
        ASSERT_TRUE(read_ecg_record((dir.path() / "r16").string(), c.signal, record, error))
            << error;
        ASSERT_EQ(record.samples_mv.size(), reference.samples_mv.size());
        EXPECT_EQ(record.rate_hz, 360);
        if (c.scale == 0) {
            EXPECT_EQ(record.signal_name, "RESP"); // the first is the default
            continue;
        }
        for (std::size_t i = 0; i < record.samples_mv.size(); i += 97) {
            ASSERT_NEAR(record.samples_mv[i], reference.samples_mv[i], 0.0006) << i;
        }
    }
    EcgRecord record;
    std::string error;
    EXPECT_FALSE(read_ecg_record((dir.path() / "r16.hea").string(), "V5", record, error));
    // The signals there are, as --signal takes them.
    EXPECT_NE(error.find("has no signal called V5 (its signals: \"RESP\", \"ECG lead II\", "
                         "\"copy\")"),
              std::string::npos)
        << error;
}

namespace {

// Writes an EDF+ file with EDFlib's own writer: one signal of samples_per_record a one-second
// record, with the given ranges, and equipment text.
void write_edf(const std::string& path, const char* label, int samples_per_record, int dig_min,
               int dig_max, double phys_min, double phys_max, const char* unit,
               const char* equipment, const std::vector<int>& digital) {
    const int handle = edfopen_file_writeonly(path.c_str(), EDFLIB_FILETYPE_EDFPLUS, 1);
    ASSERT_GE(handle, 0);
    ASSERT_EQ(edf_set_samplefrequency(handle, 0, samples_per_record), 0);
    ASSERT_EQ(edf_set_digital_minimum(handle, 0, dig_min), 0);
    ASSERT_EQ(edf_set_digital_maximum(handle, 0, dig_max), 0);
    ASSERT_EQ(edf_set_physical_minimum(handle, 0, phys_min), 0);
    ASSERT_EQ(edf_set_physical_maximum(handle, 0, phys_max), 0);
    ASSERT_EQ(edf_set_physical_dimension(handle, 0, unit), 0);
    ASSERT_EQ(edf_set_label(handle, 0, label), 0);
    ASSERT_EQ(edf_set_equipment(handle, equipment), 0);
    std::vector<int> record(static_cast<std::size_t>(samples_per_record));
    for (std::size_t at = 0; at + record.size() <= digital.size(); at += record.size()) {
        std::copy_n(digital.begin() + static_cast<std::ptrdiff_t>(at), record.size(),
                    record.begin());
        ASSERT_EQ(edfwrite_digital_samples(handle, record.data()), 0);
    }
    ASSERT_EQ(edfclose_file(handle), 0);
}

} // namespace

// EDF+: an ECG in uV at 360 samples a second gives the WFDB record's bytes; heartmon's own
// recording of sensor bytes (0..255 digital, 960 a record, equipment "heartmon") is streamed
// as recorded; the same bytes from other equipment go through the model.
TEST(EcgRecordReader, EdfEcgAndHeartmonRecordings) {
    TemporaryDirectory dir;
    const EcgRecord reference = mlii();
    std::vector<int> uv;
    for (const double v : reference.samples_mv) {
        uv.push_back(static_cast<int>(std::lround(v * 1000)));
    }
    const std::string ecg = (dir.path() / "ecg.edf").string();
    write_edf(ecg, "ECG II", 360, -32768, 32767, -32768, 32767, "uV", "test bench", uv);
    EcgRecord record;
    std::string error;
    ASSERT_TRUE(read_ecg_record(ecg, "", record, error)) << error;
    EXPECT_EQ(record.signal_name, "ECG II");
    EXPECT_FALSE(record.sensor_bytes);
    EXPECT_EQ(record.rate_hz, 360);
    const SensorBytes from_edf = sensor_bytes_of(record.samples_mv, record.rate_hz, stream_gain);
    const SensorBytes from_wfdb = sensor_bytes_of(reference.samples_mv, 360, stream_gain);
    EXPECT_LE(byte_error(from_edf.bytes, from_wfdb.bytes, 0).max, 1);

    const std::vector<std::uint8_t> stream = stream_bytes();
    const std::vector<int> digital(stream.begin(), stream.begin() + 960 * 20);
    struct Case {
        const char* equipment;
        bool raw;
    };
    for (const Case c : {
             Case{"heartmon 0.1.0", true },
             Case{"other monitor",  false}
    }) {
        SCOPED_TRACE(c.equipment);
        const std::string path = (dir.path() / "bytes.edf").string();
        write_edf(path, "ECG", 960, 0, 255, -127, 128, "counts", c.equipment, digital);
        EcgRecord bytes;
        EXPECT_FALSE(read_ecg_record(path, "II", bytes, error));
        EXPECT_NE(error.find("has no signal called II (its signals: \"ECG\")"), std::string::npos)
            << error;
        ASSERT_TRUE(read_ecg_record(path, "ECG", bytes, error)) << error;
        EXPECT_EQ(bytes.sensor_bytes, c.raw);
        EXPECT_EQ(bytes.rate_hz, 960);
        if (c.raw) {
            EXPECT_EQ(bytes.bytes, std::vector<std::uint8_t>(digital.begin(), digital.end()));
        } else {
            EXPECT_EQ(bytes.samples_mv.size(), digital.size());
        }
    }
}

// A frame count past what any number holds reads the whole file, as a count past its end does.
TEST(EcgRecordReader, FrameCountBeyondAnyNumber) {
    TemporaryDirectory dir;
    std::ofstream(dir.path() / "big.hea") << "big 1 360 99999999999999999999999\n"
                                             "big.dat 16 200 12 0 0 0 0 ECG\n";
    std::ofstream(dir.path() / "big.dat", std::ios::binary) << std::string(20, '\x01');
    EcgRecord record;
    std::string error;
    ASSERT_TRUE(read_ecg_record((dir.path() / "big.hea").string(), "", record, error)) << error;
    EXPECT_EQ(record.samples_mv.size(), 10u);
}

TEST(EcgRecordReader, RefusesWhatItCannotRead) {
    TemporaryDirectory dir;
    std::ofstream(dir.path() / "notes.txt") << "not a record\n";
    std::ofstream(dir.path() / "f80.hea") << "f80 1 360\nf80.dat 80 200 8 0 0 0 0 ECG\n";
    std::ofstream(dir.path() / "f80.dat") << "abc";
    std::ofstream(dir.path() / "multi.hea") << "multi/2 1 360 100\nseg1 50\nseg2 50\n";
    std::ofstream(dir.path() / "bad.edf") << "0       truncated";
    // Headers the fuzzer found: a frequency that is no number, an infinite ADC zero (the
    // baseline), a signal file that is a directory.
    std::ofstream(dir.path() / "rate.hea") << "rate 1 fast\nf80.dat 16 200 12 0 0 0 0 ECG\n";
    std::ofstream(dir.path() / "zero.hea") << "zero 1 360\nf80.dat 16 200 12 9e9999 0 0 0 ECG\n";
    std::ofstream(dir.path() / "dir.hea") << "dir 1 360\n. 16 200 12 0 0 0 0 ECG\n";
    struct Case {
        std::string path;
        const char* message_part;
    };
    const Case cases[] = {
        {(dir.path() / "missing").string(),   "cannot read"                                 },
        {(dir.path() / "notes.txt").string(), "neither a WFDB header (.hea) nor an EDF file"},
        {(dir.path() / "f80").string(),       "signal format 80 is not supported"           },
        {(dir.path() / "multi.hea").string(), "multi-segment records are not supported"     },
        {(dir.path() / "bad.edf").string(),   "is not a readable EDF or EDF+ file"          },
        {(dir.path() / "rate.hea").string(),  "the sampling frequency fast is not above 0"  },
        {(dir.path() / "zero.hea").string(),  "signal ECG has samples out of range"         },
        {(dir.path() / "dir.hea").string(),   "Is a directory"                              },
    };
    for (const Case& c : cases) {
        EcgRecord record;
        std::string error;
        EXPECT_FALSE(read_ecg_record(c.path, "", record, error)) << c.path;
        EXPECT_NE(error.find(c.message_part), std::string::npos) << c.path << ": " << error;
    }
}
