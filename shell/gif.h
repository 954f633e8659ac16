// GIF capture: a ring of the last seconds of 128 x 128 frames (recorded at
// 30 a second by the update, or at each flip of a cart that asks for it),
// written on request as a looping animated GIF, scaled up and named like
// screenshots.
//
// Main thread only.
#pragma once

#include <cstdint>

struct cbitmap;
struct capture_budget;

// Frames held (the latest n - 1 of a ring of n = gif_len x 30, at most 3600).
int32_t video_clip_index();
// Frame i of the clip, oldest first; NULL outside 0 .. video_clip_index() - 1.
const cbitmap *video_frame(int32_t i);
// Frees the ring's bitmaps (at exit; recording makes them again).
void free_video_ring();

// Recording experiments, kept without a caller.
// Once per run: writes each frame of the clip, oldest first, halved to 64 x 64
// (each pixel the mean colour of a 2 x 2 square through the current palette)
// as a 32-bit TGA "vidout/frameNNN.tga" in the application data. Later calls
// do nothing.
void save_video();
// Run-length codes length bytes into buffer (room for 2 x length bytes) and
// returns the bytes written. Each run of up to 32,512 equal bytes is a count
// and the byte: a count below 128 in one byte, a larger one c in two,
// 0x80 | ((c - 128) >> 8) and (c - 128) & 0xFF. Longer runs are split.
int32_t rle_compress(const uint8_t *data, int32_t length, uint8_t *buffer);
// Prints the sizes the current screen (the 128 x 128 presentation bitmap)
// packs to with LZ4 and with rle_compress: "lz4: N bytes  rle: N bytes".
void record_stream();
// Collects the current screen as the next of 60 frames in a 128 x 7,680
// strip; at the 60th it run-length codes the strip, packs that with LZ4,
// prints the rate at the 30 frames a second the clip records,
// "rle+lz4: %5d k/s", and starts a new strip.
void record_test_video();

// ---- The shell's side of the hooks ----------------------------------------------
// What each does is said at its hook (console/shell_hooks.h).

void shell_record_video_frame(cbitmap *screen);
void shell_reset_video();
int32_t shell_save_gif(int32_t scale, int32_t to_output_folder, capture_budget *budget);
int32_t shell_get_current_gif_len();
