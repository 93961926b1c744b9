#include "serial_device.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

speed_t termios_speed(int baud) {
    switch (baud) {
    case 110:
        return B110;
    case 150:
        return B150;
    case 300:
        return B300;
    case 600:
        return B600;
    case 1200:
        return B1200;
    case 2400:
        return B2400;
    case 4800:
        return B4800;
    // Beyond what the parameter byte can ask for: an Arduino sketch read as text (--baud).
    case 19200:
        return B19200;
    case 38400:
        return B38400;
    case 57600:
        return B57600;
    case 115200:
        return B115200;
    case 230400:
        return B230400;
    default:
        return B9600;
    }
}

tcflag_t termios_size(int data_bits) {
    switch (data_bits) {
    case 5:
        return CS5;
    case 6:
        return CS6;
    case 7:
        return CS7;
    default:
        return CS8;
    }
}

// Why an open (or the look at the path before it) failed, as the user should hear it.
OpenResult failure_for(int error_number) {
    switch (error_number) {
    case ENOENT:
    case ENOTDIR:
    case ENXIO:
    case ENODEV:
    case EIO: // a serial port the machine does not have, or a pseudo-terminal being closed
        return {PortCondition::NoSuchDevice, error_number};
    case EACCES:
    case EPERM:
        return {PortCondition::PermissionDenied, error_number};
    case EBUSY: // another program took the terminal exclusively
        return {PortCondition::InUse, error_number};
    default:
        return {PortCondition::OpenFailed, error_number};
    }
}

bool is_port_node(const struct stat& info) {
    return S_ISFIFO(info.st_mode) || (S_ISCHR(info.st_mode) && is_terminal_device(info.st_rdev));
}

// "MAJOR" or "FIRST-LAST" of a /proc/tty/drivers line holds the number.
bool in_range(const std::string& range, unsigned number) {
    unsigned first = 0;
    const char* end = range.data() + range.size();
    auto [rest, error] = std::from_chars(range.data(), end, first);
    if (error != std::errc{}) {
        return false;
    }
    unsigned last = first;
    if (rest != end && *rest == '-') {
        std::from_chars(rest + 1, end, last);
    }
    return number >= first && number <= last;
}

} // namespace

LineSettings decode_line_parameters(std::uint8_t parameters) {
    static constexpr int rates[8] = {110, 150, 300, 600, 1200, 2400, 4800, 9600};
    LineSettings settings;
    settings.baud = rates[(parameters >> 5) & 7];
    switch ((parameters >> 3) & 3) {
    case 1:
        settings.parity = Parity::Odd;
        break;
    case 3:
        settings.parity = Parity::Even;
        break;
    default:
        settings.parity = Parity::None;
        break;
    }
    settings.stop_bits = (parameters & 4) != 0 ? 2 : 1;
    settings.data_bits = 5 + (parameters & 3);
    return settings;
}

bool is_terminal_device(dev_t device) {
    // Lines of "driver-name /dev/node major minor-or-range type". Pseudo-terminals are listed
    // too, which sysfs does not know. Read with stdio: iostreams would cost the program a third
    // of a megabyte of memory for this alone.
    std::FILE* drivers = std::fopen("/proc/tty/drivers", "re");
    if (drivers == nullptr) {
        return true;
    }
    bool found = false;
    char line[256];
    while (!found && std::fgets(line, sizeof line, drivers) != nullptr) {
        char major_text[32];
        char minors[64];
        found = std::sscanf(line, "%*s %*s %31s %63s", major_text, minors) == 2 &&
                in_range(major_text, major(device)) && in_range(minors, minor(device));
    }
    std::fclose(drivers);
    return found;
}

PortNode port_node_kind(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return PortNode::Missing;
    }
    if (S_ISREG(info.st_mode)) {
        return PortNode::RegularFile;
    }
    return is_port_node(info) ? PortNode::Port : PortNode::NotAPort;
}

OpenResult SerialDevice::open(const LineSettings& settings) {
    close();
    // Looked at first, so that no other kind of device is ever opened (an open can have effects:
    // a watchdog starts counting).
    struct stat info {};
    if (::stat(device_path.c_str(), &info) != 0) {
        return failure_for(errno);
    }
    if (!is_port_node(info)) {
        return {PortCondition::NotAPort, 0};
    }
    // Nothing is ever sent, so read-only; non-blocking so that neither a FIFO without a writer
    // nor a modem line without carrier holds up the open, and every read returns at once.
    descriptor = ::open(device_path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) {
        return failure_for(errno);
    }
    const OpenResult taken = take_descriptor(settings);
    if (!taken.opened()) {
        close();
    }
    return taken;
}

OpenResult SerialDevice::take_descriptor(const LineSettings& settings) {
    struct stat info {};
    if (::fstat(descriptor, &info) != 0) {
        return failure_for(errno);
    }
    // flock as well as TIOCEXCL, because TIOCEXCL does not stop root. Taken before anything is
    // changed, so a second program gives up without touching the line.
    if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        return {PortCondition::InUse, EWOULDBLOCK};
    }
    fifo = S_ISFIFO(info.st_mode);
    if (fifo) {
        return {};
    }
    if (!::isatty(descriptor)) {
        return {PortCondition::NotAPort, 0};
    }
    if (::tcgetattr(descriptor, &original) != 0) {
        return failure_for(errno);
    }
    terminal = true;
    if (::ioctl(descriptor, TIOCEXCL) != 0 || !apply_settings(settings)) {
        return {PortCondition::OpenFailed, errno};
    }
    return {};
}

