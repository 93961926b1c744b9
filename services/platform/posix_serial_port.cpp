#include "posix_serial_port.h"

#include "serial_device_list.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>
#include <vector>

namespace {

using SteadyClock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Bytes that waited longer than this since the previous receive are stale.
constexpr milliseconds stale_after{100};
// A silent port tries to open its device again at most this often.
constexpr milliseconds reopen_interval{1000};
// An open port is called silent once nothing came for this long.
constexpr milliseconds silent_after{1000};
// While the monitor waits for something else, the port in use is read at most this often: what
// it reads then is stale for the display anyway, and a device's queue holds seconds of the
// sensor (a pseudo-terminal about 20 KB, a serial port's line discipline 4 KB). Each wake-up
// also lets the window look at its events, which is most of what it costs.
constexpr milliseconds background_read_interval{250};
// Reads that may go into emptying a device's queue; bounded, so that a writer faster than this
// loop cannot keep it going.
constexpr int max_drain_reads = 256;

// Where a port's device stands.
enum class PortState {
    Closed,         // no descriptor: the port is silent and opens again at reopen_due
    AwaitingWriter, // a FIFO without a writer: read only once poll says one came
    Readable,       // the device's queue may hold bytes: read before waiting
    Drained,        // the last read emptied the queue: wait for the device or the next frame
};

LatencyObserver no_latency_observer;

// Set for as long as the port waits inside serial_receive, where it reads for itself.
struct Flag {
    bool& flag;
    explicit Flag(bool& flag_) : flag(flag_) { flag = true; }
    ~Flag() { flag = false; }
};

} // namespace

struct PosixSerialPort::Port {
    Port(int index_, std::string path) : index(index_), device(std::move(path)) {}

    int index;
    SerialDevice device;
    LineSettings settings;
    PortState state = PortState::Closed;
    // The next open attempt; the first one is due at once.
    TimePoint reopen_due{};
    // When the previous receive returned; none before the first.
    std::optional<TimePoint> last_receive;
    // When a byte last came or the device was opened: silence counts from here.
    TimePoint last_input{};
    TimePoint next_background_read{};
    // A burst is read with one call and handed out a byte at a time; through a decoder, what
    // it made of the burst is handed out instead.
    std::array<std::uint8_t, 256> buffer{};
    PortDecoder* decoder = nullptr;
    std::vector<std::uint8_t> decoded;
    std::size_t begin = 0;
    std::size_t end = 0;
    // What the status listener heard last.
    PortStatus status;

    bool buffered() const { return begin < end; }
    const std::uint8_t* handed_out() const {
        return decoder != nullptr ? decoded.data() : buffer.data();
    }
};

PosixSerialPort::PosixSerialPort(std::string com1_path, std::string com2_path, int timeout_ms,
                                 EventPump& event_pump, PortObservers observers_, PortInput input_)
    : receive_timeout_ms(timeout_ms), pump(event_pump), observers(observers_), input(input_),
      latency(observers_.latency != nullptr ? observers_.latency : &no_latency_observer) {
    ports[0] = std::make_unique<Port>(0, std::move(com1_path));
    ports[1] = std::make_unique<Port>(1, std::move(com2_path));
    for (std::size_t i = 0; i < 2; ++i) {
        ports[i]->decoder = input.decoders[i];
        if (input.baud > 0) {
            ports[i]->settings.baud = input.baud;
        }
    }
    if (observers.receive != nullptr) {
        pump.set_background_reader(this);
    }
}

PosixSerialPort::~PosixSerialPort() {
    if (pump.background_reader() == this) {
        pump.set_background_reader(nullptr);
    }
}

bool PosixSerialPort::is_open(int port) const {
    return port >= 0 && port <= 1 && ports[static_cast<std::size_t>(port)]->device.is_open();
}

