#pragma once

#include <string_view>

// What the serial port in use is doing, as a user would want to know it.
enum class PortCondition {
    Unknown,          // just chosen or opened: nothing received yet and nothing wrong seen
    Receiving,        // bytes are coming
    Silent,           // open, but nothing came for silent_s seconds
    NoSuchDevice,     // nothing at the path, or no device answers there
    PermissionDenied, // the user may not open it
    InUse,            // another program holds it
    NotAPort,         // something that is neither a terminal device nor a FIFO
    OpenFailed,       // another error, in error_number
};

struct PortStatus {
    int port = 0; // 0 the first, 1 the second
    std::string_view path;
    PortCondition condition = PortCondition::Unknown;
    int silent_s = 0;     // Silent: whole seconds since the last byte (or the opening)
    int holder_pid = 0;   // InUse: the program holding the port, 0 when it cannot be found
    int error_number = 0; // OpenFailed: the errno of the failing call

    bool operator==(const PortStatus&) const = default;
};

// Told by the serial port of every change in the port in use: another port chosen, a new
// condition, or a silence one second longer. Called from within the port's calls, never from
// another thread.
class PortStatusListener {
  public:
    virtual ~PortStatusListener() = default;
    virtual void port_status_changed(const PortStatus& status) = 0;
};
