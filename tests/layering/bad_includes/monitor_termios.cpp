// Must be refused: the serial port's system header from the monitor.
#include <cstdint>
#include <termios.h>
