#pragma once

#include "port_status.h"

#include <string>
#include <sys/types.h>
#include <vector>

// Where the system's facts are read from; tests may point them at a tree of their own.
struct SystemFolders {
    std::string sys = "/sys";
    std::string dev = "/dev";
    std::string proc = "/proc";
    std::vector<std::string> lock_folders = {"/run/lock", "/var/lock"};
};

// What the system says of a serial device, read without opening it: opening a serial port
// raises its modem lines, which resets some sensors (an Arduino restarts on DTR).
struct SerialDeviceFacts {
    std::string path;        // as named: /dev/ttyUSB0, /dev/pts/3
    std::string stable_path; // its /dev/serial/by-id/ link, if it has one
    bool exists = false;
    bool character_device = false;
    bool fifo = false;
    bool pseudo_terminal = false;
    std::string driver;      // "ftdi_sio", "cdc_acm", "serial"
    std::string uart;        // of a built-in port: "16550A"
    std::string usb_id;      // "0403:6001"
    std::string usb_product; // "FT232R USB UART", with its maker when given
    std::string usb_serial;  // "A1B2C3"
    int device_major = -1;   // of a character device
    int device_minor = -1;
    bool readable = false; // whether this user may open it (read-only, as the monitor does)
    std::string group;     // the group that owns it
    bool group_may_read = false;
    std::vector<DeviceHolder> holders; // other than this process
    // False when some processes could not be looked at (other users' ones, unless root): a
    // holder among them shows only through a lock.
    bool all_processes_seen = true;
};

// Every serial device the system has: the tty devices behind hardware in sysfs, less the
// built-in ports that have no UART behind them. Sorted by path.
std::vector<SerialDeviceFacts> find_serial_devices(const SystemFolders& folders = {});

// The facts of one device named by path (which may be a link, a pseudo-terminal or a FIFO).
SerialDeviceFacts describe_serial_device(const std::string& path,
                                         const SystemFolders& folders = {});

// Who may read the node at path; all false and empty when there is nothing there.
struct DeviceAccess {
    bool readable = false; // whether this user may open it (read-only, as the monitor does)
    std::string group;     // the group that owns it, by name (by number when it has none)
    bool group_may_read = false;
};
DeviceAccess device_access(const std::string& path);

// The command name of a process (/proc/PID/comm); empty when it cannot be read.
std::string process_command_name(pid_t pid, const SystemFolders& folders = {});

// The processes other than this one that may be taking the bytes of the port at path: those
// with it open for reading, or holding a lock or a lock file on it, less a process that also
// holds the master end of a pseudo-terminal there, which is the one sending (as heartmon-sim
// is). Reads the descriptor tables of every process: for when the port has turned silent, not
// for every receive.
std::vector<DeviceHolder> find_port_readers(const std::string& path,
                                            const SystemFolders& folders = {});
