/*
 * Runs programs beside a test and collects what they print. start() turns the options into spawn
 * file actions through StreamSetup, spawns the child, and leaves the test's ends of the pipes and
 * terminal to a drain thread. That thread appends to buffers under mutex_ and signals changed_;
 * the read functions wait on it and take text from the buffers, not from descriptors. The child's
 * end takes another path: running() reaps it and stores status_, on which the waiting and
 * signalling functions rely.
 */
#include "child_process.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Resets fd to -1, so a second call cannot close an unrelated descriptor that has since been given
// the same number.
void close_fd(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

// The test's own environment with the changes applied, as "NAME=value" strings.
std::vector<std::string> child_environment(const EnvironmentChanges& changes) {
    std::vector<std::string> result;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        // A variable named in changes is dropped here whether it is to be set or removed; the loop
        // below adds back those with a value. From A=1, B=1, C=1 with A set to 2 and B removed
        // comes C=1, A=2.
        if (changes.find(text.substr(0, text.find('='))) == changes.end()) {
            result.push_back(text);
        }
    }
    for (const auto& [name, value] : changes) {
        if (value) {
            result.push_back(name + "=" + *value);
        }
    }
    return result;
}

// The result points into texts, which must outlive it unchanged. The null at the end is how the
// spawn call finds the end of the array.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> result;
    for (std::string& text : texts) {
        result.push_back(text.data());
    }
    result.push_back(nullptr);
    return result;
}

// waitpid is called without WUNTRACED, so a status is either an exit or a death by signal. Exit
// code 3 gives 3; SIGKILL (9) gives 137.
int decode_status(int wait_status) {
    return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
}

// The child's three standard streams as spawn file actions, with the test's ends of its pipes
// and terminal. What only the child needs is closed in the test once the child has it.
struct StreamSetup {
    posix_spawn_file_actions_t actions;
    std::vector<int> child_ends;
    int stdin_fd = -1;
    int stdout_fd = -1;
    int stderr_fd = -1;
    int terminal_master = -1;
    int terminal_slave = -1;
    std::string terminal_path;
    bool controlling_terminal = false;
    std::string error;

    StreamSetup() { posix_spawn_file_actions_init(&actions); }
    ~StreamSetup() {
        posix_spawn_file_actions_destroy(&actions);
        close_child_ends();
    }
    StreamSetup(const StreamSetup&) = delete;
    StreamSetup& operator=(const StreamSetup&) = delete;

    // Must run after the spawn, whose dup2 actions need these descriptors, and before waiting for
    // the end of any output: while the test holds a write end itself, the pipe never ends.
    void close_child_ends() {
        for (int& fd : child_ends) {
            close_fd(fd);
        }
        child_ends.clear();
    }

    // Actions are only recorded here and run in the child, in this order, at the spawn. test_end
    // is filled for a pipe alone; otherwise it stays -1, which start() takes as nothing to drain.
    bool add(const ChildStream& stream, int target, int& test_end) {
        switch (stream.kind) {
        case ChildStream::Kind::Null:
            posix_spawn_file_actions_addopen(&actions, target, "/dev/null",
                                             target == 0 ? O_RDONLY : O_WRONLY, 0);
            return true;
        case ChildStream::Kind::Inherit:
            return true;
        case ChildStream::Kind::File:
            posix_spawn_file_actions_addopen(&actions, target, stream.path.c_str(),
                                             target == 0 ? O_RDONLY : O_WRONLY | O_CREAT | O_TRUNC,
                                             0644);
            return true;
        case ChildStream::Kind::Pipe:
            return add_pipe(target, test_end);
        case ChildStream::Kind::Terminal:
            return add_terminal(target);
        }
        return false;
    }

