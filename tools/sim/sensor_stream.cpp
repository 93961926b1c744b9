/*
 * Fills a caller's buffer either from the ECG generator, which has no end, or from a stored
 * recording, which remembers its position between calls.
 */
#include "sensor_stream.h"

#include <algorithm>
#include <utility>

std::size_t SyntheticStream::fill(std::span<std::uint8_t> bytes) {
    for (std::uint8_t& b : bytes) {
        b = signal.next_byte();
    }
    return bytes.size();
}

ReplayStream::ReplayStream(std::vector<std::uint8_t> recording_, bool loop_)
    : recording(std::move(recording_)), loop(loop_) {}

std::size_t ReplayStream::fill(std::span<std::uint8_t> bytes) {
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        if (position == recording.size()) {
            // Without the empty test, looping over an empty recording would never end.
            if (!loop || recording.empty()) {
                break;
            }
            position = 0;
        }
        // Stops at the buffer's or the recording's end, whichever is nearer.
        const std::size_t n = std::min(bytes.size() - filled, recording.size() - position);
        std::copy_n(recording.begin() + static_cast<std::ptrdiff_t>(position), n,
                    bytes.begin() + static_cast<std::ptrdiff_t>(filled));
        position += n;
        filled += n;
    }
    return filled;
}
