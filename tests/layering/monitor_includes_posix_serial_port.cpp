// Must not build: the monitor's include path has no posix_serial_port.h.
#include "monitor_state.h"
#include "posix_serial_port.h"
