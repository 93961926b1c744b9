#pragma once

#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

// A program run as a child process for a test, with its standard output and error on pipes
// (and, if asked, its standard input on one). Killed and reaped when the object goes.
class ChildProcess final {
  public:
    ChildProcess() = default;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    // args[0] is the program's path. False (error set) when it could not be started.
    bool start(const std::vector<std::string>& args, std::string& error, bool pipe_stdin = false);

    // The next line of standard output without its line end; nothing after timeout_ms or at the
    // end of the output.
    std::optional<std::string> read_stdout_line(int timeout_ms);
    // Everything until the end of the stream (or timeout_ms).
    std::string read_stdout_to_end(int timeout_ms);
    std::string read_stderr_to_end(int timeout_ms);
    // Writes to standard input; close_stdin() sends its end.
    bool write_stdin(const std::string& text);
    void close_stdin();

    void send_signal(int signal_number);
    // The exit status, or 128 + signal number when a signal ended it; nothing if it is still
    // running after timeout_ms.
    std::optional<int> wait_exit(int timeout_ms);

    pid_t pid() const { return child_pid; }

  private:
    pid_t child_pid = -1;
    int stdin_fd = -1;
    int stdout_fd = -1;
    int stderr_fd = -1;
    std::string stdout_buffer;
    std::optional<int> exit_status;
};

// Whether a process with this id exists (and is not a zombie).
bool process_alive(pid_t pid);
