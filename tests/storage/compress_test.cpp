// Code compression: fixed vectors, round trips, corrupt blocks, the bit
// writer and the older format's search.
#include "storage/compress.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

std::vector<uint8_t> compress(const std::string &text, int *result = nullptr) {
  std::vector<uint8_t> out(COMPRESS_OUT_SIZE);
  int r = compress_mini(text.data(), out.data(), static_cast<int>(text.size()), COMPRESS_OUT_SIZE);
  if (result) *result = r;
  out.resize(r > 0 ? r : 0);
  return out;
}

// Decodes from a block of exactly its own size, so that any read past it shows.
int decode(const std::vector<uint8_t> &block, std::string *text, int size = DECOMPRESS_SIZE) {
  std::vector<uint8_t> in(block);
  std::vector<char> out(static_cast<size_t>(size) + 1, '\x55');
  out[size] = 0;  // an unrecognised block leaves out untouched
  int r = decompress_mini(in.data(), static_cast<int>(in.size()), out.data(), size);
  *text = out.data();
  return r;
}

// Bytes 1..15, each a literal of the cheapest class (list index = byte).
std::string low_bytes() {
  std::string s;
  for (int b = 1; b <= 15; ++b) s += static_cast<char>(b);
  return s;
}

TEST(Compress, WorkedExamples) {
  int r = -2;
  compress("", &r);
  EXPECT_EQ(r, 0) << "empty text";

  // The cart hash input: forty hexadecimal digits stay as they are.
  std::string hash = "86f7e437faa5a7fce15d1ddcb9eaeaea377667b8";  // a SHA-1 digest
  std::vector<uint8_t> out = compress(hash, &r);
  EXPECT_EQ(r, 40);
  EXPECT_EQ(std::string(out.begin(), out.end()), hash);

  // Ten 'a': a 10-bit literal and an 11-bit reference make an 11-byte block,
  // longer than the text, so the text is kept.
  out = compress("aaaaaaaaaa", &r);
  EXPECT_EQ(r, 10);
  EXPECT_EQ(std::string(out.begin(), out.end()), "aaaaaaaaaa");
}

TEST(Compress, BitExactBlocks) {
  struct vector_case {
    const char *name;
    std::string text;
    std::vector<uint8_t> block;
  } cases[] = {
      {"literal then a long reference at offset 1 (5-bit width)",
       std::string(100, 'a'),
       {0x00, 0x77, 0x6F, 0x78, 0x00, 0x64, 0x00, 0x10, 0x17, 0x1B, 0xFC, 0xFF, 0xFF, 0xFF, 0xFF, 0x0B}},
      {"offset 32 scores as the 10-bit class but is written with 5 bits",
       low_bytes() + std::string(17, 'a') + low_bytes(),
       {0x00, 0x77, 0x6F, 0x78, 0x00, 0x2F, 0x00, 0x18, 0x45, 0xD2, 0x44, 0x55,
        0xD6, 0x85, 0x65, 0xDA, 0xC6, 0x75, 0xDE, 0x5F, 0x6C, 0x70, 0xFB, 0xBF}},
      {"offset 55: 10-bit width",
       low_bytes() + std::string(40, 'a') + low_bytes(),
       {0x00, 0x77, 0x6F, 0x78, 0x00, 0x46, 0x00, 0x1B, 0x45, 0xD2, 0x44, 0x55, 0xD6, 0x85,
        0x65, 0xDA, 0xC6, 0x75, 0xDE, 0x5F, 0x6C, 0xF0, 0xFF, 0x8F, 0x6C, 0x78, 0x01}},
  };
  for (const vector_case &c : cases) {
    int r;
    EXPECT_EQ(compress(c.text, &r), c.block) << c.name;
    EXPECT_EQ(r, static_cast<int>(c.block.size())) << c.name;
  }

  // Offset 1,115: 15-bit width; the long run's length takes 157 chunks.
  std::vector<uint8_t> want = {0x00, 0x77, 0x6F, 0x78, 0x04, 0x6A, 0x00, 0x54, 0x45, 0xD2, 0x44,
                               0x55, 0xD6, 0x85, 0x65, 0xDA, 0xC6, 0x75, 0xDE, 0x5F, 0x6C, 0xF0};
  want.insert(want.end(), 58, 0xFF);
  want.insert(want.end(), {0x44, 0x8B, 0xF0, 0x02});
  EXPECT_EQ(compress(low_bytes() + std::string(1100, 'a') + low_bytes()), want);
}

