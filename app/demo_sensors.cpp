/*
 * Runs two simulator processes and learns from each the path of its pseudo-terminal. start() forks
 * both children, each with a pipe as its standard output, and only then reads one line from each
 * pipe; that line becomes the child's port_path. Each pid is stored as soon as fork returns, so
 * after a failed start the destructor still stops whatever was started. The destructor signals
 * both children before it waits for either, so that they shut down side by side.
 */
#include "demo_sensors.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto start_timeout = std::chrono::seconds(5);
constexpr auto stop_timeout = std::chrono::seconds(2);

// An end at -1 is not open. Code that closes an end early must set it back to -1, or the
// destructor would close that number a second time.
struct Pipe {
    int fds[2] = {-1, -1};
    ~Pipe() {
        for (const int fd : fds) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }
};

// Starts simulator_path with args, its standard output on the pipe's write end. Between fork and
// exec only async-signal-safe calls.
pid_t spawn_simulator(const std::string& simulator_path, const std::vector<std::string>& args,
                      Pipe& out) {
    // Built before the fork, since allocating is not async-signal-safe. argv points into copies,
    // which must not change once the pointers are taken.
    std::vector<std::string> copies{simulator_path};
    copies.insert(copies.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : copies) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid != 0) {
        return pid;
    }
    // The child: dies with its parent, even when the parent is killed outright.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // A parent that died before prctl took effect sends no signal; the changed parent pid reveals
    // it.
    if (::getppid() != parent) {
        ::_exit(1); // the parent is already gone
    }
    const int null_fd = ::open("/dev/null", O_RDONLY);
    if (null_fd >= 0) {
        ::dup2(null_fd, 0);
    }
    ::dup2(out.fds[1], 1);
    // The signal mask and ignored signals survive exec, and main ignores SIGPIPE before the demo
    // starts, so both are reset for the simulator.
    sigset_t all;
    sigemptyset(&all);
    ::sigprocmask(SIG_SETMASK, &all, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    ::execv(argv[0], argv.data());
    ::_exit(127);
}

// The first line the child writes, or empty when it ends or the deadline passes first.
std::string first_line(int fd, Clock::time_point deadline) {
    std::string text;
    for (;;) {
        const std::size_t end = text.find('\n');
        if (end != std::string::npos) {
            return text.substr(0, end);
        }
        // Recomputed on each pass, so partial reads and interrupted polls do not extend the wait.
        // Once the deadline has passed it is clamped to 0, because a negative timeout makes poll
        // wait forever.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd entry{fd, POLLIN, 0};
        const int ready = ::poll(&entry, 1, left > 0 ? static_cast<int>(left) : 0);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            return {};
        }
        char chunk[256];
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n <= 0) {
            return {};
        }
        text.append(chunk, static_cast<std::size_t>(n));
    }
}

} // namespace

DemoSensors::~DemoSensors() {
    for (const Child& c : children) {
        if (c.pid > 0) {
            ::kill(c.pid, SIGTERM);
        }
    }
    const auto deadline = Clock::now() + stop_timeout;
    for (const Child& c : children) {
        if (c.pid <= 0) {
            continue;
        }
        int status = 0;
        // 0 means still running; a reaped child or an error ends the loop.
        while (::waitpid(c.pid, &status, WNOHANG) == 0) {
            if (Clock::now() >= deadline) {
                ::kill(c.pid, SIGKILL);
                ::waitpid(c.pid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
}

bool DemoSensors::start(const std::string& simulator_path, std::string& error) {
    if (::access(simulator_path.c_str(), X_OK) != 0) {
        error = "cannot run the simulator " + simulator_path + ": " + std::strerror(errno);
        return false;
    }
    const char* bpm[2] = {"110", "72"}; // COM1, COM2
    std::array<Pipe, 2> pipes;
    for (std::size_t i = 0; i < 2; ++i) {
        if (::pipe2(pipes[i].fds, O_CLOEXEC) != 0) {
            error = std::string("cannot make a pipe: ") + std::strerror(errno);
            return false;
        }
        // Different seeds: the two patients' noise differs too.
        children[i].pid =
            spawn_simulator(simulator_path, {"--bpm", bpm[i], "--seed", bpm[i]}, pipes[i]);
        if (children[i].pid < 0) {
            error = std::string("cannot start the simulator: ") + std::strerror(errno);
            return false;
        }
        ::close(pipes[i].fds[1]);
        // With the parent's write end closed, a child that exits early shows as end of file in
        // first_line instead of using up the deadline.
        pipes[i].fds[1] = -1;
    }
    // Shared by both: if the first line takes 4 seconds, the second has 1 left.
    const auto deadline = Clock::now() + start_timeout;
    for (std::size_t i = 0; i < 2; ++i) {
        children[i].port_path = first_line(pipes[i].fds[0], deadline);
        if (children[i].port_path.empty()) {
            error = "the simulator " + simulator_path + " did not start";
            return false;
        }
    }
    return true;
}

std::string simulator_beside_program() {
    std::vector<char> path(4096);
    const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size() - 1);
    if (n <= 0) {
        return {};
    }
    std::string self(path.data(), static_cast<std::size_t>(n));
    const std::size_t slash = self.rfind('/');
    // "/opt/bin/heartmon" has its last slash at 8, so the first 9 characters, "/opt/bin/", are
    // kept.
    return self.substr(0, slash + 1) + "heartmon-sim";
}
