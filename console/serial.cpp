// Serial channels.
#include "console/serial.h"

// Empty until the serial channels are built: no transfer is ever in
// progress, and there is no channel state to reset.
void serial_end_frame() {}
void serial_init_runtime() {}
void reset_serial_file_buffers() {}