void PosixSerialPort::serial_init(int port, std::uint8_t parameters) {
    if (port < 0 || port > 1) {
        return;
    }
    use(port);
    Port& p = *ports[static_cast<std::size_t>(port)];
    p.settings = decode_line_parameters(parameters);
    if (input.baud > 0) {
        p.settings.baud = input.baud;
    }
    const TimePoint now = SteadyClock::now();
    if (!p.device.is_open()) {
        open(p, now, false);
    } else if (p.device.apply_settings(p.settings)) {
        // What queued came while the port was not in use.
        discard_queued(p, now, false);
    } else {
        close(p);
    }
    if (observers.receive != nullptr) {
        observers.receive->port_selected(port);
    }
}

std::uint16_t PosixSerialPort::serial_receive(int port) {
    const Flag inside(receiving);
    TimePoint now = SteadyClock::now();
    const TimePoint deadline = now + milliseconds(receive_timeout_ms);
    if (port < 0 || port > 1) {
        return wait_silently(now, deadline);
    }
    if (port != in_use) {
        use(port);
        if (observers.receive != nullptr) {
            observers.receive->port_selected(port);
        }
    }
    Port& p = *ports[static_cast<std::size_t>(port)];
    drop_stale(p, now);
    for (;;) {
        if (const std::optional<std::uint8_t> byte = take_buffered(p)) {
            p.last_receive = now;
            return *byte;
        }
        reopen_if_due(p, now);
        if (p.state == PortState::Readable) {
            refill(p, now);
            if (p.buffered()) {
                if (p.state == PortState::Readable) {
                    // A stream faster than the frames never empties the queue: present
                    // between full reads.
                    pump.pump();
                }
                continue;
            }
        }
        // All that had arrived has been handed over and drawn: a due frame shows all of it.
        pump.pump();
        now = SteadyClock::now();
        if (now >= deadline) {
            return time_out(p, now);
        }
        wait_for_input(p, now, deadline);
        now = SteadyClock::now();
    }
}

std::uint16_t PosixSerialPort::wait_silently(TimePoint now, TimePoint deadline) {
    // No such port: as silent as an absent one.
    while (now < deadline) {
        pump.wait(-1, remaining_ms(now, deadline), false);
        now = SteadyClock::now();
    }
    return receive_timed_out | 127;
}

void PosixSerialPort::use(int port) {
    in_use = port;
    Port& p = *ports[static_cast<std::size_t>(port)];
    p.status = PortStatus{port, p.device.path()};
    if (observers.status != nullptr) {
        observers.status->port_status_changed(p.status);
    }
}

std::optional<std::uint8_t> PosixSerialPort::take_buffered(Port& p) {
    if (!p.buffered()) {
        return std::nullopt;
    }
    latency->byte_delivered();
    return p.handed_out()[p.begin++];
}

// One read into the empty buffer.
void PosixSerialPort::refill(Port& p, TimePoint now) {
    std::size_t count = 0;
    const ReadResult result = p.device.read(p.buffer, count);
    if (result != ReadResult::Got) {
        if (result == ReadResult::Empty) {
            latency->queue_emptied();
            p.state = PortState::Drained;
        }
        after_lost_read(p, result, now);
        return;
    }
    latency->bytes_read(static_cast<int>(count));
    p.begin = 0;
    p.end = decoded(p, count, now);
    // Less than the buffer holds, so the device's queue is most likely empty: wait until poll
    // (or the next frame) says otherwise rather than spend a read that finds nothing. At the
    // sensor's rate this saves a system call per burst, a good part of what the program costs.
    if (count < p.buffer.size()) {
        latency->queue_emptied();
        p.state = PortState::Drained;
    }
    note_input(p, std::span(p.handed_out(), p.end), now);
}

// What the monitor gets of count bytes read into the buffer: those bytes, or what the decoder
// made of them in p.decoded.
std::size_t PosixSerialPort::decoded(Port& p, std::size_t count, TimePoint now) {
    if (p.decoder == nullptr) {
        return count;
    }
    p.decoded.clear();
    p.decoder->decode(std::span(p.buffer.data(), count),
                      std::chrono::duration<double>(now.time_since_epoch()).count(), p.decoded);
    return p.decoded.size();
}

