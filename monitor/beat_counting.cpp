/*
 * Turns the polarity changes counted during a line or sweep into beats per minute and a
 * five-character text, measuring from the time stored by the start call, which must therefore come
 * first.
 */
#include "beat_counting.h"

#include <cmath>
#include <string>

void start_sweep_count(MonitorState& state, ClockService& clock) {
    state.change_count = 0;
    state.sweep_start_time = clock.seconds_since_midnight();
}

namespace {

void format_rate_text(MonitorState& state) {
    state.rate_text = (number_text(std::nearbyint(state.rate)) + "    ").substr(0, 5);
}

} // namespace

void finish_sweep_rate(MonitorState& state, ClockService& clock, Mode mode) {
    state.sweep_end_time = clock.seconds_since_midnight();
    state.elapsed =
        static_cast<float>(static_cast<double>(state.sweep_end_time) - state.sweep_start_time);
    // Too short to measure, or across midnight (negative): no rate.
    if (state.elapsed < 1) {
        state.elapsed = 1;
        state.change_count = 0;
    }
    // A one-line sweep starts with previous_polarity 0, so a polarity left from before counts one
    // change by itself: a lone change is no beat. Otherwise 12 changes in 5 s give 12 / 10 * 60 =
    // 72.
    if (mode == Mode::OneLine && state.change_count < 2) {
        state.change_count = 0;
    }
    // Each beat crosses both thresholds: two changes per beat.
    state.rate = static_cast<float>(static_cast<double>(state.change_count) /
                                    (2.0 * static_cast<double>(state.elapsed)) * 60.0);
    format_rate_text(state);
}

void reset_rate_display(MonitorState& state) {
    state.rate = 0;
    format_rate_text(state);
}
