/*
 * Registers callbacks with the session and turns what they report into calls on the bedside,
 * advancing its time after each batch of bytes or time-out. Quality from the detector and from a
 * silent port meets in take_quality, which passes on only changes.
 */
#include "bedside_feed.h"

#include "detector_quality.h"

BedsideFeed::BedsideFeed(SessionRecorder& session_, Bedside& bedside_, SessionClock& clock_)
    : session(session_), bedside(bedside_), clock(clock_) {
    session.on_early_beat([this](std::int64_t) { bedside.early_beat(arrived_us); });
    session.on_beat([this](std::int64_t sample) { bedside.beat(sample); });
    session.on_quality([this](SignalQuality detected, std::int64_t sample) {
        take_quality(bedside_state(detected), sample);
    });
}

BedsideFeed::~BedsideFeed() {
    // The callbacks capture this, so they are cleared here; the session must still exist.
    session.on_early_beat({});
    session.on_beat({});
    session.on_quality({});
}

void BedsideFeed::port_selected(int selected) {
    session.port_selected(selected); // another sensor: the detector restarts, Learning
}

void BedsideFeed::bytes_received(int from_port, std::span<const std::uint8_t> bytes) {
    // Read before the session gets the bytes, because the early-beat callback passes this time on.
    arrived_us = clock.steady_us();
    session.bytes_received(from_port, bytes);
    bedside.advance(session.sample_count());
}

void BedsideFeed::take_quality(SignalState now, std::int64_t sample) {
    if (now != quality) {
        quality = now;
        bedside.set_quality(now, sample);
    }
}

void BedsideFeed::receive_timed_out(int timed_out_port) {
    session.receive_timed_out(timed_out_port);
    if (session.is_silent()) {
        take_quality(SignalState::NoSignal, session.sample_count());
    }
    bedside.advance(session.sample_count());
}