// A read that found the writer gone or the device lost.
void PosixSerialPort::after_lost_read(Port& p, ReadResult result, TimePoint now) {
    if (result == ReadResult::Ended) {
        // The FIFO's writer left: wait for the next one on a fresh descriptor.
        open(p, now, true);
    } else if (result == ReadResult::Lost) {
        close(p);
    }
}

void PosixSerialPort::wait_for_input(Port& p, TimePoint now, TimePoint deadline) {
    if (p.state == PortState::Closed) {
        const TimePoint until = std::min(deadline, p.reopen_due);
        pump.wait(-1, std::max(remaining_ms(now, until), 1), false);
        return;
    }
    // What arrives before the next frame can be shown no sooner, so rather than wake up for
    // every burst, let it queue and read it all when the frame is due: one wake-up a frame. The
    // wake-ups, not the samples, are what the program costs at the sensor's rate. Without a
    // window (no frames) the wait is for the device.
    if (pump.ms_until_frame() > 0 && p.state != PortState::AwaitingWriter) {
        latency->not_watching();
        pump.wait_for_frame(remaining_ms(now, deadline));
        p.state = PortState::Readable;
    } else if (pump.wait(p.device.fd(), remaining_ms(now, deadline), false)) {
        p.state = PortState::Readable;
    }
}

void PosixSerialPort::reopen_if_due(Port& p, TimePoint now) {
    if (p.state == PortState::Closed && now >= p.reopen_due) {
        // The port is in use: what the device queued since it came back is the sensor's.
        open(p, now, true);
    }
}

void PosixSerialPort::open(Port& p, TimePoint now, bool observe_queued) {
    p.reopen_due = now + reopen_interval;
    const OpenResult result = p.device.open(p.settings);
    if (!result.opened()) {
        p.state = PortState::Closed;
        p.begin = p.end = 0;
        report_open_failure(p, result);
        return;
    }
    // A fresh FIFO does not poll readable until a writer comes.
    p.state = p.device.is_fifo() ? PortState::AwaitingWriter : PortState::Readable;
    p.last_input = now;
    if (p.decoder != nullptr) {
        p.decoder->restart();
    }
    report(p, PortStatus{});
    discard_queued(p, now, observe_queued);
}

void PosixSerialPort::close(Port& p) {
    p.device.close();
    p.state = PortState::Closed;
    p.begin = p.end = 0;
}

void PosixSerialPort::drop_stale(Port& p, TimePoint now) {
    if (!p.last_receive || now - *p.last_receive <= stale_after) {
        return;
    }
    // A FIFO that never had a writer reads as ended too: only a writer that left counts.
    const bool awaiting_writer = p.state == PortState::AwaitingWriter;
    const ReadResult last = discard_queued(p, now, true);
    if (!awaiting_writer) {
        after_lost_read(p, last, now);
    }
}

// Drops the buffer and empties the device's queue. Bytes sent while the port was in use
// (observed) go to the receive observer on the way; the others go nowhere. Returns how the
// last read ended.
ReadResult PosixSerialPort::discard_queued(Port& p, TimePoint now, bool observed) {
    latency->bytes_discarded(static_cast<int>(p.end - p.begin));
    p.begin = p.end = 0;
    if (!p.device.is_open()) {
        return ReadResult::Empty;
    }
    if (p.state == PortState::Drained) {
        p.state = PortState::Readable;
    }
    if (!observed || observers.receive == nullptr) {
        p.device.flush_input();
        if (p.decoder != nullptr) {
            p.decoder->restart();
        }
    }
    ReadResult result = ReadResult::Empty;
    for (int i = 0; i < max_drain_reads; ++i) {
        std::size_t count = 0;
        result = p.device.read(p.buffer, count);
        if (result != ReadResult::Got) {
            break;
        }
        if (observed) {
            latency->bytes_skipped(static_cast<int>(count));
            note_input(p, std::span(p.handed_out(), decoded(p, count, now)), now);
        }
    }
    return result;
}

