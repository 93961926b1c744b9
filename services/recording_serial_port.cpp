/*
 * Copies the bytes a serial port delivers into a file while the caller gets the port's results
 * unchanged. serial_receive gathers the bytes in a buffer, and write_out empties it into the
 * descriptor that open made, when the buffer is full or flush is called. Before open succeeds and
 * after a failed write, calls only pass through.
 */
#include "recording_serial_port.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

namespace {
constexpr std::size_t flush_threshold_bytes = 64 * 1024;
}

RecordingSerialPort::RecordingSerialPort(SerialPortService& port_, FailureReport report)
    : port(port_), report_failure(std::move(report)) {
    // The buffer is written out on reaching this size, so adding a byte does not have to
    // reallocate.
    buffer.reserve(flush_threshold_bytes);
}

RecordingSerialPort::~RecordingSerialPort() {
    if (fd >= 0) {
        flush();
        ::close(fd);
    }
}

bool RecordingSerialPort::open(const std::string& file_path, std::string& error) {
    path = file_path;
    fd = ::open(file_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0644);
    if (fd < 0) {
        error = "cannot create the recording " + file_path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

void RecordingSerialPort::serial_init(int port_index, std::uint8_t parameters) {
    port.serial_init(port_index, parameters);
}

std::uint16_t RecordingSerialPort::serial_receive(int port_index) {
    const std::uint16_t result = port.serial_receive(port_index);
    // The result carries the time-out flag beside the byte, which is its low 8 bits.
    if ((result & receive_timed_out) == 0 && fd >= 0 && !failed) {
        buffer.push_back(static_cast<std::uint8_t>(result & 0xFF));
        if (buffer.size() >= flush_threshold_bytes) {
            write_out();
        }
    }
    return result;
}

void RecordingSerialPort::flush() {
    if (fd >= 0 && !failed && !buffer.empty()) {
        write_out();
    }
}

void RecordingSerialPort::write_out() {
    std::size_t done = 0;
    while (done < buffer.size()) {
        const ssize_t n = ::write(fd, buffer.data() + done, buffer.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            const std::string reason = n < 0 ? std::strerror(errno) : "nothing written";
            // Set before the report, so that a flush called from within it does not come back
            // here.
            failed = true;
            buffer.clear();
            buffer.shrink_to_fit();
            if (report_failure) {
                report_failure("recording to " + path + " stopped: " + reason);
            }
            return;
        }
    }
    buffer.clear();
}
