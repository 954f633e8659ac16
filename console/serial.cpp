// Serial channels.
#include "console/serial.h"

// Empty until the serial channels are built: no transfer is ever in
// progress, nothing is queued or dropped, and there is no channel state to
// reset.
int32_t serial_sound_buffer_pos = 0;

void serial_end_frame() {}
void serial_init_runtime() {}
void reset_serial_file_buffers() {}
int32_t get_serial_file_remaining() { return 0; }
int32_t get_serial_image_file_remaining() { return 0; }
// No channel takes or gives any data yet.
void set_serial_parameters(int32_t, const char *) {}
int32_t write_to_serial_channel(int32_t, int32_t, int32_t) { return 0; }
