/*
 * Connects the alarm rules to the sound and to the words shown and logged. Beats, quality changes,
 * time and the keys go into BedsideAlarms, and after_change then carries the outcome to the sinks
 * and the mixer. Early beats bypass the rules and go straight to the mixer's tone. The mixer may
 * be null and a sink may be empty, so each is tested before use.
 */
#include "bedside.h"

#include <utility>

Bedside::Bedside(const BedsideSettings& settings, SoundMixer* sound_, Sinks sinks_)
    : rules(settings.limits), sound(sound_), sinks(std::move(sinks_)), beep(settings.beep) {
    if (sound != nullptr) {
        sound->set_tone_volume(settings.beep_volume);
    }
    shown_title = title_text();
    if (beep && sinks.sound_wanted) {
        sinks.sound_wanted();
    }
}

void Bedside::beat(std::int64_t sample) {
    rules.beat(sample);
    after_change();
}

void Bedside::early_beat(std::int64_t told_us) {
    if (beep && sound != nullptr) {
        if (sinks.sound_wanted) {
            sinks.sound_wanted();
        }
        sound->start_tone(told_us);
    }
}

void Bedside::set_quality(SignalState quality, std::int64_t sample) {
    rules.set_quality(quality, sample);
    after_change();
}

void Bedside::advance(std::int64_t sample) {
    rules.advance(sample);
    after_change();
}

bool Bedside::toggle_beep(std::int64_t sample) {
    // Alarms that fall due here are told by after_change, so after the BEEP event.
    rules.advance(sample);
    beep = !beep;
    if (beep && sinks.sound_wanted) {
        sinks.sound_wanted();
    }
    if (sinks.event) {
        sinks.event(beep ? "BEEP ON" : "BEEP OFF", "");
    }
    after_change();
    return beep;
}

void Bedside::silence(std::int64_t sample) {
    rules.silence(sample);
    if (sinks.event) {
        sinks.event("ALARM SILENCED", "2 MIN");
    }
    after_change();
}

std::string Bedside::title_text() const {
    const std::string alarm = rules.title_text();
    if (!beep) {
        return alarm;
    }
    return alarm.empty() ? "BEEP" : "BEEP - " + alarm;
}

void Bedside::after_change() {
    // take_events empties the list, so each event is told once.
    for (const AlarmEvent& event : rules.take_events()) {
        if (sinks.event) {
            sinks.event(event.kind, event.detail);
        }
        if (sinks.line) {
            sinks.line(event.text());
        }
    }
    if (sound != nullptr) {
        const AlarmPriority sounding = rules.sounding();
        if (sounding != AlarmPriority::None && sinks.sound_wanted) {
            sinks.sound_wanted();
        }
        // Set on each call, None included: that is how the sound stops when an alarm ends or is
        // silenced.
        sound->set_alarm(sounding);
    }
    // The title can change without an event, as when the rate of an active alarm goes from 131 to
    // 133.
    if (std::string now = title_text(); now != shown_title) {
        shown_title = std::move(now);
        if (sinks.title_changed) {
            sinks.title_changed();
        }
    }
}
