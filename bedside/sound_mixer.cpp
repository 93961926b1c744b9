#include "sound_mixer.h"

#include <algorithm>
#include <cmath>

namespace {

// Loud enough to hear across a room, with room for both sounds at once.
constexpr double alarm_gain = 0.45;
constexpr double full_scale = 32767;

} // namespace

void SoundMixer::start_tone(std::int64_t decided_us) {
    const std::lock_guard lock(mutex);
    tone_asked_us = decided_us;
}

void SoundMixer::set_tone_volume(int volume) {
    const std::lock_guard lock(mutex);
    // Loudness heard grows with the logarithm of the amplitude: the scale is made even to the
    // ear, 100 is 0.5 of full scale and every 10 less is 4 dB down; 0 is silent.
    const int clamped = std::clamp(volume, 0, 100);
    tone_gain = clamped == 0 ? 0.0 : 0.5 * std::pow(10.0, -0.4 * (100 - clamped) / 10.0);
}

void SoundMixer::set_alarm(AlarmPriority priority) {
    const std::lock_guard lock(mutex);
    if (priority != alarm) {
        alarm = priority;
        alarm_sound = alarm_pattern(priority);
        alarm_frame = 0;
    }
}

void SoundMixer::keep_tone_starts(bool keep) {
    const std::lock_guard lock(mutex);
    keeping = keep;
}

std::vector<ToneStart> SoundMixer::take_tone_starts() {
    const std::lock_guard lock(mutex);
    std::vector<ToneStart> taken;
    taken.swap(tone_starts);
    return taken;
}

void SoundMixer::render(std::span<std::int16_t> frames, std::int64_t now_us) {
    const std::lock_guard lock(mutex);
    if (tone_asked_us) {
        tone_frame = 0; // a beat during a tone starts it again
        if (keeping && tone_starts.size() < most_tone_starts) {
            tone_starts.push_back({*tone_asked_us, now_us, frames_out});
        }
        tone_asked_us.reset();
    }
    for (std::int16_t& frame : frames) {
        double value = 0;
        if (tone_frame >= 0) {
            value += tone_gain * pattern_value(tone, tone_frame);
            tone_frame = tone_frame + 1 < tone_frames ? tone_frame + 1 : -1;
        }
        if (alarm != AlarmPriority::None) {
            value += alarm_gain * pattern_value(alarm_sound, alarm_frame++);
        }
        frame = static_cast<std::int16_t>(
            std::clamp(std::nearbyint(value * full_scale), -full_scale, full_scale));
    }
    frames_out += static_cast<std::int64_t>(frames.size());
}
