#pragma once

#include "framebuffer.h"

#include <span>

// Hears each frame a display presents, on the display's thread, while the frame is shown: the
// framebuffer and the parts of it that changed since the previous frame (the first frame: all of
// it). What it keeps it copies before it returns.
class FrameObserver {
  public:
    virtual ~FrameObserver() = default;
    virtual void frame_presented(const Framebuffer& framebuffer,
                                 std::span<const PixelRect> changed) = 0;
};
