// Builds: the monitor sees the services' interfaces.
#include "clock_service.h"
#include "keyboard_service.h"
#include "monitor_state.h"
#include "number_text.h"
#include "screen_service.h"
#include "serial_port_service.h"
