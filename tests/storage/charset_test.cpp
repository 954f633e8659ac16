// The glyph converters between console bytes and UTF-8.
#include "storage/charset.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/mem.h"

namespace {

// The buffer has room for the longest form of each glyph plus the terminator. Input passes as a C
// string, so a zero byte would end it early.
std::string encode(const std::string &glyphs, int keep_letters = 1) {
  std::vector<char> out(glyphs.size() * UTF8_BYTES_PER_GLYPH + 1);
  return convert_glyphs_to_escaped_ex(glyphs.c_str(), out.data(), keep_letters);
}

// Decoding never lengthens a text, so the input size plus a terminator is enough room.
std::string decode(const std::string &utf8) {
  std::vector<char> out(utf8.size() + 1);
  return convert_escaped_to_glyphs(utf8.c_str(), out.data());
}

// Compares and prints bytes that may not be printable. The unsigned char matters: a negative char
// would widen and print 80 as FFFFFF80. Two digits, a space and the terminator fill the four bytes
// of b.
std::string hex(const std::string &s) {
  std::string h;
  char b[4];
  for (unsigned char c : s) {
    snprintf(b, sizeof b, "%02X ", c);
    h += b;
  }
  return h;
}

TEST(Charset, EveryConsoleByteExceptCarriageReturnSurvivesBothConverters) {
  // Leaves out 0, which ends a C string, and 13, which the decoder drops, so 254 bytes remain.
  std::string all;
  for (int c = 1; c < 256; ++c)
    if (c != 13) all += static_cast<char>(c);
  for (int keep : {0, 1}) {
    std::string utf8 = encode(all, keep);
    EXPECT_LE(utf8.size(), all.size() * UTF8_BYTES_PER_GLYPH);
    EXPECT_EQ(hex(decode(utf8)), hex(all)) << "keep_letters " << keep;
    // Each byte alone, and between plain letters, reads back the same.
    for (char c : all) {
      // The plain neighbours show that a glyph's sequence neither swallows the next character nor
      // leaves bytes behind.
      std::string one = std::string("x") + c + "y";
      EXPECT_EQ(hex(decode(encode(one, keep))), hex(one)) << "byte " << (static_cast<int>(c) & 255);
    }
  }
}

// A round trip would still pass if both converters shared a wrong table, so these pairs pin the
// actual UTF-8 bytes in both directions. Glyphs 131 and 142 end in the variation selector EF B8
// 8F, which belongs to the sequence and must be consumed with it.
TEST(Charset, FixedSequences) {
  // clang-format off
  struct {
    int glyph;
    const char *utf8;
  } cases[] = {
      {1, "\xC2\xB9"},          {3, "\xC2\xB3"},          {4, "\xE2\x81\xB4"},     {8, "\xE2\x81\xB8"},
      {9, "\t"},                {10, "\n"},               {11, "\xE1\xB5\x87"},    {12, "\xE1\xB6\x9C"},
      {14, "\xE1\xB5\x89"},     {15, "\xE1\xB6\xA0"},     {16, "\xE2\x96\xAE"},    {26, "\xC2\xA5"},
      {31, "\xE3\x82\x9C"},     {'a', "a"},               {127, "\xE2\x97\x8B"},   {128, "\xE2\x96\x88"},
      {130, "\xF0\x9F\x90\xB1"}, {131, "\xE2\xAC\x87\xEF\xB8\x8F"}, {137, "\xEC\x9B\x83"},
      {142, "\xF0\x9F\x85\xBE\xEF\xB8\x8F"}, {149, "\xCB\x87"}, {153, "\xE2\x96\xA5"},
      {154, "\xE3\x81\x82"},    {199, "\xE3\x82\x93"},    {203, "\xE3\x82\x87"},   {204, "\xE3\x82\xA2"},
      {249, "\xE3\x83\xB3"},    {253, "\xE3\x83\xA7"},    {254, "\xE2\x97\x9C"},   {255, "\xE2\x97\x9D"},
  };
  // clang-format on
  for (const auto &c : cases) {
    std::string g(1, static_cast<char>(c.glyph));
    EXPECT_EQ(hex(encode(g)), hex(c.utf8)) << "glyph " << c.glyph;
    EXPECT_EQ(hex(decode(c.utf8)), hex(g)) << "glyph " << c.glyph;
  }
}

TEST(Charset, LettersPlainOrPuny) {
  EXPECT_EQ(encode("ABC", 1), "ABC");
  // With keep_letters at 0 the capitals become a run of consecutive code points: A ends in A2, and
  // Z, 25 further on, in BB.
  EXPECT_EQ(hex(encode("ABCZ", 0)), hex("\xF0\x9D\x98\xA2\xF0\x9D\x98\xA3\xF0\x9D\x98\xA4\xF0\x9D\x98\xBB"));
  // The decoder takes no flag: both forms of a capital come back as the same letter.
  EXPECT_EQ(decode(encode("ABC", 0)), "ABC");
  EXPECT_EQ(decode(encode("ABC", 1)), "ABC");
  EXPECT_EQ(encode("abc", 0), "abc");
}

// Bytes that match no known sequence are copied one at a time. After E3 81 82 has become 9A, the
// stray 80 and 81 therefore pass through unchanged, and a sequence cut off by the terminator keeps
// the bytes it has.
TEST(Charset, DecodingEdgeCases) {
  struct {
    const char *name;
    std::string utf8;
    std::string glyphs;
  } cases[] = {
      {"empty", "", ""},
      {"arrow without its variation selector is copied byte by byte", "\xE2\xAC\x87", "\xE2\xAC\x87"},
      {"carriage return disappears, line feed stays", "a\r\nb\r", "a\nb"},
      {"kana followed by invalid continuation bytes", "\xE3\x81\x82\x80\x81", "\x9A\x80\x81"},
      {"truncated sequence at the end", "x\xE3\x81", "x\xE3\x81"},
      {"unknown code point is kept as bytes", "\xC3\xA9", "\xC3\xA9"},
      {"katakana small yo", "\xE3\x83\xA7", "\xFD"},
  };
  for (const auto &c : cases) EXPECT_EQ(hex(decode(c.utf8)), hex(c.glyphs)) << c.name;
}

// With a null output the converters return memory that the caller must give back with brel_free.
// In the literals the x also ends the hex escape, as it is no hex digit.
TEST(Charset, NullOutputAllocatesFromTheGuardedAllocator) {
  char *utf8 = convert_glyphs_to_escaped("\x80x", nullptr);
  ASSERT_NE(utf8, nullptr);
  EXPECT_STREQ(utf8, "\xE2\x96\x88x");
  char *glyphs = convert_escaped_to_glyphs(utf8, nullptr);
  ASSERT_NE(glyphs, nullptr);
  EXPECT_STREQ(glyphs, "\x80x");
  brel_free(utf8);
  brel_free(glyphs);
}

TEST(Charset, ArbitraryBytesDecodeWithinTheInputLength) {
  // A fixed seed makes the 2000 strings the same on every run, so a failure can be repeated.
  std::mt19937 rng(11);
  const unsigned char lead[] = {0xE2, 0xE3, 0xE1, 0xC2, 0xF0, 0xEC, 0xCB, 0xEF};
  for (int round = 0; round < 2000; ++round) {
    std::string s;
    int n = rng() % 24;
    for (int i = 0; i < n; ++i) {
      // About a third of the bytes are picked from lead bytes of known sequences, to reach partial
      // matches often. The rest run from 1 to 255, as a 0 would cut the string short.
      unsigned char b =
          (rng() % 3 == 0) ? lead[rng() % sizeof lead] : static_cast<unsigned char>(rng() % 255 + 1);
      s += static_cast<char>(b);
    }
    // The 7F filling keeps a forgotten terminator from being hidden by zeroed memory.
    std::vector<char> out(s.size() + 1, '\x7F');
    convert_escaped_to_glyphs(s.c_str(), out.data());
    EXPECT_LE(std::strlen(out.data()), s.size());
    // The text cart reader converts its lines in place.
    std::vector<char> in_place(s.c_str(), s.c_str() + s.size() + 1);
    // Source and destination are the same buffer. That works while the write position never passes
    // the read position, and the result must equal the one from separate buffers.
    convert_escaped_to_glyphs(in_place.data(), in_place.data());
    EXPECT_STREQ(in_place.data(), out.data()) << hex(s);
  }
}

}  // namespace
