// SHA-1 digests of byte blocks, handed out as 40 lower-case hexadecimal
// characters. The engine uses them to tell whether "config.txt" changed
// while the program ran; the cart code for cart hashes.
#pragma once

#include <cstdint>

constexpr int SHA1_HASH_SIZE = 20;
constexpr int SHA1_TEXT_SIZE = 41;  // 40 hex digits and a NUL

enum { SHA_SUCCESS = 0, SHA_NULL = 1, SHA_INPUT_TOO_LONG = 2, SHA_STATE_ERROR = 3 };

// A digest in progress: the five chaining words, the message length in bits
// (two halves), the block being filled, and the computed/corrupted flags.
struct SHA1Context {
  uint32_t Intermediate_Hash[5];
  uint32_t Length_Low, Length_High;
  int32_t Message_Block_Index;
  uint8_t Message_Block[64];
  int Computed;
  int Corrupted;  // the message was longer than 2^64 - 1 bits, or input came after the result
};

int SHA1Reset(SHA1Context *context);
int SHA1Input(SHA1Context *context, const uint8_t *message, uint32_t length);
// Digests the full block buffer into the chaining words.
void SHA1ProcessMessageBlock(SHA1Context *context);
// Appends the final padding and bit length, digesting the last block(s).
void SHA1PadMessage(SHA1Context *context);
// Pads the message (once) and gives the 20-byte digest.
int SHA1Result(SHA1Context *context, uint8_t digest[SHA1_HASH_SIZE]);

// Digests length bytes of data (0 digests the empty message) and writes the
// text into out (41 bytes). Returns 1 when the digest was computed, 0 when it
// was not (the text then shows the chaining words as they stand).
int brel_sha1(const void *data, int32_t length, char *out);
