// Plays one of heartmon's sounds through SdlAudio for a given length of output, for the sound
// checks: with SDL_AUDIODRIVER=disk the output is in SDL_DISKAUDIOFILE, mono signed 16 bit at
// 48 kHz. The length is counted in frames rendered, not in time, so SDL_DISKAUDIODELAY=0 makes it
// quick.
//   sound_play high|medium|low|tone SECONDS
// "tone" plays a beat tone every second. Exit status 0, or 1 with the reason on standard error.

#include "sdl_audio.h"
#include "sound_mixer.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

// Counts what was rendered, and asks for a tone at every second of output.
class CountingSource final : public SoundSource {
  public:
    CountingSource(SoundMixer& mixer_, bool tones_) : mixer(mixer_), tones(tones_) {}
    void render(std::span<std::int16_t> frames, std::int64_t now_us) override {
        const std::int64_t before = rendered.load();
        if (tones && before / sound_rate_hz !=
                         (before + static_cast<std::int64_t>(frames.size())) / sound_rate_hz) {
            mixer.start_tone(now_us);
        }
        mixer.render(frames, now_us);
        rendered += static_cast<std::int64_t>(frames.size());
    }
    std::atomic<std::int64_t> rendered{0};

  private:
    SoundMixer& mixer;
    bool tones;
};

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: sound_play high|medium|low|tone SECONDS\n", stderr);
        return 1;
    }
    const std::string which = argv[1];
    const double seconds = std::atof(argv[2]);
    SoundMixer mixer;
    mixer.set_tone_volume(100);
    if (which == "high") {
        mixer.set_alarm(AlarmPriority::High);
    } else if (which == "medium") {
        mixer.set_alarm(AlarmPriority::Medium);
    } else if (which == "low") {
        mixer.set_alarm(AlarmPriority::Low);
    } else if (which != "tone") {
        std::fprintf(stderr, "sound_play: no sound '%s'\n", which.c_str());
        return 1;
    }
    CountingSource source(mixer, which == "tone");
    SdlAudio audio(source);
    std::string reason;
    if (!audio.open(reason)) {
        std::fprintf(stderr, "sound_play: %s\n", reason.c_str());
        return 1;
    }
    const auto wanted = static_cast<std::int64_t>(seconds * sound_rate_hz);
    while (source.rendered.load() < wanted) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    audio.close();
    return 0;
}
