#pragma once

#include "alarm_sounds.h"
#include "sound_source.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

// When a beat tone began in the output: the steady clock (microseconds) of the byte that decided
// the tone (the detector's early beat), of the frames that carry the tone's first sample to the
// device, and that sample's number in the output since the device opened.
struct ToneStart {
    std::int64_t decided_us = 0;
    std::int64_t output_us = 0;
    std::int64_t frame = 0;
};

// The one sound path: the beat tone over the alarm sound of the moment, both rendered from
// their patterns. The monitor's thread says what to play; the audio thread renders it. A tone
// asked for starts at the first frame the device asks for next, so it is as late as the
// device's buffer, no later.
class SoundMixer final : public SoundSource {
  public:
    // Tones remembered for the figures, when kept at all.
    static constexpr std::size_t most_tone_starts = 1 << 16;

    // A beat tone, for an early beat told at decided_us.
    void start_tone(std::int64_t decided_us);
    // The beat tone's loudness, 0-100.
    void set_tone_volume(int volume);
    // The alarm sound from now on; a change starts its pattern from the beginning.
    void set_alarm(AlarmPriority priority);
    // Keep the tones' starts (for take_tone_starts).
    void keep_tone_starts(bool keep);
    std::vector<ToneStart> take_tone_starts();

    void render(std::span<std::int16_t> frames, std::int64_t now_us) override;

  private:
    std::mutex mutex;
    PulsePattern tone = beat_tone_pattern();
    std::optional<std::int64_t> tone_asked_us;
    std::int64_t tone_frame = -1; // -1: no tone playing
    std::int64_t tone_frames = burst_frames(tone);
    double tone_gain = 0.5;
    AlarmPriority alarm = AlarmPriority::None;
    PulsePattern alarm_sound;
    std::int64_t alarm_frame = 0;
    std::int64_t frames_out = 0;
    bool keeping = false;
    std::vector<ToneStart> tone_starts;
};
