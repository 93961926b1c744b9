/*
 * Works out from the time since the start how many bytes to send now and when to wake next.
 */
#include "pacing.h"

namespace {
constexpr std::int64_t ns_per_s = 1'000'000'000;
}

std::uint64_t bytes_due(std::int64_t elapsed_ns, std::uint32_t rate_bytes_per_s) {
    if (elapsed_ns <= 0) {
        return 0;
    }
    // Split into whole seconds and the rest so that the product fits 64 bits for any run.
    const auto whole_s = static_cast<std::uint64_t>(elapsed_ns / ns_per_s);
    const auto rest_ns = static_cast<std::uint64_t>(elapsed_ns % ns_per_s);
    // At 960 bytes a second, 1.5 s gives 960 + 480 = 1440.
    return whole_s * rate_bytes_per_s + rest_ns * rate_bytes_per_s / ns_per_s;
}

std::int64_t next_tick_ns(std::int64_t elapsed_ns, std::int64_t tick_ns) {
    if (elapsed_ns < 0) {
        return 0;
    }
    // With 10 ms ticks, 25 ms gives 30 and exactly 30 gives 40.
    return (elapsed_ns / tick_ns + 1) * tick_ns;
}

Burst plan_burst(std::uint64_t due, std::uint64_t produced, std::uint64_t max_late_bytes) {
    if (due <= produced) {
        return {};
    }
    const std::uint64_t late = due - produced;
    if (late <= max_late_bytes) {
        return {0, late};
    }
    // With 2000 late and 960 allowed, 1040 are skipped.
    return {late - max_late_bytes, max_late_bytes};
}
