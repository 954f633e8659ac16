// SHA-1 digests.
#include "engine/sha1.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Checks SHA-1 by two routes against fixed hex digests. Most cases hash a whole message through
// brel_sha1, which writes the digest as text; the last test drives a context through SHA1Reset,
// SHA1Input and SHA1Result in that order and formats the raw bytes itself. The buffer is filled
// with 'x' first, so the NUL at index 40 must come from the call.
std::string sha1_text(const std::string &message) {
  char out[SHA1_TEXT_SIZE];
  std::memset(out, 'x', sizeof out);
  EXPECT_EQ(brel_sha1(message.data(), static_cast<int32_t>(message.size()), out), 1);
  EXPECT_EQ(out[40], 0) << "40 characters and a NUL";
  return std::string(out);
}

std::string repeat(const std::string &part, int times) {
  std::string text;
  for (int i = 0; i < times; i++) text += part;
  return text;
}

TEST(Sha1, ReferenceVectors) {
  const std::pair<std::string, const char *> cases[] = {
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
      {repeat("01234567", 80), "dea356a2cddd90c7a7ecedc5ebb563934f460452"},
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
  };
  for (const auto &c : cases) EXPECT_EQ(sha1_text(c.first), c.second) << c.first.size() << " bytes";
}

// Padding adds one 0x80 byte and an 8-byte length: 55 + 1 + 8 fills a 64-byte block exactly, while
// 56 spills into another. 119 and 120 repeat this one block later.
TEST(Sha1, PaddingBoundaries) {
  // One or two final blocks, on each side of the 56-byte limit.
  const std::pair<int, const char *> cases[] = {
      {55, "c1c8bbdc22796e28c0e15163d20899b65621d65a"},  {56, "c2db330f6083854c99d4b5bfb6e8f29f201be699"},
      {57, "f08f24908d682555111be7ff6f004e78283d989a"},  {63, "03f09f5b158a7a8cdad920bddc29b81c18a551f5"},
      {64, "0098ba824b5c16427bd7a1122a5a442a25ec644d"},  {65, "11655326c708d70319be2610e8a57d9a5b959d3b"},
      {119, "ee971065aaa017e0632a8ca6c77bb3bf8b1dfc56"}, {120, "f34c1488385346a55709ba056ddd08280dd4c6d6"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(sha1_text(std::string(c.first, 'a')), c.second) << c.first << " bytes";
}

TEST(Sha1, InputInPiecesGivesTheSameDigest) {
  std::vector<uint8_t> data;
  // The cast keeps the low 8 bits, so 0 to 255 repeats 200 times.
  for (int i = 0; i < 51200; i++) data.push_back(static_cast<uint8_t>(i));
  for (uint32_t piece : {1u, 3u, 63u, 64u, 65u, 1000u}) {
    SHA1Context context;
    SHA1Reset(&context);
    for (uint32_t at = 0; at < data.size(); at += piece) {
      // The last piece may be short: pieces of 1000 leave 200 bytes.
      uint32_t n = std::min<uint32_t>(piece, static_cast<uint32_t>(data.size()) - at);
      ASSERT_EQ(SHA1Input(&context, data.data() + at, n), SHA_SUCCESS);
    }
    uint8_t digest[SHA1_HASH_SIZE];
    ASSERT_EQ(SHA1Result(&context, digest), SHA_SUCCESS);
    char text[SHA1_TEXT_SIZE];
    // Each call's NUL is overwritten by the next pair; the last one ends the string.
    for (int i = 0; i < SHA1_HASH_SIZE; i++) std::snprintf(text + 2 * i, 3, "%02x", digest[i]);
    EXPECT_STREQ(text, "4bb408643bb7e1896def3633c1d6199d3492af66") << "pieces of " << piece;
    EXPECT_EQ(SHA1Input(&context, data.data(), 1), SHA_STATE_ERROR) << "no input after the result";
  }
}

}  // namespace
