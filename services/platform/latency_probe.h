#pragma once

#include <cstdint>
#include <string>

// Measures how long a byte from the serial port waits before a presented frame shows it, for
// the performance figures. Off unless the environment variable HEARTMON_LATENCY_LOG names a
// file; then the figures are written there, as "name value" lines, when the program ends.
//
// The serial port notes the bytes it reads from the device and each byte it hands to the
// monitor; the window notes every frame it presents. A frame shows every byte handed over before
// it (the monitor draws a sample before it asks for the next one, and frames are presented from
// inside the services' waits and polls); a byte's latency runs from its read to that frame.
//
// When off, each note costs one predictable branch.

// Bytes read from the device at this moment. Their arrival is taken as now, or, when the port
// was not watching the device since its queue was last emptied, as that moment (the earliest
// they can have come: the latency is then an upper bound).
void latency_note_bytes_read(int count);
// A read found the device's queue empty, or emptied it.
void latency_note_queue_emptied();
// The port stops watching the device until its next read.
void latency_note_not_watching();
// The oldest byte read and not yet handed over goes to the monitor.
void latency_note_byte_delivered();
// The newest `count` bytes read and not handed over are thrown away (stale input).
void latency_note_bytes_discarded(int count);
// A frame has been handed to the display.
void latency_note_frame_presented();

// Latencies are kept in bins of latency_bin_ns; from latency_bin_count bins on they count as
// the last bin (a byte that waited far too long stays visible in the high percentiles).
inline constexpr std::int64_t latency_bin_ns = 10'000;
inline constexpr int latency_bin_count = 100'000;

// The figures so far as "name value" lines (what the log file receives). For tests.
std::string latency_report();
// Turns the probe on as if HEARTMON_LATENCY_LOG were set, without a file, and clears it. For
// tests.
void latency_enable_for_test();
