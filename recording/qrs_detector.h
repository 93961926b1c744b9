#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

// What the signal is like, as the detector sees it.
enum class SignalQuality {
    Learning, // after a start or restart, until the first beats set the thresholds
    Good,     // beats are being found
    LeadsOff, // exactly 127 for longer than any beat-to-beat stretch: a lead is off
    Stuck,    // 0 or 255 for longer than any QRS lobe: the input is stuck at a rail
    Noise,    // the signal moves, but no beat rhythm explains it
};

// "LEARNING", "GOOD", "LEADS OFF", "STUCK", "NOISE": the words a log gives the quality.
std::string_view quality_text(SignalQuality quality);

// A beat: the sample of its R peak (the slope's zero crossing between the QRS's two lobes, less
// the sensor's filter delay). doubtful: found below the detection threshold by looking back
// for a beat missed in a long interval, or learnt before the thresholds were set. early: an
// early beat (QrsStep) was told for it.
struct QrsBeat {
    std::int64_t sample = 0;
    bool doubtful = false;
    bool early = false;
};

// A change of quality, from this sample on.
struct QualityChange {
    std::int64_t sample = 0;
    SignalQuality quality = SignalQuality::Learning;
};

// What one byte brought: beats decided now (their samples lie in the past, in ascending order,
// each later than every beat reported before; the span is good until the next step), a change
// of quality, and an early beat.
//
// An early beat is a peak of the feature just taken (fallen to half) that would be a beat as the
// detector stands, told about 0.3 s before any beat is decided: for a tone locked to the R wave.
// At most one comes for each beat reported: a larger peak that takes its place within the merge
// span moves the beat but gives no second one. A few are never reported (the peak that took the
// place was no beat, a look back or a change of quality came first), and a few beats reported
// had none (found by looking back, or decided just as the learning time ended); none come while
// learning. early_sample: its R peak, which the reported beat may move.
struct QrsStep {
    std::span<const QrsBeat> beats;
    bool quality_changed = false;
    QualityChange quality_change{};
    bool early_beat = false;
    std::int64_t early_sample = 0;
};

// A live QRS detector on the sensor's bytes (127 + gain x slope of the band-passed ECG, 960 a
// second; docs/sensor-unit.md), one byte a step: causal, a fixed amount of memory and of work
// a byte, no allocation. The method is the field's (Pan and Tompkins 1985; Hamilton and
// Tompkins 1986), fitted to a signal that is already a slope and may clip: the squared slope
// integrated over a moving window, peaks of it classed as QRS or noise against a threshold
// between the running levels of both, a refractory time, T waves told from beats by their
// slope, a look back with half the threshold when an interval grows long, and a short learning
// time after every start. While the quality is anything but Good or Learning there are no beats.
class QrsDetector final {
  public:
    static constexpr int sample_rate_hz = 960;

    // The first byte is sample first_sample of the caller's timeline.
    explicit QrsDetector(std::int64_t first_sample = 0);

    QrsStep step(std::uint8_t byte);
    // Another sensor, or the signal back after a silence: the next byte is sample next_sample,
    // and the detector learns afresh. Beats not yet decided are dropped.
    void restart(std::int64_t next_sample);

    SignalQuality quality() const { return current_quality; }
    // The sample the next byte is.
    std::int64_t next_sample() const { return origin + count; }
    // Every beat and every change of quality before this sample has been reported: a caller
    // that keeps events in time order may write out what comes before it. A change to bad
    // quality is dated back to where its evidence began (up to 4 s for noise).
    std::int64_t settled_before() const;

  private:
    static constexpr int history_size = 512; // a power of two, longer than a candidate's span

    // A peak of the integrated feature, with what the QRS around it looks like. Samples are
    // counted from the last restart.
    struct Candidate {
        std::int64_t peak_at = 0;  // where the integrated feature peaked
        std::int64_t r_sample = 0; // the R peak
        std::int32_t value = 0;    // the integrated feature there
        std::int32_t slope = 0;    // the largest |byte - 127| around it
    };

    void start_learning();
    void take_feature(std::int32_t feature, QrsStep& out);
    Candidate examine(std::int64_t peak_at, std::int32_t value) const;
    void offer(const Candidate& c, QrsStep& out);
    void tell_early(QrsStep& out);
    void decide_pending(QrsStep& out);
    std::int64_t since_last_beat(const Candidate& c) const;
    bool qrs_like(const Candidate& c) const;
    bool is_beat(const Candidate& c) const;
    void classify(const Candidate& c, QrsStep& out);
    void accept(const Candidate& c, bool doubtful, QrsStep& out);
    void finish_learning(QrsStep& out);
    void look_back(QrsStep& out);
    bool watch_noise(QrsStep& out);
    void set_quality(SignalQuality quality, std::int64_t from, QrsStep& out);
    std::int32_t threshold() const;
    std::int64_t longest_wait() const;

    std::int64_t origin = 0; // the caller's sample of local sample 0
    std::int64_t count = 0;  // bytes since the last restart
    SignalQuality current_quality = SignalQuality::Learning;
    std::int64_t quality_since = 0;

    std::array<std::uint8_t, history_size> history{};
    std::int64_t flat_run = 0;
    std::int64_t rail_run = 0;
    std::uint8_t rail_byte = 0;
    // Noise, judged in blocks: the least and largest integral of the current one.
    std::int64_t block_least = 0;
    std::int64_t block_largest = 0;
    int noisy_blocks = 0;
    int clean_blocks = 0;

    // The moving-window integral of the squared slope and its peak search.
    std::int64_t integral = 0;
    bool falling = false;
    std::int32_t peak_value = 0;
    std::int64_t peak_at = 0;
    std::int32_t trough = 0;

    // A peak waits here until no larger one follows within the refractory time.
    bool pending = false;
    Candidate pending_candidate;
    bool pending_early = false; // an early beat was told for the pending peak
    // Decided peaks, kept while finishing the learning time, and noise peaks since the last
    // beat for the look back.
    static constexpr int kept_candidates = 32;
    std::array<Candidate, kept_candidates> kept{};
    int kept_count = 0;

    bool learning = true;
    std::int64_t learning_from = 0;
    std::int64_t learning_ends = 0;
    std::int32_t signal_level = 0;
    std::int32_t noise_level = 0;
    bool have_beat = false;
    Candidate last_beat;
    std::int64_t last_reported = -1; // the caller's sample of the last beat reported
    // The beats of the current step: the learning time's peaks may all be beats at once.
    std::array<QrsBeat, kept_candidates + 1> step_beats{};
    int step_beat_count = 0;
    static constexpr int averaged_intervals = 8;
    std::array<std::int64_t, averaged_intervals> intervals{};
    int interval_count = 0;
    int interval_next = 0;
    std::int64_t interval_sum = 0;
};
