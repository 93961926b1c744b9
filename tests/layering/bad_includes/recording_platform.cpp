// Must be refused: a platform header by its name from the recording room.
#include "serial_device.h"
#include <vector>
