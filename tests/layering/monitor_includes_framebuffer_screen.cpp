// Must not build: the monitor's include path has no framebuffer_screen.h.
#include "framebuffer_screen.h"
#include "monitor_state.h"
