// Picture files: PNG through LodePNG, uncompressed TGA and 24-bit BMP. Every
// file goes through the engine file handle, so a name that exists only on the
// virtual disk loads from there.
//
// A picture's size is checked from its header before anything is decoded:
// each side of a PNG must be 1..BREL_IMAGE_MAX_SIDE pixels, and a TGA or BMP
// whose pixels are not all in the file is refused before a bitmap of its size
// is made. Broken, truncated or oversized files give NULL (or an error code),
// never a crash.
#pragma once

#include <cstdint>

#include "engine/gfx.h"
#include "engine/mem.h"

constexpr uint32_t BREL_IMAGE_MAX_SIDE = 16384;
constexpr int32_t BREL_PNG_MAX_FILE = 0x10000000;  // bytes a PNG read from a stdio file may hold

// Error codes of the PNG decoder functions besides LodePNG's own.
enum : unsigned {
  BREL_PNG_NO_HANDLE = 100,
  BREL_PNG_FILE_TOO_LARGE = 333,
  BREL_PNG_BAD_SIZE = 334,  // a side of 0 or above BREL_IMAGE_MAX_SIDE in the header
};

// Reads a whole PNG through the handle (a stdio file from its start, or a
// memory buffer) and decodes it converted to the PNG colour type and bit
// depth asked for. On success *pixels is a block the caller frees with
// free(). Returns 0 or an error code.
// Decodes a PNG held in memory the same way. Only the chunks a picture is
// made of reach the decoder (text and colour-profile chunks are skipped
// unread), and the image data may inflate to no more than the header's size
// implies. With want_width set the header must give exactly want_width x
// want_height, else BREL_PNG_BAD_SIZE before anything is inflated.
unsigned brel_decode_png_memory(unsigned char **pixels, unsigned *width, unsigned *height,
                                const uint8_t *data, size_t size, int colour_type, unsigned bit_depth,
                                unsigned want_width = 0, unsigned want_height = 0);
unsigned LodePNG_decode_brel_file(unsigned char **pixels, unsigned *width, unsigned *height, cbuffer *handle,
                                  int colour_type, unsigned bit_depth);
// The same as 8-bit RGBA (colour type 6, bit depth 8).
unsigned LodePNG_decode32_brel_file(unsigned char **pixels, unsigned *width, unsigned *height,
                                    cbuffer *handle);

// A new 32-bit bitmap, or NULL for any failure.
cbitmap *brel_load_png_from_file(cbuffer *handle);
// Opens path as a file, else on the virtual disk; NULL for any failure.
cbitmap *brel_load_png(const char *path);
// Encodes the bitmap as brel_save_png writes it: *png is a block of *size
// bytes the caller frees with free(). Returns 0, or the encoder's error with
// *png NULL.
unsigned brel_encode_png(const cbitmap *bmp, unsigned char **png, size_t *size);
// Writes the bitmap as an 8-bit RGBA PNG. An 8-bit bitmap goes through
// brel_palette with index 0 transparent. Logs the result; returns 0 when the
// file was written, else the encoder's error (79 when the file could not be
// opened or written).
int brel_save_png(const char *path, const cbitmap *bmp);
// As brel_save_png, the file at path replaced whole (brel_replace_file: a
// link there is replaced, never followed), with the same log line and result.
int brel_replace_png(const char *path, const cbitmap *bmp);

// Uncompressed TGA of 8 bits (colour-mapped, with brel_palette) or 32 bits.
// Returns 0 written, 1 refused, not opened or not completely written.
int brel_save_tga(const char *path, const cbitmap *bmp);
// Reads an uncompressed colour-mapped or true-colour TGA of 8 or 32 bits; its
// 24-bit colour map lands in the TGA palette. NULL when refused.
cbitmap *brel_load_tga(const char *path);
// The colour map of the last TGA read (256 entries).
cpalette *get_tga_palette();

// A 24-bit BMP of a 32-bit bitmap (pixels outside the clip rectangle as 0).
// Returns 0 written, 1 refused, not opened or not completely written.
int brel_save_bmp(const char *path, const cbitmap *bmp);
// Reads an uncompressed 24-bit BMP into a 32-bit bitmap with alpha 0.
cbitmap *brel_load_bmp(const char *path);
// brel_load_bmp, else brel_load_tga.
cbitmap *brel_load_image(const char *path);
