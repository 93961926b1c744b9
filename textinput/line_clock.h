#pragma once

#include <cstdint>
#include <deque>

// Gives each line of a sketch the time it was sampled at, on the stream's own axis in seconds,
// from when the reads that brought the lines arrived.
//
// A sketch is paced one of two ways. When the line is the bottleneck (9600 baud, or 115200
// without a delay) the transmit buffer is full and each reading waits for room, so the bytes
// sent are the clock: a line's time is its end byte over the byte rate. When the sketch's own
// delay is, each line takes the same time however many digits it has. Both rates are fitted to
// the arrival times over the last seconds (reads come in bursts: a USB frame, a screen frame),
// and the way that fits better is taken. A line that is no reading (a lead off: "!") takes a
// sketch paced by its delay less time than a reading, so those lines get a rate of their own. A
// line's time follows the previous one by the fitted rate, pulled gently towards the fit, so that
// times never go back nor jump.
class LineClock final {
  public:
    // Seconds of arrivals the rates are fitted over.
    static constexpr double fit_span_s = 8;
    // Arrivals it needs before the first time: the first lines wait this long.
    static constexpr double first_fit_s = 0.3;
    // No line for this long: the sketch stopped (a reset, an unplugged cable) and starts again.
    static constexpr double gap_s = 0.5;

    // The read that ended with the stream's byte end_byte came at arrival_s; by then the stream
    // held readings lines that were readings and others that were not. Before the first fit
    // the lines are not yet placed (ready()).
    void arrived(std::uint64_t readings, std::uint64_t others, std::uint64_t end_byte,
                 double arrival_s);
    bool ready() const { return fitted; }
    // The time of the next line, which starts after start_byte bytes and is a reading or not;
    // ready() must be true. A sketch paced by its bytes takes each reading when the line before
    // has gone into its buffer: its start, not its end, is the reading's place in the stream.
    double place(std::uint64_t start_byte, bool reading);
    // Whether the last arrival came after a gap: the caller starts its signal afresh.
    bool gap_seen() const { return after_gap; }
    // The sketch's lines a second and whether its bytes pace it, as fitted; 0 before the fit.
    double lines_per_s() const;
    bool byte_paced() const { return by_bytes; }
    // A new stream: nothing is known of it.
    void restart();

    struct Arrival {
        double readings;
        double others;
        double bytes;
        double time_s;
    };

  private:
    void fit();

    std::deque<Arrival> arrivals;
    bool fitted = false;
    bool by_bytes = true;
    bool after_gap = false;
    // Seconds a reading line, another line and a byte, and the bytes a line, as fitted.
    double s_per_reading = 0, s_per_other = 0, line_offset_s = 0;
    double s_per_byte = 0, byte_offset_s = 0;
    double bytes_per_line = 0;
    // What the fitted times are ahead of the lines' times: the length of the gaps left out.
    double shift_s = 0;
    bool shift_known = false;
    // The last line placed.
    bool placed_any = false;
    std::uint64_t last_byte = 0;
    std::uint64_t readings_placed = 0, others_placed = 0;
    double last_time_s = 0;
};
