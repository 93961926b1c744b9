#include "folders.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace {

bool is_folder(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

} // namespace

bool make_folders(const std::string& path, FolderAccess access, std::string& error) {
    if (path.empty()) {
        error = std::strerror(ENOENT);
        return false;
    }
    const mode_t mode = access == FolderAccess::Private ? 0700 : 0777;
    const std::size_t last = path.find_last_not_of('/'); // none for "/"
    // Each folder from the top down: "/a", "/a/b", "/a/b/c" ("a", "a/b", ... when relative).
    for (std::size_t end = path.find_first_not_of('/'); end != std::string::npos && end <= last;
         end = path.find_first_not_of('/', end)) {
        end = std::min(path.find('/', end), last + 1);
        const std::string folder = path.substr(0, end);
        if (is_folder(folder) || ::mkdir(folder.c_str(), mode) == 0) {
            continue;
        }
        const int made_errno = errno;
        // One made meanwhile by another program is as good as one made here.
        if (made_errno == EEXIST && is_folder(folder)) {
            continue;
        }
        const bool above = end <= last;
        // Something else of the name: in the way of the folders below it.
        const int reason = made_errno == EEXIST && above ? ENOTDIR : made_errno;
        error = (above ? folder + ": " : "") + std::strerror(reason);
        return false;
    }
    return true;
}
