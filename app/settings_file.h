#pragma once

#include "command_line.h"

#include <string>
#include <vector>

// $HOME, or the password database's home folder when it is not set.
std::string home_folder();
// $XDG_CONFIG_HOME when it is an absolute path, else ~/.config.
std::string config_home_folder();

// The settings file heartmon reads before its command line:
// $XDG_CONFIG_HOME/heartmon/heartmon.conf, by default ~/.config/heartmon/heartmon.conf.
std::string default_settings_path();
// Its folder, $XDG_CONFIG_HOME/heartmon.
std::string default_settings_folder();

// The settings file a run reads: the one --config names, else the default one.
std::string settings_path_in_use(const Options& options);

// Applies the settings in text (read from path, which the messages name) to options: lines of
// "key = value", blank lines and whole-line "#" comments; a later line overrides an earlier
// one, "~/" at the start of a value is the home folder. False with error "PATH:LINE: problem"
// at the first bad line.
bool apply_settings(const std::string& text, const std::string& path, Options& options,
                    std::string& error);

// The options of a run: the settings file (the default one, the one --config names, or none
// with --no-config), then the command line over them. As parse_command_line, and a settings
// file that is bad, or named and missing, gives status 2 and "heartmon: PATH:LINE: problem".
// --help and --version never read the file.
CommandLine load_options(const std::vector<std::string>& args);
