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

void deliver(int count) {
    for (int i = 0; i < count; ++i) {
        latency_note_byte_delivered();
    }
}

TEST(LatencyProbe, AFrameShowsTheBytesHandedOverBeforeIt) {
    latency_enable_for_test();
    latency_note_bytes_read(3);
    latency_note_bytes_read(2);
    deliver(4);
    latency_note_frame_presented(); // shows 4 of the 5
    deliver(1);
    latency_note_bytes_read(4);
    deliver(2);
    latency_note_frame_presented();  // the fifth and 2 of the 4
    latency_note_frame_presented();  // nothing new: shows no byte twice
    latency_note_bytes_discarded(2); // the rest of the 4, stale
    latency_note_bytes_read(1);
    deliver(1);
    latency_note_frame_presented();
    latency_note_bytes_read(6); // never shown

    auto values = report_values();
    EXPECT_EQ(values["bytes_read"], 16);
    EXPECT_EQ(values["bytes_shown"], 8);
    EXPECT_EQ(values["frames"], 4);
    EXPECT_GT(values["first_frame_realtime_ns"], 0);
    EXPECT_GE(values["latency_median_ms"], 0);
    EXPECT_LE(values["latency_median_ms"], values["latency_p99_ms"]);
    // The percentiles are bin middles, at most half a bin above the exact maximum.
    EXPECT_LE(values["latency_p99_ms"], values["latency_max_ms"] + latency_bin_ns / 2e6);
}

TEST(LatencyProbe, NoFrameMeansNoLatency) {
    latency_enable_for_test();
    latency_note_bytes_read(5);
    deliver(5);
    auto values = report_values();
    EXPECT_EQ(values["bytes_shown"], 0);
    EXPECT_EQ(values["latency_p99_ms"], 0);
    EXPECT_EQ(values["first_frame_realtime_ns"], -1);
}