std::uint16_t PosixSerialPort::time_out(Port& p, TimePoint now) {
    p.last_receive = now;
    if (p.state != PortState::Closed && now - p.last_input >= silent_after) {
        const auto silent_s = std::chrono::floor<std::chrono::seconds>(now - p.last_input);
        PortStatus status;
        status.condition = PortCondition::Silent;
        status.silent_s = static_cast<int>(silent_s.count());
        // Another program reading the device gets the bytes first, so who has it open is worth
        // saying. Looked up when the silence starts, not every second, and never while bytes
        // come: it reads the descriptor table of every process.
        status.holders = p.status.condition == PortCondition::Silent
                             ? p.status.holders
                             : find_port_readers(p.device.path());
        report(p, status);
    }
    if (observers.receive != nullptr) {
        observers.receive->receive_timed_out(p.index);
    }
    return receive_timed_out | 127;
}

void PosixSerialPort::note_input(Port& p, std::span<const std::uint8_t> bytes, TimePoint now) {
    if (observers.receive != nullptr && p.index == in_use) {
        observers.receive->bytes_received(p.index, bytes);
    }
    p.last_input = now;
    if (p.status.condition != PortCondition::Receiving) {
        PortStatus status;
        status.condition = PortCondition::Receiving;
        report(p, status);
    }
}

// status: the condition and its details; the port and path are filled in here.
void PosixSerialPort::report(Port& p, PortStatus status) {
    status.port = p.index;
    status.path = p.device.path();
    if (p.index != in_use || status == p.status) {
        return;
    }
    p.status = status;
    if (observers.status != nullptr) {
        observers.status->port_status_changed(status);
    }
}

void PosixSerialPort::report_open_failure(Port& p, const OpenResult& result) {
    PortStatus status;
    status.condition = result.failure;
    status.error_number = result.error_number;
    // Looked up once, not at every attempt.
    const bool again = p.status.condition == result.failure;
    if (result.failure == PortCondition::InUse) {
        if (again) {
            status.holders = p.status.holders;
        } else if (const int pid = find_port_holder(p.device.path()); pid > 0) {
            status.holders = {
                {pid, process_command_name(pid)}
            };
        }
    } else if (result.failure == PortCondition::PermissionDenied) {
        const DeviceAccess access =
            again ? DeviceAccess{false, p.status.group, p.status.group_may_read}
                  : device_access(p.device.path());
        status.group = access.group;
        status.group_may_read = access.group_may_read;
    }
    report(p, status);
}

BackgroundReader::Watch PosixSerialPort::background_watch() {
    if (receiving || in_use < 0) {
        return {};
    }
    const Port& p = *ports[static_cast<std::size_t>(in_use)];
    switch (p.state) {
    case PortState::Closed:
        return {-1, p.reopen_due};
    case PortState::AwaitingWriter:
        return {p.device.fd(), std::nullopt};
    case PortState::Readable:
    case PortState::Drained:
        break;
    }
    if (SteadyClock::now() < p.next_background_read) {
        return {-1, p.next_background_read};
    }
    return {p.device.fd(), std::nullopt};
}

void PosixSerialPort::read_in_background() {
    if (receiving || in_use < 0) {
        return;
    }
    Port& p = *ports[static_cast<std::size_t>(in_use)];
    const TimePoint now = SteadyClock::now();
    p.next_background_read = now + background_read_interval;
    if (p.state == PortState::AwaitingWriter || p.state == PortState::Drained) {
        p.state = PortState::Readable; // poll said so; a read that finds nothing is harmless
    }
    reopen_if_due(p, now);
    if (p.state != PortState::Readable) {
        return;
    }
    if (p.last_receive && now - *p.last_receive > stale_after) {
        // Whatever comes now the display will skip: only the observer takes it.
        drop_stale(p, now);
    } else if (!p.buffered()) {
        // The monitor may still ask for it in time.
        refill(p, now);
    }
}
