// Serial channels: byte streams between carts and the host.
#pragma once

// Ends the frame's serial transfers (called by flip).
void serial_end_frame();
// Puts the channels into their program-start state.
void serial_init_runtime();
// Closes the files that serial channels read from.
void reset_serial_file_buffers();
