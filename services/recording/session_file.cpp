/*
 * Writes a session's files through POSIX descriptors. create opens the descriptor that the writes,
 * truncate and sync then use; close, which the destructor and create itself also call, gives it up
 * and forgets the created name. Both kinds of write share one loop that carries on after a partial
 * write. replace_file stands apart, with a descriptor of its own and a temporary name that is
 * renamed over the target at the end.
 */
#include "session_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

constexpr int file_flags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY;
// O_EXCL makes the open fail with EEXIST when anything has the name, even a link to nothing.
constexpr int new_file_flags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY;
// Without O_CREAT and O_TRUNC, opening a name seen a moment ago neither makes a new file nor
// empties one that has just appeared there.
constexpr int existing_flags = O_WRONLY | O_CLOEXEC | O_NOCTTY;

std::string error_text(ssize_t result) {
    // A result of 0 sets no errno, so it gets a text of its own.
    return result < 0 ? std::strerror(errno) : "nothing written";
}

// Writes all bytes, at offset when it is >= 0; false with the reason when it cannot.
bool write_all(int fd, const std::uint8_t* data, std::size_t size, off_t offset,
               std::string& reason) {
    std::size_t done = 0;
    while (done < size) {
        // A call may take only part: if 600 of 1000 bytes went, the next starts at byte 600 with
        // 400 left. pwrite leaves the file position alone, so a write at an offset does not move
        // where the next append goes.
        const ssize_t n =
            offset >= 0 ? ::pwrite(fd, data + done, size - done, offset + static_cast<off_t>(done))
                        : ::write(fd, data + done, size - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            reason = error_text(n);
            return false;
        }
    }
    return true;
}

std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

} // namespace

SessionFile::~SessionFile() {
    close();
}

Creation SessionFile::create(const std::string& path, const std::string& what, bool replace,
                             std::string& error) {
    // Also clears created_path, so that remove_created cannot remove a file from an earlier
    // create.
    close();
    const auto failed = [&](int number) {
        error = "cannot create " + what + " " + path + ": " + std::strerror(number);
        return Creation::Failed;
    };
    if (replace) {
        fd = ::open(path.c_str(), file_flags, 0644);
        // created_path stays empty here: the file may have been there before, so remove_created
        // will not unlink it.
        return fd >= 0 ? Creation::Created : failed(errno);
    }
    fd = ::open(path.c_str(), new_file_flags, 0644);
    if (fd >= 0) {
        created_path = path;
        return Creation::Created;
    }
    if (errno != EEXIST) {
        return failed(errno);
    }
    // Something has the name. A device or a pipe takes what is written without losing anything;
    // a file is never opened, so that not even its times change. A folder is refused.
    const auto taken = [&] {
        error = path + " is already there";
        return Creation::Taken;
    };
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return taken(); // a link to nothing
    }
    if (S_ISREG(info.st_mode)) {
        return taken();
    }
    fd = ::open(path.c_str(), existing_flags);
    if (fd < 0) {
        return errno == EISDIR ? failed(errno) : taken();
    }
    // A file put there since the look above is not written over either.
    if (::fstat(fd, &info) != 0 || S_ISREG(info.st_mode)) {
        close();
        return taken();
    }
    return Creation::Created;
}

// The unlink comes before close, which clears the path. For a device, a pipe or a replaced file
// the path is empty and only the close happens.
void SessionFile::remove_created() {
    if (!created_path.empty()) {
        ::unlink(created_path.c_str());
    }
    close();
}

bool SessionFile::write_at(std::uint64_t offset, std::span<const std::uint8_t> bytes,
                           std::string& reason) {
    return write_all(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset), reason);
}

bool SessionFile::append(std::span<const std::uint8_t> bytes, std::string& reason) {
    return write_all(fd, bytes.data(), bytes.size(), -1, reason);
}

bool SessionFile::append(std::string_view text, std::string& reason) {
    return append(bytes_of(text), reason);
}

void SessionFile::truncate(std::uint64_t size) {
    // A device or pipe cannot be cut; nothing more to do for it.
    (void)::ftruncate(fd, static_cast<off_t>(size));
}

bool SessionFile::sync(std::string& reason) {
    // EINVAL is the answer for a descriptor of a kind that does not support syncing, such as a
    // pipe.
    if (::fdatasync(fd) == 0 || errno == EINVAL || errno == EROFS) {
        return true;
    }
    reason = std::strerror(errno);
    return false;
}

void SessionFile::close() {
    if (fd >= 0) {
        ::close(fd);
        // Makes a second close, such as the destructor's, do nothing instead of closing a number
        // the system may have given out again.
        fd = -1;
    }
    created_path.clear();
}

bool replace_file(const std::string& path, std::string_view text, std::string& reason) {
    // In the same folder, since rename cannot move a file to another file system.
    const std::string temporary = path + ".tmp";
    const int fd = ::open(temporary.c_str(), file_flags, 0644);
    if (fd < 0) {
        reason = std::strerror(errno);
        return false;
    }
    bool ok = write_all(fd, bytes_of(text).data(), text.size(), -1, reason);
    // Synced before the rename; otherwise a power loss could leave the name on a file whose text
    // never reached the storage.
    if (ok && ::fdatasync(fd) != 0) {
        reason = std::strerror(errno);
        ok = false;
    }
    ::close(fd);
    if (ok && std::rename(temporary.c_str(), path.c_str()) != 0) {
        reason = std::strerror(errno);
        ok = false;
    }
    // On any failure up to here the file at path still has its old text, and only the temporary
    // one is removed.
    if (!ok) {
        ::unlink(temporary.c_str());
    }
    return ok;
}
