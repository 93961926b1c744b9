// Must not build: the monitor's include path has no sdl_window.h.
#include "monitor_state.h"
#include "sdl_window.h"
