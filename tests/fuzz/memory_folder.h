#pragma once

#include "support/temporary_directory.h"

#include <cstdlib>
#include <filesystem>

// The folder the fuzz inputs write their files to, made once a process: in memory where the
// system has it, since on a disk file system each flush or rewrite of a file costs most of a
// run's time.
inline const TemporaryDirectory& fuzz_folder() {
    static const TemporaryDirectory directory = [] {
        if (std::filesystem::is_directory("/dev/shm")) {
            setenv("TMPDIR", "/dev/shm", 1);
        }
        return TemporaryDirectory();
    }();
    return directory;
}
