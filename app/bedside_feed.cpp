#include "bedside_feed.h"

BedsideFeed::BedsideFeed(SessionRecorder& session_, Bedside& bedside_, SessionClock& clock_)
    : session(session_), bedside(bedside_), clock(clock_) {
    session.on_beat([this](std::int64_t sample) { beats.push_back(sample); });
}

BedsideFeed::~BedsideFeed() {
    session.on_beat({});
}

void BedsideFeed::port_selected(int selected) {
    session.port_selected(selected);
    if (port >= 0 && selected != port) {
        quality = SignalState::Learning; // another sensor: its rate starts afresh
        flat_samples = 0;
        bedside.set_quality(quality, session.sample_count());
    }
    port = selected;
}

void BedsideFeed::bytes_received(int from_port, std::span<const std::uint8_t> bytes) {
    const std::int64_t arrived_us = clock.steady_us();
    beats.clear();
    session.bytes_received(from_port, bytes);
    const std::int64_t after = session.sample_count();
    if (bytes.empty() || after < static_cast<std::int64_t>(bytes.size())) {
        return; // nothing the session took
    }
    for (const std::int64_t sample : beats) {
        bedside.beat(sample, arrived_us);
    }
    take_quality(bytes, after - static_cast<std::int64_t>(bytes.size()));
    bedside.advance(after);
}

void BedsideFeed::take_quality(std::span<const std::uint8_t> bytes, std::int64_t first_sample) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const std::int64_t sample = first_sample + static_cast<std::int64_t>(i);
        if (bytes[i] == no_signal_byte) {
            if (flat_samples++ == 0) {
                flat_from = sample;
            }
        } else {
            flat_samples = 0;
        }
        const SignalState now = flat_samples >= leads_off_samples ? SignalState::LeadsOff
                                : flat_samples == 0 || quality != SignalState::LeadsOff
                                    ? SignalState::Good
                                    : SignalState::LeadsOff;
        if (now != quality) {
            quality = now;
            bedside.set_quality(now, now == SignalState::LeadsOff ? flat_from : sample);
        }
    }
}

void BedsideFeed::receive_timed_out(int timed_out_port) {
    session.receive_timed_out(timed_out_port);
    if (session.is_silent() && quality != SignalState::NoSignal) {
        quality = SignalState::NoSignal;
        flat_samples = 0;
        bedside.set_quality(quality, session.sample_count());
    }
    bedside.advance(session.sample_count());
}
