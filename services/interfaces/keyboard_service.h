#pragma once

#include <string>

// The result of one keyboard poll: empty when no key is pending, one character (the key's code,
// 1-255), or for a key without a character code a NUL followed by its PC scan code (Up arrow is
// NUL + "H", Down arrow NUL + "P").
using KeyText = std::string;

class KeyboardService {
  public:
    virtual ~KeyboardService() = default;

    // Returns at once with the next pending key, each key once, in typing order, without echo.
    virtual KeyText poll_key() = 0;
    // Blocks until a key arrives and returns it, using no CPU while it waits.
    virtual KeyText wait_key() = 0;
};
