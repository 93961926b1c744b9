#pragma once

#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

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

// A process that has a device open, locked or claimed by a lock file.
struct DeviceHolder {
    pid_t pid = 0;
    std::string name; // its command name; empty when it cannot be read
    bool operator==(const DeviceHolder&) const = default;
};

struct PortStatus {
    int port = 0; // 0 the first, 1 the second
    std::string_view path;
    PortCondition condition = PortCondition::Unknown;
    int silent_s = 0;     // Silent: whole seconds since the last byte (or the opening)
    int error_number = 0; // OpenFailed: the errno of the failing call
    // InUse: the program holding the port, none when it cannot be found. Silent: the other
    // programs that have it open for reading, which may be taking its bytes.
    std::vector<DeviceHolder> holders{};
    // PermissionDenied: the group that owns the device, and whether that group may read it.
    std::string group{};
    bool group_may_read = false;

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
