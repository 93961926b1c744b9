// Must be refused: SDL from the recording room.
#include "hrv.h"
#include <SDL.h>
