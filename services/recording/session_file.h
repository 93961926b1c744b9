#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// A file a session writes, through POSIX calls. Every operation that fails says why in
// `reason` (strerror's text) and returns false; what to do then is the owner's choice.
class SessionFile final {
  public:
    SessionFile() = default;
    SessionFile(const SessionFile&) = delete;
    SessionFile& operator=(const SessionFile&) = delete;
    ~SessionFile();

    // Creates the file or empties it. False, with an error naming what and why, when it cannot.
    bool create(const std::string& path, const std::string& what, std::string& error);
    bool is_open() const { return fd >= 0; }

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
};

// Replaces the file's contents at once: a temporary file beside it, synced, renamed over it, so
// that the file is always either the old text or the new one.
bool replace_file(const std::string& path, std::string_view text, std::string& reason);
