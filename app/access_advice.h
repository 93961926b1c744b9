#pragma once

#include <string>

// What to do about a serial device this user may not open, as heartmon --list-ports and the
// port's "permission denied" line both say it: join the group that may read it, or, when no
// group but root's may, first give the device to the dialout group with a udev rule (the one
// installed with heartmon, explained in its installed README). For example
//   join the dialout group (sudo usermod -aG dialout "$USER", then log out and in again)
std::string access_advice(const std::string& group, bool group_may_read);

// Where a file installed with the program is: configured_path (under the prefix the build was
// configured with), or the same place under the prefix the program at program_path was
// installed to, PREFIX/bin/heartmon, when the file is there (cmake --install --prefix DIR, or
// a package that installs a /usr/local build under /usr).
std::string installed_file_path(const std::string& configured_path,
                                const std::string& program_path);