// Walks the tokens of a current-format block and collects its raw stretches.
std::vector<std::string> raw_stretches(const std::vector<uint8_t> &block) {
  std::vector<std::string> stretches;
  int m = (block[4] << 8) | block[5];
  size_t pos = 8, bit = 0;
  auto get = [&](int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) {
      if (pos >= block.size()) return v;
      v |= ((block[pos] >> bit) & 1u) << i;
      if (++bit == 8) bit = 0, ++pos;
    }
    return v;
  };
  const int base[] = {0, 16, 48, 112, 240};
  int p = 0;
  while (p < m && pos < block.size()) {
    if (get(1)) {
      int n = 0;
      while (n < 16 && get(1)) ++n;
      EXPECT_LT(static_cast<int>(get(4 + n)) + (n < 5 ? base[n] : 256), 256);
      ++p;
    } else {
      int width = get(1) ? (get(1) ? 5 : 10) : 15;
      uint32_t u = get(width);
      if (u == 0 && width == 10) {
        std::string raw;
        for (uint32_t v; p < m && (v = get(8)) != 0; ++p) raw += static_cast<char>(v);
        stretches.push_back(raw);
      } else {
        int length = 3, c;
        do length += c = get(3);
        while (c == 7);
        p += length;
      }
    }
  }
  return stretches;
}

TEST(Compress, IncompressibleStretchBecomesOneRawStretch) {
  std::mt19937 rng(5);
  std::string noise;
  for (int i = 0; i < 600; ++i) noise += static_cast<char>(128 + rng() % 128);
  for (size_t n : {150u, 300u, 600u}) {
    std::string text = std::string(300, 'x') + noise.substr(0, n) + std::string(300, 'y');
    int r;
    std::vector<uint8_t> block = compress(text, &r);
    ASSERT_EQ(is_compressed_format_header(block.data()), 2) << n;
    std::vector<std::string> raw = raw_stretches(block);
    ASSERT_EQ(raw.size(), 1u) << "noise of " << n << " bytes";
    // The stretch is the noise, less the few bytes coded before its first checkpoint.
    EXPECT_GE(raw[0].size(), n - 64) << n;
    EXPECT_NE(noise.substr(0, n).find(raw[0]), std::string::npos) << n;
    std::string back;
    EXPECT_EQ(decode(block, &back), static_cast<int>(text.size()));
    EXPECT_EQ(back, text);
  }
}

// Texts that are compressed and decoded again. A text the compressor keeps
// as it is gets a long run appended, so that its block is tested too.
std::vector<std::string> round_trip_texts() {
  std::mt19937 rng(1);
  auto random_text = [&](int n, int lo, int span) {
    std::string s;
    for (int i = 0; i < n; ++i) s += static_cast<char>(lo + rng() % span);
    return s;
  };
  std::vector<std::string> texts = {"a", "ab", "abc", "abcd", "abcabcabcabc", std::string(65535, 'a')};
  for (int n : {5, 100, 1000, 20000}) texts.push_back(random_text(n, 1, 255));
  for (int span : {2, 4, 16, 60}) texts.push_back(random_text(30000, 'a', span));
  texts.push_back(random_text(65535, 'a', 3));
  texts.push_back(random_text(65535, 1, 255));
  // Periodic texts, one period beyond the longest offset.
  for (int period : {2, 7, 100, 1000, 40000}) {
    std::string unit = random_text(period, 'a', 26), s;
    while (s.size() < 65535) s += unit;
    s.resize(65535);
    texts.push_back(s);
  }
  // Program-like text: statements built from a small vocabulary.
  const char *words[] = {"local ",   "function ", "end\n",   "if ",  "then\n", "x",        "y",
                         "+=",       "=",         "1",       "0.5",  "spr(",   ")",        ",",
                         "for i=1,", " do\n",     "player.", "btn(", "\t",     "-- note\n"};
  std::string program;
  while (program.size() < 65000) program += words[rng() % (sizeof words / sizeof words[0])];
  texts.push_back(program);
  // Alternating compressible and incompressible stretches.
  std::string mixed;
  while (mixed.size() < 60000) mixed += std::string(rng() % 200, 'q') + random_text(rng() % 300, 128, 128);
  texts.push_back(mixed);
  std::string all_bytes;
  for (int i = 0; i < 3; ++i)
    for (int b = 1; b < 256; ++b) all_bytes += static_cast<char>(b);
  texts.push_back(all_bytes);
  return texts;
}

