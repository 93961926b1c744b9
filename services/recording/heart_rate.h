#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Samples a second of every recording: the sensor's rate.
inline constexpr int samples_per_second = 960;

// What a beat adds to the log: its interval since the previous beat and the rates.
struct BeatFigures {
    std::optional<double> interval_ms;
    std::optional<double> rate_bpm;      // 60 s over this interval
    std::optional<double> mean_rate_bpm; // 60 s over the mean of the last (up to) 12 intervals
};

// The closing figures of a session.
struct SessionSummary {
    std::int64_t samples = 0;
    std::int64_t beats = 0;
    // Of the 12-interval mean rate over the beats that had one.
    std::optional<double> last_mean_rate_bpm;
    std::optional<double> mean_of_mean_rate_bpm;
    std::optional<double> min_mean_rate_bpm;
    std::optional<double> max_mean_rate_bpm;
    std::optional<double> sdnn_ms;  // sample standard deviation of the averaged intervals
    std::optional<double> rmssd_ms; // root mean square of successive differences of those
};

// The summary as the few lines that end a session on standard error and in its files: plain
// ASCII, no commas (so that they stay one field of a CSV row).
std::vector<std::string> summary_lines(const SessionSummary& summary);

// One sensor's figures in a session that had beats from two: its port ("COM1") and its figures
// over the samples it was in use.
struct PortSummary {
    std::string port;
    SessionSummary figures;
};

// The summary of a session with beats from more than one port: the session's line (its whole
// length, all its beats) as summary_lines gives it, then three lines a port, each naming it:
// "session on COM1 ...", "heart rate on COM1 as the mean ...", "beat-to-beat intervals on
// COM1: ...". The figures of two sensors are never mixed.
std::vector<std::string> summary_lines(const SessionSummary& session,
                                       const std::vector<PortSummary>& ports);

// Beat-to-beat intervals and the mean rate of the last 12 of them, as bedside monitors show it,
// with the session's statistics. An interval longer than 3 s is a pause or a lost signal, not a
// beat-to-beat interval: it is reported but starts the average afresh, as restart() does.
class HeartRate {
  public:
    static constexpr int averaged_intervals = 12;
    static constexpr std::int64_t longest_interval_samples = 3 * samples_per_second;

    // A beat at this sample (samples of a session only grow).
    BeatFigures beat(std::int64_t sample);
    // Another sensor, or a gap in the signal: the next beat has no interval.
    void restart();

    SessionSummary summary(std::int64_t samples) const;

  private:
    void add_interval(std::int64_t interval_samples);
    void clear_average();

    std::optional<std::int64_t> previous_beat;
    std::array<std::int64_t, averaged_intervals> recent{}; // a ring of the last intervals
    int recent_count = 0;
    int recent_next = 0;
    std::int64_t recent_sum = 0;
    std::optional<double> previous_interval_ms; // the last averaged one, for RMSSD

    std::int64_t beats = 0;
    std::int64_t mean_rates = 0;
    double mean_rate_sum = 0;
    double min_mean_rate = 0;
    double max_mean_rate = 0;
    double last_mean_rate = 0;
    // Welford's running mean and squared deviations of the averaged intervals, in ms.
    std::int64_t intervals = 0;
    double interval_mean_ms = 0;
    double interval_m2 = 0;
    std::int64_t differences = 0;
    double difference_square_sum = 0;
};
