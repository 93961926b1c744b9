#pragma once

#include <string>

// Thrown by a service to end the program at once, from wherever the monitor is: the window was
// closed or a signal asked the program to stop (status 0), or a screen call was illegal
// (status 1, with the failure report). Only app/ catches it; the monitor never sees it.
struct ProgramStop {
    int exit_status = 0;
    // For an illegal call: the operation that failed ("open_graphics_screen") and, where the
    // platform gave one, its reason for standard error.
    std::string failed_operation;
    std::string reason;
};
