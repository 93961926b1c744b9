#include "access_advice.h"

#include <filesystem>
#include <system_error>

// Where the installation puts them, and the prefix and program folder it was configured with
// (set by the build).
#if !defined(HEARTMON_README_PATH) || !defined(HEARTMON_UDEV_RULE_PATH) ||                         \
    !defined(HEARTMON_INSTALL_PREFIX) || !defined(HEARTMON_INSTALL_BINDIR)
#error "the build names the installed README, udev rule, prefix and program folder"
#endif

namespace fs = std::filesystem;

namespace {

std::string how_to_join(const std::string& group) {
    return " (sudo usermod -aG " + group + " \"$USER\", then log out and in again)";
}

// The running program's path; empty when it cannot be told.
std::string this_program() {
    std::error_code error;
    const fs::path path = fs::read_symlink("/proc/self/exe", error);
    return error ? std::string() : path.string();
}

} // namespace

std::string installed_file_path(const std::string& configured_path,
                                const std::string& program_path) {
    const std::string configured_prefix = HEARTMON_INSTALL_PREFIX;
    const fs::path program_folder = fs::path(program_path).parent_path();
    const fs::path bindir = HEARTMON_INSTALL_BINDIR;
    if (bindir.is_absolute() || program_folder.filename() != bindir.filename() ||
        configured_path.rfind(configured_prefix + "/", 0) != 0) {
        return configured_path;
    }
    fs::path prefix = program_folder;
    for (auto part = bindir.begin(); part != bindir.end(); ++part) {
        prefix = prefix.parent_path();
    }
    const fs::path moved = prefix.string() + configured_path.substr(configured_prefix.size());
    std::error_code error;
    return fs::exists(moved, error) ? moved.string() : configured_path;
}

// Serial devices belong to the dialout group on Debian and its kin; a device that only root may
// read (root:root 0600, as some drivers make them) needs a rule before any group helps.
std::string access_advice(const std::string& group, bool group_may_read) {
    if (group_may_read && group != "root") {
        return "join the " + group + " group" + how_to_join(group);
    }
    static const std::string program = this_program();
    return "give it to the dialout group with a udev rule (see " +
           installed_file_path(HEARTMON_UDEV_RULE_PATH, program) + " and " +
           installed_file_path(HEARTMON_README_PATH, program) + ") and join that group" +
           how_to_join("dialout");
}
