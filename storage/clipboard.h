// Bracketed text forms that carry carts and pictures through the clipboard,
// and a base64 codec.
//
//   cart     "[cart]", every byte of a cart file as "%02x", "[/cart]"
//   picture  "[gfx]", width and height "%02x%02x", then one "%1x" digit a
//            pixel (colour & 15), row by row, "[/gfx]"
//
// Main thread only.
#pragma once

#include <cstdint>

struct cbitmap;

// Bytes of a file the cart form carries.
constexpr int32_t CLIP_FILE_MAX = 1 << 20;
// Bytes of text the picture writer makes when it is given no buffer.
constexpr int32_t CLIP_TEXT_SIZE = 65536;

// Writes the cart text of the first CLIP_FILE_MAX bytes of in_path (a disk
// file) to out_path. 0 written; 1 in_path cannot be opened (nothing is
// written); 2 out_path cannot be written.
int convert_binary_file_to_hex(const char *in_path, const char *out_path);
// Decodes the two-digit values after the "[cart]" marker (the first six
// characters) into the file at path, up to a zero or '[' character, a lone
// last digit or a character that is no hex digit. 0 written; 1 not.
int convert_hex_to_binary_file(const char *text, const char *path);

// The picture text of an 8-bit bitmap (at most 255 x 255) into out (at
// least 15 + width * height bytes), or with out null onto the clipboard
// (with preemptive set only to brel_set_clipboard_text_preemptive). Returns
// the text's length, 0 when the bitmap cannot be written or the clipboard
// refuses the text.
int32_t convert_bmp_to_bbs_code(const cbitmap *bitmap, char *out, int32_t preemptive);
// A new 8-bit bitmap of the size the text after "[gfx]" states: one digit a
// pixel, row by row, until the text ends or a character is no hex digit (the
// rest stays 0). NULL without "[gfx]", for a size of 0 or a short header.
cbitmap *convert_bbs_code_to_bmp(const char *text);

// Base64 (RFC 4648 alphabet, '=' padding, no line breaks). The encoder keeps
// the bits of an unfinished group in its state between blocks; the decoder
// skips every character outside the alphabet (the padding too) and keeps its
// phase between blocks. The block functions return the bytes they wrote.
struct base64_encodestate {
  int32_t step;    // bytes of the pending group taken so far: 0, 1 or 2
  uint8_t result;  // the bits carried into the next character
};
struct base64_decodestate {
  int32_t step;       // characters of the current group read so far: 0..3
  uint8_t plainchar;  // the bits of the byte being completed
};

void base64_init_encodestate(base64_encodestate *state);
// The character of a 6-bit value ('=' for anything above 63).
char base64_encode_value(int32_t value);
// Encodes n bytes into out (at least 4 * (n + 2) / 3 bytes).
int32_t base64_encode_block(const uint8_t *in, int32_t n, char *out, base64_encodestate *state);
// The last character of an unfinished group and its padding ("==" or "=").
int32_t base64_encode_blockend(char *out, base64_encodestate *state);

void base64_init_decodestate(base64_decodestate *state);
// The 6-bit value of a character of the alphabet, else -1.
int32_t base64_decode_value(char c);
// Decodes n characters into out (at least 3 * n / 4 + 1 bytes).
int32_t base64_decode_block(const char *in, int32_t n, uint8_t *out, base64_decodestate *state);
