#pragma once

#include "clock_service.h"
#include "serial_port_service.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// A recording of the sensor's bytes in the raw format the simulator's --replay streams: one byte
// a sample, no header. Written through a buffer that is flushed on flush(), when it holds 64 KiB,
// and on close. A write that fails (disk full) is reported once through report_failure; the
// recording then stops and takes no more bytes.
class SessionRecording final {
  public:
    using FailureReport = std::function<void(const std::string& message)>;

    explicit SessionRecording(FailureReport report_failure);
    SessionRecording(const SessionRecording&) = delete;
    SessionRecording& operator=(const SessionRecording&) = delete;
    // Flushes and closes the file.
    ~SessionRecording();

    // Creates (or empties) the file. False, with a message naming it, when it cannot.
    bool open(const std::string& file_path, std::string& error);
    bool is_open() const { return fd >= 0; }

    void append(std::uint8_t byte);
    void flush();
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

// The serial port, recording every byte the monitor receives, time-outs left out. The port in
// use is the one the monitor receives from, so after a port switch the new port is recorded.
class RecordingSerialPort final : public SerialPortService {
  public:
    RecordingSerialPort(SerialPortService& port_, SessionRecording& recording_)
        : port(port_), recording(recording_) {}

    void serial_init(int port_index, std::uint8_t parameters) override {
        port.serial_init(port_index, parameters);
    }
    std::uint16_t serial_receive(int port_index) override;

  private:
    SerialPortService& port;
    SessionRecording& recording;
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
