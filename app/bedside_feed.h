#pragma once

#include "bedside.h"
#include "receive_observer.h"
#include "session_clock.h"
#include "session_recorder.h"

#include <cstdint>
#include <span>
#include <vector>

// Feeds the bedside from the session, passing every byte on to it: the beats the session finds
// (its two-threshold rule), each with the time its byte arrived, and a signal quality worked out
// from what the sensor unit sends: its no-signal level (127, a lead off) for 2 s or more is
// LeadsOff, a silent port NoSignal, anything else Good; a port switch starts afresh (Learning).
// Time passes with the session's samples, silences included.
//
// This stands in for the live detector's beats and quality; fed by that detector, the same
// calls go to the bedside (beat, set_quality, advance), and this goes.
class BedsideFeed final : public ReceiveObserver {
  public:
    static constexpr std::uint8_t no_signal_byte = 127;
    static constexpr std::int64_t leads_off_samples = 2 * 960;

    BedsideFeed(SessionRecorder& session, Bedside& bedside, SessionClock& clock);
    ~BedsideFeed() override;
    BedsideFeed(const BedsideFeed&) = delete;
    BedsideFeed& operator=(const BedsideFeed&) = delete;

    void port_selected(int port) override;
    void bytes_received(int port, std::span<const std::uint8_t> bytes) override;
    void receive_timed_out(int port) override;

  private:
    void take_quality(std::span<const std::uint8_t> bytes, std::int64_t first_sample);

    SessionRecorder& session;
    Bedside& bedside;
    SessionClock& clock;
    std::vector<std::int64_t> beats; // found in the bytes being passed on
    int port = -1;
    std::int64_t flat_from = 0; // the first of the latest run of no-signal bytes
    std::int64_t flat_samples = 0;
    SignalState quality = SignalState::Learning;
};
