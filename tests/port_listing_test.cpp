// heartmon --list-ports on this machine, on a pseudo-terminal given by path, on device nodes a
// user may not open (checked as another user), and on a sysfs tree laid out as the kernel lays
// out a USB serial adapter. Nothing may be opened: inotify would see it.
#include "access_advice.h"
#include "port_listing.h"
#include "support/child_process.h"
#include "support/pseudo_terminal.h"
#include "support/temporary_directory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <optional>
#include <poll.h>
#include <sstream>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

const std::string program = HEARTMON_PROGRAM;

// Names the udev rule and the README where the installation puts them.
const std::string dialout_hint = "you may not open it: give it to the dialout group with a udev "
                                 "rule (see " HEARTMON_UDEV_RULE_PATH " and " HEARTMON_README_PATH
                                 ") and join that group (sudo usermod -aG dialout \"$USER\", "
                                 "then log out and in again)";

struct Listing {
    int status = -1;
    std::string out;
    std::string err;
};

Listing list_ports(const std::vector<std::string>& extra,
                   std::optional<RunAs> run_as = std::nullopt) {
    std::vector<std::string> args{program, "--list-ports"};
    args.insert(args.end(), extra.begin(), extra.end());
    ChildProcess child;
    std::string error;
    Listing listing;
    ChildOptions options;
    options.run_as = run_as;
    if (!child.start(args, error, options)) {
        ADD_FAILURE() << error;
        return listing;
    }
    listing.out = child.read_stdout_to_end(20000);
    listing.err = child.read_stderr_to_end(5000);
    listing.status = child.wait_exit(5000).value_or(-1);
    return listing;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Watches paths for being opened, read or written.
class OpenWatch final {
  public:
    OpenWatch() : fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}
    ~OpenWatch() { ::close(fd); }
    OpenWatch(const OpenWatch&) = delete;
    OpenWatch& operator=(const OpenWatch&) = delete;
    bool watch(const std::string& path) {
        return ::inotify_add_watch(fd, path.c_str(), IN_OPEN | IN_ACCESS | IN_MODIFY) >= 0;
    }
    bool any_event() const {
        pollfd ready{fd, POLLIN, 0};
        return ::poll(&ready, 1, 200) > 0;
    }

  private:
    int fd;
};

// heartmon --list-ports run as the user nobody, from root; its standard output.
std::string list_ports_as_nobody(const std::vector<std::string>& extra) {
    const Listing listing = list_ports(extra, RunAs::nobody());
    EXPECT_EQ(listing.status, 0) << listing.err;
    return listing.out;
}

void write_file(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text << "\n";
}

void link(const fs::path& target, const fs::path& at) {
    fs::create_directories(at.parent_path());
    fs::create_directory_symlink(target, at);
}

} // namespace

// Whatever this machine has: a line a device and a settings line at the end. (Whether a device
// is opened is watched on a private pseudo-terminal below: other tests running beside this one
// may open the machine's own ports.)
TEST(PortListing, OnThisMachine) {
    const Listing listing = list_ports({});
    EXPECT_EQ(listing.status, 0);
    EXPECT_EQ(listing.err, "");
    const std::vector<std::string> lines = lines_of(listing.out);
    ASSERT_FALSE(lines.empty());
    if (lines.size() == 1) {
        EXPECT_EQ(lines[0], "No serial devices found.");
        return;
    }
    for (std::size_t i = 0; i + 2 < lines.size(); ++i) {
        EXPECT_EQ(lines[i].rfind("/dev/", 0), 0U) << lines[i];
        EXPECT_NE(lines[i].find("; you may"), std::string::npos) << lines[i];
    }
    EXPECT_EQ(lines[lines.size() - 2].rfind("# The sensor is most likely on /dev/", 0), 0U);
    EXPECT_EQ(lines.back().rfind("com2 = /dev/", 0), 0U) << lines.back();
}

