#pragma once

#include "qrs_detector.h"
#include "signal_state.h"

// The live QRS detector's signal quality as the bedside takes it, state for state; a silent port
// (NoSignal) is the feed's own. One mapping for heartmon and for heartmon-beats --alarms.
inline SignalState bedside_state(SignalQuality quality) {
    switch (quality) {
    case SignalQuality::Learning:
        return SignalState::Learning;
    case SignalQuality::Good:
        return SignalState::Good;
    case SignalQuality::LeadsOff:
        return SignalState::LeadsOff;
    case SignalQuality::Stuck:
        return SignalState::Stuck;
    case SignalQuality::Noise:
        return SignalState::Noise;
    }
    return SignalState::Learning;
}
