/*
 * Follows bytes from read to frame in a queue of pending reads, oldest first, and sums their
 * latencies in a histogram. bytes_read() appends an entry, byte_delivered() marks bytes from the
 * front, bytes_discarded() takes undelivered ones off the back, and frame_presented() counts the
 * delivered ones as shown and closes up the queue. Latencies use the monotonic clock; the first
 * frame is also stamped with two other clocks for report().
 */
#include "latency_probe.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>
#include <sstream>

#include <unistd.h>

namespace {

std::int64_t clock_ns(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

// The process's start as CLOCK_BOOTTIME nanoseconds (field 22 of /proc/self/stat, in clock
// ticks), or -1. Its resolution is one tick (10 ms), enough against a budget of 200 ms.
std::int64_t process_start_boottime_ns() {
    std::ifstream stat("/proc/self/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The command name in field 2 may hold blanks; the fields after it are plain numbers.
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) {
        return -1;
    }
    std::istringstream fields(text.substr(close + 1));
    std::string field;
    // Counting starts at 3 because the text after the closing parenthesis begins with the third
    // field.
    for (int number = 3; number <= 22 && fields >> field; ++number) {
        if (number == 22) {
            const long ticks_per_s = sysconf(_SC_CLK_TCK);
            // At 100 ticks a second one tick is 10,000,000 ns, so a field of 250 gives 2.5 s.
            return std::stoll(field) * (1'000'000'000 / ticks_per_s);
        }
    }
    return -1;
}

} // namespace

LatencyProbe::LatencyProbe() : bins(latency_bin_count, 0) {}

void LatencyProbe::bytes_read(int count) {
    if (count <= 0) {
        return;
    }
    const std::int64_t now_ns = clock_ns(CLOCK_MONOTONIC);
    if (first_read_monotonic_ns < 0) {
        first_read_monotonic_ns = now_ns;
    }
    last_read_monotonic_ns = now_ns;
    bytes_read_total += static_cast<std::uint64_t>(count);
    // If the queue was emptied at 5 ms, watching then stopped and this read comes at 12 ms, the
    // bytes count as arrived at 5 ms. This read resumes the watching, so a further one takes its
    // own time.
    const std::int64_t arrived_ns = watching || queue_emptied_ns < 0 ? now_ns : queue_emptied_ns;
    watching = true;
    if (pending_count < pending.size()) {
        pending[pending_count++] = {arrived_ns, count, 0};
    } else {
        // The merged bytes take on the last entry's earlier arrival time.
        pending[pending_count - 1].count += count;
    }
}

void LatencyProbe::queue_emptied() {
    queue_emptied_ns = clock_ns(CLOCK_MONOTONIC);
}

void LatencyProbe::not_watching() {
    watching = false;
}

// Delivered bytes stay in their entry until a frame shows them; only next_delivery moves on. With
// reads of 3 and 2 bytes, the fourth call steps to the second entry and marks its first byte.
void LatencyProbe::byte_delivered() {
    skip_run = 0;
    while (next_delivery < pending_count) {
        PendingRead& read = pending[next_delivery];
        if (read.delivered < read.count) {
            ++read.delivered;
            return;
        }
        ++next_delivery;
    }
}

void LatencyProbe::bytes_discarded(int count) {
    // What was read last and not handed over is what the port's buffer still holds.
    int gone = 0;
    while (count > 0 && pending_count > 0) {
        PendingRead& read = pending[pending_count - 1];
        // Delivered bytes are kept, as they still wait for a frame. Discarding 4 from entries of 3
        // bytes (1 delivered) and 2 bytes (none delivered) removes the second entry and leaves the
        // first with its 1 delivered byte.
        const int dropped = std::min(count, read.count - read.delivered);
        read.count -= dropped;
        count -= dropped;
        gone += dropped;
        if (read.count == 0) {
            --pending_count;
        } else {
            break;
        }
    }
    // An index beyond the remaining entries would make byte_delivered() pass over the next read
    // added.
    next_delivery = std::min(next_delivery, pending_count);
    bytes_skipped(gone);
}

void LatencyProbe::bytes_skipped(int count) {
    if (count <= 0) {
        return;
    }
    bytes_skipped_total += static_cast<std::uint64_t>(count);
    // The run spans calls until a byte is delivered: skips of 100 and then 50 make a gap of 150.
    skip_run += static_cast<std::uint64_t>(count);
    longest_skip = std::max(longest_skip, skip_run);
}

void LatencyProbe::frame_presented() {
    const std::int64_t now_ns = clock_ns(CLOCK_MONOTONIC);
    if (frames++ == 0) {
        first_frame_realtime_ns = clock_ns(CLOCK_REALTIME);
        // The same clock as process_start_boottime_ns(), so that report() can subtract the two.
        first_frame_boottime_ns = clock_ns(CLOCK_BOOTTIME);
    }
    // The bytes handed over so far are shown; what is left of each read waits for a later frame.
    std::size_t kept = 0;
    // Closes up the entries in place: kept never exceeds i, so no entry is overwritten before it
    // is looked at.
    for (std::size_t i = 0; i < pending_count; ++i) {
        PendingRead& read = pending[i];
        if (read.delivered > 0) {
            const std::int64_t latency_ns = now_ns - read.read_ns;
            // 12.345 ms falls in bin 1234; from 1 s on, the last bin takes it.
            const std::int64_t bin =
                std::min<std::int64_t>(latency_ns / latency_bin_ns, latency_bin_count - 1);
            bins[static_cast<std::size_t>(bin)] += static_cast<std::uint64_t>(read.delivered);
            bytes_shown += static_cast<std::uint64_t>(read.delivered);
            max_latency_ns = std::max(max_latency_ns, latency_ns);
            // Shown bytes leave the entry so that the next frame does not count them again; the
            // rest keep their arrival time.
            read.count -= read.delivered;
            read.delivered = 0;
        }
        if (read.count > 0) {
            pending[kept++] = read;
        }
    }
    pending_count = kept;
    next_delivery = 0;
}

double LatencyProbe::percentile_ms(double fraction) const {
    if (bytes_shown == 0) {
        return 0;
    }
    // With 4 bytes shown, a fraction of 0.5 wants 2, so the bin holding the third smallest latency
    // is chosen. A fraction of 1 is met by the second test below, as seen cannot exceed the total.
    const auto wanted = static_cast<std::uint64_t>(fraction * static_cast<double>(bytes_shown));
    std::uint64_t seen = 0;
    for (std::size_t bin = 0; bin < bins.size(); ++bin) {
        seen += bins[bin];
        if (seen > wanted || seen == bytes_shown) {
            // The middle of the bin.
            return (static_cast<double>(bin) + 0.5) * static_cast<double>(latency_bin_ns) / 1e6;
        }
    }
    return static_cast<double>(latency_bin_count * latency_bin_ns) / 1e6;
}

// With no read the span is 0; the time from process start to first frame is -1 when either end is
// unknown.
std::string LatencyProbe::report() const {
    const std::int64_t start_ns = process_start_boottime_ns();
    const double read_span_s =
        first_read_monotonic_ns < 0
            ? 0
            : static_cast<double>(last_read_monotonic_ns - first_read_monotonic_ns) / 1e9;
    char text[1536];
    std::snprintf(text, sizeof text,
                  "bytes_read %llu\nbytes_shown %llu\nframes %llu\nread_span_s %.3f\n"
                  "latency_median_ms %.3f\nlatency_p99_ms %.3f\nlatency_max_ms %.3f\n"
                  "first_frame_realtime_ns %lld\nfirst_frame_after_process_start_ms %.0f\n"
                  "bytes_skipped %llu\nlongest_skip_bytes %llu\n",
                  static_cast<unsigned long long>(bytes_read_total),
                  static_cast<unsigned long long>(bytes_shown),
                  static_cast<unsigned long long>(frames), read_span_s, percentile_ms(0.5),
                  percentile_ms(0.99), static_cast<double>(max_latency_ns) / 1e6,
                  static_cast<long long>(first_frame_realtime_ns),
                  first_frame_boottime_ns < 0 || start_ns < 0
                      ? -1.0
                      : static_cast<double>(first_frame_boottime_ns - start_ns) / 1e6,
                  static_cast<unsigned long long>(bytes_skipped_total),
                  static_cast<unsigned long long>(longest_skip));
    return text;
}

bool write_latency_log(const LatencyProbe& probe, const std::string& path) {
    std::FILE* log = std::fopen(path.c_str(), "w");
    if (log == nullptr) {
        return false;
    }
    const bool written = std::fputs(probe.report().c_str(), log) >= 0;
    // The text is buffered, so a failed write may show only at fclose. It comes first in the
    // condition so that the file is closed even when fputs failed.
    return std::fclose(log) == 0 && written;
}
