#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <termios.h>
#include <vector>

// The line the simulated sensor unit sends on. Writes never block: what the line cannot take at
// once is dropped, as a sensor unit has no backlog.
class SensorLine {
  public:
    virtual ~SensorLine() = default;
    // Puts what the line takes at once on it, the first `sent` bytes; false (with error set)
    // only when the line is gone for good.
    virtual bool send(std::span<const std::uint8_t> bytes, std::size_t& sent,
                      std::string& error) = 0;
    // Bytes sent but not yet taken by the reader (pseudo-terminal) or the wire (device).
    virtual std::size_t pending_bytes() const = 0;
};

// A new pseudo-terminal, raw. The simulator keeps its own slave descriptor open, so that readers
// may come and go without hanging the terminal up and the bytes still unread can be counted.
class SimulatorPty final : public SensorLine {
  public:
    SimulatorPty() = default;
    SimulatorPty(const SimulatorPty&) = delete;
    SimulatorPty& operator=(const SimulatorPty&) = delete;
    ~SimulatorPty() override;

    bool open(std::string& error);
    const std::string& slave_path() const { return path; }

    bool send(std::span<const std::uint8_t> bytes, std::size_t& sent, std::string& error) override;
    std::size_t pending_bytes() const override;

  private:
    int master_fd = -1;
    int slave_fd = -1;
    std::string path;
};

// An existing serial device, set to 9600 baud 8N1 raw; its settings are restored on close.
class SimulatorDevice final : public SensorLine {
  public:
    SimulatorDevice() = default;
    SimulatorDevice(const SimulatorDevice&) = delete;
    SimulatorDevice& operator=(const SimulatorDevice&) = delete;
    ~SimulatorDevice() override;

    bool open(const std::string& device_path, std::string& error);

    bool send(std::span<const std::uint8_t> bytes, std::size_t& sent, std::string& error) override;
    std::size_t pending_bytes() const override;

  private:
    int fd = -1;
    termios saved{};
    bool settings_saved = false;
};

// A FIFO, written while a reader has it open. While none has, the bytes are dropped, as a sensor
// unit's are with nobody listening, and the FIFO is opened again for the next reader.
class FifoLine final : public SensorLine {
  public:
    FifoLine() = default;
    FifoLine(const FifoLine&) = delete;
    FifoLine& operator=(const FifoLine&) = delete;
    ~FifoLine() override;

    // False (with error set) when the FIFO cannot be written at all; no reader yet is fine.
    bool open(const std::string& fifo_path, std::string& error);

    bool send(std::span<const std::uint8_t> bytes, std::size_t& sent, std::string& error) override;
    std::size_t pending_bytes() const override;

  private:
    std::string path;
    int fd = -1;
};

// The line for --device: a FIFO, or else a serial device (any terminal); nothing (error set)
// when it cannot be opened or is neither.
std::unique_ptr<SensorLine> open_device_line(const std::string& path, std::string& error);

// A symbolic link to target at link_path, for as long as this lives. An existing symbolic link
// there is replaced; anything else there is left alone and the link is not made. On close the
// link is removed if it still points to target (another simulator may have taken the name over).
class SymbolicLink final {
  public:
    SymbolicLink() = default;
    SymbolicLink(const SymbolicLink&) = delete;
    SymbolicLink& operator=(const SymbolicLink&) = delete;
    ~SymbolicLink();

    bool create(const std::string& target, const std::string& link_path, std::string& error);

  private:
    std::string target;
    std::string path;
};

// A copy of every byte that went on the line, in order, in a file that is created or truncated.
// It is flushed at least once a second (at the caller's pace) and on close.
class TeeFile final {
  public:
    TeeFile() = default;
    TeeFile(const TeeFile&) = delete;
    TeeFile& operator=(const TeeFile&) = delete;
    ~TeeFile();

    bool open(const std::string& tee_path, std::string& error);
    bool is_open() const { return fd >= 0; }
    bool failed() const { return write_failed; }
    // Keeps bytes; writes them out when flush_due_ns has come or the buffer is large.
    bool write(std::span<const std::uint8_t> bytes, std::int64_t now_ns, std::string& error);
    bool flush(std::string& error);

  private:
    int fd = -1;
    std::string path;
    std::vector<std::uint8_t> buffer;
    std::int64_t flushed_ns = 0;
    bool write_failed = false;
};
