#pragma once

#include <cstdint>

// The ten-line view's two-threshold detector, run on the sensor's bytes. The view's deflection
// (255 - byte - 128) / 12 passes its threshold of 5 above at byte 55 and below at byte 199, so
// its polarity is +1 after a byte <= 55 and -1 after a byte >= 199, and keeps its value in
// between.
//
// A beat is the change to -1: the first byte >= 199 after a byte <= 55, or the first one at all
// since the start or a restart. The QRS swings up first, so this is the edge nearer the R
// peak (a few milliseconds before it); the change back to +1 on its downstroke is the same beat.
// The view also counts one change at the start of every pass or sweep, where it clears its
// previous polarity; that change is no beat, and this detector, which never clears what it has
// seen but on a restart, has no such change.
class BeatDetector {
  public:
    static constexpr std::uint8_t high_byte = 199; // polarity -1 from here up
    static constexpr std::uint8_t low_byte = 55;   // polarity +1 from here down

    // Whether this byte is a beat.
    bool step(std::uint8_t byte) {
        if (byte >= high_byte) {
            const bool beat = polarity != -1;
            polarity = -1;
            return beat;
        }
        if (byte <= low_byte) {
            polarity = 1;
        }
        return false;
    }
    // Forgets the polarity: the next byte >= 199 is a beat (another sensor, or after silence).
    void restart() { polarity = 0; }

  private:
    int polarity = 0;
};
