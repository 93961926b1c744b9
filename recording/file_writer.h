#pragma once

#include "session_file.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// Bytes for a file: at an offset, or at its end.
struct FileWrite {
    std::optional<std::uint64_t> offset; // none: appended
    std::vector<std::uint8_t> bytes;
};

// A file beside the recording replaced with a new text as a whole (replace_file).
struct FileReplacement {
    std::string path;
    std::string text;
};

// One step of a recording on its way to the storage: its writes in order, then, when asked, a
// sync, then files beside it replaced (a raw recording's WFDB header and annotations).
struct WriteStep {
    std::vector<FileWrite> writes;
    bool sync = false;
    // What the file is cut back to when a write of this step or its sync fails; none: it is left
    // as the failure leaves it.
    std::optional<std::uint64_t> size_before;
    std::vector<FileReplacement> replacements;
};

// Writes a session's file on a thread of its own, so that a storage whose sync takes a second
// holds up neither the samples nor the frames of the thread that draws. Steps are done in the
// order given. Those that queued while the thread was busy are done together: all their writes
// in order, then one sync and the last replacement of each file, so that the files end as the
// last step leaves them and a storage slower than a sync a second keeps up. A replacement
// superseded while it waits is dropped at once, so that a file replaced whole at every step
// (a long session's annotations) waits at most twice.
//
// The first failure ends the writing: the file is cut back to what the failing step (or, for a
// failed sync, the first step done with it) says, nothing more is written, and take_failure()
// tells why. The thread starts with the first step, with every signal blocked, so that a stop
// signal still reaches the thread that waits for it.
class FileWriter final {
  public:
    // max_queued_bytes: how much the steps waiting (and being written) may hold together.
    FileWriter(SessionFile& file, std::size_t max_queued_bytes);
    // Waits for everything queued (finish()).
    ~FileWriter();
    FileWriter(const FileWriter&) = delete;
    FileWriter& operator=(const FileWriter&) = delete;

    // Queues the step; never waits for the storage. False, queueing nothing, when the steps
    // waiting would then hold more than max_queued_bytes, when the thread cannot be started, or
    // after finish().
    bool add(WriteStep step);
    // Waits until every step queued so far is done, or the writing has failed.
    void wait_until_done();
    // Waits until every step queued is done (or the writing has failed), then ends the thread.
    void finish();
    // Why the writing stopped, once: the first call after a failure; otherwise nothing.
    std::optional<std::string> take_failure();

  private:
    void run();
    void write(std::vector<WriteStep>& steps);
    void fail(const std::string& reason);

    SessionFile& file;
    std::size_t max_queued_bytes;

    std::mutex mutex;
    std::condition_variable work_came;
    std::condition_variable work_done;
    std::vector<WriteStep> queue;       // waiting for the thread
    std::size_t queued_bytes = 0;       // in the queue and in the steps being written
    bool writing = false;               // the thread holds steps taken from the queue
    bool stopping = false;              // finish() was called: no more steps
    bool failed = false;                // a write failed: steps are dropped unwritten
    std::optional<std::string> failure; // until taken
    std::thread thread;
};
