#include "sdl_audio.h"

#include <SDL.h>

#include <ctime>
#include <span>

SdlAudio::SdlAudio(SoundSource& source_) : source(source_) {}

SdlAudio::~SdlAudio() {
    close();
}

void SdlAudio::fill(void* self, std::uint8_t* stream, int bytes) {
    // The session clock's steady time (system_session_clock.cpp), so that a tone's start
    // compares with the time its beat was decided.
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const std::int64_t now_us =
        static_cast<std::int64_t>(now.tv_sec) * 1'000'000 + now.tv_nsec / 1000;
    // SDL hands a buffer of the format asked for: AUDIO_S16SYS, aligned for it.
    auto* frames = reinterpret_cast<std::int16_t*>(stream);
    static_cast<SdlAudio*>(self)->source.render(
        std::span(frames, static_cast<std::size_t>(bytes) / sizeof(std::int16_t)), now_us);
}

bool SdlAudio::open(std::string& reason) {
    if (device != 0) {
        return true;
    }
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        reason = std::string("no audio device: ") + SDL_GetError();
        return false;
    }
    subsystem = true;
    SDL_AudioSpec wanted{};
    wanted.freq = sound_rate_hz;
    wanted.format = AUDIO_S16SYS;
    wanted.channels = 1;
    wanted.samples = buffer_frames;
    wanted.callback = &SdlAudio::fill;
    wanted.userdata = this;
    // No changes allowed: the source renders exactly this format.
    device = SDL_OpenAudioDevice(nullptr, 0, &wanted, nullptr, 0);
    if (device == 0) {
        reason = std::string("no audio device: ") + SDL_GetError();
        close();
        return false;
    }
    SDL_PauseAudioDevice(device, 0);
    return true;
}

void SdlAudio::close() {
    if (device != 0) {
        SDL_CloseAudioDevice(device);
        device = 0;
    }
    if (subsystem) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        subsystem = false;
    }
}
