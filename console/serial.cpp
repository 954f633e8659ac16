// Serial channels.
#include "console/serial.h"

// Empty until the serial channels are built: no transfer is ever in progress.
void serial_end_frame() {}