void SerialDevice::close() {
    if (descriptor < 0) {
        return;
    }
    if (terminal) {
        ::tcsetattr(descriptor, TCSANOW, &original);
        ::ioctl(descriptor, TIOCNXCL);
    }
    ::close(descriptor); // also releases the flock
    descriptor = -1;
    terminal = false;
    fifo = false;
}

bool SerialDevice::apply_settings(const LineSettings& settings) {
    if (!terminal) {
        return true;
    }
    termios line = original;
    ::cfmakeraw(&line);
    line.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK);
    line.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    line.c_cflag |= CLOCAL | CREAD | termios_size(settings.data_bits);
    if (settings.parity != Parity::None) {
        line.c_cflag |= PARENB;
        line.c_iflag |= INPCK;
    }
    if (settings.parity == Parity::Odd) {
        line.c_cflag |= PARODD;
    }
    if (settings.stop_bits == 2) {
        line.c_cflag |= CSTOPB;
    }
    line.c_cc[VMIN] = 1;
    line.c_cc[VTIME] = 0;
    const speed_t speed = termios_speed(settings.baud);
    return ::cfsetispeed(&line, speed) == 0 && ::cfsetospeed(&line, speed) == 0 &&
           ::tcsetattr(descriptor, TCSANOW, &line) == 0;
}

void SerialDevice::flush_input() {
    if (terminal) {
        ::tcflush(descriptor, TCIFLUSH);
    }
}

ReadResult SerialDevice::read(std::span<std::uint8_t> buffer, std::size_t& count) {
    count = 0;
    const ssize_t got = ::read(descriptor, buffer.data(), buffer.size());
    if (got > 0) {
        count = static_cast<std::size_t>(got);
        return ReadResult::Got;
    }
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        return ReadResult::Empty;
    }
    // The end of a FIFO's stream means its writer left. Otherwise a hang-up, or an error such
    // as EIO from an unplugged adapter or a closed pseudo-terminal; an error that is still there
    // is found by the next read.
    return got == 0 && fifo ? ReadResult::Ended : ReadResult::Lost;
}

namespace {

// The holder of a lock on the node, from /proc/locks lines such as
// "1: FLOCK  ADVISORY  WRITE 2803 00:19:5 0 EOF" (pid, then device major:minor in hex and inode).
int lock_holder(const struct stat& node) {
    char wanted[64];
    std::snprintf(wanted, sizeof wanted, "%02x:%02x:%llu", major(node.st_dev), minor(node.st_dev),
                  static_cast<unsigned long long>(node.st_ino));
    std::FILE* locks = std::fopen("/proc/locks", "re");
    if (locks == nullptr) {
        return 0;
    }
    int holder = 0;
    char line[512];
    while (holder == 0 && std::fgets(line, sizeof line, locks) != nullptr) {
        if (std::strstr(line, "->") != nullptr) {
            continue; // a process waiting for the lock, not holding it
        }
        const char* previous = "";
        char* rest = nullptr;
        for (char* field = ::strtok_r(line, " \t\n", &rest); field != nullptr;
             field = ::strtok_r(nullptr, " \t\n", &rest)) {
            if (std::strcmp(field, wanted) == 0) {
                holder = std::atoi(previous);
                break;
            }
            previous = field;
        }
    }
    std::fclose(locks);
    return holder;
}

// A terminal may be opened through any node with its device number; a FIFO only as itself.
bool same_device(const struct stat& a, const struct stat& b) {
    if (S_ISCHR(b.st_mode)) {
        return S_ISCHR(a.st_mode) && a.st_rdev == b.st_rdev;
    }
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The one process other than this one with a descriptor on the node, or 0.
int only_other_opener(const struct stat& node) {
    DIR* processes = ::opendir("/proc");
    if (processes == nullptr) {
        return 0;
    }
    std::set<int> openers;
    const int self = static_cast<int>(::getpid());
    while (const dirent* entry = ::readdir(processes)) {
        const int pid = std::atoi(entry->d_name);
        if (pid <= 0 || pid == self) {
            continue;
        }
        const std::string fd_dir = "/proc/" + std::string(entry->d_name) + "/fd";
        DIR* fds = ::opendir(fd_dir.c_str());
        if (fds == nullptr) {
            continue;
        }
        while (const dirent* fd = ::readdir(fds)) {
            struct stat info {};
            if (fd->d_name[0] != '.' && ::stat((fd_dir + "/" + fd->d_name).c_str(), &info) == 0 &&
                same_device(info, node)) {
                openers.insert(pid);
                break;
            }
        }
        ::closedir(fds);
    }
    ::closedir(processes);
    return openers.size() == 1 ? *openers.begin() : 0;
}

} // namespace

int find_port_holder(const std::string& path) {
    struct stat node {};
    if (::stat(path.c_str(), &node) != 0) {
        return 0;
    }
    const int holder = lock_holder(node);
    return holder > 0 ? holder : only_other_opener(node);
}
