#pragma once

#include "clock_service.h"
#include "monitor_state.h"
#include "number_text.h"

// Ten-line and one-line detector thresholds, on their own deflections.
inline constexpr float ten_line_threshold = 5;
inline constexpr float one_line_threshold = 20;

// The monitor's own detector, on the views' deflections: the screen's count and rate only. The
// session's files, the title's rate and the strip take their beats from the live QRS detector
// (recording/qrs_detector.h); the same two-threshold rule on the sensor's bytes (a byte >= 199
// after one <= 55), the recording room's BeatDetector, is kept for comparison and the tests. The
// monitor is plain procedures over MonitorState and depends on no room but the interfaces, so
// it keeps this one.
// Polarity +1 above threshold, -1 below -threshold, else kept; counts every change. Once a pen
// step, inline.
inline void detector_step(MonitorState& state, float threshold) {
    if (state.deflection > threshold) {
        state.polarity = 1;
    }
    if (state.deflection < -threshold) {
        state.polarity = -1;
    }
    if (state.previous_polarity != state.polarity) {
        state.change_count += 1;
    }
    state.previous_polarity = state.polarity;
}
// Start of a line or sweep: change_count = 0 and the start time.
void start_sweep_count(MonitorState& state, ClockService& clock);
// End of a line or sweep: elapsed time, rate and rate_text.
void finish_sweep_rate(MonitorState& state, ClockService& clock, Mode mode);
// rate = 0 and its text " 0   ".
void reset_rate_display(MonitorState& state);
