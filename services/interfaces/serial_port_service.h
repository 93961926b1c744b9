#pragma once

#include <cstdint>

// Two serial ports: 0 is the first, 1 the second.
class SerialPortService {
  public:
    virtual ~SerialPortService() = default;

    // Sets the port's line parameters from the parameter byte:
    //   bits 7-5  rate: 110, 150, 300, 600, 1200, 2400, 4800, 9600 baud
    //   bits 4-3  parity: 00 and 10 none, 01 odd, 11 even
    //   bit  2    stop bits: 0 one, 1 two
    //   bits 1-0  word length: 5, 6, 7, 8 bits
    // 0xE3 is 9600 baud, no parity, one stop bit, 8 data bits. Failures are never reported.
    virtual void serial_init(int port, std::uint8_t parameters) = 0;

    // Blocks until a byte arrives or the receive time-out passes. The byte is in the low 8 bits,
    // the line status in the high 8; status bit 7 set means the time-out passed with no byte.
    virtual std::uint16_t serial_receive(int port) = 0;
};

// Status bit 7 of a receive result: no byte arrived within the time-out.
inline constexpr std::uint16_t receive_timed_out = 0x8000;
