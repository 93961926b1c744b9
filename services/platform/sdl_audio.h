#pragma once

#include "sound_source.h"

#include <cstdint>
#include <string>

// A sound source played on SDL's default audio device: mono, signed 16 bit, sound_rate_hz, in
// buffers of 256 frames (5.3 ms), so that a sound asked for is heard at most a buffer or two
// later. The source is asked on SDL's audio thread with the steady clock's time
// (CLOCK_MONOTONIC, as the session clock's steady_us) when the frames leave for the device.
// SDL_AUDIODRIVER picks the driver as SDL does; "disk" writes what is played to
// SDL_DISKAUDIOFILE at the pace it plays.
class SdlAudio final {
  public:
    static constexpr int buffer_frames = 256;

    explicit SdlAudio(SoundSource& source);
    ~SdlAudio();
    SdlAudio(const SdlAudio&) = delete;
    SdlAudio& operator=(const SdlAudio&) = delete;

    // Opens the device and starts playing. False with why not ("no audio device: ...").
    bool open(std::string& reason);
    // Stops playing and gives the device back; also done by the destructor.
    void close();
    bool is_open() const { return device != 0; }

  private:
    static void fill(void* self, std::uint8_t* stream, int bytes);

    SoundSource& source;
    bool subsystem = false;
    std::uint32_t device = 0;
};
