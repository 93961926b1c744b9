/*
 * Turns the facts gathered about serial devices into the text of a port listing and picks the port
 * to suggest for the sensor. ports_to_list builds the list, found devices first, and
 * port_listing_text prints a port_line for each entry. The suggestion at the end comes from
 * likeliest_port, which compares the scores that likelihood gives.
 */
#include "port_listing.h"

#include "access_advice.h"

#include <filesystem>

namespace {

// The first fact that fits decides, so a FIFO or pseudo-terminal is named without its driver, and
// the bare device numbers are used only when no USB id or UART is known.
std::string what_it_is(const SerialDeviceFacts& facts) {
    const std::string driver = facts.driver.empty() ? "" : ", driver " + facts.driver;
    if (facts.fifo) {
        return "a FIFO";
    }
    if (facts.pseudo_terminal) {
        return "a pseudo-terminal";
    }
    if (!facts.usb_id.empty()) {
        return "USB " + facts.usb_id + (facts.usb_product.empty() ? "" : " " + facts.usb_product) +
               (facts.usb_serial.empty() ? "" : ", serial " + facts.usb_serial) + driver;
    }
    if (!facts.uart.empty()) {
        // Keeps the words in a natural order: "type 4" becomes "UART type 4", while "16550A"
        // becomes "16550A UART".
        const std::string uart =
            facts.uart.rfind("type ", 0) == 0 ? "UART " + facts.uart : facts.uart + " UART";
        return "built-in serial port, " + uart + driver;
    }
    if (facts.character_device) {
        return "character device " + std::to_string(facts.device_major) + ":" +
               std::to_string(facts.device_minor) + driver;
    }
    return "not a device";
}

std::string access_text(const SerialDeviceFacts& facts) {
    if (facts.readable) {
        return "you may open it";
    }
    return "you may not open it: " + access_advice(facts.group, facts.group_may_read);
}

std::string use_text(const SerialDeviceFacts& facts) {
    if (facts.holders.empty()) {
        return facts.all_processes_seen ? "free" : "free as far as your programs and locks show";
    }
    std::string text = "in use by ";
    for (std::size_t i = 0; i < facts.holders.size(); ++i) {
        const std::string& name = facts.holders[i].name;
        text += (i > 0 ? ", " : "") + (name.empty() ? "?" : name) + " (pid " +
                std::to_string(facts.holders[i].pid) + ")";
    }
    return text;
}

// A USB adapter first, then a port the user named, then a built-in port; none that is missing.
int likelihood(const ListedPort& port) {
    const SerialDeviceFacts& facts = port.facts;
    if (!facts.exists || !(facts.character_device || facts.fifo)) {
        return -1;
    }
    // Each weight exceeds the sum of those below it, so a lower trait can only break a tie: a USB
    // adapter with nothing else scores 8 and beats a named UART with a stable path, 4 + 2 + 1 = 7.
    return (facts.usb_id.empty() ? 0 : 8) + (port.named ? 4 : 0) + (facts.uart.empty() ? 0 : 2) +
           (facts.stable_path.empty() ? 0 : 1);
}

bool same_device(const std::string& a, const std::string& b) {
    std::error_code ignored;
    // Two spellings of one device, such as a symbolic link and its target, count as the same. With
    // the error code given, a path that cannot be examined yields false instead of a filesystem
    // exception.
    return a == b || std::filesystem::equivalent(a, b, ignored);
}

} // namespace

std::vector<ListedPort> ports_to_list(const std::vector<std::string>& named_paths,
                                      const SystemFolders& folders) {
    std::vector<ListedPort> ports;
    for (SerialDeviceFacts& facts : find_serial_devices(folders)) {
        ports.push_back({std::move(facts), false});
    }
    for (const std::string& path : named_paths) {
        bool listed = false;
        for (ListedPort& port : ports) {
            if (same_device(port.facts.path, path)) {
                port.named = listed = true;
            }
        }
        // The new entry takes part in the search for the next name, so a device named twice is
        // listed once.
        if (!listed) {
            ports.push_back({describe_serial_device(path, folders), true});
        }
    }
    return ports;
}

std::string port_line(const SerialDeviceFacts& facts) {
    const std::string name =
        facts.path + (facts.stable_path.empty() ? "" : " (" + facts.stable_path + ")");
    if (!facts.exists) {
        return name + ": not found";
    }
    return name + ": " + what_it_is(facts) + "; " + access_text(facts) + "; " + use_text(facts);
}

const ListedPort* likeliest_port(const std::vector<ListedPort>& ports) {
    const ListedPort* likeliest = nullptr;
    for (const ListedPort& port : ports) {
        // Strictly greater, so the earlier of two equal ports wins. The result points into ports
        // and is valid only while that vector lives unchanged.
        if (likelihood(port) >= 0 &&
            (likeliest == nullptr || likelihood(port) > likelihood(*likeliest))) {
            likeliest = &port;
        }
    }
    return likeliest;
}

std::string port_listing_text(const std::vector<ListedPort>& ports,
                              const std::string& settings_path) {
    if (ports.empty()) {
        return "No serial devices found.\n";
    }
    std::string text;
    for (const ListedPort& port : ports) {
        text += port_line(port.facts) + "\n";
    }
    if (const ListedPort* likeliest = likeliest_port(ports)) {
        const SerialDeviceFacts& facts = likeliest->facts;
        text += "# The sensor is most likely on " + facts.path +
                ". For heartmon to start on it, put this line in " + settings_path + ":\n";
        text += "com2 = " + (facts.stable_path.empty() ? facts.path : facts.stable_path) + "\n";
    }
    return text;
}
