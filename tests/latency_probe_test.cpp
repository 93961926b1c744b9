#include "latency_probe.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>

namespace {

std::map<std::string, double> report_values(const LatencyProbe& probe) {
    std::map<std::string, double> values;
    std::istringstream lines(probe.report());
    std::string name;
    double value = 0;
    while (lines >> name >> value) {
        values[name] = value;
    }
    return values;
}

void deliver(LatencyProbe& probe, int count) {
    for (int i = 0; i < count; ++i) {
        probe.byte_delivered();
    }
}

} // namespace

TEST(LatencyProbe, AFrameShowsTheBytesHandedOverBeforeIt) {
    LatencyProbe probe;
    probe.bytes_read(3);
    probe.bytes_read(2);
    deliver(probe, 4);
    probe.frame_presented(); // shows 4 of the 5
    deliver(probe, 1);
    probe.bytes_read(4);
    deliver(probe, 2);
    probe.frame_presented();  // the fifth and 2 of the 4
    probe.frame_presented();  // nothing new: shows no byte twice
    probe.bytes_discarded(2); // the rest of the 4, stale
    probe.bytes_read(1);
    deliver(probe, 1);
    probe.frame_presented();
    probe.bytes_read(6); // never shown

    auto values = report_values(probe);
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
    LatencyProbe probe;
    probe.bytes_read(5);
    deliver(probe, 5);
    auto values = report_values(probe);
    EXPECT_EQ(values["bytes_shown"], 0);
    EXPECT_EQ(values["latency_p99_ms"], 0);
    EXPECT_EQ(values["first_frame_realtime_ns"], -1);
}

// Stale input that the trace never shows, as the port throws it away: bytes read and not handed
// over (discarded) and bytes read straight past (skipped). The longest gap is the most of them
// with no byte handed over between.
TEST(LatencyProbe, CountsWhatTheTraceSkipsAndItsLongestGap) {
    LatencyProbe probe;
    probe.bytes_read(10);
    deliver(probe, 4);
    probe.bytes_discarded(6);
    probe.bytes_skipped(20);
    probe.bytes_read(5);
    deliver(probe, 5);
    probe.frame_presented();
    probe.bytes_skipped(7);
    probe.bytes_skipped(0);
    deliver(probe, 1); // nothing left to hand over: still ends the gap
    probe.bytes_skipped(3);

    auto values = report_values(probe);
    EXPECT_EQ(values["bytes_read"], 15);
    EXPECT_EQ(values["bytes_shown"], 9);
    EXPECT_EQ(values["bytes_skipped"], 36);
    EXPECT_EQ(values["longest_skip_bytes"], 26);
}
