#pragma once

#include <cstdint>

// Pacing arithmetic. Everything counts from one start time, so rounding never accumulates: after
// any time the number of bytes sent is the number due, with no drift.

// Bytes due elapsed_ns after the start at rate_bytes_per_s: floor(elapsed * rate / 1 s).
std::uint64_t bytes_due(std::int64_t elapsed_ns, std::uint32_t rate_bytes_per_s);

// The first burst time strictly after elapsed_ns, on the grid of tick_ns from the start. Ticks
// that were missed (the process was late) are skipped, not made up one by one.
std::int64_t next_tick_ns(std::int64_t elapsed_ns, std::int64_t tick_ns);

// One burst: of the bytes due but not yet produced, how many to produce and throw away and how
// many to send. A sensor unit has no backlog: when the simulator fell more than max_late_bytes
// behind (it was stopped or starved), the oldest bytes are skipped rather than sent in a rush.
struct Burst {
    std::uint64_t skip = 0;
    std::uint64_t send = 0;
};
Burst plan_burst(std::uint64_t due, std::uint64_t produced, std::uint64_t max_late_bytes);