    bool add_pipe(int target, int& test_end) {
        int fds[2];
        // Close-on-exec keeps both ends out of this child and later ones, where a stray write end
        // would hold the pipe open. The copy dup2 makes on target does not carry the flag.
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            error = std::string("pipe: ") + std::strerror(errno);
            return false;
        }
        const int child_end = target == 0 ? fds[0] : fds[1];
        test_end = target == 0 ? fds[1] : fds[0];
        child_ends.push_back(child_end);
        posix_spawn_file_actions_adddup2(&actions, child_end, target);
        return true;
    }

    // One pseudo-terminal for every stream that asks for one.
    bool add_terminal(int target) {
        if (terminal_master < 0) {
            if (::openpty(&terminal_master, &terminal_slave, nullptr, nullptr, nullptr) != 0) {
                error = std::string("openpty: ") + std::strerror(errno);
                return false;
            }
            ::fcntl(terminal_master, F_SETFD, FD_CLOEXEC);
            ::fcntl(terminal_slave, F_SETFD, FD_CLOEXEC);
            // Listed once, when opened, so that it is closed once however many streams share it.
            child_ends.push_back(terminal_slave);
            terminal_path = ::ptsname(terminal_master);
        }
        if (controlling_terminal) {
            // Opened by name in the new session (without O_NOCTTY): the first such open makes it
            // the session's controlling terminal.
            posix_spawn_file_actions_addopen(&actions, target, terminal_path.c_str(), O_RDWR, 0);
        } else {
            posix_spawn_file_actions_adddup2(&actions, terminal_slave, target);
        }
        return true;
    }
};

} // namespace

bool ChildProcess::start(const std::vector<std::string>& argv, std::string& error,
                         const ChildOptions& options) {
    StreamSetup streams;
    streams.controlling_terminal = options.controlling_terminal;
    // The chain stops at the first failure and the wake pipe comes last, so an empty streams.error
    // means pipe2 failed and errno holds the reason.
    if (!streams.add(options.in, 0, streams.stdin_fd) ||
        !streams.add(options.out, 1, streams.stdout_fd) ||
        !streams.add(options.err, 2, streams.stderr_fd) || ::pipe2(wake_fds_, O_CLOEXEC) != 0) {
        error = streams.error.empty() ? std::strerror(errno) : streams.error;
        return false;
    }
    if (options.pass_fd >= 0) {
        // Duplicating a descriptor onto itself clears its close-on-exec flag in the child.
        posix_spawn_file_actions_adddup2(&streams.actions, options.pass_fd, options.pass_fd);
    }
    std::vector<std::string> arguments = argv;
    if (options.run_as) {
        // setpriv changes the user and then executes the program in its own place.
        const RunAs& user = *options.run_as;
        // The "--" ends setpriv's own options, so {"prog", "-x"} becomes setpriv ... -- prog -x
        // and -x still reaches prog.
        arguments.insert(arguments.begin(),
                         {"setpriv", "--reuid=" + std::to_string(user.uid),
                          "--regid=" + std::to_string(user.gid), "--clear-groups", "--"});
    }
    std::vector<std::string> variables = child_environment(options.environment);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // The new session is made before the file actions run, so the terminal is opened by a session
    // leader, which is what lets it become the controlling terminal.
    if (options.controlling_terminal) {
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    }
    // posix_spawnp returns its error number instead of setting errno, hence strerror(failed)
    // below. The temporary pointer arrays live until the call is over.
    const int failed = ::posix_spawnp(&pid_, arguments.at(0).c_str(), &streams.actions, &attributes,
                                      pointers(arguments).data(), pointers(variables).data());
    posix_spawnattr_destroy(&attributes);
    streams.close_child_ends();
    stdin_fd_ = streams.stdin_fd;
    terminal_fd_ = streams.terminal_master;
    // The terminal shows what a terminal stream writes; with none, echoes are kept apart.
    std::string* terminal_buffer = options.out.kind == ChildStream::Kind::Terminal ? &stdout_buffer_
                                   : options.err.kind == ChildStream::Kind::Terminal
                                       ? &stderr_buffer_
                                       : &terminal_echo_;
    // If output and error both go to the terminal, all text lands in stdout_buffer_; stderr_ended_
    // keeps its initial true, so read_stderr_to_end returns empty at once.
    bool* terminal_ended = terminal_buffer == &stdout_buffer_   ? &stdout_ended_
                           : terminal_buffer == &stderr_buffer_ ? &stderr_ended_
                                                                : nullptr;
    // Recorded before the spawn's result is looked at, so that stop_drain() closes these
    // descriptors after a failed start too.
    for (const Output& output : {
             Output{streams.stdout_fd, &stdout_buffer_, &stdout_ended_},
             Output{streams.stderr_fd, &stderr_buffer_, &stderr_ended_},
             Output{terminal_fd_,      terminal_buffer, terminal_ended}
    }) {
        if (output.fd >= 0) {
            outputs_.push_back(output);
        }
    }
    if (failed != 0) {
        pid_ = -1;
        error = std::strerror(failed);
        return false;
    }
    start_drain();
    return true;
}