TEST(Compress, RoundTrips) {
  int blocks = 0;
  for (std::string text : round_trip_texts()) {
    int r;
    std::vector<uint8_t> block = compress(text, &r);
    if (r == static_cast<int>(text.size()) && is_compressed_format_header(block.data()) != 2) {
      EXPECT_EQ(std::string(block.begin(), block.end()), text);
      if (text.size() > 60000) continue;
      text += std::string(text.size() + 500, 'z');
      block = compress(text, &r);
    }
    ASSERT_EQ(is_compressed_format_header(block.data()), 2) << text.size();
    ++blocks;
    EXPECT_LE(r, static_cast<int>(text.size())) << text.size();
    EXPECT_EQ((block[6] << 8) | block[7], r);
    std::string back;
    EXPECT_EQ(decode(block, &back), static_cast<int>(text.size()));
    EXPECT_TRUE(back == text) << "round trip of " << text.size() << " characters";
  }
  EXPECT_GE(blocks, 20);
}

TEST(Compress, TextTooLongForABlockIsKeptAsItIs) {
  std::string text(65536, 'a');
  std::vector<uint8_t> out(65536);
  EXPECT_EQ(compress_mini(text.data(), out.data(), 65536, 65536), 65536);
  EXPECT_EQ(out[65535], 'a');
  EXPECT_EQ(compress_mini(text.data(), out.data(), 65536, 100), -1);
}

std::vector<uint8_t> old_block(const std::string &text) {
  std::vector<uint8_t> b = {
      ':', 'c', ':', 0, static_cast<uint8_t>(text.size() >> 8), static_cast<uint8_t>(text.size()), 0, 0};
  for (char c : text) b.insert(b.end(), {0, static_cast<uint8_t>(c)});
  return b;
}