TEST(PortListing, APseudoTerminalGivenByPath) {
    PseudoTerminal pty;
    ASSERT_FALSE(pty.path.empty());
    termios before{};
    ASSERT_EQ(::tcgetattr(pty.slave, &before), 0);
    OpenWatch watch;
    ASSERT_TRUE(watch.watch(pty.path));
    const Listing listing = list_ports({"--com2", pty.path});
    ASSERT_EQ(listing.status, 0) << listing.err;
    EXPECT_FALSE(watch.any_event()) << "the pseudo-terminal was opened";
    termios after{};
    ASSERT_EQ(::tcgetattr(pty.slave, &after), 0);
    EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0) << "its line settings changed";
    const std::vector<std::string> lines = lines_of(listing.out);
    ASSERT_GE(lines.size(), 3U);
    // This test holds it open.
    const std::string expected = pty.path + ": a pseudo-terminal; you may open it; in use by " +
                                 "heartmon_tests (pid " + std::to_string(::getpid()) + ")";
    EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end()) << listing.out;
    // No USB adapter here: the port named is the likeliest.
    if (listing.out.find(": USB ") == std::string::npos) {
        EXPECT_EQ(lines.back(), "com2 = " + pty.path);
    }
}

// As a user without access (root dropping to nobody in a child): a node of mode 000 and one
// that only the dialout group may read get the README's hint; a pseudo-terminal that root holds
// locked shows as in use through /proc/locks, one it holds unlocked as free as far as nobody
// can see.
TEST(PortListing, AnotherUserSeesTheAccessHint) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to make device nodes and to become another user";
    }
    TemporaryDirectory folder;
    fs::permissions(folder.path(), fs::perms::owner_all | fs::perms::group_read |
                                       fs::perms::group_exec | fs::perms::others_read |
                                       fs::perms::others_exec);
    PseudoTerminal locked;
    PseudoTerminal unlocked;
    // A pseudo-terminal belongs to its user (and group tty); these two are for everyone.
    ASSERT_EQ(::fchmod(locked.slave, 0666), 0);
    ASSERT_EQ(::fchmod(unlocked.slave, 0666), 0);
    ASSERT_EQ(::flock(locked.slave, LOCK_EX | LOCK_NB), 0);
    struct stat pty_node {};
    ASSERT_EQ(::stat(locked.path.c_str(), &pty_node), 0);
    const std::string closed = (folder.path() / "closed").string();
    if (::mknod(closed.c_str(), S_IFCHR | 0000, pty_node.st_rdev) != 0) {
        GTEST_SKIP() << "cannot make device nodes here: " << std::strerror(errno);
    }
    ::chmod(closed.c_str(), 0000);
    const std::string out = list_ports_as_nobody({"--com1", closed, "--com2", locked.path});
    EXPECT_NE(out.find(closed + ": a pseudo-terminal; " + dialout_hint + "; "), std::string::npos)
        << out;
    EXPECT_NE(out.find(locked.path + ": a pseudo-terminal; you may open it; in use by " +
                       "heartmon_tests (pid " + std::to_string(::getpid()) + ")"),
              std::string::npos)
        << out;
    const std::string unlocked_out = list_ports_as_nobody({"--com2", unlocked.path});
    EXPECT_NE(unlocked_out.find(unlocked.path + ": a pseudo-terminal; you may open it; free as " +
                                "far as your programs and locks show"),
              std::string::npos)
        << unlocked_out;
    const group* dialout = ::getgrnam("dialout");
    if (dialout != nullptr) {
        const std::string group_only = (folder.path() / "group-only").string();
        ASSERT_EQ(::mknod(group_only.c_str(), S_IFCHR | 0660, pty_node.st_rdev), 0);
        ASSERT_EQ(::chown(group_only.c_str(), 0, dialout->gr_gid), 0);
        const std::string group_out = list_ports_as_nobody({"--com2", group_only});
        EXPECT_NE(
            group_out.find(group_only + ": a pseudo-terminal; you may not open it: join " +
                           "the dialout group (sudo usermod -aG dialout \"$USER\", then log " +
                           "out and in again)"),
            std::string::npos)
            << group_out;
    }
}

