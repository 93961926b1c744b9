#pragma once

#include "ecg_signal.h"
#include "sensor_stream.h"

#include <cstdint>
#include <string>
#include <vector>

// A rhythm to test alarms with: the synthetic ECG changed at given times. One step a line,
// "SECONDS WHAT [VALUE]", the times in order, from the start of the stream; blank lines and
// "#" comments are left out:
//   0    rate 80         beats a minute (30-240) from the next beat on
//   60   rate 120
//   120  pause 6         no QRS for 6 s from here (the P waves go on): asystole
//   200  leads-off 10    the sensor unit's no-signal level, 127, for 10 s
struct RhythmStep {
    enum class Kind { Rate, Pause, LeadsOff };
    double at_s = 0;
    Kind kind = Kind::Rate;
    double value = 0; // beats a minute, or seconds
};

// The steps in text (read from path, which the messages name); false with "PATH:LINE: problem"
// at the first bad line.
bool parse_rhythm_script(const std::string& text, const std::string& path,
                         std::vector<RhythmStep>& steps, std::string& error);

class ScriptedStream final : public SensorStream {
  public:
    ScriptedStream(const EcgShape& shape, std::vector<RhythmStep> steps);
    std::size_t fill(std::span<std::uint8_t> bytes) override;

  private:
    std::uint8_t next_byte();

    EcgSignal signal;
    double rate_per_s;
    std::vector<RhythmStep> steps;
    std::size_t next_step = 0;
    std::int64_t sample = 0;
    std::int64_t pause_end = -1;     // the sample the beats come back at; -1: none
    std::int64_t leads_off_end = -1; // the first sample with the leads on again
};
