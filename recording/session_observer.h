#pragma once

#include "event_log.h"

#include <cstdint>
#include <span>

// Hears a session's timeline as the recorder makes it, on the recorder's thread, at once: every
// sample with its number, every silence it fills and every event it records. Samples only grow:
// each call starts where the previous one ended.
class SessionObserver {
  public:
    virtual ~SessionObserver() = default;
    // bytes are samples first_sample, first_sample + 1, ... of the timeline, received from port
    // (0: COM1, 1: COM2).
    virtual void samples_taken(int port, std::int64_t first_sample,
                               std::span<const std::uint8_t> bytes) = 0;
    // The sensor was silent for count samples from first_sample (the recording's zero level).
    virtual void silence_filled(std::int64_t first_sample, std::int64_t count) = 0;
    // An event as the recording and the log get it (cleaned and cut), beats with their figures.
    virtual void event_recorded(const SessionEvent& event) = 0;
};
