// Serves a golden screen to the live page, as the window would: the whole monitor runs on
// scripted input (the full pass of ten lines, tests/golden/ten_line_full_pass.png), and every 64
// receives the framebuffer's changes since the last frame go to the live server as a frame.
// Then it checks the framebuffer against the golden picture, writes what the window shows (640
// x 350 RGB bytes) to the file named, prints "PORT n FRAMES n" and serves until standard input
// closes.
//   golden_screen_server GOLDEN.png OUT.rgb [PORT]
#include "framebuffer_png.h"
#include "live_server.h"
#include "monitor_run.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <vector>

namespace {

constexpr std::uint64_t line_polls = 7465;

// Changes from before to now as one rectangle per band of 14 rows: what the window's dirty
// region gives, found here by comparing, so the page's drawing is checked on its own.
std::vector<PixelRect> changes(const std::vector<std::uint8_t>& before, const Framebuffer& now) {
    std::vector<PixelRect> rects;
    for (int band = 0; band < screen_height_px; band += cell_height_px) {
        int x0 = screen_width_px;
        int x1 = -1;
        for (int y = band; y < band + cell_height_px; ++y) {
            // Most rows have not changed: one comparison each (a pixel loop is slow in the
            // sanitized build, and this runs at every frame).
            const std::uint8_t* was = before.data() + static_cast<std::size_t>(y * screen_width_px);
            if (std::memcmp(was, now.row(y), screen_width_px) == 0) {
                continue;
            }
            for (int x = 0; x < screen_width_px; ++x) {
                if (before[static_cast<std::size_t>(y * screen_width_px + x)] != now.pixel(x, y)) {
                    x0 = std::min(x0, x);
                    x1 = std::max(x1, x);
                }
            }
        }
        if (x1 >= x0) {
            rects.push_back(PixelRect{x0, band, x1 - x0 + 1, cell_height_px});
        }
    }
    return rects;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: golden_screen_server GOLDEN.png OUT.rgb [PORT]\n");
        return 2;
    }
    ServeSettings settings;
    settings.address.port = argc > 3 ? std::atoi(argv[3]) : 0;
    LiveServer server(settings, [](const std::string& line) {
        std::fprintf(stderr, "golden_screen_server: %s\n", line.c_str());
    });
    std::string error;
    if (!server.start(error)) {
        std::fprintf(stderr, "golden_screen_server: %s\n", error.c_str());
        return 1;
    }
    server.status_changed("heartmon - golden screen", "");
    MonitorRun run;
    const Framebuffer& framebuffer = run.screen.framebuffer();
    std::vector<std::uint8_t> before(framebuffer.row(0),
                                     framebuffer.row(0) + screen_width_px * screen_height_px);
    const PixelRect whole{0, 0, screen_width_px, screen_height_px};
    server.frame_presented(framebuffer, {&whole, 1});
    std::uint64_t receives = 0;
    std::uint32_t frames = 1;
    const auto present = [&] {
        const std::vector<PixelRect> changed = changes(before, framebuffer);
        if (changed.empty()) {
            return;
        }
        server.frame_presented(framebuffer, changed);
        ++frames;
        before.assign(framebuffer.row(0), framebuffer.row(0) + screen_width_px * screen_height_px);
    };
    run.serial.on_receive = [&] {
        run.clock.advance(1.0 / 960);
        if (++receives % 64 == 0) {
            present();
        }
    };
    run.key_at(10 * line_polls, "Q");
    run.run();
    present();

    PngImage golden;
    if (!read_png(argv[1], golden) || golden.width_px != screen_width_px ||
        golden.height_px != screen_height_px) {
        std::fprintf(stderr, "golden_screen_server: cannot read %s\n", argv[1]);
        return 1;
    }
    std::vector<char> shown;
    int differ = 0;
    for (int y = 0; y < screen_height_px; ++y) {
        for (int x = 0; x < screen_width_px; ++x) {
            const Rgb rgb = framebuffer.rgb(framebuffer.pixel(x, y));
            differ += rgb == golden.rgb[static_cast<std::size_t>(y * screen_width_px + x)] ? 0 : 1;
            shown.insert(shown.end(), {static_cast<char>(rgb.r), static_cast<char>(rgb.g),
                                       static_cast<char>(rgb.b)});
        }
    }
    if (differ != 0) {
        std::fprintf(stderr, "golden_screen_server: %d pixels differ from %s\n", differ, argv[1]);
        return 1;
    }
    std::ofstream(argv[2], std::ios::binary)
        .write(shown.data(), static_cast<std::streamsize>(shown.size()));
    std::cout << "PORT " << server.port() << " FRAMES " << frames << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    return 0;
}
