// Code compression: the program text in a cart image's code area.
//
// Two block formats. The current one (header 0, 'w', 'o', 'x'), which this
// system writes and reads: a bit stream of move-to-front literals, back
// references and raw stretches. The older one (header ':', 'c', ':', 0),
// read only: byte tokens of a fixed 60-character alphabet and short copies.
// The compressor's output is bit-exact (the cart hash and the size limit
// depend on it). The decoders check every read and write against their
// buffers: a corrupt block gives -1, never an access outside them.
//
// The compressor keeps module state (its search lists, built for the text
// being compressed) and is not re-entrant; call it from one thread.
#pragma once

#include <cstdint>

// Bytes of a cart image's code area.
constexpr int CODE_AREA_SIZE = 0x3D00;
// Longest text a block can hold (its length field has 16 bits).
constexpr int COMPRESS_MAX_TEXT = 0xFFFF;
// Output size the callers of compress_mini give; enough for any text of up
// to COMPRESS_MAX_TEXT characters.
constexpr int COMPRESS_OUT_SIZE = 0x40000;
// Output size the cart readers pass to decompress_mini (their code buffer
// holds one byte more).
constexpr int DECOMPRESS_SIZE = 65537;

// 1 for ':', 'c', ':', 0; 2 for 0, 'w', 'o', 'x'; else 0. Reads 4 bytes.
int is_compressed_format_header(const uint8_t *bytes);

// Compresses length bytes of text into out (out_size bytes). Returns the
// block's total length; or length itself, with the text copied to out
// unchanged, when the block would be longer than the text (or the text is
// too long for a block); 0 for an empty text. -1 when the result does not fit
// out_size (never for out_size >= COMPRESS_OUT_SIZE and length <= out_size).
int wox_compress(const char *text, uint8_t *out, int length, int out_size);
int compress_mini(const char *text, uint8_t *out, int length, int out_size);

// Decodes the block at block (block_size readable bytes, at most the code
// area) into out, which must hold size + 1 bytes; the text is always
// zero-terminated. Returns the decoded length; 0 when the header is not a
// compression header (nothing decoded, out untouched); for the older format 1
// when its stated length exceeds size (out cleared); -1 for a corrupt block (a
// back reference before the start, a copy or raw stretch past size, or a read
// past block_size); out then holds what was decoded up to there.
int decompress_mini(const uint8_t *block, int block_size, char *out, int size);
int wox_decompress(const uint8_t *block, int block_size, char *out, int size);

// The compressor's search, exposed for tests and tools: build the lists for
// a text, then find the best back reference at pos (match length; offset and
// score through the pointers; length 0 and a negative score when there is no
// candidate). wox_build_hash_lookup returns 0, or -1 when the text is longer
// than COMPRESS_MAX_TEXT or the lists cannot be allocated.
int wox_build_hash_lookup(const char *text, int length);
int wox_find_repeatable_block(const char *text, int pos, int end, int *offset, int *score);

// A bit stream being written: bits go into each byte least significant
// first. A byte is cleared when the writer enters it. Bits past size are
// dropped and set overflow.
struct bit_stream {
  uint8_t *buf;
  int size;
  int pos;  // byte being written
  int bit;  // next bit of it, 0..7
  bool overflow;
};
// Writes the low bit of bit and moves on, to the next byte after bit 7.
void putbit(bit_stream *w, int bit);

// The older format's search, which this system does not write with: the
// longest match (3 to 17 characters, no further than end) for the text at
// pos, among the positions from max(0, pos - 3120) up to the last one before
// pos that starts with the same three bytes; the earliest wins a tie. Returns
// the length, with the distance back through offset; 0 (offset 0) when no
// such position exists. Needs no lists.
int find_repeatable_block(const char *text, int pos, int end, int *offset);
