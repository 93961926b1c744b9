#pragma once

#include "keyboard_service.h"

#include <algorithm>
#include <chrono>
#include <optional>

// Input the event pump takes in the background of its waits (a key wait, a hold, a frame), so
// that it is read as it comes while the program waits for something else. The serial port is
// one when it records: what arrives during a hold is read into the recording.
class BackgroundReader {
  public:
    struct Watch {
        int fd = -1; // a descriptor to watch now (-1: none)
        // When to call read_in_background at the latest, whatever the descriptor does (none: no
        // such time).
        std::optional<std::chrono::steady_clock::time_point> due;
    };
    virtual ~BackgroundReader() = default;
    // Asked before every poll of a wait.
    virtual Watch background_watch() = 0;
    // The watched descriptor is readable (or hung up), or the due time came.
    virtual void read_in_background() = 0;
};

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
    // Handles pending window events only, for a caller that polls at every pen step (the
    // keyboard): frames are presented where the serial port has handed over all it read, so
    // that a frame shows every sample that had arrived, not the first of a burst.
    virtual void pump_events() { pump(); }
    // Waits until fd (when >= 0) is readable, or, with wake_on_key, a window key is queued, or
    // timeout_ms passes (< 0: no limit). Returns true when fd is readable. Never busy-waits.
    // The base version has no window and only polls the fd.
    virtual bool wait(int fd, int timeout_ms, bool wake_on_key);
    // Milliseconds until the next frame may be presented (0: one may be presented now), or -1
    // when frames are not paced (no window). Input that arrives sooner can be shown no sooner,
    // so a caller may let it queue until then instead of waking up for it.
    virtual int ms_until_frame() const { return -1; }
    // Waits until the next frame may be presented, or timeout_ms passes (< 0: no limit), to the
    // microsecond where frames are paced: a wait in whole milliseconds would end up to one late.
    virtual void wait_for_frame(int timeout_ms) { wait(-1, timeout_ms, false); }
    // Takes the oldest queued window key; false when there is none.
    virtual bool take_key(KeyText& key) {
        (void)key;
        return false;
    }

    // Every wait from now on also serves this reader (nullptr: none).
    void set_background_reader(BackgroundReader* reader) { background = reader; }
    BackgroundReader* background_reader() const { return background; }

  protected:
    struct Polled {
        bool fd_readable = false;    // readable, hung up or failed
        bool extra_readable = false; // any event
    };
    // One poll of a wait: on fd, extra_fd and wake_fd (each when >= 0) until wake (none: no
    // limit), watching the background reader's descriptor as well and serving the reader when
    // it asks. wake_fd only ends the poll early: its owner looks at it. An interrupting signal
    // ends it early with nothing readable.
    Polled poll_once(int fd, int extra_fd,
                     std::optional<std::chrono::steady_clock::time_point> wake, int wake_fd = -1);

  private:
    bool wait_serving_background(int fd, int timeout_ms);

    BackgroundReader* background = nullptr;
};

// The time-out for a wait from `from` until `until` in whole milliseconds: rounded up, so that
// the wait never ends just before its deadline and loops; 0 once it has passed.
inline int remaining_ms(std::chrono::steady_clock::time_point from,
                        std::chrono::steady_clock::time_point until) {
    const auto remaining = std::chrono::ceil<std::chrono::milliseconds>(until - from).count();
    return static_cast<int>(std::max<decltype(remaining)>(remaining, 0));
}

// For a signal handler (SIGINT, SIGTERM, SIGHUP): async-signal-safe. The next pump or the wait
// in progress then ends the program.
void note_stop_signal(int signal_number);
bool stop_signalled();
// Throws ProgramStop when a stop signal has been noted.
void stop_if_signalled();
