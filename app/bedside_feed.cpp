#include "bedside_feed.h"

BedsideFeed::BedsideFeed(SessionRecorder& session_, Bedside& bedside_, SessionClock& clock_)
    : session(session_), bedside(bedside_), clock(clock_) {
    session.on_beat([this](std::int64_t sample) { beats.push_back(sample); });
}

BedsideFeed::~BedsideFeed() {
    session.on_beat({});
}

void BedsideFeed::bytes_received(int from_port, std::span<const std::uint8_t> bytes) {
    const std::int64_t arrived_us = clock.steady_us();
    const std::int64_t before = session.sample_count();
    beats.clear();
    session.bytes_received(from_port, bytes);
    const std::int64_t after = session.sample_count();
    if (after - before < static_cast<std::int64_t>(bytes.size())) {
        return; // not the session's bytes
    }
    if (from_port != port) {
        if (port >= 0) {
            quality = SignalQuality::Learning;
            bedside.set_quality(quality, before);
        }
        port = from_port;
        flat_samples = 0;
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
        const SignalQuality now = flat_samples >= leads_off_samples ? SignalQuality::LeadsOff
                                  : flat_samples == 0 || quality != SignalQuality::LeadsOff
                                      ? SignalQuality::Good
                                      : SignalQuality::LeadsOff;
        if (now != quality) {
            quality = now;
            bedside.set_quality(now, now == SignalQuality::LeadsOff ? flat_from : sample);
        }
    }
}

void BedsideFeed::receive_timed_out(int timed_out_port) {
    session.receive_timed_out(timed_out_port);
    if (session.is_silent() && quality != SignalQuality::NoSignal) {
        quality = SignalQuality::NoSignal;
        flat_samples = 0;
        bedside.set_quality(quality, session.sample_count());
    }
    bedside.advance(session.sample_count());
}