void ChildProcess::start_drain() {
    // Cleared before the thread exists, so no lock is needed and a read straight after start()
    // waits. Streams that are not drained keep true and never make a reader wait.
    for (const Output& output : outputs_) {
        if (output.ended != nullptr) {
            *output.ended = false;
        }
    }
    drainer_ = std::thread([this] { drain(); });
}

void ChildProcess::drain() {
    // A copy, so that ended streams can be dropped from it while outputs_ keeps every descriptor
    // for stop_drain() to close.
    std::vector<Output> open = outputs_;
    while (!open.empty()) {
        // The wake pipe takes slot 0, so open[i] belongs to entries[i + 1]. Rebuilt each round
        // because open shrinks.
        std::vector<pollfd> entries{
            {wake_fds_[0], POLLIN, 0}
        };
        for (const Output& output : open) {
            entries.push_back({output.fd, POLLIN, 0});
        }
        // After an interrupted poll every revents is still 0, so the round does nothing and
        // polling starts again.
        if (::poll(entries.data(), entries.size(), -1) < 0 && errno != EINTR) {
            break;
        }
        if (entries[0].revents != 0) {
            return; // the object is going
        }
        // Backwards, because erasing open[i] shifts only the later elements, which have been
        // handled; going forwards would break the pairing with entries.
        for (std::size_t i = open.size(); i-- > 0;) {
            if (entries[i + 1].revents == 0) {
                continue;
            }
            char chunk[4096];
            const ssize_t n = ::read(open[i].fd, chunk, sizeof chunk);
            // Kept at once, since taking the lock may change errno.
            const int read_error = errno;
            const std::lock_guard lock(mutex_);
            if (n > 0) {
                open[i].buffer->append(chunk, static_cast<std::size_t>(n));
            } else if (n == 0 || read_error != EINTR) { // a terminal's end is EIO
                if (open[i].ended != nullptr) {
                    *open[i].ended = true;
                }
                open.erase(open.begin() + static_cast<std::ptrdiff_t>(i));
            }
            changed_.notify_all();
        }
    }
}

// The byte wakes the thread from its endless poll, and the join comes before the closes so that it
// never polls a closed or reused descriptor. Output still unread in a pipe is lost.
void ChildProcess::stop_drain() {
    if (drainer_.joinable()) {
        const char wake = 1;
        (void)!::write(wake_fds_[1], &wake, 1);
        drainer_.join();
    }
    close_fd(wake_fds_[0]);
    close_fd(wake_fds_[1]);
    for (Output& output : outputs_) {
        close_fd(output.fd);
    }
    // The same descriptor was closed through outputs_, so it is only forgotten here.
    terminal_fd_ = -1;
}

// The child is stopped while the drain still runs, so that what it prints on the way out cannot
// block it on a full pipe.
ChildProcess::~ChildProcess() {
    stop();
    stop_drain();
    close_fd(stdin_fd_);
}

std::optional<std::string> ChildProcess::read_stdout_line(int timeout_ms) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [this] {
        return stdout_buffer_.find('\n') != std::string::npos || stdout_ended_;
    });
    // Searched again because the wait may also end by timeout or end of stream. Text after the
    // last newline stays buffered: "a\nb" at the end gives "a", then nothing, and
    // read_stdout_to_end still returns "b".
    const std::size_t end = stdout_buffer_.find('\n');
    if (end == std::string::npos) {
        return std::nullopt;
    }
    std::string line = stdout_buffer_.substr(0, end);
    stdout_buffer_.erase(0, end + 1);
    return line;
}

// ended refers to the member the drain thread sets under mutex_, so the wait sees it change. On
// timeout the text so far is taken and later output starts in an empty buffer.
std::string ChildProcess::take_to_end(std::string& buffer, const bool& ended, int timeout_ms) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&ended] { return ended; });
    std::string all;
    all.swap(buffer);
    return all;
}

