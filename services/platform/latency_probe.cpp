#include "latency_probe.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <vector>

#include <unistd.h>

namespace {

std::int64_t clock_ns(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

// Bytes read at one moment and not yet shown by a frame; `delivered` of them have been handed
// to the monitor.
struct PendingRead {
    std::int64_t read_ns;
    int count;
    int delivered;
};

struct Probe {
    bool enabled = false;
    std::string log_path;
    std::vector<std::uint64_t> bins;
    // Enough for several seconds of input at a hundred times the sensor's rate between two
    // frames; beyond it reads are merged into the last entry, which can only overstate latency.
    std::array<PendingRead, 8192> pending{};
    std::size_t pending_count = 0;
    // The first entry with bytes not yet handed over.
    std::size_t next_delivery = 0;
    std::uint64_t bytes_read = 0;
    std::uint64_t bytes_shown = 0;
    std::uint64_t frames = 0;
    std::int64_t max_latency_ns = 0;
    std::int64_t queue_emptied_ns = -1;
    bool watching = true;
    std::int64_t first_read_monotonic_ns = -1;
    std::int64_t last_read_monotonic_ns = -1;
    std::int64_t first_frame_realtime_ns = -1;
    std::int64_t first_frame_boottime_ns = -1;

    void clear() {
        bins.assign(latency_bin_count, 0);
        pending_count = next_delivery = 0;
        bytes_read = bytes_shown = frames = 0;
        max_latency_ns = 0;
        queue_emptied_ns = -1;
        watching = true;
        first_read_monotonic_ns = last_read_monotonic_ns = -1;
        first_frame_realtime_ns = first_frame_boottime_ns = -1;
    }
};

void write_log_at_exit();

Probe make_probe() {
    Probe p;
    const char* path = std::getenv("HEARTMON_LATENCY_LOG");
    if (path != nullptr && *path != '\0') {
        p.enabled = true;
        p.log_path = path;
        p.clear();
    }
    return p;
}

Probe& probe() {
    static Probe p = make_probe();
    // Registered after p is made, so that it runs before p is destroyed.
    static const bool log_at_exit = p.enabled && std::atexit(write_log_at_exit) == 0;
    (void)log_at_exit;
    return p;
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
    for (int number = 3; number <= 22 && fields >> field; ++number) {
        if (number == 22) {
            const long ticks_per_s = sysconf(_SC_CLK_TCK);
            return std::stoll(field) * (1'000'000'000 / ticks_per_s);
        }
    }
    return -1;
}

double percentile_ms(const Probe& p, double fraction) {
    if (p.bytes_shown == 0) {
        return 0;
    }
    const auto wanted = static_cast<std::uint64_t>(fraction * static_cast<double>(p.bytes_shown));
    std::uint64_t seen = 0;
    for (std::size_t bin = 0; bin < p.bins.size(); ++bin) {
        seen += p.bins[bin];
        if (seen > wanted || seen == p.bytes_shown) {
            // The middle of the bin.
            return (static_cast<double>(bin) + 0.5) * static_cast<double>(latency_bin_ns) / 1e6;
        }
    }
    return static_cast<double>(latency_bin_count * latency_bin_ns) / 1e6;
}

void write_log_at_exit() {
    const Probe& p = probe();
    if (std::FILE* log = std::fopen(p.log_path.c_str(), "w")) {
        std::fputs(latency_report().c_str(), log);
        std::fclose(log);
    }
}

} // namespace

void latency_note_bytes_read(int count) {
    Probe& p = probe();
    if (!p.enabled || count <= 0) {
        return;
    }
    const std::int64_t now_ns = clock_ns(CLOCK_MONOTONIC);
    if (p.first_read_monotonic_ns < 0) {
        p.first_read_monotonic_ns = now_ns;
    }
    p.last_read_monotonic_ns = now_ns;
    p.bytes_read += static_cast<std::uint64_t>(count);
    const std::int64_t arrived_ns =
        p.watching || p.queue_emptied_ns < 0 ? now_ns : p.queue_emptied_ns;
    p.watching = true;
    if (p.pending_count < p.pending.size()) {
        p.pending[p.pending_count++] = {arrived_ns, count, 0};
    } else {
        p.pending[p.pending_count - 1].count += count;
    }
}

void latency_note_queue_emptied() {
    Probe& p = probe();
    if (p.enabled) {
        p.queue_emptied_ns = clock_ns(CLOCK_MONOTONIC);
    }
}

void latency_note_not_watching() {
    Probe& p = probe();
    if (p.enabled) {
        p.watching = false;
    }
}

void latency_note_byte_delivered() {
    Probe& p = probe();
    if (!p.enabled) {
        return;
    }
    while (p.next_delivery < p.pending_count) {
        PendingRead& read = p.pending[p.next_delivery];
        if (read.delivered < read.count) {
            ++read.delivered;
            return;
        }
        ++p.next_delivery;
    }
}

void latency_note_bytes_discarded(int count) {
    Probe& p = probe();
    if (!p.enabled) {
        return;
    }
    // What was read last and not handed over is what the port's buffer still holds.
    while (count > 0 && p.pending_count > 0) {
        PendingRead& read = p.pending[p.pending_count - 1];
        const int dropped = std::min(count, read.count - read.delivered);
        read.count -= dropped;
        count -= dropped;
        if (read.count == 0) {
            --p.pending_count;
        } else {
            break;
        }
    }
    p.next_delivery = std::min(p.next_delivery, p.pending_count);
}

void latency_note_frame_presented() {
    Probe& p = probe();
    if (!p.enabled) {
        return;
    }
    const std::int64_t now_ns = clock_ns(CLOCK_MONOTONIC);
    if (p.frames++ == 0) {
        p.first_frame_realtime_ns = clock_ns(CLOCK_REALTIME);
        p.first_frame_boottime_ns = clock_ns(CLOCK_BOOTTIME);
    }
    // The bytes handed over so far are shown; what is left of each read waits for a later frame.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < p.pending_count; ++i) {
        PendingRead& read = p.pending[i];
        if (read.delivered > 0) {
            const std::int64_t latency_ns = now_ns - read.read_ns;
            const std::int64_t bin =
                std::min<std::int64_t>(latency_ns / latency_bin_ns, latency_bin_count - 1);
            p.bins[static_cast<std::size_t>(bin)] += static_cast<std::uint64_t>(read.delivered);
            p.bytes_shown += static_cast<std::uint64_t>(read.delivered);
            p.max_latency_ns = std::max(p.max_latency_ns, latency_ns);
            read.count -= read.delivered;
            read.delivered = 0;
        }
        if (read.count > 0) {
            p.pending[kept++] = read;
        }
    }
    p.pending_count = kept;
    p.next_delivery = 0;
}

std::string latency_report() {
    const Probe& p = probe();
    const std::int64_t start_ns = process_start_boottime_ns();
    const double read_span_s =
        p.first_read_monotonic_ns < 0
            ? 0
            : static_cast<double>(p.last_read_monotonic_ns - p.first_read_monotonic_ns) / 1e9;
    char text[1024];
    std::snprintf(text, sizeof text,
                  "bytes_read %llu\nbytes_shown %llu\nframes %llu\nread_span_s %.3f\n"
                  "latency_median_ms %.3f\nlatency_p99_ms %.3f\nlatency_max_ms %.3f\n"
                  "first_frame_realtime_ns %lld\nfirst_frame_after_process_start_ms %.0f\n",
                  static_cast<unsigned long long>(p.bytes_read),
                  static_cast<unsigned long long>(p.bytes_shown),
                  static_cast<unsigned long long>(p.frames), read_span_s, percentile_ms(p, 0.5),
                  percentile_ms(p, 0.99), static_cast<double>(p.max_latency_ns) / 1e6,
                  static_cast<long long>(p.first_frame_realtime_ns),
                  p.first_frame_boottime_ns < 0 || start_ns < 0
                      ? -1.0
                      : static_cast<double>(p.first_frame_boottime_ns - start_ns) / 1e6);
    return text;
}

void latency_enable_for_test() {
    Probe& p = probe();
    p.enabled = true;
    p.clear();
}
