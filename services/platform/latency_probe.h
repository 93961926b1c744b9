#pragma once

#include "latency_observer.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// Measures how long a byte from the serial port waits before a presented frame shows it. main
// makes one only when the environment variable HEARTMON_LATENCY_LOG names a file, hands it to
// the port and the window, and writes report() there when the program ends.
//
// A byte's arrival is taken as the moment it is read, or, when the port was not watching the
// device since its queue was last emptied, as that moment (the earliest it can have come: the
// latency is then an upper bound). Its latency runs from then to the frame that shows it.
class LatencyProbe final : public LatencyObserver {
  public:
    LatencyProbe();

    void bytes_read(int count) override;
    void queue_emptied() override;
    void not_watching() override;
    void byte_delivered() override;
    void bytes_discarded(int count) override;
    void bytes_skipped(int count) override;
    void frame_presented() override;

    // The figures so far as "name value" lines: bytes_read, bytes_shown, frames, read_span_s,
    // latency_median_ms, latency_p99_ms, latency_max_ms, first_frame_realtime_ns,
    // first_frame_after_process_start_ms, bytes_skipped (stale input the trace never showed,
    // discarded or skipped), longest_skip_bytes (the most of them with no byte handed over
    // between: the longest gap in the trace).
    std::string report() const;

  private:
    // Bytes read at one moment and not yet shown by a frame; `delivered` of them have been
    // handed to the monitor.
    struct PendingRead {
        std::int64_t read_ns;
        int count;
        int delivered;
    };
    double percentile_ms(double fraction) const;

    std::vector<std::uint64_t> bins;
    // Enough for several seconds of input at a hundred times the sensor's rate between two
    // frames; beyond it reads are merged into the last entry, which can only overstate latency.
    // Not cleared: only entries below pending_count are read.
    std::array<PendingRead, 8192> pending;
    std::size_t pending_count = 0;
    // The first entry with bytes not yet handed over.
    std::size_t next_delivery = 0;
    std::uint64_t bytes_read_total = 0;
    std::uint64_t bytes_shown = 0;
    std::uint64_t frames = 0;
    std::uint64_t bytes_skipped_total = 0;
    std::uint64_t skip_run = 0; // skipped since the last byte handed over
    std::uint64_t longest_skip = 0;
    std::int64_t max_latency_ns = 0;
    std::int64_t queue_emptied_ns = -1;
    bool watching = true;
    std::int64_t first_read_monotonic_ns = -1;
    std::int64_t last_read_monotonic_ns = -1;
    std::int64_t first_frame_realtime_ns = -1;
    std::int64_t first_frame_boottime_ns = -1;
};

// Latencies are kept in bins of latency_bin_ns; from latency_bin_count bins on they count as
// the last bin (a byte that waited far too long stays visible in the high percentiles).
inline constexpr std::int64_t latency_bin_ns = 10'000;
inline constexpr int latency_bin_count = 100'000;

// Writes the probe's report to the file; false when it cannot be written.
bool write_latency_log(const LatencyProbe& probe, const std::string& path);
