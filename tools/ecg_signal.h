#pragma once

#include <cstdint>

// What the synthetic ECG looks like. Times are real seconds, so the rate in beats per minute
// holds at any byte rate.
struct EcgShape {
    double bpm = 72;                // 30-240
    double variability_percent = 2; // 0-20: each beat-to-beat interval varies by up to this much
    double noise_counts = 2;        // 0-8: peak amplitude of the noise, in sensor counts
    std::uint64_t seed = 1;         // same seed, same bytes
    double sample_rate_per_s = 960; // samples a second the signal is sampled at
};

// The sensor unit's conditioned ECG, one byte per sample, as an AC-coupled front end delivers
// it: mid-scale 127 between beats; each QRS a sharp biphasic swing, first up to at least 199 and
// then down to at most 55, so that it passes both detector thresholds of both views once each, in
// the same order for every beat; P and T waves and noise kept within +-20 counts of 127, inside
// the dead band of both views, so that they never count.
class EcgSignal final {
  public:
    explicit EcgSignal(const EcgShape& shape);

    std::uint8_t next_byte();

    // Beats a minute (30-240) from the next beat-to-beat interval on.
    void set_bpm(double bpm) { shape.bpm = bpm; }
    // From the next interval on, no QRS (and no T wave): the P waves go on, as in a ventricular
    // standstill. resume_beats starts an interval with its QRS at the next sample.
    void pause_beats() { paused = true; }
    void resume_beats();

  private:
    void start_next_interval();
    double uniform(); // [0, 1)

    EcgShape shape;
    std::uint64_t random_state;
    std::int64_t sample_index = 0;
    // The current beat-to-beat interval: from the onset of one QRS to the next, in samples.
    double interval_start = 0;
    double interval_length = 0;
    std::int64_t qrs_start = 0; // first sample of the current interval's QRS
    bool qrs_in_interval = false;
    bool paused = false;
};
