// Must be refused: SDL from the recording room.
#include "edf_plus.h"
#include <SDL.h>
