// Serial channels: byte streams between carts and the host. Channels
// 0x000-0x0FF are the GPIO bit stream, replayed into the GPIO page at the
// frame's end; 0x100 and 0x101 the loopback pair; 0x800 and 0x802 read a
// dropped file and a dropped picture; 0x808 queues 8-bit PCM samples that the
// audio thread adds to every mixed buffer. Every other channel up to 0xFFF
// keeps parameters only; numbers outside 0x000-0xFFF are refused.
//
// Everything runs on the main thread except mix_serial_sound_buffer (the
// audio thread's); the PCM queue is shared by the two under the audio lock.
#pragma once

#include <cstdint>

constexpr int32_t SERIAL_CHANNELS = 0x1000;
constexpr int32_t SERIAL_GPIO_BYTES = 0x40000;       // the frame's GPIO stream
constexpr int32_t SERIAL_LOOPBACK_BYTES = 0x8000;    // at most one transfer
constexpr int32_t SERIAL_SOUND_BUFFER_BYTES = 2048;  // the PCM queue

// The parameters serial(channel, text) sets. Nothing in the player reads them.
struct serial_channel_record {
  int32_t channel;
  int32_t high_byte;  // channel / 256
  int32_t low_byte;   // channel & 255
  int32_t dma;
  int32_t freq;
  int32_t type;
  int32_t brightness;
  int32_t invert;
  int32_t leds;
  int32_t written;  // 1 after a transfer: parameter texts are then ignored
};

// The record of a channel, or null while the channel is unused (or outside
// the table).
const serial_channel_record *serial_channel_parameters(int32_t channel);

// Ends the frame's serial transfers (called by flip and by print's frame
// end): every GPIO record's bytes are written into the GPIO page in order,
// so a channel below 128 ends with its last byte in 0x5F80 + channel; then
// the stream and the loopback buffer are cleared.
void serial_end_frame();
// Clears the GPIO stream and the loopback buffer (serial_end_frame's last step).
void serial_init_frame();
// Puts the channels into their program-start state: the PCM queue emptied,
// every existing record zeroed, the stream cleared.
void serial_init_runtime();
// Empty: the serial state lives until the process ends.
void serial_exit_runtime();
// Empties both dropped-data channels (their copies stay allocated).
void reset_serial_file_buffers();

// PCM bytes queued for the audio thread (0..2048). Written under the audio
// lock; read it with __atomic_load_n outside the lock.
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

// Sets a channel's parameters from the text of serial(ch, text): a text
// starting with a digit sets freq; otherwise words "key:value" separated by
// spaces set freq, dma, type, brightness, invert and leds. Ignored once the
// channel has carried a transfer.
void set_serial_parameters(int32_t channel, const char *text);
// Moves up to bits bits between memory at address and the channel; returns
// the bits transferred:
// - GPIO (0x000-0x0FF): the bits are appended to the frame's stream (all
//   bits); channel 255 records only the byte count. A full stream shows
//   "serial buffer overflow", drops the open record's bits and returns 0.
// - Loopback (0x100, 0x101): the bytes are read and stored again through
//   kirna_poke, side effects included (all bits).
// - Dropped data (0x800, 0x802): bits / 8 bytes are copied into memory
//   through kirna_poke (fewer when the data runs out: 8 bits a byte
//   delivered), charging bits x 8 units, or 64 units a byte delivered when
//   the data ran out; below 8 bits nothing is delivered but the bits are
//   reported and charged.
// - PCM (0x808): bits / 8 bytes are queued while the queue has room; the
//   rest is dropped and all bits are reported.
// - Any other channel in the table: 0. Outside 0x000-0xFFF: 0, nothing kept.
int32_t write_to_serial_channel(int32_t channel, int32_t address, int32_t bits);
// Charges bits x 8 units and returns bits.
int32_t serial_return(int32_t bits);

// The post-mix hook of the sound mixer (audio thread): drains count / 4
// queued bytes into the count 16-bit samples, each byte feeding four samples
// scaled by the sound volume; averaged with the previous sample unless bit 5
// of 0x5F36 is set; added with a soft clip. bytes is not used. Silent while
// the engine's audio_paused is set.
void mix_serial_sound_buffer(int16_t *samples, int count, int bytes);
// dst[i] += src[i] for n samples with the PCM mixer's soft clip.
void kirna_mix_down(int16_t *dst, const int16_t *src, int n);
