#include "latency_probe.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>

namespace {

std::map<std::string, double> report_values() {
    std::map<std::string, double> values;
    std::istringstream lines(latency_report());
    std::string name;
    double value = 0;
    while (lines >> name >> value) {
        values[name] = value;
    }
    return values;
}

} // namespace

TEST(LatencyProbe, AFrameShowsEveryByteReadBeforeIt) {
    latency_enable_for_test();
    latency_note_bytes_read(3);
    latency_note_bytes_read(2);
    latency_note_frame_presented();
    latency_note_bytes_read(4); // shown only by a later frame
    latency_note_frame_presented();
    latency_note_frame_presented(); // nothing new: shows no byte twice
    latency_note_bytes_read(1);

    auto values = report_values();
    EXPECT_EQ(values["bytes_read"], 10);
    EXPECT_EQ(values["bytes_shown"], 9);
    EXPECT_EQ(values["frames"], 3);
    EXPECT_GT(values["first_frame_realtime_ns"], 0);
    EXPECT_GE(values["latency_median_ms"], 0);
    EXPECT_LE(values["latency_median_ms"], values["latency_p99_ms"]);
    // The percentiles are bin middles, at most half a bin above the exact maximum.
    EXPECT_LE(values["latency_p99_ms"], values["latency_max_ms"] + latency_bin_ns / 2e6);
}

TEST(LatencyProbe, NoFrameMeansNoLatency) {
    latency_enable_for_test();
    latency_note_bytes_read(5);
    auto values = report_values();
    EXPECT_EQ(values["bytes_shown"], 0);
    EXPECT_EQ(values["latency_p99_ms"], 0);
    EXPECT_EQ(values["first_frame_realtime_ns"], -1);
}
