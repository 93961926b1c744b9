/*
 * Runs a program as a child with its standard streams on pipes, so that a test can talk to it
 * under time limits. start() makes the pipes and the process; the reading calls turn their
 * time-out into one deadline and gather chunks until a line, the end of the stream or that
 * deadline. Standard output read past a line waits in stdout_buffer for the next call. wait_exit()
 * keeps the status it reaps, and later signals depend on it.
 */
#include "child_process.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

int ms_left(Clock::time_point deadline) {
    // Never negative, because poll() takes a negative time-out as a wait without end; at 0 it
    // still reports what is ready now.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Appends what is readable to buffer; false at the end of the stream or the deadline.
bool read_some(int fd, std::string& buffer, Clock::time_point deadline) {
    pollfd entry{fd, POLLIN, 0};
    if (::poll(&entry, 1, ms_left(deadline)) <= 0) {
        return false;
    }
    char chunk[4096];
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n <= 0) {
        return false;
    }
    buffer.append(chunk, static_cast<std::size_t>(n));
    return true;
}

void close_fd(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

} // namespace

ChildProcess::~ChildProcess() {
    // Once exit_status is set the child has been reaped and its id may belong to another process,
    // so it must not be signalled or waited for.
    if (child_pid > 0 && !exit_status) {
        ::kill(child_pid, SIGKILL);
        int status = 0;
        ::waitpid(child_pid, &status, 0);
    }
    close_fd(stdin_fd);
    close_fd(stdout_fd);
    close_fd(stderr_fd);
}

bool ChildProcess::start(const std::vector<std::string>& args, std::string& error,
                         bool pipe_stdin) {
    int in_pipe[2] = {-1, -1};
    int out_pipe[2] = {-1, -1};
    int err_pipe[2] = {-1, -1};
    if ((pipe_stdin && ::pipe2(in_pipe, O_CLOEXEC) != 0) || ::pipe2(out_pipe, O_CLOEXEC) != 0 ||
        ::pipe2(err_pipe, O_CLOEXEC) != 0) {
        error = std::strerror(errno);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (pipe_stdin) {
        posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
    } else {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    }
    // The pipes' own descriptors close on exec, but the copies dup2 makes stay open, so the child
    // keeps these pipes only as its standard streams.
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    std::vector<std::string> copies = args;
    std::vector<char*> argv;
    for (std::string& a : copies) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    const int failed = ::posix_spawn(&child_pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent gives up the child's ends: while it held a write end of an output pipe, reading
    // that pipe would never reach the end of the stream.
    if (pipe_stdin) {
        ::close(in_pipe[0]);
        stdin_fd = in_pipe[1];
    }
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    stdout_fd = out_pipe[0];
    stderr_fd = err_pipe[0];
    // posix_spawn() returns the error number instead of setting errno. The id of -1 tells the
    // other methods that there is no child.
    if (failed != 0) {
        child_pid = -1;
        error = std::strerror(failed);
        return false;
    }
    return true;
}

std::optional<std::string> ChildProcess::read_stdout_line(int timeout_ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        const std::size_t end = stdout_buffer.find('\n');
        if (end != std::string::npos) {
            // From "one\ntwo" this returns "one" and leaves "two" in the buffer for the next
            // reading call.
            std::string line = stdout_buffer.substr(0, end);
            stdout_buffer.erase(0, end + 1);
            return line;
        }
        if (!read_some(stdout_fd, stdout_buffer, deadline)) {
            return std::nullopt;
        }
    }
}

std::string ChildProcess::read_stdout_to_end(int timeout_ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (read_some(stdout_fd, stdout_buffer, deadline)) {
    }
    std::string all;
    all.swap(stdout_buffer);
    return all;
}

std::string ChildProcess::read_stderr_to_end(int timeout_ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    std::string all;
    while (read_some(stderr_fd, all, deadline)) {
    }
    return all;
}

bool ChildProcess::write_stdin(const std::string& text) {
    return stdin_fd >= 0 &&
           ::write(stdin_fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

void ChildProcess::close_stdin() {
    close_fd(stdin_fd);
}

void ChildProcess::send_signal(int signal_number) {
    if (child_pid > 0 && !exit_status) {
        ::kill(child_pid, signal_number);
    }
}

std::optional<int> ChildProcess::wait_exit(int timeout_ms) {
    if (exit_status || child_pid <= 0) {
        return exit_status;
    }
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(child_pid, &status, WNOHANG);
        if (done == child_pid) {
            // waitpid() gives the status just once, so it is kept; an end by SIGTERM, number 15,
            // becomes 128 + 15 = 143.
            exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return exit_status;
        }
        // Checked after waitpid(), so a time-out of 0 still notices a child that has already
        // ended.
        if (Clock::now() >= deadline) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

bool process_alive(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) {
        return false;
    }
    // The state follows the parenthesised command name: "pid (name) S ...".
    const std::size_t close = line.rfind(')');
    // The name may itself hold parentheses, so the last one counts; the state letter stands two
    // characters after it, and Z is a zombie.
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}
