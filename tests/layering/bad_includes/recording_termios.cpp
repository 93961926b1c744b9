// Must be refused: the serial port's system header from the recording room.
#include <fcntl.h>
#include <termios.h>
