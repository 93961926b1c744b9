// Must be refused: a path into the platform from the recording room.
#include "../services/platform/sdl_window.h"
