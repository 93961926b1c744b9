#include "serial_device_list.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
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

std::string command_name(const SystemFolders& folders, pid_t pid) {
    const std::string name = first_line(fs::path(folders.proc) / std::to_string(pid) / "comm");
    return name.empty() ? "?" : name;
}

void add_holder(SerialDeviceFacts& facts, const SystemFolders& folders, pid_t pid) {
    const DeviceHolder holder{pid, command_name(folders, pid)};
    if (pid != ::getpid() &&
        std::find(facts.holders.begin(), facts.holders.end(), holder) == facts.holders.end()) {
        facts.holders.push_back(holder);
    }
}

// Processes with the device open, as far as their descriptor tables can be read.
void find_open_descriptors(const struct stat& node, const SystemFolders& folders,
                           SerialDeviceFacts& facts) {
    std::error_code error;
    for (const fs::directory_entry& process : fs::directory_iterator(folders.proc, error)) {
        const std::string name = process.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::error_code unreadable;
        fs::directory_iterator descriptors(process.path() / "fd", unreadable);
        if (unreadable) {
            facts.all_processes_seen =
                facts.all_processes_seen && unreadable != std::errc::permission_denied;
            continue;
        }
        for (const fs::directory_entry& descriptor : descriptors) {
            struct stat opened {};
            if (::stat(descriptor.path().c_str(), &opened) == 0 &&
                (opened.st_mode & S_IFMT) == (node.st_mode & S_IFMT) &&
                (S_ISCHR(node.st_mode)
                     ? opened.st_rdev == node.st_rdev
                     : opened.st_ino == node.st_ino && opened.st_dev == node.st_dev)) {
                add_holder(facts, folders, static_cast<pid_t>(std::atol(name.c_str())));
                break;
            }
        }
    }
}

// flock and fcntl locks on the node, which /proc/locks shows for every process: "1: FLOCK
// ADVISORY WRITE 1234 00:05:567 0 EOF" (pid, then device major:minor in hex and inode).
void find_locks(const struct stat& node, const SystemFolders& folders, SerialDeviceFacts& facts) {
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
            add_holder(facts, folders, static_cast<pid_t>(pid));
        }
    }
}

// UUCP lock files (LCK..ttyUSB0) as minicom and other terminal programs leave them: the pid in
// text, ten columns wide. A lock of a process that is gone is stale.
void find_lock_files(const std::string& device_name, const SystemFolders& folders,
                     SerialDeviceFacts& facts) {
    for (const std::string& folder : folders.lock_folders) {
        const long pid = std::atol(first_line(fs::path(folder) / ("LCK.." + device_name)).c_str());
        if (pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM)) {
            add_holder(facts, folders, static_cast<pid_t>(pid));
        }
    }
}

std::string group_name(gid_t gid) {
    const group* entry = ::getgrgid(gid);
    return entry != nullptr ? entry->gr_name : std::to_string(gid);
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
    facts.readable = ::access(path.c_str(), R_OK) == 0;
    facts.group = group_name(node.st_gid);
    facts.group_may_read = (node.st_mode & S_IRGRP) != 0;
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
    find_locks(node, folders, facts);
    find_lock_files(real.filename().string(), folders, facts);
    return facts;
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