// The end of the stream does not shorten the wait, and lines already taken by read_stdout_line are
// no longer found.
bool ChildProcess::wait_for_stdout(std::string_view text, int timeout_ms) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [this, text] {
        return stdout_buffer_.find(text) != std::string::npos;
    });
}

std::string ChildProcess::read_stdout_to_end(int timeout_ms) {
    return take_to_end(stdout_buffer_, stdout_ended_, timeout_ms);
}

std::string ChildProcess::read_stderr_to_end(int timeout_ms) {
    return take_to_end(stderr_buffer_, stderr_ended_, timeout_ms);
}

// The pipe goes first, the terminal is used when there is none. A partial write returns false
// although some text has gone out.
bool ChildProcess::write_stdin(std::string_view text) {
    const int fd = stdin_fd_ >= 0 ? stdin_fd_ : terminal_fd_;
    return fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

void ChildProcess::close_stdin() {
    close_fd(stdin_fd_);
}

// waitpid hands out the status once, so status_ keeps it and later calls return before asking
// again.
bool ChildProcess::running() {
    if (pid_ <= 0 || status_) {
        return false;
    }
    int wait_status = 0;
    const pid_t done = ::waitpid(pid_, &wait_status, WNOHANG);
    if (done == pid_) {
        status_ = decode_status(wait_status);
        return false;
    }
    // 0 means still running; an error (-1) counts as not running and leaves status_ empty.
    return done == 0;
}

void ChildProcess::send_signal(int signal_number) {
    // A reaped child's number may be given to another process; one not yet reaped keeps its
    // number, so the signal cannot go astray.
    if (running()) {
        ::kill(pid_, signal_number);
    }
}

std::optional<int> ChildProcess::wait_exit(int timeout_ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    // running() comes first, so even a timeout of 0 checks once and picks up a child that has
    // ended.
    while (running() && Clock::now() < deadline) {
        sleep_for_ms(10);
    }
    return status_;
}

void ChildProcess::stop(int grace_ms) {
    if (!running()) {
        return;
    }
    ::kill(pid_, SIGTERM);
    if (!wait_exit(grace_ms)) {
        ::kill(pid_, SIGKILL);
        // This wait reaps the killed child, which would otherwise remain a zombie.
        wait_exit(10'000);
    }
}

CommandResult run_command(const std::vector<std::string>& argv,
                          const EnvironmentChanges& environment, int timeout_ms,
                          std::optional<RunAs> run_as) {
    ChildOptions options;
    options.environment = environment;
    options.run_as = run_as;
    options.err = ChildStream::inherit();
    ChildProcess child;
    std::string error;
    CommandResult result;
    if (!child.start(argv, error, options)) {
        return result;
    }
    const auto start = Clock::now();
    result.output = child.read_stdout_to_end(timeout_ms);
    const auto spent =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    // Waits for what is left of the timeout but at least 100 ms, as output can end just before the
    // exit. Of 30000 with 1200 spent, 28800 remain; with all spent, 0 becomes 100.
    const std::optional<int> status =
        child.wait_exit(std::max(static_cast<int>(timeout_ms - spent), 100));
    if (!status) {
        // Killed now, so that the destructor of child has little left to do but reap it.
        child.send_signal(SIGKILL);
    }
    result.exit_status = status.value_or(-1);
    return result;
}

bool process_alive(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) {
        return false;
    }
    // The state follows the parenthesised command name: "pid (name) S ...".
    const std::size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

bool process_has_open(pid_t pid, const std::string& path) {
    struct stat node {};
    if (::stat(path.c_str(), &node) != 0) {
        return false;
    }
    std::error_code ignored;
    // With an error code given, a missing process or unreadable table yields an empty range, and
    // the answer is false.
    for (const auto& fd :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ignored)) {
        struct stat opened {};
        // stat follows the link to what is open. Devices match by device number, so another node
        // for the same device counts; files match by file system and inode, so a hard link does
        // too.
        if (::stat(fd.path().c_str(), &opened) == 0 &&
            (S_ISCHR(node.st_mode)
                 ? S_ISCHR(opened.st_mode) && opened.st_rdev == node.st_rdev
                 : opened.st_dev == node.st_dev && opened.st_ino == node.st_ino)) {
            return true;
        }
    }
    return false;
}

void sleep_for_ms(int milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}
