#pragma once

// What the beat detector says of the signal it gets. Alarms on the heart rate need Good: any
// other state is a technical condition (the signal cannot be trusted), never a rate.
enum class SignalQuality {
    Learning, // the detector is still finding its thresholds: no alarm of any kind
    Good,
    LeadsOff, // the sensor unit sends its no-signal level (127), or says so
    Stuck,    // the signal does not move: a flat line from a saturated or broken front end
    Noise,    // too much noise to tell beats
    NoSignal, // no bytes: the port is silent
};
