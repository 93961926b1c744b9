// The monitor's per-sample work and whole sweeps, on the real framebuffer screen. Items are
// samples (or lines, for the end-of-line processing).
#include "bench_rig.h"

#include "beat_counting.h"
#include "chart.h"
#include "one_line_display.h"
#include "sampling.h"
#include "status_lines.h"
#include "ten_line_display.h"

#include <benchmark/benchmark.h>

namespace {

// The ten-line pen step the pass takes, one sample each: a key poll, a receive, the deflection,
// one segment and the detector. The line wraps at its end without the end-of-line processing.
void ten_line_pen_step(benchmark::State& bench) {
    BenchRig rig;
    MonitorState& state = rig.state;
    state.x_step = static_cast<float>(1.0 / static_cast<double>(state.display_step));
    state.x = pen_start_x;
    rig.screen.set_point(pen_start_x, state.baseline_y, trace_colour);
    for (auto _ : bench) {
        if (ten_line_pen_step(state, rig.services) != PenStep::Drawn) {
            bench.SkipWithError("a key came");
        }
        state.x += state.x_step;
        if (state.x > pen_end_x) {
            state.x = pen_start_x;
            rig.screen.set_point(pen_start_x, state.baseline_y + state.deflection, trace_colour);
        }
    }
    benchmark::DoNotOptimize(rig.screen.framebuffer().pixel(8, 42));
    bench.SetItemsProcessed(bench.iterations());
}
BENCHMARK(ten_line_pen_step);

// The one-line pen step the sweep takes: a key poll, a receive, the deflection, the two cursor
// columns, the two threshold marks, the trace segment and the detector.
void one_line_pen_step(benchmark::State& bench) {
    BenchRig rig;
    MonitorState& state = rig.state;
    enter_one_line_mode(state, rig.services);
    state.baseline_y = sweep_baseline_y;
    state.previous_y = sweep_baseline_y;
    state.x_step = static_cast<float>(1.0 / static_cast<double>(state.display_step));
    state.x = pen_start_x;
    for (auto _ : bench) {
        if (one_line_pen_step(state, rig.services) != PenStep::Drawn) {
            bench.SkipWithError("a key came");
        }
        state.x += state.x_step;
        if (state.x > pen_end_x) {
            state.x = pen_start_x;
        }
    }
    benchmark::DoNotOptimize(rig.screen.framebuffer().pixel(8, 170));
    bench.SetItemsProcessed(bench.iterations());
}
BENCHMARK(one_line_pen_step);

// The end of a ten-line line: the rate, the header refresh, the move to the next strip, its
// wipe and boundary lines and the pen's first point there.
void ten_line_end_of_line(benchmark::State& bench) {
    BenchRig rig;
    MonitorState& state = rig.state;
    state.line_number = 1;
    for (auto _ : bench) {
        finish_sweep_rate(state, rig.clock, Mode::TenLine);
        refresh_header(state, rig.services, true);
        next_strip(state, rig.screen);
        start_sweep_count(state, rig.clock);
        // A line lasts 7465 samples at display step 12.
        rig.serial.receives += 7465;
    }
    bench.SetItemsProcessed(bench.iterations());
    bench.SetLabel("items are lines");
}
BENCHMARK(ten_line_end_of_line);

// A whole ten-line pass (ten lines of 7465 samples at display step 12, with their end
// processing) as the mode loop runs it.
void ten_line_pass(benchmark::State& bench) {
    BenchRig rig;
    const std::uint64_t first = rig.serial.receives;
    for (auto _ : bench) {
        run_ten_line_pass(rig.state, rig.services);
    }
    bench.SetItemsProcessed(static_cast<std::int64_t>(rig.serial.receives - first));
}
BENCHMARK(ten_line_pass)->Unit(benchmark::kMillisecond);

// A whole one-line sweep (7465 samples at display step 12, with its end processing).
void one_line_sweep(benchmark::State& bench) {
    BenchRig rig;
    enter_one_line_mode(rig.state, rig.services);
    const std::uint64_t first = rig.serial.receives;
    for (auto _ : bench) {
        run_one_line_sweep(rig.state, rig.services);
    }
    bench.SetItemsProcessed(static_cast<std::int64_t>(rig.serial.receives - first));
}
BENCHMARK(one_line_sweep)->Unit(benchmark::kMillisecond);

} // namespace
