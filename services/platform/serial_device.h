#pragma once

#include "port_status.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <sys/types.h>
#include <termios.h>
#include <utility>

enum class Parity { None, Odd, Even };

// What a line-parameter byte asks for (layout in serial_port_service.h).
struct LineSettings {
    int baud = 9600;
    Parity parity = Parity::None;
    int stop_bits = 1;
    int data_bits = 8;

    bool operator==(const LineSettings&) const = default;
};

LineSettings decode_line_parameters(std::uint8_t parameters);

// What a path names, looked at without opening it. A port is a terminal device (serial, USB
// serial, pseudo-terminal) or a FIFO; Missing also covers a path that cannot be looked at.
enum class PortNode { Missing, Port, RegularFile, NotAPort };
PortNode port_node_kind(const std::string& path);

// Whether the character device belongs to a terminal driver, by /proc/tty/drivers (true when
// that cannot be read: the open then tells).
bool is_terminal_device(dev_t device);

struct OpenResult {
    PortCondition failure = PortCondition::Unknown; // Unknown: opened
    int error_number = 0;                           // for OpenFailed
    bool opened() const { return failure == PortCondition::Unknown; }
};

enum class ReadResult {
    Got,   // count bytes
    Empty, // nothing queued
    Ended, // a FIFO's writer left
    Lost,  // a hang-up or an error such as EIO: the device is gone
};

// One port's device: a serial terminal set raw (no flow control, CLOCAL) and taken exclusively,
// or a FIFO read as a plain byte stream. Read-only and non-blocking.
class SerialDevice final {
  public:
    explicit SerialDevice(std::string path) : device_path(std::move(path)) {}
    ~SerialDevice() { close(); }
    SerialDevice(const SerialDevice&) = delete;
    SerialDevice& operator=(const SerialDevice&) = delete;

    // Any failing step closes the device again and says why.
    OpenResult open(const LineSettings& settings);
    // Gives the line its original settings and exclusivity back.
    void close();
    // False when the terminal refuses them.
    bool apply_settings(const LineSettings& settings);
    // Throws away what the terminal has queued (nothing for a FIFO).
    void flush_input();
    // One read of at most buffer.size() bytes.
    ReadResult read(std::span<std::uint8_t> buffer, std::size_t& count);

    int fd() const { return descriptor; }
    bool is_open() const { return descriptor >= 0; }
    bool is_fifo() const { return fifo; }
    const std::string& path() const { return device_path; }

  private:
    OpenResult take_descriptor(const LineSettings& settings);

    std::string device_path;
    int descriptor = -1;
    bool terminal = false;
    bool fifo = false;
    termios original{};
};

// The program that holds the device at path: the one with a lock on it, or else the only other
// process that has it open; 0 when there is no one such process or it cannot be told.
int find_port_holder(const std::string& path);
