/*
 * Builds the options of a run from a settings file and the command line. load_options parses the
 * arguments once to learn which file to read, passes that file's text through read_text and
 * apply_settings, then parses the arguments again on top of the result. apply_settings splits the
 * text into keys and values and leaves their meaning to take_setting, which answers with a problem
 * text, empty when there is none. An unreadable file or a bad line comes back as an error text,
 * which settings_failure turns into exit status 2.
 */
#include "settings_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string trimmed(const std::string& text) {
    const std::size_t first = text.find_first_not_of(" \t\r");
    // Text of blanks only has no first character to keep; returning here keeps npos out of substr,
    // which would throw. The "\r" in the set drops the end of a CRLF line, so "beep = on\r" loses
    // it.
    if (first == std::string::npos) {
        return "";
    }
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// The file's text; false with error set when it cannot be read. A file that need not exist
// reads as empty when it is not there, or not to be seen (another user's home folder).
bool read_text(const std::string& path, bool must_exist, std::string& text, std::string& error) {
    struct stat info {};
    // A file that is there but may not be opened passes this test and is still reported by fopen
    // below.
    if (!must_exist && ::stat(path.c_str(), &info) != 0) {
        return true;
    }
    std::FILE* file = std::fopen(path.c_str(), "r");
    if (file == nullptr) {
        error = "cannot read settings file " + path + ": " + std::strerror(errno);
        return false;
    }
    char buffer[4096];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        text.append(buffer, got);
    }
    const bool failed = std::ferror(file) != 0;
    // Saved before fclose, which may change errno.
    const int read_errno = errno;
    std::fclose(file);
    if (failed) {
        error = "cannot read settings file " + path + ": " + std::strerror(read_errno);
    }
    return !failed;
}

CommandLine settings_failure(const std::string& problem) {
    return CommandLine{{}, 2, "heartmon: " + problem + "\n"};
}

} // namespace

std::string home_folder() {
    const char* home = std::getenv("HOME");
    // An empty $HOME counts as not set. With no password entry either, the result is empty and
    // paths built on it start at the root folder.
    if (home != nullptr && home[0] != '\0') {
        return home;
    }
    const passwd* entry = ::getpwuid(::getuid());
    return entry != nullptr && entry->pw_dir != nullptr ? entry->pw_dir : "";
}

std::string config_home_folder() {
    // XDG's base-directory rules ignore a relative $XDG_CONFIG_HOME.
    const char* config_home = std::getenv("XDG_CONFIG_HOME");
    return config_home != nullptr && config_home[0] == '/' ? config_home
                                                           : home_folder() + "/.config";
}

std::string default_settings_folder() {
    return config_home_folder() + "/heartmon";
}

std::string default_settings_path() {
    return default_settings_folder() + "/heartmon.conf";
}

std::string settings_path_in_use(const Options& options) {
    return options.config_path.empty() ? default_settings_path() : options.config_path;
}

bool apply_settings(const std::string& text, const std::string& path, Options& options,
                    std::string& error) {
    std::istringstream lines(text);
    std::string line;
    for (int number = 1; std::getline(lines, line); ++number) {
        const std::string content = trimmed(line);
        if (content.empty() || content[0] == '#') {
            continue;
        }
        const std::size_t equals = content.find('=');
        // Only the first "=" splits: "a = b=c" gives the key "a" and the value "b=c". Without one,
        // equals is npos and the key is the whole line, refused below.
        const std::string key = trimmed(content.substr(0, equals));
        std::string value = equals == std::string::npos ? "" : trimmed(content.substr(equals + 1));
        std::string problem;
        if (equals == std::string::npos || key.empty()) {
            problem = "not a setting: write key = value";
        } else {
            if (value.rfind("~/", 0) == 0) {
                // substr(1) keeps the slash: "~/x" with the home folder /home/u becomes /home/u/x.
                value = home_folder() + value.substr(1);
            }
            problem = take_setting(key, value, options);
        }
        if (!problem.empty()) {
            // The settings of earlier lines are already in options by now, so a caller must drop
            // them on failure, as load_options does by returning settings_failure.
            error = path + ":" + std::to_string(number) + ": " + problem;
            return false;
        }
    }
    return true;
}

CommandLine load_options(const std::vector<std::string>& args) {
    // The first reading finds --config, --no-config, help and mistakes; the second starts from
    // the settings, so that the command line overrides them.
    const CommandLine first = parse_command_line(args);
    if (first.exit_status >= 0 || first.options.no_config) {
        return checked_input(first);
    }
    const std::string path = settings_path_in_use(first.options);
    std::string text;
    std::string error;
    Options settings;
    // Only a file named with --config must exist; without the default one, text stays empty and
    // the settings keep their defaults.
    if (!read_text(path, !first.options.config_path.empty(), text, error) ||
        !apply_settings(text, path, settings, error)) {
        return settings_failure(error);
    }
    // Ports named in the file are overridden by --demo, whose own ports they are not.
    CommandLine result = parse_command_line(args, settings);
    if (result.options.demo) {
        result.options.com1_named = result.options.com2_named = false;
    }
    return checked_input(result);
}
