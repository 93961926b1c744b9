#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// How creating a file under a name went.
enum class Creation {
    Created, // the file is open for writing
    Taken,   // a file (or a link) already has the name: nothing was opened or changed
    Failed,  // it cannot be created (no such folder, no permission, a folder of the name)
};

// A file a session writes, through POSIX calls. Every operation that fails says why in
// `reason` (strerror's text) and returns false; what to do then is the owner's choice.
class SessionFile final {
  public:
    SessionFile() = default;
    SessionFile(const SessionFile&) = delete;
    SessionFile& operator=(const SessionFile&) = delete;
    ~SessionFile();

    // Creates the file, which must not be there yet: the name is taken in one step (O_EXCL), so
    // that two programs never get the same file and nothing already there is replaced. A device
    // or a pipe at the name is opened as it is (writing to it replaces nothing). With replace,
    // a file already there is emptied instead. Failed comes with an error naming what ("the
    // recording") and why; Taken with "PATH is already there".
    Creation create(const std::string& path, const std::string& what, bool replace,
                    std::string& error);
    bool is_open() const { return fd >= 0; }
    // Closes the file and, when create made it new, removes it: a name given up before
    // anything was written.
    void remove_created();

    // All of bytes at offset, or all of them at the end.
    bool write_at(std::uint64_t offset, std::span<const std::uint8_t> bytes, std::string& reason);
    bool append(std::span<const std::uint8_t> bytes, std::string& reason);
    bool append(std::string_view text, std::string& reason);
    // Cuts the file to size bytes (after a write that went only part of the way).
    void truncate(std::uint64_t size);
    // Waits until what was written is on the storage; a file that cannot be synced (a device,
    // a pipe) counts as synced.
    bool sync(std::string& reason);
    void close();

  private:
    int fd = -1;
    std::string created_path; // the file create made new, until it is closed
};

// Replaces the file's contents at once: a temporary file beside it, synced, renamed over it, so
// that the file is always either the old text or the new one.
bool replace_file(const std::string& path, std::string_view text, std::string& reason);
