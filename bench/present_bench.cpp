// Presenting one frame in the window: the changed region converted through the palette, scaled
// into the window surface and handed to SDL. With SDL's dummy video driver (set here unless the
// environment names another) SDL itself does nothing more, so this is the program's share;
// bench/whole_process.sh measures the X server's share under Xvfb.
#include "bench_rig.h"

#include "sdl_window.h"
#include "support/sdl_window_access.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

enum class FrameContent { TenLine, OneLine, WholeScreen };

// One frame's worth of drawing: 16 samples (960 samples a second at 60 frames a second) in a
// view, or the whole screen changed.
void draw_frame(BenchRig& rig, FrameContent content) {
    ScreenService& screen = rig.screen;
    MonitorState& state = rig.state;
    for (int sample = 0; sample < 16; ++sample) {
        const auto byte = static_cast<float>(rig.serial.serial_receive(1) & 0xff);
        state.x += state.x_step;
        if (state.x > 630) {
            state.x = 8;
        }
        if (content == FrameContent::TenLine) {
            screen.draw_line_to(state.x, 42 + (127 - byte) / 12, 14);
        } else if (content == FrameContent::OneLine) {
            screen.draw_line(state.x + 1, 30, state.x + 1, 306, 0);
            screen.draw_line(state.x + 2, 30, state.x + 2, 306, 7);
            screen.set_point(state.x, 150, 10);
            screen.set_point(state.x, 190, 10);
            screen.draw_line(state.x, 170, state.x, 170 + (127 - byte), 14);
        }
    }
    if (content == FrameContent::WholeScreen) {
        screen.clear_screen();
    }
}

// The sizes: the first window on a large display, shown by nearest neighbour (the size the
// figures have always been taken at), and two scaled sharply: the first window on a 1366 x 768
// screen with a title bar, and full screen on 1920 x 1080.
constexpr WindowSize sizes[] = {
    {1280, 960 },
    {990,  742 },
    {1440, 1080},
};

void present_frame(benchmark::State& bench) {
    setenv("SDL_VIDEODRIVER", "dummy", 0);
    const auto content = static_cast<FrameContent>(bench.range(0));
    const WindowSize size = sizes[bench.range(1)];
    SdlWindow window("heartmon bench", WindowSettings{size, false});
    BenchRig rig(&window);
    rig.state.x = 8;
    rig.state.x_step = static_cast<float>(1.0 / 12);
    window.pump();
    for (auto _ : bench) {
        bench.PauseTiming();
        draw_frame(rig, content);
        // The window presents at most about 60 times a second.
        std::this_thread::sleep_for(std::chrono::milliseconds(17));
        const long before = SdlWindowAccess::frames_presented(window);
        bench.ResumeTiming();
        window.pump();
        bench.PauseTiming();
        if (SdlWindowAccess::frames_presented(window) != before + 1) {
            bench.SkipWithError("no frame was presented");
            break;
        }
        bench.ResumeTiming();
    }
    bench.SetItemsProcessed(bench.iterations());
    const std::string what = content == FrameContent::TenLine   ? "ten-line, 16 samples"
                             : content == FrameContent::OneLine ? "one-line, 16 samples"
                                                                : "whole screen";
    bench.SetLabel(what + " at " + std::to_string(size.width) + "x" + std::to_string(size.height) +
                   "; items are frames");
}
BENCHMARK(present_frame)
    ->ArgsProduct({
        {static_cast<int>(FrameContent::TenLine), static_cast<int>(FrameContent::OneLine),
         static_cast<int>(FrameContent::WholeScreen)                                        },
        {0,                                       1,                                       2}
})
    ->Unit(benchmark::kMicrosecond)
    // Each frame waits out the frame interval, so the count is fixed rather than timed.
    ->Iterations(60);

} // namespace
