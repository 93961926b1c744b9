#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <thread>
#include <vector>

// Programs run beside a test: heartmon, heartmon-sim, Xvfb, xdotool, import, the firmware's
// simulator.

// Environment changes for a child: a value sets the variable, std::nullopt removes it.
using EnvironmentChanges = std::map<std::string, std::optional<std::string>>;

// Where one of a child's standard streams goes.
struct ChildStream {
    enum class Kind {
        Null,     // /dev/null
        Inherit,  // the test's own stream
        Pipe,     // a pipe to the test
        File,     // the file at path (standard input reads it; output streams replace it)
        Terminal, // a pseudo-terminal, the test holding its master side
    };
    Kind kind = Kind::Null;
    std::string path;

    static ChildStream null() { return {Kind::Null, {}}; }
    static ChildStream inherit() { return {Kind::Inherit, {}}; }
    static ChildStream pipe() { return {Kind::Pipe, {}}; }
    static ChildStream file(std::string path) { return {Kind::File, std::move(path)}; }
    static ChildStream terminal() { return {Kind::Terminal, {}}; }
};

// Another user to run a program as, with that user's group and no others: what root needs to
// see a device as an ordinary user does.
struct RunAs {
    uid_t uid = 0;
    gid_t gid = 0;
    // The account every system has for owning nothing.
    static RunAs nobody() { return {65534, 65534}; }
};

struct ChildOptions {
    EnvironmentChanges environment;
    // Run as another user (through setpriv, so that the program keeps its own name and process);
    // only root may.
    std::optional<RunAs> run_as;
    ChildStream in = ChildStream::null();
    ChildStream out = ChildStream::pipe();
    ChildStream err = ChildStream::pipe();
    // Kept open in the child under the same number (e.g. Xvfb -displayfd).
    int pass_fd = -1;
    // The child leads a session of its own whose controlling terminal is the pseudo-terminal
    // of its terminal streams, as a program started from a shell in a terminal window has.
    bool controlling_terminal = false;
};

// A program running beside the test, found on PATH unless argv[0] names a path. Its standard
// output and error, when they are pipes or a terminal, are drained by a thread of their own into
// buffers, so that a chatty child never blocks on a full pipe. Stopped (SIGTERM, then SIGKILL)
// and reaped when the object goes.
class ChildProcess final {
  public:
    ChildProcess() = default;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    // False (error set) when it could not be started.
    bool start(const std::vector<std::string>& argv, std::string& error,
               const ChildOptions& options = {});
    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    // The next line of standard output without its line end; nothing after timeout_ms or at the
    // end of the output.
    std::optional<std::string> read_stdout_line(int timeout_ms);
    // Whether standard output holds text, waiting up to timeout_ms for it; nothing is taken.
    bool wait_for_stdout(std::string_view text, int timeout_ms);
    // Everything until the end of the stream (or timeout_ms).
    std::string read_stdout_to_end(int timeout_ms);
    std::string read_stderr_to_end(int timeout_ms);
    // Writes to standard input (a pipe or the terminal); close_stdin() sends the end of a pipe.
    bool write_stdin(std::string_view text);
    void close_stdin();
    // The master side of the child's terminal, -1 when it has none.
    int terminal_fd() const { return terminal_fd_; }

    // True while the program has not ended.
    bool running();
    void send_signal(int signal_number);
    // The exit status, or 128 + n when signal n ended it; nothing if it still runs after
    // timeout_ms.
    std::optional<int> wait_exit(int timeout_ms);
    // SIGTERM, and SIGKILL if it has not ended after grace_ms.
    void stop(int grace_ms = 3000);

  private:
    struct Output {
        int fd = -1;
        std::string* buffer = nullptr;
        bool* ended = nullptr; // set when the stream ends; none for a terminal's echoes
    };

    void start_drain();
    void drain();
    void stop_drain();
    // The buffer's content once its stream has ended (or at timeout_ms), taken out of it.
    std::string take_to_end(std::string& buffer, const bool& ended, int timeout_ms);

    pid_t pid_ = -1;
    std::optional<int> status_;
    int stdin_fd_ = -1;
    int terminal_fd_ = -1;
    int wake_fds_[2] = {-1, -1};
    std::vector<Output> outputs_; // read by the drain thread
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string stdout_buffer_;
    std::string stderr_buffer_;
    std::string terminal_echo_; // what a terminal shows when it is not standard output
    bool stdout_ended_ = true;
    bool stderr_ended_ = true;
    std::thread drainer_;
};

struct CommandResult {
    // The exit status, or -1 when the command could not start or ran past its deadline.
    int exit_status = -1;
    std::string output;
};

// Runs argv to its end and collects its standard output; standard error is passed through.
CommandResult run_command(const std::vector<std::string>& argv,
                          const EnvironmentChanges& environment = {}, int timeout_ms = 30'000,
                          std::optional<RunAs> run_as = std::nullopt);

// Whether a process with this id exists (and is not a zombie).
bool process_alive(pid_t pid);

// Whether the process has a descriptor on the device or file at path (as far as its descriptor
// table can be read).
bool process_has_open(pid_t pid, const std::string& path);

void sleep_for_ms(int milliseconds);

// Polls condition every poll_interval until it holds or the deadline passes; returns its last
// value. For states that come about at their own pace (a window appearing, a file filling).
template <typename Condition>
bool poll_until(Condition condition, std::chrono::milliseconds deadline,
                std::chrono::milliseconds poll_interval = std::chrono::milliseconds(50)) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (true) {
        if (condition()) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= end) {
            return condition();
        }
        sleep_for_ms(static_cast<int>(poll_interval.count()));
    }
}
