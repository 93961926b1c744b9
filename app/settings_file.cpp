#include "settings_file.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace {

// $HOME, or the password database's home when it is not set.
std::string home_folder() {
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] != '\0') {
        return home;
    }
    const passwd* entry = ::getpwuid(::getuid());
    return entry != nullptr && entry->pw_dir != nullptr ? entry->pw_dir : "";
}

} // namespace

std::string default_settings_path() {
    // The base directory specification ignores a relative $XDG_CONFIG_HOME.
    const char* config_home = std::getenv("XDG_CONFIG_HOME");
    const std::string folder =
        config_home != nullptr && config_home[0] == '/' ? config_home : home_folder() + "/.config";
    return folder + "/heartmon/heartmon.conf";
}
