#pragma once

// Told of each byte's way from the serial device to the frame that shows it, for the
// performance figures. This base does nothing, so the port and the window call it
// unconditionally; LatencyProbe (latency_probe.h) measures.
//
// A frame shows every byte handed over before it (the monitor draws a sample before it asks for
// the next one, and frames are presented from inside the services' waits and polls).
class LatencyObserver {
  public:
    virtual ~LatencyObserver() = default;

    // Bytes read from the device at this moment.
    virtual void bytes_read(int count) { (void)count; }
    // A read found the device's queue empty, or emptied it.
    virtual void queue_emptied() {}
    // The port stops watching the device until its next read.
    virtual void not_watching() {}
    // The oldest byte read and not yet handed over goes to the monitor.
    virtual void byte_delivered() {}
    // The newest `count` bytes read and not handed over are thrown away (stale input).
    virtual void bytes_discarded(int count) { (void)count; }
    // Bytes read from the device and thrown away at once, never handed over (stale input).
    virtual void bytes_skipped(int count) { (void)count; }
    // A frame has been handed to the display.
    virtual void frame_presented() {}
};
