#pragma once

#include "sdl_audio.h"
#include "sound_mixer.h"

#include <functional>
#include <string>

// The bedside's sound path: the mixer, played on the audio device from the first time a sound is
// wanted (a run that never beeps or alarms never opens it). No device: said once, through report,
// and the monitoring goes on without sound.
//
// With HEARTMON_TONE_LOG naming a file, every beat tone's start is kept and written there when
// this closes, one line each: the steady microseconds of its early beat's byte (the tone's
// decision) and of the output of its first sample, and that sample's frame number in the output
// ("decided_us output_us frame"), for bench/tone_latency.py.
class BedsideSound final {
  public:
    explicit BedsideSound(std::function<void(const std::string&)> report);
    ~BedsideSound();
    BedsideSound(const BedsideSound&) = delete;
    BedsideSound& operator=(const BedsideSound&) = delete;

    SoundMixer& mixer() { return sound; }
    // Opens the device if it has not been tried yet.
    void wanted();

  private:
    std::function<void(const std::string&)> report;
    SoundMixer sound;
    SdlAudio audio{sound};
    bool tried = false;
    std::string log_path;
};
