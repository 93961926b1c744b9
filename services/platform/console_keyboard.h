#pragma once

#include "event_pump.h"
#include "keyboard_service.h"

#include <cstddef>

// Keys from the window, or, when standard input is a pipe or a regular file, that input's bytes,
// one character a poll; once the input has ended every poll gives "Q", so the program stops as
// on quit. A terminal, /dev/null or a socket on standard input means keys come from the window.
class ConsoleKeyboard final : public KeyboardService {
  public:
    explicit ConsoleKeyboard(EventPump& pump, int input_fd = 0);

    KeyText poll_key() override;
    KeyText wait_key() override;

    // Whether keys come from the input stream rather than the window.
    bool reads_input_stream() const { return input_fd >= 0; }

  private:
    EventPump& pump;
    int input_fd; // -1: keys come from the window
    bool input_ended = false;
    unsigned char buffer[256] = {};
    std::size_t begin = 0;
    std::size_t end = 0;
};
