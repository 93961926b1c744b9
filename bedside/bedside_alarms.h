#pragma once

#include "signal_state.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The sound each alarm makes, after IEC 60601-1-8: high for a danger to life (asystole),
// medium for the rate limits, low for a technical condition.
enum class AlarmPriority { None, Low, Medium, High };

enum class AlarmKind { Asystole, RateHigh, RateLow, Technical };

// Rate limits in beats a minute, each 20-300 or none (off).
struct AlarmLimits {
    static constexpr int lowest_bpm = 20;
    static constexpr int highest_bpm = 300;
    std::optional<int> high_bpm = 120;
    std::optional<int> low_bpm = 40;
};

// An alarm starting or ending. As text: "ALARM RATE HIGH 131" when it starts (with the rate that
// started it), "ALARM END RATE HIGH" when it ends; the same split into kind ("ALARM",
// "ALARM END") and detail for the recording and the log.
struct AlarmEvent {
    std::int64_t sample = 0;
    AlarmKind alarm = AlarmKind::Asystole;
    bool starts = true;
    std::string kind;
    std::string detail;

    std::string text() const { return kind + " " + detail; }
};

// How long a rate must stay at or beyond a limit before it alarms, in samples (960 a second).
struct AlarmHolds {
    std::int64_t high_samples = 9 * 960 / 2;
    std::int64_t low_samples = 2 * 960;
};

// The bedside monitor's alarm rules on the detector's beats and signal quality, in the
// session's samples (960 a second). Pure: whoever owns it calls in the beats, the quality and
// the passing of time, and takes the events.
//
// The rate is 60 s over the median of the last 5 beat-to-beat intervals, known once there are
// 5. A median of 5 ignores a single extra beat (two short intervals) and a single missed beat
// (one long one) outright; it follows a real change after 3 intervals. An interval longer than
// 3 s is a pause, not a rate: it starts the intervals afresh. A median under 0.2 s (over 300
// beats a minute, the highest limit) is no heart's: there is no rate then, and no rate alarm.
//
// The high limit alarms when the rate has been at or over it for 4.5 s, the low one when at or
// under it for 2 s; each ends at the first beat whose rate is inside. The high limit waits
// longer because what takes a rate over it for a few seconds is mostly the detector's: a noisy
// stretch or tall T waves counted as beats (two extra beats in a row move the median); a real
// tachycardia lasts. The low limit cannot wait longer: its intervals are long, and a step from
// 80 to 40 beats a minute already takes 3 of them (4.5 s) to move the median. So a step from 80
// to 120 is alarmed about 6.5 s after it, one to 40 after about 7 s (goal: 8 s).
//
// Asystole: no beat for 4 s while the signal is good; it ends with the next beat. The detector
// tells a beat up to about 0.75 s after its R peak, so a beat 3.9 s after the last may still
// come: asystole is raised only when 4.75 s have passed with none. A signal quality other than
// Good and Learning ends the rate and asystole alarms at once and starts the intervals afresh: a
// loose electrode is never a heart rate. Held for 5 s, it is the technical alarm ("LEADS OFF", "NO
// SIGNAL", "SIGNAL STUCK", "NOISE"); a short drop-out is none.
//
// An alarm's end is never dated before its start: a beat told after an alarm started may have
// its R peak before that.
//
// Silencing stops the sound for 2 minutes; the alarms stay shown until their conditions end.
class BedsideAlarms {
  public:
    static constexpr int samples_per_second = 960;
    static constexpr int averaged_intervals = 5;
    static constexpr std::int64_t longest_interval_samples = 3 * samples_per_second;
    static constexpr std::int64_t asystole_samples = 4 * samples_per_second;
    // How late the detector may tell a beat after its R peak.
    static constexpr std::int64_t told_late_samples = 3 * samples_per_second / 4;
    static constexpr std::int64_t silence_samples = 120 * samples_per_second;
    static constexpr std::int64_t technical_hold_samples = 5 * samples_per_second;
    static constexpr std::int64_t shortest_rate_interval_samples = samples_per_second / 5;

    explicit BedsideAlarms(AlarmLimits limits = {}, AlarmHolds holds = {});

    // A beat at this sample; samples only grow. Time passes up to it first.
    void beat(std::int64_t sample);
    // The signal quality from this sample on.
    void set_quality(SignalState quality, std::int64_t sample);
    // Time has passed up to this sample, with no beat since the last one told.
    void advance(std::int64_t sample);
    // The alarm sound stops for 2 minutes from this sample (the alarms still show).
    void silence(std::int64_t sample);

    // The events since the last call, oldest first.
    std::vector<AlarmEvent> take_events();

    // The rate the alarms use, when known.
    std::optional<int> rate_bpm() const { return rate; }
    SignalState quality() const { return signal; }
    bool active(AlarmKind alarm) const { return shown[index(alarm)]; }
    // What the window's title shows: the active alarms, the most urgent first,
    // "ALARM ASYSTOLE", "ALARM RATE HIGH 131" (the current rate), "ALARM LEADS OFF"; with
    // " SILENCED" while silenced. Empty with no alarm.
    std::string title_text() const;
    // The sound to make now: the most urgent active alarm's, None when silenced or none.
    AlarmPriority sounding() const;
    bool is_silenced() const { return now < silenced_until; }

  private:
    static int index(AlarmKind alarm) { return static_cast<int>(alarm); }
    void start(AlarmKind alarm, std::int64_t sample, std::string detail);
    void end(AlarmKind alarm, std::int64_t sample);
    void forget_rate();
    void judge_rate(std::int64_t sample);
    void check_holds();
    void check_technical();

    AlarmLimits limits;
    AlarmHolds holds;
    SignalState signal = SignalState::Learning;
    std::int64_t now = 0;
    std::int64_t good_since = 0;    // asystole counts from here when no beat came since
    std::int64_t quality_since = 0; // when the quality last changed
    std::string technical_detail;   // the words of the technical alarm shown or last shown
    std::optional<std::int64_t> last_beat;
    // The last intervals, a ring; count of those in it.
    std::array<std::int64_t, averaged_intervals> intervals{};
    int interval_count = 0;
    int interval_next = 0;
    std::optional<int> rate;
    std::optional<std::int64_t> high_since; // the beat since which the rate is at or over high
    std::optional<std::int64_t> low_since;
    std::array<bool, 4> shown{};
    std::array<std::int64_t, 4> started{}; // the sample each shown alarm started at
    std::int64_t silenced_until = 0;
    std::vector<AlarmEvent> events;
};

// The words of a technical condition: "LEADS OFF", "NO SIGNAL", "SIGNAL STUCK", "NOISE"; empty
// for Good and Learning.
std::string quality_text(SignalState quality);
