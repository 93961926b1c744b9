#pragma once

// What the bedside is told of the signal: the live detector's SignalQuality value for value
// (recording/qrs_detector.h), and NoSignal for a silent port, which no detector sees. Alarms on
// the heart rate need Good: any other state is a technical condition (the signal cannot be
// trusted), never a rate.
enum class SignalState {
    Learning, // the detector is still finding its thresholds: no alarm of any kind
    Good,
    LeadsOff, // the sensor unit sends its no-signal level (127), or says so
    Stuck,    // the signal does not move: a flat line from a saturated or broken front end
    Noise,    // too much noise to tell beats
    NoSignal, // no bytes: the port is silent
};
