#pragma once

#include "bedside_alarms.h"
#include "signal_state.h"
#include "sound_mixer.h"

#include <cstdint>
#include <functional>
#include <string>

struct BedsideSettings {
    bool beep = false;    // a tone on every beat
    int beep_volume = 50; // 0-100
    AlarmLimits limits;
};

// What a bedside monitor adds to the picture: a tone on every beat and the alarms, heard
// through one sound path and told in words. Its inputs are plain calls in the session's samples
// (960 a second): the detector's beats and early beats, its signal quality, and the passing of
// time; the keys that turn the tone on and off and silence the alarms. Its outputs: every
// alarm's start and end as an event for the recording and the log (kind "ALARM", detail "RATE
// HIGH 131"; kind "ALARM END", detail "RATE HIGH"), one line for standard error each ("ALARM
// RATE HIGH 131", "ALARM END RATE HIGH"), the text for the window's title, and the sounds.
class Bedside {
  public:
    struct Sinks {
        std::function<void(const std::string& kind, const std::string& detail)> event;
        std::function<void(const std::string& line)> line;
        std::function<void()> title_changed; // title_text() says something else now
        std::function<void()> sound_wanted;  // a sound is about to start: the device is needed
    };

    // sound: where the tone and alarm sounds go; nullptr: nowhere (no audio device).
    Bedside(const BedsideSettings& settings, SoundMixer* sound, Sinks sinks);

    // A beat at this sample, as decided: for the alarms.
    void beat(std::int64_t sample);
    // An early beat (qrs_detector.h), told by the byte that arrived at told_us (steady clock):
    // the beat tone, when on, timed from then.
    void early_beat(std::int64_t told_us);
    void set_quality(SignalState quality, std::int64_t sample);
    void advance(std::int64_t sample);
    // The B key: the tone on or off; whether it is on now.
    bool toggle_beep(std::int64_t sample);
    // The S key: the alarm sounds stop for 2 minutes.
    void silence(std::int64_t sample);

    bool beep_on() const { return beep; }
    const BedsideAlarms& alarms() const { return rules; }
    // "BEEP", "ALARM RATE HIGH 131", "BEEP - ALARM ASYSTOLE SILENCED"; empty when neither.
    std::string title_text() const;

  private:
    void after_change();

    BedsideAlarms rules;
    SoundMixer* sound;
    Sinks sinks;
    bool beep;
    std::string shown_title;
};
