#pragma once

#include "event_pump.h"
#include "latency_observer.h"
#include "port_decoder.h"
#include "port_status.h"
#include "receive_observer.h"
#include "serial_device.h"
#include "serial_port_service.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

// Who hears what the port does; each may be nullptr.
struct PortObservers {
    ReceiveObserver* receive = nullptr;   // every byte read from the port in use
    LatencyObserver* latency = nullptr;   // each byte's way to the screen, for the figures
    PortStatusListener* status = nullptr; // the condition of the port in use
};

// What the ports read when it is not a sensor unit at the monitor's line settings.
struct PortInput {
    int baud = 0; // 0: the rate serial_init asks for
    // Each port's decoder; nullptr: the device's bytes as they come.
    std::array<PortDecoder*, 2> decoders{};
};

// Ports 0 and 1 on two named devices: a serial terminal (raw, no flow control, CLOCAL,
// exclusive) or a FIFO, read as a plain byte stream.
//
// A device that is absent, busy or fails behaves as a silent port: receives time out, and the
// port tries to open it again at most about once a second, so a replugged adapter or a new
// pseudo-terminal behind the same link carries on by itself. The status listener hears why.
//
// The data is live: bytes that queued while nobody asked for them (a receive more than about
// 100 ms after the previous one, or serial_init) are dropped, so a hold does not replay old
// signal. All waiting goes through the event pump, which keeps the window responsive.
//
// With a receive observer the port in use (the one last initialised) is also read in the
// background of the pump's other waits (a hold, a key wait), and the observer sees every byte
// read from it once, in order: also the ones the display then drops as stale.
class PosixSerialPort final : public SerialPortService, private BackgroundReader {
  public:
    PosixSerialPort(std::string com1_path, std::string com2_path, int receive_timeout_ms,
                    EventPump& pump, PortObservers observers = {}, PortInput input = {});
    ~PosixSerialPort() override;
    PosixSerialPort(const PosixSerialPort&) = delete;
    PosixSerialPort& operator=(const PosixSerialPort&) = delete;

    // Makes the port the one in use, opens the device if it is not open, sets its line
    // parameters and drops what is queued.
    void serial_init(int port, std::uint8_t parameters) override;
    // The byte, or after receive_timeout_ms with none, receive_timed_out | 127 (sample 128: a
    // flat trace at the baseline).
    std::uint16_t serial_receive(int port) override;

    // Whether the port's device is open now.
    bool is_open(int port) const;

  private:
    struct Port;
    using TimePoint = std::chrono::steady_clock::time_point;

    void use(int port);
    std::optional<std::uint8_t> take_buffered(Port& p);
    void refill(Port& p, TimePoint now);
    void wait_for_input(Port& p, TimePoint now, TimePoint deadline);
    void reopen_if_due(Port& p, TimePoint now);
    void open(Port& p, TimePoint now, bool observe_queued);
    void close(Port& p);
    void drop_stale(Port& p, TimePoint now);
    ReadResult discard_queued(Port& p, TimePoint now, bool observed);
    void after_lost_read(Port& p, ReadResult result, TimePoint now);
    std::uint16_t time_out(Port& p, TimePoint now);
    std::uint16_t wait_silently(TimePoint now, TimePoint deadline);

    std::size_t decoded(Port& p, std::size_t count, TimePoint now);
    void note_input(Port& p, std::span<const std::uint8_t> bytes, TimePoint now);
    void report(Port& p, PortStatus status);
    void report_open_failure(Port& p, const OpenResult& result);

    Watch background_watch() override;
    void read_in_background() override;

    std::array<std::unique_ptr<Port>, 2> ports;
    int receive_timeout_ms;
    EventPump& pump;
    PortObservers observers;
    PortInput input;
    LatencyObserver* latency; // never nullptr: a do-nothing one when none was given
    int in_use = -1;          // the port last initialised
    bool receiving = false;   // inside serial_receive, which reads for itself
};
