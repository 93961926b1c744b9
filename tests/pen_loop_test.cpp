// The pen loops' cost: no allocation per sample in either mode.
#include "allocation_count.h"
#include "fakes/counting_rig.h"
#include "monitor.h"
#include "one_line_display.h"
#include "ten_line_display.h"

#include <gtest/gtest.h>

TEST(PenLoop, NoAllocationPerSample) {
    CountingRig rig;
    rig.serial.waveform = [](int, std::uint64_t n) {
        return static_cast<std::uint8_t>(n % 600 < 20 ? 0 : n % 600 < 40 ? 255 : 127);
    };
    start_up(rig.state, rig.services);
    rig.screen.segments_after_point.reserve(64);

    const std::uint64_t before_ten_line = allocations_so_far();
    ASSERT_EQ(run_ten_line_pass(rig.state, rig.services), ModeChange::None);
    const std::uint64_t ten_line = allocations_so_far() - before_ten_line;

    enter_one_line_mode(rig.state, rig.services);
    const std::uint64_t before_one_line = allocations_so_far();
    for (int sweep = 0; sweep < 10; ++sweep) {
        ASSERT_EQ(run_one_line_sweep(rig.state, rig.services), ModeChange::None);
    }
    const std::uint64_t one_line = allocations_so_far() - before_one_line;

    // A pass and ten sweeps: 149 311 samples. (The counting screen itself allocates as its log
    // of points grows.)
    EXPECT_EQ(rig.serial.receives[1], 74'651u + 10 * 7'466u);
    EXPECT_LT(ten_line, 100u);
    EXPECT_LT(one_line, 100u);
    std::printf("allocations: ten-line pass %llu, ten one-line sweeps %llu\n",
                static_cast<unsigned long long>(ten_line),
                static_cast<unsigned long long>(one_line));
}
