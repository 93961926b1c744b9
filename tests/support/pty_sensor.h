#pragma once

#include "pseudo_terminal.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

// A sensor unit played by the test on a real pseudo-terminal: a thread writes the bytes at a
// steady pace (a burst every 10 ms). Where the line cannot take a burst, the writer waits for the
// reader instead of dropping bytes, so that the reader gets exactly the bytes given, in order.
class PtySensor final {
  public:
    PtySensor();
    PtySensor(const PtySensor&) = delete;
    PtySensor& operator=(const PtySensor&) = delete;
    ~PtySensor();

    // The path a program opens as its serial port; empty when no pseudo-terminal could be had.
    const std::string& path() const { return line.path; }

    // Starts writing bytes at this many a second.
    void start(std::vector<std::uint8_t> bytes, int bytes_per_s);
    // Ends the writing (also when the reader went away).
    void stop();
    std::size_t sent() const { return sent_count; }
    bool all_sent() const { return done; }
    // Waits until all is written and the reader has taken it; false after timeout_ms.
    bool wait_taken(int timeout_ms) const;

  private:
    void write_paced(int bytes_per_s);

    // Both ends kept open, so that the line stays up while the reader opens and closes it.
    PseudoTerminal line{PseudoTerminal::Line::Raw};
    std::vector<std::uint8_t> data;
    std::atomic<std::size_t> sent_count{0};
    std::atomic<bool> done{false};
    std::atomic<bool> stopping{false};
    std::thread writer;
};
