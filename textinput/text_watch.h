#pragma once

#include <cstdint>
#include <span>

// Tells when a port read as a sensor unit plainly carries an Arduino sketch's text lines: only
// digits, line ends and "!" for at least 2 s and 100 lines, each line short. A sensor unit
// cannot look like that: its zero level, 127, is no such character, and it sends it while the
// signal is flat and while a lead is off.
class TextLineWatch final {
  public:
    static constexpr double least_span_s = 2;
    static constexpr int least_lines = 100;
    static constexpr int longest_line = 5; // "4095", or "-1" style noise: a few characters

    // The bytes read at now_s; true once, when they complete the evidence.
    bool take(std::span<const std::uint8_t> bytes, double now_s);
    // Another stream (another port chosen, the device opened anew): the evidence starts afresh.
    void restart();

  private:
    bool told = false;
    bool running = false;
    double start_s = 0;
    int lines = 0;
    int line_length = 0;
};
