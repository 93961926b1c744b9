#include "serial_device_list.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The first line of a small sysfs or proc file; empty when it cannot be read.
std::string first_line(const fs::path& path) {
    std::ifstream file(path);
    std::string line;
    std::getline(file, line);
    return line;
}

fs::path resolved(const fs::path& path) {
    std::error_code error;
    const fs::path real = fs::canonical(path, error);
    return error ? fs::path() : real;
}

// Serial core's port types (PORT_8250 and so on); 0 is a port with no UART behind it.
std::string uart_name(const std::string& type) {
    static const char* const names[] = {"", "8250", "16450", "16550", "16550A"};
    const int number = std::atoi(type.c_str());
    if (number >= 1 && number <= 4) {
        return names[number];
    }
    return "type " + type;
}

// The driver of the device or of the first parent that has one, past serial core's own port
// devices ("serial-base", whose driver is only "port" or "ctrl").
std::string driver_of(const fs::path& device) {
    for (fs::path at = device; !at.empty() && at != at.root_path(); at = at.parent_path()) {
        if (resolved(at / "subsystem").filename() == "serial-base") {
            continue;
        }
        const fs::path driver = resolved(at / "driver");
        if (!driver.empty()) {
            return driver.filename().string();
        }
    }
    return "";
}

// The USB device above a tty's device in sysfs: the first parent with an idVendor.
void take_usb_facts(const fs::path& device, SerialDeviceFacts& facts) {
    for (fs::path at = device; !at.empty() && at != at.root_path(); at = at.parent_path()) {
        const std::string vendor = first_line(at / "idVendor");
        if (vendor.empty()) {
            continue;
        }
        facts.usb_id = vendor + ":" + first_line(at / "idProduct");
        facts.usb_serial = first_line(at / "serial");
        const std::string maker = first_line(at / "manufacturer");
        const std::string product = first_line(at / "product");
        facts.usb_product = maker.empty()     ? product
                            : product.empty() ? maker
                                              : product + " (" + maker + ")";
        return;
    }
}

// What sysfs says of the tty class device at class_dir (/sys/class/tty/ttyUSB0).
void take_sysfs_facts(const fs::path& class_dir, SerialDeviceFacts& facts) {
    const fs::path device = resolved(class_dir / "device");
    if (device.empty()) {
        return;
    }
    facts.driver = driver_of(device);
    const std::string type = first_line(class_dir / "type");
    if (!type.empty()) {
        facts.uart = uart_name(type);
    }
    take_usb_facts(device, facts);
}

std::string stable_link_to(const fs::path& device, const SystemFolders& folders) {
    std::error_code error;
    const fs::path by_id = fs::path(folders.dev) / "serial" / "by-id";
    std::vector<std::string> links;
    for (const fs::directory_entry& entry : fs::directory_iterator(by_id, error)) {
        if (resolved(entry.path()) == device) {
            links.push_back(entry.path().string());
        }
    }
    std::sort(links.begin(), links.end());
    return links.empty() ? "" : links.front();
}

void add_holder(std::vector<DeviceHolder>& holders, const SystemFolders& folders, pid_t pid) {
    if (pid == ::getpid() ||
        std::find_if(holders.begin(), holders.end(), [pid](const DeviceHolder& holder) {
            return holder.pid == pid;
        }) != holders.end()) {
        return;
    }
    holders.push_back({pid, process_command_name(pid, folders)});
}

// A terminal may be opened through any node with its device number; a FIFO only as itself.
bool same_node(const struct stat& opened, const struct stat& node) {
    return (opened.st_mode & S_IFMT) == (node.st_mode & S_IFMT) &&
           (S_ISCHR(node.st_mode) ? opened.st_rdev == node.st_rdev
                                  : opened.st_ino == node.st_ino && opened.st_dev == node.st_dev);
}

// The index of a Unix 98 pseudo-terminal's slave (majors 136 to 143, 256 minors each), or -1.
int pseudo_terminal_index(const struct stat& node) {
    const unsigned node_major = ::major(node.st_rdev);
    if (!S_ISCHR(node.st_mode) || node_major < 136 || node_major > 143) {
        return -1;
    }
    return static_cast<int>((node_major - 136) * 256 + ::minor(node.st_rdev));
}

