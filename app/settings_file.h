#pragma once

#include <string>

// The settings file heartmon reads before its command line:
// $XDG_CONFIG_HOME/heartmon/heartmon.conf, by default ~/.config/heartmon/heartmon.conf.
std::string default_settings_path();