TEST(Decompress, OlderFormat) {
  std::string text;
  // Alphabet literals ('a' 'b' 'c' are 13 14 15) and a copy of 3 characters 3 back.
  EXPECT_EQ(decode({':', 'c', ':', 0, 0, 6, 0, 0, 13, 14, 15, 60, 0x13}, &text), 6);
  EXPECT_EQ(text, "abcabc");
  // A copy of 17 characters from 3,135 back needs that much output.
  EXPECT_EQ(decode({':', 'c', ':', 0, 0, 20, 0, 0, 13, 255, 0xFF}, &text), -1);

  const std::string line56 = "if(_update60)_update=function()_update60()_update60()end";
  const std::string line73 = "if(_update60)_update=function()_update60()_update_buttons()_update60()end";
  ASSERT_EQ(line56.size(), 56u);
  ASSERT_EQ(line73.size(), 73u);
  struct {
    const char *name;
    std::string in;
    std::string out;
  } cases[] = {
      {"ending in the 56-character line loses it", "x=1\n" + line56, "x=1\n"},
      {"ending in the 73-character line loses it", "x=1\n" + line73, "x=1\n"},
      {"the line followed by anything stays", "x=1\n" + line56 + "\n", "x=1\n" + line56 + "\n"},
      {"only the first occurrence counts", line56 + line56, line56 + line56},
      {"plain text", "hello", "hello"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(decode(old_block(c.in), &text), static_cast<int>(c.out.size())) << c.name;
    EXPECT_EQ(text, c.out) << c.name;
  }
  // A stated length above the output size: cleared output, result 1.
  EXPECT_EQ(decode(old_block("abcdef"), &text, 5), 1);
  EXPECT_EQ(text, "");
}

TEST(Decompress, HeadersAndEmptyBlocks) {
  const uint8_t old_h[] = {':', 'c', ':', 0}, wox_h[] = {0, 'w', 'o', 'x'}, other[] = {0, 'w', 'o', 'X'};
  EXPECT_EQ(is_compressed_format_header(old_h), 1);
  EXPECT_EQ(is_compressed_format_header(wox_h), 2);
  EXPECT_EQ(is_compressed_format_header(other), 0);
  std::string text;
  EXPECT_EQ(decode({'p', 'r', 'i', 'n', 't', '(', '1', ')'}, &text), 0) << "plain code is not a block";
  EXPECT_EQ(decode({0, 'w', 'o', 'x', 0, 0, 0, 9, 0xFF}, &text), 0) << "decoded length 0";
  EXPECT_EQ(decode({0, 'w', 'o', 'x', 0, 5, 0, 8}, &text), 0) << "total length below 9";
  EXPECT_EQ(decode({0, 'w', 'o', 'x', 0, 5}, &text), -1) << "header cut short";
}

TEST(Decompress, CorruptBlocksAreErrorsNeverOverruns) {
  std::string back;
  // A reference before the start of the output: token 0, width 5, offset 1.
  EXPECT_EQ(decode({0, 'w', 'o', 'x', 0, 4, 0, 10, 0x06, 0x00}, &back), -1);
  // A stream that runs past the block.
  EXPECT_EQ(decode({0, 'w', 'o', 'x', 0, 50, 0, 60, 0xFF}, &back), -1);

  // Mutated, truncated and re-headed blocks of real texts, into outputs of
  // several sizes; every read and write is checked by the sanitizers.
  std::vector<std::vector<uint8_t>> seeds;
  std::mt19937 rng(3);
  for (const char *t : {"function _draw() cls() spr(1,x,y) print(\"hello\",10,10,7) end\n",
                        "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaabbbbbbbbbbbbbbbbbbbbbbb"}) {
    std::string text;
    for (int i = 0; i < 20; ++i) text += t;
    seeds.push_back(compress(text));
  }
  std::string noisy(400, 'n');
  for (int i = 0; i < 200; ++i) noisy[100 + i] = static_cast<char>(128 + rng() % 128);
  seeds.push_back(compress(noisy));
  seeds.push_back(old_block("local a=1 b=2\nprint(a..b)\n"));
  for (const auto &s : seeds) ASSERT_GE(is_compressed_format_header(s.data()), 1);

  int errors = 0;
  for (int round = 0; round < 4000; ++round) {
    std::vector<uint8_t> b = seeds[rng() % seeds.size()];
    switch (rng() % 4) {
      case 0:  // flip bits
        for (int k = 1 + rng() % 6; k > 0; --k) b[4 + rng() % (b.size() - 4)] ^= 1 << (rng() % 8);
        break;
      case 1:  // random bytes in the body
        for (int k = 1 + rng() % 6; k > 0; --k) b[8 + rng() % (b.size() - 8)] = rng();
        break;
      case 2:  // cut short
        b.resize(4 + rng() % (b.size() - 4));
        break;
      case 3:  // lengths in the header
        b[4 + rng() % 4] = rng();
        break;
    }
    int size = (rng() % 2) ? DECOMPRESS_SIZE : 1 + rng() % 300;
    int r = decode(b, &back, size);
    EXPECT_GE(r, -1);
    EXPECT_LE(r, size);
    EXPECT_LE(static_cast<int>(back.size()), size);
    errors += r == -1;
  }
  EXPECT_GT(errors, 100);
}

// ---- The bit writer and the older format's search ----------------------------

TEST(BitWriter, BitsFillEachByteFromItsLowBit) {
  uint8_t buf[2] = {0xFF, 0xFF};
  bit_stream w{buf, 2, 0, 0, false};
  for (int b : {1, 0, 1, 1, 0, 0, 0, 0, 1}) putbit(&w, b);
  EXPECT_EQ(buf[0], 0x0D);
  EXPECT_EQ(buf[1], 0x01) << "a byte is cleared when the writer enters it";
  EXPECT_EQ(w.pos, 1);
  EXPECT_EQ(w.bit, 1);
  putbit(&w, 6);  // only the low bit counts
  EXPECT_EQ(buf[1], 0x01);
  for (int i = 0; i < 6; ++i) putbit(&w, 1);
  EXPECT_FALSE(w.overflow);
  putbit(&w, 1);
  EXPECT_TRUE(w.overflow) << "past the buffer";
  EXPECT_EQ(buf[1], 0xFD);
}

TEST(OlderSearch, LongestMatchInItsWindow) {
  const std::string dots(3117, '.');
  const struct {
    const char *name;
    std::string text;
    int pos, length, offset;
  } cases[] = {
      {"a repeat", "abcabc", 3, 3, 3},
      {"the longest of two", "abcdabcXabcdabcd", 8, 7, 8},
      {"the earliest of equals", "abcxabcyabcz", 8, 3, 8},
      {"at most 17 characters", std::string(40, 'a'), 20, 17, 20},
      {"overlapping its own output", "aaaa", 1, 3, 1},
      {"at most to the end", "abcabca", 3, 4, 3},
      {"fewer than 3 characters left", "abcab", 3, 0, 0},
      {"no earlier start with the same bytes", "abcabd", 3, 0, 0},
      {"3,120 back is in the window", "xyz" + dots + "xyz", 3120, 3, 3120},
      {"3,121 back is not", "xyz." + dots + "xyz", 3121, 0, 0},
  };
  for (const auto &c : cases) {
    int offset = -1;
    EXPECT_EQ(find_repeatable_block(c.text.data(), c.pos, int(c.text.size()), &offset), c.length) << c.name;
    EXPECT_EQ(offset, c.offset) << c.name;
  }
}

// Program-like text of the round trips.
std::string program_text(size_t size) {
  std::mt19937 rng(7);
  const char *words[] = {"local ", "function ", "end\n", "if ", "then\n", "x",  "y",   "+=",
                         "=",      "1",         "spr(",  ")",   ",",      "\t", "-- ", "btn("};
  std::string text;
  while (text.size() < size) text += words[rng() % (sizeof words / sizeof words[0])];
  return text;
}

// The current compressor's choice of reference at each position is a match
// the older search also sees when it lies in its window: the older search
// then finds one at least as long, up to its own limit of 17.
TEST(OlderSearch, NeverShorterThanTheCompressorsChoice) {
  const std::string text = program_text(12000);
  const int end = int(text.size());
  ASSERT_EQ(wox_build_hash_lookup(text.data(), end), 0);
  int compared = 0;
  for (int p = 0; p < end; ++p) {
    int wox_offset, score, offset;
    const int wox = wox_find_repeatable_block(text.data(), p, end, &wox_offset, &score);
    const int old = find_repeatable_block(text.data(), p, end, &offset);
    if (old > 0) {
      ASSERT_EQ(text.compare(size_t(p - offset), size_t(old), text, size_t(p), size_t(old)), 0) << "at " << p;
    }
    if (wox < 3 || wox_offset > 3120) continue;
    ++compared;
    ASSERT_GE(old, std::min(wox, 17)) << "at " << p;
  }
  EXPECT_GT(compared, 1000);
}

// A greedy coder of the older format on the older search; its blocks decode
// back to the text.
std::vector<uint8_t> old_greedy_block(const std::string &text) {
  static const std::string alphabet = "^\n 0123456789abcdefghijklmnopqrstuvwxyz!#%(){}[]<>+=/*:;.,~_";
  std::vector<uint8_t> b = {
      ':', 'c', ':', 0, static_cast<uint8_t>(text.size() >> 8), static_cast<uint8_t>(text.size()), 0, 0};
  for (int p = 0; p < int(text.size());) {
    int offset;
    const int length = find_repeatable_block(text.data(), p, int(text.size()), &offset);
    if (length >= 3) {
      b.push_back(static_cast<uint8_t>(60 + offset / 16));
      b.push_back(static_cast<uint8_t>(((length - 2) << 4) | (offset & 15)));
      p += length;
      continue;
    }
    const size_t t = alphabet.find(text[size_t(p)], 1);
    if (t != std::string::npos) b.push_back(static_cast<uint8_t>(t));
    else b.insert(b.end(), {0, static_cast<uint8_t>(text[size_t(p)])});
    ++p;
  }
  return b;
}

TEST(OlderSearch, ItsMatchesMakeBlocksTheDecoderReads) {
  for (const std::string &text : {std::string("abcabcabcabc"), program_text(20000), std::string(5000, 'q')}) {
    const std::vector<uint8_t> block = old_greedy_block(text);
    if (text.size() > 100) {
      EXPECT_LT(block.size(), text.size() / 2) << "references were used";
    }
    std::string back;
    EXPECT_EQ(decode(block, &back), int(text.size()));
    EXPECT_TRUE(back == text) << text.size() << " characters";
  }
}

}  // namespace