// A field of a descriptor's /proc/PID/fdinfo/N ("flags:\t02100002", "tty-index:\t3") in the
// given base; -1 when it cannot be read.
long fdinfo_field(const fs::path& fdinfo, const std::string& key, int base) {
    std::ifstream file(fdinfo);
    for (std::string line; std::getline(file, line);) {
        if (line.rfind(key, 0) == 0) {
            return std::strtol(line.c_str() + key.size(), nullptr, base);
        }
    }
    return -1;
}

// How one process uses the node, by its descriptor table.
struct NodeUse {
    bool open = false;       // a descriptor is on the node
    bool reading = false;    // one of them may read (not write-only; unknown counts as may)
    bool pty_master = false; // it holds the master end of the node's pseudo-terminal
};

// With details, every descriptor is looked at (and the access mode of those on the node), else
// only until one is on the node. unreadable: why the table could not be read, if it could not.
NodeUse node_use(const fs::path& process, const struct stat& node, bool details,
                 std::error_code& unreadable) {
    NodeUse use;
    const int pty_index = details ? pseudo_terminal_index(node) : -1;
    const dev_t ptmx = ::makedev(5, 2);
    fs::directory_iterator descriptors(process / "fd", unreadable);
    if (unreadable) {
        return use;
    }
    for (const fs::directory_entry& descriptor : descriptors) {
        struct stat opened {};
        if (::stat(descriptor.path().c_str(), &opened) != 0) {
            continue;
        }
        const auto fdinfo = [&] { return process / "fdinfo" / descriptor.path().filename(); };
        if (same_node(opened, node)) {
            use.open = true;
            if (!details) {
                break;
            }
            const long flags = fdinfo_field(fdinfo(), "flags:", 8);
            use.reading = use.reading || flags < 0 || (flags & O_ACCMODE) != O_WRONLY;
        } else if (pty_index >= 0 && S_ISCHR(opened.st_mode) && opened.st_rdev == ptmx &&
                   fdinfo_field(fdinfo(), "tty-index:", 10) == pty_index) {
            use.pty_master = true;
        }
    }
    return use;
}

// Calls each(pid, use) for every process but this one whose descriptor table can be read;
// false when some could not be (other users' processes, unless root).
template <typename Each>
bool for_each_process_use(const struct stat& node, const SystemFolders& folders, bool details,
                          Each each) {
    bool all_seen = true;
    std::error_code error;
    for (const fs::directory_entry& process : fs::directory_iterator(folders.proc, error)) {
        const std::string name = process.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        const pid_t pid = static_cast<pid_t>(std::atol(name.c_str()));
        if (pid == ::getpid()) {
            continue;
        }
        std::error_code unreadable;
        const NodeUse use = node_use(process.path(), node, details, unreadable);
        if (unreadable) {
            all_seen = all_seen && unreadable != std::errc::permission_denied;
            continue;
        }
        each(pid, use);
    }
    return all_seen;
}

// Processes with the device open, as far as their descriptor tables can be read.
void find_open_descriptors(const struct stat& node, const SystemFolders& folders,
                           SerialDeviceFacts& facts) {
    facts.all_processes_seen =
        for_each_process_use(node, folders, false, [&](pid_t pid, const NodeUse& use) {
            if (use.open) {
                add_holder(facts.holders, folders, pid);
            }
        });
}

// flock and fcntl locks on the node, which /proc/locks shows for every process: "1: FLOCK
// ADVISORY WRITE 1234 00:05:567 0 EOF" (pid, then device major:minor in hex and inode).
void find_locks(const struct stat& node, const SystemFolders& folders,
                std::vector<DeviceHolder>& holders) {
    std::ifstream locks(fs::path(folders.proc) / "locks");
    std::string line;
    while (std::getline(locks, line)) {
        std::istringstream fields(line);
        std::string number, kind, mode, access, where;
        long pid = 0;
        fields >> number >> kind >> mode >> access >> pid >> where;
        unsigned major = 0, minor = 0;
        unsigned long long inode = 0;
        if (std::sscanf(where.c_str(), "%x:%x:%llu", &major, &minor, &inode) == 3 &&
            major == ::major(node.st_dev) && minor == ::minor(node.st_dev) &&
            inode == node.st_ino && pid > 0) {
            add_holder(holders, folders, static_cast<pid_t>(pid));
        }
    }
}

