// Must be refused: SDL from the monitor (it builds: <SDL2/SDL.h> is under /usr/include).
#include "monitor_state.h"
#include <SDL2/SDL.h>
