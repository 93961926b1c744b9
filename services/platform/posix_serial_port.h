#pragma once

#include "event_pump.h"
#include "receive_observer.h"
#include "serial_port_service.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>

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

// Ports 0 and 1 on two named devices: a serial terminal (raw, no flow control, CLOCAL,
// exclusive), or a FIFO or other character device read as a plain byte stream.
//
// A device that is absent, busy or fails behaves as a silent port: receives time out, and the
// port tries to open it again at most about once a second, so a replugged adapter or a new
// pseudo-terminal behind the same link carries on by itself.
//
// The data is live: bytes that queued while nobody asked for them (a receive more than about
// 100 ms after the previous one, or serial_init) are dropped, so a hold does not replay old
// signal. All waiting goes through the event pump, which keeps the window responsive.
//
// An observer, when given, sees every byte read from a device as it is read, also those
// dropped as stale, and every receive that timed out.
class PosixSerialPort final : public SerialPortService {
  public:
    PosixSerialPort(std::string com1_path, std::string com2_path, int receive_timeout_ms,
                    EventPump& pump, ReceiveObserver* observer = nullptr);
    ~PosixSerialPort() override;
    PosixSerialPort(const PosixSerialPort&) = delete;
    PosixSerialPort& operator=(const PosixSerialPort&) = delete;

    // Opens the device if it is not open, sets its line parameters and drops what is queued.
    void serial_init(int port, std::uint8_t parameters) override;
    // The byte, or after receive_timeout_ms with none, receive_timed_out | 127 (sample 128: a
    // flat trace at the baseline).
    std::uint16_t serial_receive(int port) override;

    // Whether the port's device is open now.
    bool is_open(int port) const;

  private:
    struct Port;
    std::array<std::unique_ptr<Port>, 2> ports;
    int receive_timeout_ms;
    EventPump& pump;
    ReceiveObserver* observer;
};
