#pragma once

#include "clock_service.h"
#include "receive_observer.h"

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

// A recording of the sensor's bytes in the raw format the simulator's --replay streams: one byte
// a sample, no header. Written through a buffer that is flushed on flush(), when it holds 64 KiB,
// and on close. A write that fails (disk full) is reported once through report_failure; the
// recording then stops and takes no more bytes.
//
// As the serial port's receive observer it records every byte read from the port in use, as it
// is read: also what comes during a hold or a key wait and what the display skips as stale.
// Time-outs are left out.
class SessionRecording final : public ReceiveObserver {
  public:
    using FailureReport = std::function<void(const std::string& message)>;

    explicit SessionRecording(FailureReport report_failure);
    SessionRecording(const SessionRecording&) = delete;
    SessionRecording& operator=(const SessionRecording&) = delete;
    // Flushes and closes the file.
    ~SessionRecording() override;

    // Creates (or empties) the file. False, with a message naming it, when it cannot.
    bool open(const std::string& file_path, std::string& error);
    bool is_open() const { return fd >= 0; }

    void append(std::span<const std::uint8_t> bytes);
    void flush();

    void bytes_received(int port, std::span<const std::uint8_t> bytes) override {
        (void)port;
        append(bytes);
    }
    void receive_timed_out(int port) override { (void)port; }
    // Whether a write failed and recording stopped.
    bool stopped() const { return failed; }

  private:
    void write_out();

    FailureReport report_failure;
    std::string path;
    int fd = -1;
    bool failed = false;
    std::vector<std::uint8_t> buffer;
};

// The clock, flushing the recording whenever the monitor reads the seconds, which it does at the
// start and end of every line and sweep: a recording is complete up to the last finished line.
class RecordingFlushClock final : public ClockService {
  public:
    RecordingFlushClock(ClockService& clock_, SessionRecording& recording_)
        : clock(clock_), recording(recording_) {}

    std::string date_text() override { return clock.date_text(); }
    std::string time_text() override { return clock.time_text(); }
    float seconds_since_midnight() override {
        recording.flush();
        return clock.seconds_since_midnight();
    }

  private:
    ClockService& clock;
    SessionRecording& recording;
};
