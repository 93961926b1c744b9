#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

// The usual AD8232 Arduino sketch, simulated: analogRead(A0) of the board's output printed with
// Serial.println, a line a reading, an optional delay after each. The board's output sits at
// 1.65 V (a 3.3 V supply) and carries the electrode signal times 1100; the ADC reads it against
// 5 V in 10 bits (an Uno) or 3.3 V in 12 bits.
struct SketchSettings {
    int baud = 9600;
    double delay_ms = 1; // after each line; 0: none
    int adc_bits = 10;   // 10 or 12
};

// Bytes as the sketch puts them on the wire, each with the time its stop bit ends. The UART
// sends 10 bits a byte; println waits while the 64-byte transmit buffer is full, so a sketch
// faster than its line is paced by it. A reading takes 112 us (13 ADC clocks at 125 kHz and
// the call), printing it 30 us more.
class SketchText final {
  public:
    // signal_mv: the electrode signal in mV at a time in seconds.
    SketchText(SketchSettings settings, std::function<double(double)> signal_mv);

    // The bytes whose last bit has left by t_s (seconds since the sketch started).
    void sent_by(double t_s, std::vector<std::uint8_t>& out);
    // The instants of the readings whose lines have been handed out by sent_by, oldest first;
    // the caller may take them away.
    std::deque<double>& reading_times_s() { return handed_readings; }

    // The ADC code of a signal level.
    int adc_code(double mv) const;

  private:
    void next_line();

    SketchSettings settings;
    std::function<double(double)> signal_mv;
    double byte_s;
    double sketch_s = 0;        // where the sketch's own code stands
    double wire_free_s = 0;     // when the UART has sent all it was given
    std::deque<double> leaving; // the end times of the bytes in the buffer and the shift register
    std::deque<std::pair<double, std::uint8_t>> queued; // bytes not yet handed out
    std::deque<std::pair<double, double>> readings;     // (its CR's end, reading instant)
    std::deque<double> handed_readings;
};

// A synthetic electrode ECG in mV at bpm: P, QRS and T waves as Gaussians, about 1.2 mV R.
double synthetic_ecg_mv(double t_s, double bpm);
