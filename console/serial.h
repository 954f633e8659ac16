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
// Keep copies for channels 0x800 and 0x802 to read from their start,
// replacing the previous ones: the buffer's whole content; the picture (8-bit
// colour indices) as width and height (16 bits each, low byte first), then
// its pixels row by row. The caller limits files to 256 KiB and pictures to
// 128 x 128; null (or a picture that is not 8-bit) leaves nothing to read.
struct cbuffer;
struct cbitmap;
void serial_set_dropped_file(const cbuffer *buffer);
void serial_set_dropped_image_file(const cbitmap *bitmap);
// Sets a channel's parameters from the text of serial(ch, text).
void set_serial_parameters(int32_t channel, const char *text);
// Moves up to bits bits between memory at address and the channel; returns
// the bits transferred. The dropped-data channels copy bits / 8 bytes into
// memory through kirna_poke (fewer when the data runs out: 8 bits a byte
// delivered) and charge bits x 8 units, or 64 units a byte delivered when
// the data ran out; below 8 bits they deliver nothing but report and charge
// the bits. Every other channel transfers nothing: 0.
int32_t write_to_serial_channel(int32_t channel, int32_t address, int32_t bits);
