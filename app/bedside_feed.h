#pragma once

#include "bedside.h"
#include "receive_observer.h"
#include "session_clock.h"
#include "session_recorder.h"

#include <cstdint>
#include <span>
#include <vector>

// Feeds the bedside from the session, passing every byte on to it: the live detector's early
// beats, each with the time the byte that told it arrived (the tone is timed from then), its
// beats as it decides them, and its signal quality (LeadsOff after half a second of the sensor
// unit's no-signal level 127), with NoSignal for a silent port, which no detector sees. Time passes
// with the session's samples, silences included.
class BedsideFeed final : public ReceiveObserver {
  public:
    BedsideFeed(SessionRecorder& session, Bedside& bedside, SessionClock& clock);
    ~BedsideFeed() override;
    BedsideFeed(const BedsideFeed&) = delete;
    BedsideFeed& operator=(const BedsideFeed&) = delete;

    void port_selected(int port) override;
    void bytes_received(int port, std::span<const std::uint8_t> bytes) override;
    void receive_timed_out(int port) override;

  private:
    void take_quality(SignalState quality, std::int64_t sample);

    SessionRecorder& session;
    Bedside& bedside;
    SessionClock& clock;
    std::int64_t arrived_us = 0; // of the bytes being passed on
    SignalState quality = SignalState::Learning;
};
