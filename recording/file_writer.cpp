/*
 * Moves a recording's writes from the calling thread to one worker. add() queues steps under the
 * mutex and wakes run(), which swaps the whole queue out, unlocks and hands the batch to write(),
 * so that the storage is not touched with the lock held. Queue, byte count and flags are shared
 * under that mutex. A failure is left there by fail() for take_failure(), and steps that come
 * later are dropped.
 */
#include "file_writer.h"

#include <algorithm>
#include <csignal>
#include <pthread.h>
#include <system_error>
#include <utility>

namespace {

std::size_t bytes_of(const WriteStep& step) {
    std::size_t size = 0;
    for (const FileReplacement& replacement : step.replacements) {
        size += replacement.path.size() + replacement.text.size();
    }
    for (const FileWrite& write : step.writes) {
        size += write.bytes.size();
    }
    return size;
}

// Every signal blocked in the calling thread while it lives; a thread started meanwhile keeps
// them blocked.
class SignalsBlocked final {
  public:
    // A new thread inherits the mask of the one that starts it, so blocking before the start
    // leaves no moment in which the worker could take a signal.
    SignalsBlocked() {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &saved);
    }
    ~SignalsBlocked() { pthread_sigmask(SIG_SETMASK, &saved, nullptr); }
    SignalsBlocked(const SignalsBlocked&) = delete;
    SignalsBlocked& operator=(const SignalsBlocked&) = delete;

  private:
    sigset_t saved{};
};

} // namespace

FileWriter::FileWriter(SessionFile& file_, std::size_t max_queued_bytes_)
    : file(file_), max_queued_bytes(max_queued_bytes_) {}

FileWriter::~FileWriter() {
    // The worker uses the members, and a std::thread destroyed while joinable ends the program, so
    // it is joined first.
    finish();
}

bool FileWriter::add(WriteStep step) {
    const std::size_t size = bytes_of(step);
    const std::lock_guard lock(mutex);
    // The steps waiting are all taken together: only the last replacement of a file counts.
    for (WriteStep& waiting : queue) {
        std::erase_if(waiting.replacements, [&](const FileReplacement& old) {
            const bool superseded =
                std::any_of(step.replacements.begin(), step.replacements.end(),
                            [&](const FileReplacement& r) { return r.path == old.path; });
            if (superseded) {
                queued_bytes -= old.path.size() + old.text.size();
            }
            return superseded;
        });
    }
    // queued_bytes still includes the batch being written: with a limit of 100 and 60 in writing,
    // a step of 50 is refused.
    if (stopping || (!failed && queued_bytes + size > max_queued_bytes)) {
        return false;
    }
    if (failed) {
        return true; // dropped: the failure is told by take_failure()
    }
    if (!thread.joinable()) {
        try {
            const SignalsBlocked blocked;
            thread = std::thread([this] { run(); });
        } catch (const std::system_error& error) {
            failed = true;
            failure = std::string("cannot start a thread to write it: ") + error.what();
            return true;
        }
    }
    queued_bytes += size;
    queue.push_back(std::move(step));
    work_came.notify_one();
    return true;
}

void FileWriter::wait_until_done() {
    std::unique_lock lock(mutex);
    // An empty queue is not enough: run() empties it by the swap before the first byte is written.
    work_done.wait(lock, [this] { return queue.empty() && !writing; });
}

void FileWriter::finish() {
    {
        const std::lock_guard lock(mutex);
        stopping = true;
    }
    work_came.notify_one();
    if (thread.joinable()) {
        thread.join();
    }
}

std::optional<std::string> FileWriter::take_failure() {
    const std::lock_guard lock(mutex);
    return std::exchange(failure, std::nullopt);
}

void FileWriter::run() {
    std::unique_lock lock(mutex);
    for (;;) {
        // A stop with steps still queued does not end the loop; they are written first, and the
        // next turn finds the queue empty.
        work_came.wait(lock, [this] { return !queue.empty() || stopping; });
        if (queue.empty()) {
            return; // finished, and all done
        }
        std::vector<WriteStep> steps;
        steps.swap(queue);
        writing = true;
        // Steps queued before a failure but taken after it are dropped here.
        const bool dropped = failed;
        lock.unlock();
        // Counted over the steps as taken: texts superseded in the queue were deducted there
        // already.
        std::size_t size = 0;
        for (const WriteStep& step : steps) {
            size += bytes_of(step);
        }
        if (!dropped) {
            write(steps);
        }
        // The memory is given back before its bytes are released to add(), and without holding the
        // lock.
        steps.clear();
        lock.lock();
        queued_bytes -= size;
        writing = false;
        work_done.notify_all();
    }
}

// The steps' writes in order; then, for those that went out whole, one sync and the last
// replacement, as if each had been written alone.
void FileWriter::write(std::vector<WriteStep>& steps) {
    std::string reason;
    std::size_t done = 0;
    bool ok = true;
    while (ok && done < steps.size()) {
        for (const FileWrite& w : steps[done].writes) {
            ok =
                w.offset ? file.write_at(*w.offset, w.bytes, reason) : file.append(w.bytes, reason);
            if (!ok) {
                break;
            }
        }
        done += ok ? 1 : 0;
    }
    // The steps before the failing one stay: if the second of three fails, done is 1, the file is
    // cut to the second's size_before, and the first still gets its sync and replacements below.
    if (!ok && steps[done].size_before) {
        file.truncate(*steps[done].size_before);
    }
    if (done > 0) {
        bool sync = false;
        // Pointers into steps, which therefore must not change until the replacements are written.
        std::vector<const FileReplacement*> replacing; // the last of each file
        for (std::size_t i = 0; i < done; ++i) {
            sync = sync || steps[i].sync;
            for (const FileReplacement& r : steps[i].replacements) {
                const auto same =
                    std::find_if(replacing.begin(), replacing.end(),
                                 [&](const auto* old) { return old->path == r.path; });
                if (same == replacing.end()) {
                    replacing.push_back(&r);
                } else {
                    *same = &r;
                }
            }
        }
        std::string why;
        // The sync comes before the replacements, so a file beside the recording is not renewed
        // when the sync of the data it goes with fails.
        if (sync && !file.sync(why)) {
            if (steps[0].size_before) {
                file.truncate(*steps[0].size_before);
            }
            fail(why);
            return;
        }
        for (const FileReplacement* r : replacing) {
            if (!replace_file(r->path, r->text, why)) {
                fail(why);
                return;
            }
        }
    }
    if (!ok) {
        fail(reason);
    }
}

void FileWriter::fail(const std::string& reason) {
    const std::lock_guard lock(mutex);
    // Stays set after take_failure() has emptied the text: the writer does not start again.
    failed = true;
    failure = reason;
}
