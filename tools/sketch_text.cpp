/*
 * Runs the sketch in its own simulated time, ahead of the wire. One pass of next_line takes a
 * reading, prints it byte by byte with the time each byte leaves, and moves the sketch's clock on.
 * sent_by makes lines until that clock is past the asked time, then hands out what has left by
 * then, so it is meant to be called with growing times.
 */
#include "sketch_text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

constexpr double reading_s = 112e-6;
constexpr double printing_s = 30e-6;
constexpr std::size_t transmit_buffer = 64;
constexpr double board_gain = 1100;
constexpr double board_mid_v = 1.65;

} // namespace

SketchText::SketchText(SketchSettings settings_, std::function<double(double)> signal_mv_)
    : settings(settings_), signal_mv(std::move(signal_mv_)), byte_s(10.0 / settings_.baud) {}

int SketchText::adc_code(double mv) const {
    const double reference_v = settings.adc_bits == 12 ? 3.3 : 5.0;
    const int top = (1 << settings.adc_bits) - 1;
    const double volts = board_mid_v + mv * board_gain / 1000;
    // At 10 bits 0 mV is 1.65 / 5 * 1024 = 337.92, code 337; 1 mV gives 2.75 V, code 563. Levels
    // beyond the supply stick at 0 or the top code.
    const double code = std::floor(volts / reference_v * (top + 1));
    return static_cast<int>(std::clamp(code, 0.0, static_cast<double>(top)));
}

void SketchText::next_line() {
    const double instant = sketch_s + reading_s;
    char text[16];
    const int length = std::snprintf(text, sizeof text, "%d\r\n", adc_code(signal_mv(instant)));
    double t = instant + printing_s;
    double last_end = t;
    for (int i = 0; i < length; ++i) {
        // Room in the buffer once the oldest byte has left.
        while (!leaving.empty() && leaving.front() <= t) {
            leaving.pop_front();
        }
        // A full buffer blocks the sketch: its clock jumps to the moment the oldest byte leaves,
        // which delays the next reading too.
        if (leaving.size() >= transmit_buffer) {
            t = leaving.front();
            leaving.pop_front();
        }
        wire_free_s = std::max(wire_free_s, t) + byte_s;
        leaving.push_back(wire_free_s);
        queued.emplace_back(wire_free_s, static_cast<std::uint8_t>(text[i]));
        if (text[i] == '\r') {
            last_end = wire_free_s; // a reader has the whole line once its CR came
        }
    }
    readings.emplace_back(last_end, instant);
    sketch_s = t + settings.delay_ms / 1000;
}

void SketchText::sent_by(double t_s, std::vector<std::uint8_t>& out) {
    // The sketch runs ahead of the wire by at most its buffer.
    while (sketch_s <= t_s) {
        next_line();
    }
    while (!queued.empty() && queued.front().first <= t_s) {
        out.push_back(queued.front().second);
        queued.pop_front();
    }
    while (!readings.empty() && readings.front().first <= t_s) {
        handed_readings.push_back(readings.front().second);
        readings.pop_front();
    }
}

double synthetic_ecg_mv(double t_s, double bpm) {
    const double period_s = 60 / bpm;
    const double phase_s = std::fmod(t_s, period_s);
    struct Wave {
        double at_s, width_s, mv;
    };
    static constexpr Wave waves[] = {
        {0.10,  0.025, 0.15 },
        {0.235, 0.008, -0.12},
        {0.25,  0.010, 1.2  },
        {0.265, 0.008, -0.3 },
        {0.45,  0.040, 0.3  },
    };
    double mv = 0;
    for (const Wave& w : waves) {
        // The neighbouring beats are added so that waves run on across the period's edge: at 150
        // bpm the T wave at 0.45 s shows at 0.05 s of the next beat.
        for (const double shift : {-period_s, 0.0, period_s}) {
            const double d = (phase_s - w.at_s - shift) / w.width_s;
            mv += w.mv * std::exp(-0.5 * d * d);
        }
    }
    return mv;
}
