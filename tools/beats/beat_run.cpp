/*
 * Feeds a recording's bytes in order to the chosen rule and collects its beats; only the detector
 * reports quality changes.
 */
#include "beat_run.h"

BeatRun run_beats(std::span<const std::uint8_t> bytes, BeatRule rule) {
    BeatRun run;
    if (rule == BeatRule::TwoThresholds) {
        bool armed = false;
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            // Bytes from 56 to 198 leave armed alone: 50, 200, 150, 210 is one beat, at the 200.
            if (bytes[i] <= 55) {
                armed = true;
            } else if (bytes[i] >= 199 && armed) {
                armed = false;
                run.beats.push_back({static_cast<std::int64_t>(i), false});
            }
        }
        return run;
    }
    QrsDetector detector;
    for (const std::uint8_t byte : bytes) {
        const QrsStep step = detector.step(byte);
        run.beats.insert(run.beats.end(), step.beats.begin(), step.beats.end());
        if (step.quality_changed) {
            run.qualities.push_back(step.quality_change);
        }
    }
    return run;
}
