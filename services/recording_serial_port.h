#pragma once

#include "clock_service.h"
#include "serial_port_service.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Passes every call through to the real port and writes each byte the monitor receives to a
// file, time-outs left out, in the raw format the simulator's --replay streams: one byte a
// sample, no header. The port in use is the one the monitor receives from, so a switch of port
// goes on recording the new one.
//
// Written through a buffer that is flushed on flush() (the program calls it whenever the monitor
// reads the clock, which it does at the start and end of every line and sweep), when it holds
// 64 KiB, and on close. A write that fails (disk full) is reported once through report_failure;
// recording then stops while the bytes still reach the monitor.
class RecordingSerialPort final : public SerialPortService {
  public:
    using FailureReport = std::function<void(const std::string& message)>;

    RecordingSerialPort(SerialPortService& port, FailureReport report_failure);
    RecordingSerialPort(const RecordingSerialPort&) = delete;
    RecordingSerialPort& operator=(const RecordingSerialPort&) = delete;
    // Flushes and closes the file.
    ~RecordingSerialPort() override;

    // Creates (or empties) the file. False, with a message naming it, when it cannot.
    bool open(const std::string& file_path, std::string& error);

    void serial_init(int port, std::uint8_t parameters) override;
    std::uint16_t serial_receive(int port) override;

    void flush();
    // Whether a write failed and recording stopped.
    bool stopped() const { return failed; }

  private:
    void write_out();

    SerialPortService& port;
    FailureReport report_failure;
    std::string path;
    int fd = -1;
    bool failed = false;
    std::vector<std::uint8_t> buffer;
};

// The clock, with a flush of the recording whenever the monitor reads the seconds: at the start
// and end of every line and sweep.
class RecordingFlushClock final : public ClockService {
  public:
    RecordingFlushClock(ClockService& clock_, RecordingSerialPort& recording_)
        : clock(clock_), recording(recording_) {}

    std::string date_text() override { return clock.date_text(); }
    std::string time_text() override { return clock.time_text(); }
    float seconds_since_midnight() override {
        recording.flush();
        return clock.seconds_since_midnight();
    }

  private:
    ClockService& clock;
    RecordingSerialPort& recording;
};
