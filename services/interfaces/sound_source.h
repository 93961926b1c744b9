#pragma once

#include <cstdint>
#include <span>

// Frames of mono sound for the audio output at sound_rate_hz, signed 16 bit.
inline constexpr int sound_rate_hz = 48000;

// What the audio output plays: asked for the next frames whenever the device needs them.
class SoundSource {
  public:
    virtual ~SoundSource() = default;
    // Fills frames with what is heard next. Called on the audio device's thread, so it must
    // never wait long; now_us is the steady clock (microseconds) when the frames go to the
    // device.
    virtual void render(std::span<std::int16_t> frames, std::int64_t now_us) = 0;
};
