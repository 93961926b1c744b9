#pragma once

#include <array>
#include <string>
#include <sys/types.h>

// The two simulated sensor units of --demo: heartmon-sim child processes, each on its own
// pseudo-terminal, COM1 at 110 beats a minute and COM2 (the port in use at start) at 72, so that
// "C" visibly switches patients.
//
// The children are stopped (SIGTERM, then waited for) when this object goes, however the program
// ends; if heartmon itself is killed, the kernel sends them SIGTERM (parent-death signal), so none
// is left behind.
class DemoSensors final {
  public:
    DemoSensors() = default;
    DemoSensors(const DemoSensors&) = delete;
    DemoSensors& operator=(const DemoSensors&) = delete;
    ~DemoSensors();

    // Starts both simulators from simulator_path and waits (up to a few seconds) for the paths of
    // their pseudo-terminals. False, with the reason, when either does not come up.
    bool start(const std::string& simulator_path, std::string& error);

    const std::string& com1_path() const { return children[0].port_path; }
    const std::string& com2_path() const { return children[1].port_path; }
    pid_t com1_pid() const { return children[0].pid; }
    pid_t com2_pid() const { return children[1].pid; }

  private:
    struct Child {
        pid_t pid = -1;
        std::string port_path;
    };
    std::array<Child, 2> children;
};

// heartmon-sim beside the running program's own binary (never looked up through PATH).
std::string simulator_beside_program();
