// The monitor's per-sample work and whole sweeps, on the real framebuffer screen. Items are
// samples (or lines, for the end-of-line processing).
#include "bench_rig.h"

#include "beat_counting.h"
#include "one_line_display.h"
#include "sampling.h"
#include "status_lines.h"
#include "ten_line_display.h"

#include <benchmark/benchmark.h>

namespace {

constexpr float pen_start_x = 8;
constexpr float pen_end_x = 630;

// One ten-line pen step as the pass does it: a key poll, a receive, the deflection, one segment
// and the detector. The line wraps at its end without the end-of-line processing.
void ten_line_pen_step(benchmark::State& bench) {
    BenchRig rig;
    MonitorState& state = rig.state;
    const int trace = whole(state.trace_colour);
    state.x_step = static_cast<float>(1.0 / static_cast<double>(state.display_step));
    state.x = pen_start_x;
    rig.screen.set_point(pen_start_x, state.baseline_y, trace);
    for (auto _ : bench) {
        state.key_text = rig.keyboard.poll_key();
        if (!state.key_text.empty()) {
            bench.SkipWithError("a key came");
        }
        read_sample(state, rig.serial);
        ten_line_deflection(state);
        rig.screen.draw_line_to(state.x, state.baseline_y + state.deflection, trace);
        detector_step(state, ten_line_threshold);
        state.x += state.x_step;
        if (state.x > pen_end_x) {
            state.x = pen_start_x;
            rig.screen.set_point(pen_start_x, state.baseline_y + state.deflection, trace);
        }
    }
    benchmark::DoNotOptimize(rig.screen.framebuffer().pixel(8, 42));
    bench.SetItemsProcessed(bench.iterations());
}
BENCHMARK(ten_line_pen_step);

// One one-line pen step: a key poll, a receive, the deflection, the two cursor columns, the two
// threshold marks, the trace segment and the detector.
void one_line_pen_step(benchmark::State& bench) {
    BenchRig rig;
    MonitorState& state = rig.state;
    enter_one_line_mode(state, rig.services);
    state.baseline_y = 170;
    state.previous_y = 170;
    const int trace = whole(state.trace_colour);
    state.x_step = static_cast<float>(1.0 / static_cast<double>(state.display_step));
    state.x = pen_start_x;
    for (auto _ : bench) {
        state.key_text = rig.keyboard.poll_key();
        if (!state.key_text.empty()) {
            bench.SkipWithError("a key came");
        }
        read_sample(state, rig.serial);
        one_line_deflection(state);
        const float x = state.x;
        rig.screen.draw_line(x + 1, 30, x + 1, 306, 0);
        rig.screen.draw_line(x + 2, 30, x + 2, 306, 7);
        rig.screen.set_point(x, state.baseline_y - 20, 10);
        rig.screen.set_point(x, state.baseline_y + 20, 10);
        rig.screen.draw_line(x, state.previous_y, x, state.baseline_y + state.deflection, trace);
        state.previous_y = state.baseline_y + state.deflection;
        detector_step(state, one_line_threshold);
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
        state.baseline_y += 28;
        state.grid_y += 28;
        state.text_row += 2;
        if (state.text_row > 22) {
            state.text_row = 3;
            state.baseline_y = state.grid_y = 42;
        }
        const int row = whole(state.text_row);
        wipe_text_rows(state, rig.screen, row, row + 1);
        const int grid = whole(state.grid_colour);
        rig.screen.draw_line(8, state.grid_y - 14, 630, state.grid_y - 14, grid);
        rig.screen.draw_line(8, state.grid_y + 14, 630, state.grid_y + 14, grid);
        rig.screen.set_point(8, state.baseline_y + state.deflection, whole(state.trace_colour));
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
