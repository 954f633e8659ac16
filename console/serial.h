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
// Sets a channel's parameters from the text of serial(ch, text).
void set_serial_parameters(int32_t channel, const char *text);
// Moves up to bits bits between memory at address and the channel; returns
// the bits transferred.
int32_t write_to_serial_channel(int32_t channel, int32_t address, int32_t bits);
