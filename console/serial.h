// Serial channels: byte streams between carts and the host.
#pragma once

#include <cstdint>

// Ends the frame's serial transfers (called by flip).
void serial_end_frame();
// Puts the channels into their program-start state.
void serial_init_runtime();
// Closes the files that serial channels read from.
void reset_serial_file_buffers();

// PCM bytes queued for the audio thread (0..2048).
extern int32_t serial_sound_buffer_pos;
// Bytes of the dropped file and of the dropped picture not yet read.
int32_t get_serial_file_remaining();
int32_t get_serial_image_file_remaining();
