/*
 * Opens the audio device on first demand and, when a tone log is named, has the mixer keep tone
 * starts, written out only at destruction.
 */
#include "bedside_sound.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

BedsideSound::BedsideSound(std::function<void(const std::string&)> report_)
    : report(std::move(report_)) {
    const char* path = std::getenv("HEARTMON_TONE_LOG");
    if (path != nullptr && *path != '\0') {
        log_path = path;
        sound.keep_tone_starts(true);
    }
}

BedsideSound::~BedsideSound() {
    // The device is closed before the kept starts are taken from the mixer.
    audio.close();
    if (log_path.empty()) {
        return;
    }
    std::FILE* file = std::fopen(log_path.c_str(), "w");
    if (file == nullptr) {
        return;
    }
    for (const ToneStart& start : sound.take_tone_starts()) {
        std::fprintf(file, "%lld %lld %lld\n", static_cast<long long>(start.decided_us),
                     static_cast<long long>(start.output_us), static_cast<long long>(start.frame));
    }
    std::fclose(file);
}

void BedsideSound::wanted() {
    if (tried) {
        return;
    }
    // Set before the attempt, so a failed open is neither retried nor reported again.
    tried = true;
    std::string reason;
    if (!audio.open(reason) && report) {
        report(reason + "; the beat tone and the alarm sounds are not heard");
    }
}
