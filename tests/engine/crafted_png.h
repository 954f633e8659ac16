// Hostile PNG files, made in memory: zlib streams that inflate to any number
// of zero bytes from about a thousandth of that, PNG chunks, and pictures
// whose image data or text chunks inflate far past what their pixels need.
// The tests, the fuzzers' seed corpus and the benchmarks build their
// crafted files here, so none is stored.
#pragma once

#include <lodepng.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace crafted {

// Bits written least significant first, as deflate packs its fields.
struct bit_writer {
  std::string out;
  uint32_t bits = 0;
  int count = 0;
  void put(uint32_t value, int n) {
    for (int i = 0; i < n; i++) {
      bits |= ((value >> i) & 1u) << count;
      if (++count == 8) flush_byte();
    }
  }
  // A Huffman code goes most significant bit first.
  void code(uint32_t value, int n) {
    for (int i = n - 1; i >= 0; i--) put((value >> i) & 1u, 1);
  }
  void flush_byte() {
    out.push_back(char(bits));
    bits = 0;
    count = 0;
  }
  std::string finish() {
    if (count) flush_byte();
    return out;
  }
};

// A zlib stream of at least n zero bytes (1 + a multiple of 258): one
// dynamic Huffman block whose only codes are the literal 0 and the end
// (two bits each), the longest match (one bit) and the distance 1 (one
// bit), so each 258 bytes cost two bits.
inline std::string zlib_zeros(uint64_t n, uint64_t *exact = nullptr) {
  const uint64_t matches = n > 1 ? (n - 1 + 257) / 258 : 0;
  const uint64_t total = 1 + 258 * matches;
  if (exact) *exact = total;
  bit_writer w;
  w.put(1, 1);   // the last block
  w.put(2, 2);   // dynamic codes
  w.put(29, 5);  // 286 literal and length codes
  w.put(1, 5);   // 2 distance codes
  w.put(14, 4);  // 18 code length codes
  // The code length code's lengths, in deflate's order: 18 gets 1 bit, 1
  // and 2 get 2 bits.
  static const int order[18] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1};
  for (int symbol : order) w.put(symbol == 18 ? 1 : symbol == 1 || symbol == 2 ? 2 : 0, 3);
  // Code length codes: 18 -> 0, 1 -> 10, 2 -> 11.
  auto length = [&](int l) { w.code(l == 1 ? 2 : 3, 2); };
  auto zeros = [&](int k) {
    w.code(0, 1);
    w.put(uint32_t(k - 11), 7);
  };
  length(2);  // literal 0
  zeros(138);
  zeros(117);  // literals 1..255
  length(2);   // end of block (256)
  zeros(28);   // lengths 257..284
  length(1);   // length 258 (285)
  length(1);   // distance 1
  length(1);   // distance 2
  // Literal and length codes: 285 -> 0, 0 -> 10, 256 -> 11; distance 1 -> 0.
  w.code(2, 2);
  for (uint64_t i = 0; i < matches; i++) w.code(0, 2);
  w.code(3, 2);
  std::string stream = std::string("\x78\x01", 2) + w.finish();
  // Adler-32 of total zero bytes: a stays 1, b adds 1 per byte.
  const uint32_t adler = uint32_t(total % 65521) << 16 | 1u;
  for (int shift = 24; shift >= 0; shift -= 8) stream.push_back(char(adler >> shift));
  return stream;
}

inline void put32(std::string &s, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) s.push_back(char(v >> shift));
}

// One chunk: length, type, data and CRC.
inline std::string chunk(const char *type, const std::string &data) {
  std::string c;
  put32(c, uint32_t(data.size()));
  std::string body = std::string(type, 4) + data;
  c += body;
  put32(c, lodepng_crc32(reinterpret_cast<const unsigned char *>(body.data()), body.size()));
  return c;
}

inline std::string ihdr(uint32_t w, uint32_t h, uint8_t colour_type = 6, uint8_t depth = 8) {
  std::string d;
  put32(d, w);
  put32(d, h);
  d += char(depth);
  d += char(colour_type);
  d += std::string(3, '\0');  // deflate, adaptive filters, not interlaced
  return chunk("IHDR", d);
}

const std::string signature("\x89PNG\r\n\x1a\n", 8);

// A w x h 8-bit RGBA picture whose image data inflates to n zero bytes
// (far more than its pixels need when n is large).
inline std::string idat_bomb(uint32_t w, uint32_t h, uint64_t n) {
  return signature + ihdr(w, h) + chunk("IDAT", zlib_zeros(n)) + chunk("IEND", "");
}

// A compressed text chunk (zTXt) whose text inflates to n zero bytes.
inline std::string ztxt(uint64_t n) { return chunk("zTXt", std::string("k\0\0", 3) + zlib_zeros(n)); }
// A colour profile chunk (iCCP) whose profile inflates to n zero bytes.
inline std::string iccp(uint64_t n) { return chunk("iCCP", std::string("p\0\0", 3) + zlib_zeros(n)); }

// The PNG with the chunks inserted right after its header chunk (IHDR), so
// that a reader meets them before the image data.
inline std::string with_chunks_after_header(const std::string &png, const std::string &chunks) {
  const size_t after_header = 8 + 12 + 13;
  if (png.size() < after_header) return png;
  return png.substr(0, after_header) + chunks + png.substr(after_header);
}

// A plain black w x h picture, made by the library itself.
inline std::string plain_picture(unsigned w, unsigned h) {
  std::vector<uint8_t> rgba(size_t(w) * h * 4, 0);
  unsigned char *out = nullptr;
  size_t size = 0;
  lodepng_encode32(&out, &size, rgba.data(), w, h);
  std::string png(reinterpret_cast<char *>(out), size);
  std::free(out);
  return png;
}

}  // namespace crafted
