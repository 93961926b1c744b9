// Must be refused: a path into the platform from the monitor.
#include "../services/platform/posix_serial_port.h"
#include "monitor_state.h"