// The layout of sysfs for an FTDI adapter on USB and a built-in 16550A behind serial core's
// port device, with a phantom port of type 0 beside it; device nodes made with mknod.
TEST(PortListing, UsbAdapterAndBuiltInPortFromSysfs) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to make device nodes";
    }
    TemporaryDirectory root;
    const fs::path sys = root.path() / "sys";
    const fs::path dev = root.path() / "dev";
    const fs::path usb = sys / "devices/pci0000:00/0000:00:14.0/usb1/1-2";
    write_file(usb / "idVendor", "0403");
    write_file(usb / "idProduct", "6001");
    write_file(usb / "serial", "A1B2C3");
    write_file(usb / "manufacturer", "FTDI");
    write_file(usb / "product", "FT232R USB UART");
    const fs::path usb_port = usb / "1-2:1.0/ttyUSB0";
    link(sys / "bus/usb-serial/drivers/ftdi_sio", usb_port / "driver");
    fs::create_directories(sys / "bus/usb-serial/drivers/ftdi_sio");
    link(usb_port, usb_port / "tty/ttyUSB0/device");
    link(usb_port / "tty/ttyUSB0", sys / "class/tty/ttyUSB0");
    link(usb_port / "tty/ttyUSB0", sys / "dev/char/188:0");

    const fs::path pnp = sys / "devices/pnp0/00:00";
    fs::create_directories(sys / "bus/pnp/drivers/serial");
    fs::create_directories(sys / "bus/serial-base/drivers/port");
    link(sys / "bus/pnp/drivers/serial", pnp / "driver");
    const fs::path base_port = pnp / "00:00:0/00:00:0.0";
    link(sys / "bus/serial-base", base_port / "subsystem");
    link(sys / "bus/serial-base/drivers/port", base_port / "driver");
    link(base_port, base_port / "tty/ttyS0/device");
    write_file(base_port / "tty/ttyS0/type", "4");
    link(base_port / "tty/ttyS0", sys / "class/tty/ttyS0");
    link(base_port / "tty/ttyS0", sys / "dev/char/4:64");
    const fs::path phantom = sys / "devices/platform/serial8250/tty/ttyS1";
    link(sys / "devices/platform/serial8250", phantom / "device");
    write_file(phantom / "type", "0");
    link(phantom, sys / "class/tty/ttyS1");
    fs::create_directories(sys / "class/tty/tty0"); // a virtual console: no device

    fs::create_directories(dev / "serial/by-id");
    for (const auto& [name, major, minor] : {
             std::tuple{"ttyUSB0", 188, 0 },
             std::tuple{"ttyS0",   4,   64},
             std::tuple{"ttyS1",   4,   65}
    }) {
        const std::string node = (dev / name).string();
        if (::mknod(node.c_str(), S_IFCHR | 0660, ::makedev(major, minor)) != 0) {
            GTEST_SKIP() << "cannot make device nodes here: " << std::strerror(errno);
        }
    }
    const std::string stable = "usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0";
    fs::create_symlink("../../ttyUSB0", dev / "serial/by-id" / stable);

    SystemFolders folders;
    folders.sys = sys.string();
    folders.dev = dev.string();
    folders.lock_folders = {(root.path() / "lock").string()};
    const std::string text = port_listing_text(ports_to_list({}, folders), "FILE");
    EXPECT_EQ(text, dev.string() +
                        "/ttyS0: built-in serial port, 16550A UART, driver serial; you "
                        "may open it; free\n" +
                        dev.string() + "/ttyUSB0 (" + dev.string() + "/serial/by-id/" + stable +
                        "): USB 0403:6001 FT232R USB UART (FTDI), serial A1B2C3, driver "
                        "ftdi_sio; you may open it; free\n"
                        "# The sensor is most likely on " +
                        dev.string() +
                        "/ttyUSB0. For heartmon to start on it, put this line in FILE:\n"
                        "com2 = " +
                        dev.string() + "/serial/by-id/" + stable + "\n");
    // A UUCP lock file of a live process marks the port as in use, a stale one does not.
    ChildProcess sleeper;
    std::string error;
    ASSERT_TRUE(sleeper.start({"/bin/sleep", "30"}, error)) << error;
    write_file(root.path() / "lock/LCK..ttyUSB0", "      " + std::to_string(sleeper.pid()));
    write_file(root.path() / "lock/LCK..ttyS0", "  999999999");
    const std::vector<ListedPort> locked = ports_to_list({}, folders);
    ASSERT_EQ(locked.size(), 2U);
    EXPECT_NE(port_line(locked[1].facts)
                  .find("; in use by sleep (pid " + std::to_string(sleeper.pid()) + ")"),
              std::string::npos)
        << port_line(locked[1].facts);
    EXPECT_NE(port_line(locked[0].facts).find("; free"), std::string::npos)
        << port_line(locked[0].facts);
}

