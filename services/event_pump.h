#pragma once

#include "keyboard_service.h"

// The one place the program waits. While it waits it keeps the window responsive and presents
// the screen (only when it changed, at most about 60 times a second). There are no threads: the
// keyboard and serial services call into it.
//
// When a stop signal has been noted, or the window is closed, pump() and wait() end the program
// by throwing ProgramStop (status 0).
class EventPump {
  public:
    virtual ~EventPump() = default;

    // Handles pending window events and presents a due frame, without waiting.
    virtual void pump();
    // Waits until fd (when >= 0) is readable, or, with wake_on_key, a window key is queued, or
    // timeout_ms passes (< 0: no limit). Returns true when fd is readable. Never busy-waits.
    // The base version has no window and only polls the fd.
    virtual bool wait(int fd, int timeout_ms, bool wake_on_key);
    // Takes the oldest queued window key; false when there is none.
    virtual bool take_key(KeyText& key) {
        (void)key;
        return false;
    }
};

// For a signal handler (SIGINT, SIGTERM, SIGHUP): async-signal-safe. The next pump or the wait
// in progress then ends the program.
void note_stop_signal(int signal_number);
bool stop_signalled();
// Throws ProgramStop when a stop signal has been noted.
void stop_if_signalled();
