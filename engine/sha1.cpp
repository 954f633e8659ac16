// SHA-1 (FIPS 180-1) with the context and routines of its reference
// description: reset, input, result, padding and block processing.
#include "engine/sha1.h"

#include <cstdio>
#include <cstring>

namespace {

inline uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

inline uint32_t load_be32(const uint8_t *p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// One 64-byte block into the chaining words. The 80-word schedule is kept as
// a rolling window of 16 words.
void process_block(uint32_t hash[5], const uint8_t *block) {
  uint32_t w[16];
  for (int t = 0; t < 16; t++) w[t] = load_be32(block + 4 * t);
  uint32_t a = hash[0], b = hash[1], c = hash[2], d = hash[3], e = hash[4];

  auto schedule = [&w](int t) {
    uint32_t x = rotl(w[(t + 13) & 15] ^ w[(t + 8) & 15] ^ w[(t + 2) & 15] ^ w[t & 15], 1);
    w[t & 15] = x;
    return x;
  };
  auto step = [&](uint32_t f, uint32_t k, uint32_t word) {
    uint32_t temp = rotl(a, 5) + f + e + k + word;
    e = d;
    d = c;
    c = rotl(b, 30);
    b = a;
    a = temp;
  };

  for (int t = 0; t < 16; t++) step((b & c) | (~b & d), 0x5A827999, w[t]);
  for (int t = 16; t < 20; t++) step((b & c) | (~b & d), 0x5A827999, schedule(t));
  for (int t = 20; t < 40; t++) step(b ^ c ^ d, 0x6ED9EBA1, schedule(t));
  for (int t = 40; t < 60; t++) step((b & c) | (b & d) | (c & d), 0x8F1BBCDC, schedule(t));
  for (int t = 60; t < 80; t++) step(b ^ c ^ d, 0xCA62C1D6, schedule(t));

  hash[0] += a;
  hash[1] += b;
  hash[2] += c;
  hash[3] += d;
  hash[4] += e;
}

}  // namespace

void SHA1ProcessMessageBlock(SHA1Context *context) {
  process_block(context->Intermediate_Hash, context->Message_Block);
  context->Message_Block_Index = 0;
}

// Appends the 0x80 byte, zeros and the 64-bit bit length, processing one or
// two final blocks. A message whose last block holds 56 bytes or more needs
// the second block for the length.
void SHA1PadMessage(SHA1Context *context) {
  uint8_t *block = context->Message_Block;
  int32_t &index = context->Message_Block_Index;
  block[index++] = 0x80;
  if (index > 56) {
    std::memset(block + index, 0, 64 - index);
    SHA1ProcessMessageBlock(context);
  }
  std::memset(block + index, 0, 56 - index);
  const uint32_t high = context->Length_High, low = context->Length_Low;
  const uint32_t words[2] = {high, low};
  for (int i = 0; i < 2; i++)
    for (int j = 0; j < 4; j++) block[56 + 4 * i + j] = static_cast<uint8_t>(words[i] >> (24 - 8 * j));
  SHA1ProcessMessageBlock(context);
}

int SHA1Reset(SHA1Context *context) {
  if (!context) return SHA_NULL;
  std::memset(context, 0, sizeof *context);
  context->Intermediate_Hash[0] = 0x67452301;
  context->Intermediate_Hash[1] = 0xEFCDAB89;
  context->Intermediate_Hash[2] = 0x98BADCFE;
  context->Intermediate_Hash[3] = 0x10325476;
  context->Intermediate_Hash[4] = 0xC3D2E1F0;
  return SHA_SUCCESS;
}

int SHA1Input(SHA1Context *context, const uint8_t *message, uint32_t length) {
  if (length == 0) return SHA_SUCCESS;
  if (!context || !message) return SHA_NULL;
  if (context->Computed) {
    context->Corrupted = SHA_STATE_ERROR;
    return SHA_STATE_ERROR;
  }
  if (context->Corrupted) return context->Corrupted;

  // The bit count, in two 32-bit halves; a message of 2^64 bits or more
  // corrupts the digest.
  uint64_t bits = (static_cast<uint64_t>(context->Length_High) << 32 | context->Length_Low);
  uint64_t added = static_cast<uint64_t>(length) * 8;
  if (bits + added < bits) {
    context->Corrupted = SHA_INPUT_TOO_LONG;
    return SHA_INPUT_TOO_LONG;
  }
  bits += added;
  context->Length_Low = static_cast<uint32_t>(bits);
  context->Length_High = static_cast<uint32_t>(bits >> 32);

  // Fill a started block first; whole blocks are then digested straight
  // from the message, and the rest waits in the block buffer.
  if (context->Message_Block_Index > 0) {
    uint32_t take = 64 - context->Message_Block_Index;
    if (take > length) take = length;
    std::memcpy(context->Message_Block + context->Message_Block_Index, message, take);
    context->Message_Block_Index += take;
    message += take;
    length -= take;
    if (context->Message_Block_Index < 64) return SHA_SUCCESS;
    SHA1ProcessMessageBlock(context);
  }
  for (; length >= 64; message += 64, length -= 64) process_block(context->Intermediate_Hash, message);
  std::memcpy(context->Message_Block, message, length);
  context->Message_Block_Index = static_cast<int32_t>(length);
  return SHA_SUCCESS;
}

int SHA1Result(SHA1Context *context, uint8_t digest[SHA1_HASH_SIZE]) {
  if (!context || !digest) return SHA_NULL;
  if (context->Corrupted) return context->Corrupted;
  if (!context->Computed) {
    SHA1PadMessage(context);
    std::memset(context->Message_Block, 0, sizeof context->Message_Block);
    context->Length_Low = context->Length_High = 0;
    context->Computed = 1;
  }
  for (int i = 0; i < SHA1_HASH_SIZE; i++)
    digest[i] = static_cast<uint8_t>(context->Intermediate_Hash[i >> 2] >> (8 * (3 - (i & 3))));
  return SHA_SUCCESS;
}

int brel_sha1(const void *data, int32_t length, char *out) {
  SHA1Context context;
  SHA1Reset(&context);
  uint8_t digest[SHA1_HASH_SIZE];
  bool ok = length <= 0 || SHA1Input(&context, static_cast<const uint8_t *>(data),
                                     static_cast<uint32_t>(length)) == SHA_SUCCESS;
  ok = ok && SHA1Result(&context, digest) == SHA_SUCCESS;
  const uint32_t *h = context.Intermediate_Hash;
  std::snprintf(out, SHA1_TEXT_SIZE, "%08x%08x%08x%08x%08x", h[0], h[1], h[2], h[3], h[4]);
  return ok ? 1 : 0;
}