TEST(PortListing, NoDevicesSaysSo) {
    TemporaryDirectory root;
    SystemFolders folders;
    folders.sys = (root.path() / "sys").string();
    folders.dev = (root.path() / "dev").string();
    EXPECT_EQ(port_listing_text(ports_to_list({}, folders), "FILE"), "No serial devices found.\n");
    const std::string missing = (root.path() / "ttyUSB9").string();
    EXPECT_EQ(port_listing_text(ports_to_list({missing}, folders), "FILE"),
              missing + ": not found\n");
}

// The udev rule and the README are named where they were installed: under the prefix the build
// was configured with, or, where the program was installed under another one (PREFIX/bin), there
// when they are there too.
TEST(PortListing, TheAdviceNamesTheInstalledFiles) {
    TemporaryDirectory root;
    const std::string configured_prefix = HEARTMON_INSTALL_PREFIX;
    const std::string readme = HEARTMON_README_PATH;
    ASSERT_EQ(readme.rfind(configured_prefix + "/", 0), 0U) << readme;
    const std::string under_prefix = readme.substr(configured_prefix.size());
    const fs::path prefix = root.path() / "home" / ".local";
    const fs::path moved_readme = prefix.string() + under_prefix;
    write_file(moved_readme, "# heartmon");
    struct Case {
        const char* what;
        std::string configured;
        std::string program;
        std::string expected;
    };
    const Case cases[] = {
        {"installed under another prefix", readme,                         (prefix / "bin/heartmon").string(),
         moved_readme.string()                                                                                                                      },
        {"the file is not there",          HEARTMON_UDEV_RULE_PATH,        (prefix / "bin/heartmon").string(),
         HEARTMON_UDEV_RULE_PATH                                                                                                                    },
        {"run from its build folder",      readme,                         (root.path() / "build/heartmon").string(), readme                        },
        {"a path outside the prefix",      "/opt/rules/70-heartmon.rules",
         (prefix / "bin/heartmon").string(),                                                                          "/opt/rules/70-heartmon.rules"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(installed_file_path(c.configured, c.program), c.expected) << c.what;
    }

    // The real program, installed there, on a FIFO this user may not read (root runs it as
    // nobody).
    fs::create_directories(prefix / "bin");
    fs::copy_file(program, prefix / "bin/heartmon");
    const fs::path moved_rule =
        prefix.string() + std::string(HEARTMON_UDEV_RULE_PATH).substr(configured_prefix.size());
    write_file(moved_rule, "# rule");
    // mkdtemp's folder is for its owner only; what is made inside it is for all to read.
    fs::permissions(root.path(), fs::perms::owner_all | fs::perms::group_read |
                                     fs::perms::group_exec | fs::perms::others_read |
                                     fs::perms::others_exec);
    const std::string fifo = (root.path() / "sensor").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0), 0);
    std::vector<std::string> args{(prefix / "bin/heartmon").string(), "--list-ports", "--com2",
                                  fifo};
    if (::geteuid() == 0) {
        args.insert(args.begin(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    }
    const CommandResult listing = run_command(args);
    EXPECT_EQ(listing.exit_status, 0);
    EXPECT_NE(listing.output.find(fifo +
                                  ": a FIFO; you may not open it: give it to the dialout "
                                  "group with a udev rule (see " +
                                  moved_rule.string() + " and " + moved_readme.string() + ")"),
              std::string::npos)
        << listing.output;
}