// UUCP lock files (LCK..ttyUSB0) as minicom and other terminal programs leave them: the pid in
// text, ten columns wide. A lock of a process that is gone is stale.
void find_lock_files(const std::string& device_name, const SystemFolders& folders,
                     std::vector<DeviceHolder>& holders) {
    for (const std::string& folder : folders.lock_folders) {
        const long pid = std::atol(first_line(fs::path(folder) / ("LCK.." + device_name)).c_str());
        if (pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM)) {
            add_holder(holders, folders, static_cast<pid_t>(pid));
        }
    }
}

std::string group_name(gid_t gid) {
    const group* entry = ::getgrgid(gid);
    return entry != nullptr ? entry->gr_name : std::to_string(gid);
}

DeviceAccess access_of(const std::string& path, const struct stat& node) {
    return {::access(path.c_str(), R_OK) == 0, group_name(node.st_gid),
            (node.st_mode & S_IRGRP) != 0};
}

} // namespace

SerialDeviceFacts describe_serial_device(const std::string& path, const SystemFolders& folders) {
    SerialDeviceFacts facts;
    facts.path = path;
    struct stat node {};
    if (::stat(path.c_str(), &node) != 0) {
        return facts;
    }
    facts.exists = true;
    facts.character_device = S_ISCHR(node.st_mode);
    facts.fifo = S_ISFIFO(node.st_mode);
    const DeviceAccess access = access_of(path, node);
    facts.readable = access.readable;
    facts.group = access.group;
    facts.group_may_read = access.group_may_read;
    const fs::path real = resolved(path);
    facts.stable_path = stable_link_to(real, folders);
    if (facts.character_device) {
        facts.device_major = static_cast<int>(::major(node.st_rdev));
        facts.device_minor = static_cast<int>(::minor(node.st_rdev));
        // Unix 98 pseudo-terminal slaves: majors 136 to 143, not in sysfs.
        facts.pseudo_terminal = facts.device_major >= 136 && facts.device_major <= 143;
        const fs::path class_dir = resolved(
            fs::path(folders.sys) / "dev" / "char" /
            (std::to_string(facts.device_major) + ":" + std::to_string(facts.device_minor)));
        if (!class_dir.empty()) {
            take_sysfs_facts(class_dir, facts);
        }
    }
    find_open_descriptors(node, folders, facts);
    find_locks(node, folders, facts.holders);
    find_lock_files(real.filename().string(), folders, facts.holders);
    return facts;
}

DeviceAccess device_access(const std::string& path) {
    struct stat node {};
    return ::stat(path.c_str(), &node) == 0 ? access_of(path, node) : DeviceAccess{};
}

std::string process_command_name(pid_t pid, const SystemFolders& folders) {
    return first_line(fs::path(folders.proc) / std::to_string(pid) / "comm");
}

std::vector<DeviceHolder> find_port_readers(const std::string& path, const SystemFolders& folders) {
    struct stat node {};
    if (::stat(path.c_str(), &node) != 0) {
        return {};
    }
    std::vector<DeviceHolder> readers;
    std::vector<pid_t> senders;
    for_each_process_use(node, folders, true, [&](pid_t pid, const NodeUse& use) {
        if (use.pty_master) {
            senders.push_back(pid);
        } else if (use.reading) {
            add_holder(readers, folders, pid);
        }
    });
    find_locks(node, folders, readers);
    find_lock_files(resolved(path).filename().string(), folders, readers);
    std::erase_if(readers, [&senders](const DeviceHolder& holder) {
        return std::find(senders.begin(), senders.end(), holder.pid) != senders.end();
    });
    return readers;
}

std::vector<SerialDeviceFacts> find_serial_devices(const SystemFolders& folders) {
    std::vector<SerialDeviceFacts> devices;
    std::error_code error;
    for (const fs::directory_entry& entry :
         fs::directory_iterator(fs::path(folders.sys) / "class" / "tty", error)) {
        // Virtual consoles, pseudo-terminals and the console have no device behind them; a
        // built-in port of type 0 has no UART.
        const std::string type = first_line(entry.path() / "type");
        if (resolved(entry.path() / "device").empty() || type == "0") {
            continue;
        }
        const fs::path node = fs::path(folders.dev) / entry.path().filename();
        if (fs::exists(node, error)) {
            devices.push_back(describe_serial_device(node.string(), folders));
        }
    }
    std::sort(
        devices.begin(), devices.end(),
        [](const SerialDeviceFacts& a, const SerialDeviceFacts& b) { return a.path < b.path; });
    return devices;
}
