/*
 * Starts programs with posix_spawn and sees them to their end. run_command blocks while it
 * collects standard output through a pipe; ChildProcess leaves its program running and asks after
 * it on demand. Both go through spawn(), which builds the argument and environment arrays, and
 * decode_status(), which turns a wait status into one number. In ChildProcess, running() is the
 * one place that reaps the child and stores status_, and the waiting, signalling and stopping
 * methods rely on it.
 */
#include "child_process.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace e2e {

namespace {

// The test's own environment with the changes applied, as "NAME=value" strings.
std::vector<std::string> child_environment(const EnvironmentChanges& changes) {
    std::vector<std::string> result;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const std::string name = text.substr(0, text.find('='));
        // Inherited entries named in changes are dropped here, so a changed variable does not
        // appear twice and one mapped to std::nullopt disappears.
        if (changes.find(name) == changes.end()) {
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

// Builds the null-terminated array that spawning expects. The pointers lead into texts, so texts
// must outlive the result and stay unmodified.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> result;
    for (std::string& text : texts) {
        result.push_back(text.data());
    }
    result.push_back(nullptr);
    return result;
}

// An exit with 3 gives 3; death by SIGTERM (15) gives 128 + 15 = 143, as a shell reports it.
int decode_status(int wait_status) {
    if (WIFEXITED(wait_status)) {
        return WEXITSTATUS(wait_status);
    }
    if (WIFSIGNALED(wait_status)) {
        return 128 + WTERMSIG(wait_status);
    }
    return -1;
}

// Ties the file actions to a scope, so early returns release them too. Not copyable, since each
// copy would destroy the same actions.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    SpawnSetup() { posix_spawn_file_actions_init(&actions); }
    ~SpawnSetup() { posix_spawn_file_actions_destroy(&actions); }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// Returns the child's pid, or -1 when it could not be started. argv needs at least the program
// name, which is looked up in PATH if it has no slash.
pid_t spawn(const std::vector<std::string>& argv, const EnvironmentChanges& environment,
            SpawnSetup& setup) {
    // Copies, because the argument array takes non-const char pointers.
    std::vector<std::string> arguments = argv;
    std::vector<std::string> variables = child_environment(environment);
    std::vector<char*> argument_pointers = pointers(arguments);
    std::vector<char*> variable_pointers = pointers(variables);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argument_pointers[0], &setup.actions, nullptr, argument_pointers.data(),
                     variable_pointers.data()) != 0) {
        return -1;
    }
    return pid;
}

} // namespace

void sleep_for_ms(int milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

CommandResult run_command(const std::vector<std::string>& argv,
                          const EnvironmentChanges& environment,
                          std::chrono::milliseconds deadline) {
    CommandResult result;
    int pipe_fds[2];
    // Close-on-exec keeps both pipe ends out of spawned programs; the duplicate made for standard
    // output below does not carry the flag.
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
        return result;
    }
    SpawnSetup setup;
    posix_spawn_file_actions_adddup2(&setup.actions, pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // The parent's write end is closed right after this: while it stayed open, read would never
    // report end of file.
    const pid_t pid = spawn(argv, environment, setup);
    ::close(pipe_fds[1]);
    if (pid < 0) {
        ::close(pipe_fds[0]);
        return result;
    }
    const auto end = std::chrono::steady_clock::now() + deadline;
    bool timed_out = false;
    char buffer[65536];
    while (true) {
        // Worked out afresh on each pass, so a command that keeps printing cannot extend its
        // deadline.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timed_out = true;
            break;
        }
        pollfd entry{pipe_fds[0], POLLIN, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            continue;
        }
        const ssize_t count = ::read(pipe_fds[0], buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        // 0 means that every write end is closed, so the output is complete.
        if (count <= 0) {
            break;
        }
        result.output.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(pipe_fds[0]);
    if (timed_out) {
        ::kill(pid, SIGKILL);
    }
    int wait_status = 0;
    // Also reaps a child just killed for running late, so no zombie stays behind.
    while (::waitpid(pid, &wait_status, 0) < 0 && errno == EINTR) {
    }
    // Without the timed_out case, a command killed here would report 128 + 9 = 137.
    result.exit_status = timed_out ? -1 : decode_status(wait_status);
    return result;
}

// A failed start is not thrown: pid_ stays -1, and the other methods then treat the child as not
// running.
ChildProcess::ChildProcess(const std::vector<std::string>& argv, const Options& options) {
    SpawnSetup setup;
    const int output_flags = O_WRONLY | O_CREAT | O_TRUNC;
    posix_spawn_file_actions_addopen(
        &setup.actions, STDIN_FILENO,
        options.stdin_path.empty() ? "/dev/null" : options.stdin_path.c_str(), O_RDONLY, 0);
    if (!options.stdout_path.empty()) {
        posix_spawn_file_actions_addopen(&setup.actions, STDOUT_FILENO, options.stdout_path.c_str(),
                                         output_flags, 0644);
    }
    if (!options.stderr_path.empty()) {
        posix_spawn_file_actions_addopen(&setup.actions, STDERR_FILENO, options.stderr_path.c_str(),
                                         output_flags, 0644);
    }
    if (options.pass_fd >= 0) {
        // Duplicating a descriptor onto itself clears its close-on-exec flag in the child.
        posix_spawn_file_actions_adddup2(&setup.actions, options.pass_fd, options.pass_fd);
    }
    pid_ = spawn(argv, options.environment, setup);
}

ChildProcess::~ChildProcess() {
    stop();
}

bool ChildProcess::running() {
    // Once reaped, the pid may be given to another process, so a stored status ends all further
    // waitpid calls.
    if (pid_ <= 0 || status_) {
        return false;
    }
    int wait_status = 0;
    const pid_t done = ::waitpid(pid_, &wait_status, WNOHANG);
    if (done == pid_) {
        status_ = decode_status(wait_status);
        return false;
    }
    return done == 0;
}

std::optional<int> ChildProcess::wait_for_exit(std::chrono::milliseconds deadline) {
    if (pid_ <= 0) {
        return std::nullopt;
    }
    // Each call to running() may store status_, which is still empty if the deadline passes first.
    poll_until([this] { return !running(); }, deadline, std::chrono::milliseconds(20));
    return status_;
}

void ChildProcess::send_signal(int signal_number) {
    // A child that ends just after this check remains a zombie until it is reaped, so its pid
    // cannot yet belong to another process.
    if (running()) {
        ::kill(pid_, signal_number);
    }
}

void ChildProcess::stop(std::chrono::milliseconds grace) {
    if (!running()) {
        return;
    }
    ::kill(pid_, SIGTERM);
    if (!wait_for_exit(grace)) {
        ::kill(pid_, SIGKILL);
        // SIGKILL cannot be caught; this second wait is there to reap the child and record its
        // status.
        wait_for_exit(std::chrono::seconds(10));
    }
}

// A missing file and an empty one give the same result, so a caller can poll a file that has yet
// to appear.
std::string read_text_file(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

} // namespace e2e
