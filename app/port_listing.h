#pragma once

#include "serial_device_list.h"

#include <string>
#include <vector>

// A device for heartmon --list-ports, and whether the user named it (with --com1, --com2 or in
// the settings file).
struct ListedPort {
    SerialDeviceFacts facts;
    bool named = false;
};

// The machine's serial devices, then the named ports that are not among them.
std::vector<ListedPort> ports_to_list(const std::vector<std::string>& named_paths,
                                      const SystemFolders& folders = {});

// One line for a device: its path (and stable name), what it is, whether this user may open
// it and whether a program holds it.
std::string port_line(const SerialDeviceFacts& facts);

// The port most likely to be the sensor, the one the listing's settings line names; nullptr
// when none can be (no listing has that line then).
const ListedPort* likeliest_port(const std::vector<ListedPort>& ports);

// The whole listing: a line a device, then the settings line for the port most likely to be
// the sensor, to be put into settings_path.
std::string port_listing_text(const std::vector<ListedPort>& ports,
                              const std::string& settings_path);
