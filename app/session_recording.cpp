/*
 * Collects received bytes in a buffer and writes them to a file in large pieces. append and flush
 * both lead to write_out, which empties the buffer and, on failure, sets failed, after which both
 * do nothing.
 */
#include "session_recording.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

namespace {
constexpr std::size_t flush_threshold_bytes = 64 * 1024;
}

SessionRecording::SessionRecording(FailureReport report) : report_failure(std::move(report)) {}

SessionRecording::~SessionRecording() {
    // After a failed write flush does nothing, but the descriptor must still be closed.
    if (fd >= 0) {
        flush();
        ::close(fd);
    }
}

bool SessionRecording::open(const std::string& file_path, std::string& error) {
    path = file_path;
    fd = ::open(file_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0644);
    if (fd < 0) {
        error = "cannot create the recording " + file_path + ": " + std::strerror(errno);
        return false;
    }
    buffer.reserve(flush_threshold_bytes);
    return true;
}

void SessionRecording::append(std::span<const std::uint8_t> bytes) {
    if (fd < 0 || failed) {
        return;
    }
    // A span is taken whole, so the buffer may pass the threshold before it is written.
    buffer.insert(buffer.end(), bytes.begin(), bytes.end());
    if (buffer.size() >= flush_threshold_bytes) {
        write_out();
    }
}

void SessionRecording::flush() {
    if (fd >= 0 && !failed && !buffer.empty()) {
        write_out();
    }
}

void SessionRecording::write_out() {
    std::size_t done = 0;
    while (done < buffer.size()) {
        const ssize_t n = ::write(fd, buffer.data() + done, buffer.size() - done);
        if (n > 0) {
            // A write may take fewer bytes than asked, so the loop goes on from the first one not
            // yet written.
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            const std::string reason = n < 0 ? std::strerror(errno) : "nothing written";
            // Set before the report, so that an append or flush made from within it does nothing.
            failed = true;
            buffer.clear();
            buffer.shrink_to_fit();
            if (report_failure) {
                report_failure("recording to " + path + " stopped: " + reason);
            }
            return;
        }
    }
    buffer.clear();
}
