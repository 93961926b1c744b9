#pragma once

#include <string>

// Who may look into a folder heartmon makes for itself.
enum class FolderAccess {
    Private, // mode 0700: its settings, and its recordings (a person's heart signal)
    Shared,  // mode 0777 less the umask, as mkdir makes it: its screenshots
};

// Makes the folder, and the folders above it that are missing, as mkdir -p does, each new one
// with access; folders already there are left as they are. True when path is a folder at the
// end. Otherwise false, with error the system's reason, preceded by the folder that could not
// be made when that is one above path ("/home/ann: Permission denied").
bool make_folders(const std::string& path, FolderAccess access, std::string& error);
