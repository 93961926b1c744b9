#pragma once

#include <cmath>
#include <string>

// The text of a whole number below 10 000 000 in magnitude: a blank (zero and positive) or "-",
// then the digits without leading zeros. A fractional value is rounded to nearest, halves to even.
inline std::string number_text(double value) {
    const long whole = std::lrint(std::nearbyint(value));
    const unsigned long magnitude =
        whole < 0 ? 0UL - static_cast<unsigned long>(whole) : static_cast<unsigned long>(whole);
    // Appended, not "-" + std::string: GCC 12 takes that for overlapping copies (-Wrestrict)
    // in optimised builds.
    std::string text(1, whole < 0 ? '-' : ' ');
    text += std::to_string(magnitude);
    return text;
}
