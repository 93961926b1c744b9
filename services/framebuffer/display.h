#pragma once

#include <string>

class Framebuffer;

// Where the framebuffer is shown. This base class is the null display: there is always a screen
// and nothing is shown, so the monitor runs headless (tests, benchmarks).
class Display {
  public:
    virtual ~Display() = default;

    // Starts showing framebuffer, which outlives the display's use of it. On failure returns false
    // with the platform's reason.
    virtual bool open(Framebuffer& framebuffer, std::string& reason) {
        (void)framebuffer;
        (void)reason;
        return true;
    }
    // Stops showing it and gives back what open changed.
    virtual void close() {}
};
