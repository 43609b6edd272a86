// Placeholder: the serial port is being written.
#include "serial/serial_link.h"
