// Code compression: the compressor and both decoders.
#include "storage/compress.h"

#include <cstdlib>
#include <cstring>

namespace {

// ---------------------------------------------------------------------------
// Shared constants of the current format.

const uint8_t kWoxHeader[4] = {0, 'w', 'o', 'x'};
const uint8_t kOldHeader[4] = {':', 'c', ':', 0};
constexpr int kHeaderSize = 8;

// First list index of each literal class n (index i has class n when
// kClassBase[n] <= i < kClassBase[n + 1]; its value takes 4 + n bits).
constexpr int kClassBase[6] = {0, 16, 48, 112, 240, 256};

int literal_class(int index) {
  int n = 0;
  while (index >= kClassBase[n + 1]) ++n;
  return n;
}

// A literal of class n costs 2 (4 + n) - 2 bits; its score is 256 / bits.
int literal_score(int index) { return 256 / (2 * (4 + literal_class(index)) - 2); }

// The decoder's sum of (16 << k) for k < n, for n up to 16 unary ones.
constexpr int unary_base(int n) {
  int sum = 0;
  for (int k = 0; k < n; ++k) sum += 16 << k;
  return sum;
}

constexpr int kMaxUnary = 16;
constexpr int kMaxLengthChunks = 33334;
constexpr int kMaxOffset = 32767;
constexpr int kBuckets = 4096;

void move_to_front(uint8_t *mtf, int index) {
  uint8_t b = mtf[index];
  std::memmove(mtf + 1, mtf, index);
  mtf[0] = b;
}

// ---------------------------------------------------------------------------
// The compressor's workspace: allocated on the first call, reused, never
// freed. It holds the search lists and the block being written.

struct workspace {
  // Positions 0..length-3 grouped by bucket, ascending within each bucket:
  // bucket h holds positions[bucket_start[h] .. bucket_start[h + 1]).
  uint16_t positions[COMPRESS_MAX_TEXT];
  int32_t bucket_start[kBuckets + 1];
  uint8_t block[COMPRESS_OUT_SIZE];
};

workspace *g_ws;

workspace *get_workspace() {
  if (!g_ws) g_ws = static_cast<workspace *>(std::malloc(sizeof(workspace)));
  return g_ws;
}

int bucket_of(const uint8_t *s) { return (7 * s[0] + 1503 * s[1] + 51717 * s[2]) & 0xFFF; }

// Equal bytes at a and b, at most max (a lies before b; both stay in the text).
int match_length(const uint8_t *a, const uint8_t *b, int max) {
  int n = 0;
#if defined(__GNUC__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  while (n + 8 <= max) {
    uint64_t x, y;
    std::memcpy(&x, a + n, 8);
    std::memcpy(&y, b + n, 8);
    if (x != y) return n + __builtin_ctzll(x ^ y) / 8;
    n += 8;
  }
#endif
  while (n < max && a[n] == b[n]) ++n;
  return n;
}

int offset_cost(int d) { return d < 32 ? 10 : d < 1024 ? 16 : 21; }

// The compressor's writer: putbit with the block's rewinding.
struct bit_writer : bit_stream {
  void put_bit(int b) { putbit(this, b); }
  void put_bits(uint32_t value, int n) {
    for (int i = 0; i < n; ++i) put_bit((value >> i) & 1);
  }
  // Returns to an earlier state; the bits written after it are dropped.
  void rewind(int to_pos, int to_bit) {
    pos = to_pos;
    bit = to_bit;
    if (bit) buf[pos] &= static_cast<uint8_t>((1u << bit) - 1);
  }
};

void write_literal(bit_writer *w, int index) {
  int n = literal_class(index);
  w->put_bit(1);
  for (int k = 0; k < n; ++k) w->put_bit(1);
  w->put_bit(0);  // n is at most 4, below the 16 that needs no terminator
  w->put_bits(static_cast<uint32_t>(index - kClassBase[n]), 4 + n);
}

void write_back_reference(bit_writer *w, int offset, int length) {
  w->put_bit(0);
  int u = offset - 1;
  if (u < (1 << 5)) {
    w->put_bit(1);
    w->put_bit(1);
    w->put_bits(u, 5);
  } else if (u < (1 << 10)) {
    w->put_bit(1);
    w->put_bit(0);
    w->put_bits(u, 10);
  } else {
    w->put_bit(0);
    w->put_bits(u, 15);
  }
  int rest = length - 3;
  for (;;) {
    int c = rest < 7 ? rest : 7;
    w->put_bits(c, 3);
    rest -= c;
    if (c < 7) break;
  }
}

// Where the coded stream may be replaced by a raw stretch from.
struct checkpoint {
  int p;
  int pos;
  int bit;
  uint8_t mtf[256];
};

// ---------------------------------------------------------------------------
// The decoders.

// Reads bits least significant first; a read past the block marks it bad.
struct bit_reader {
  const uint8_t *buf;
  int size;
  int pos;
  int bit;
  bool bad;

  int get_bit() {
    if (pos >= size) {
      bad = true;
      return 0;
    }
    int b = (buf[pos] >> bit) & 1;
    if (++bit == 8) {
      bit = 0;
      ++pos;
    }
    return b;
  }
  uint32_t get_bits(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n && !bad; ++i) v |= static_cast<uint32_t>(get_bit()) << i;
    return v;
  }
};

constexpr char kOldAlphabet[] = "^\n 0123456789abcdefghijklmnopqrstuvwxyz!#%(){}[]<>+=/*:;.,~_";
static_assert(sizeof(kOldAlphabet) == 61, "60 characters and the terminator");

// Mainloop lines that old carts appended to their code; cut off when the text
// ends with them.
constexpr const char *kOldTrailers[] = {
    "if(_update60)_update=function()_update60()_update60()end",
    "if(_update60)_update=function()_update60()_update_buttons()_update60()end",
};

int old_decompress(const uint8_t *block, int block_size, char *out, int size) {
  std::memset(out, 0, static_cast<size_t>(size) + 1);
  if (block_size < kHeaderSize) return -1;
  int m = (block[4] << 8) | block[5];
  if (m > size) return 1;
  int i = kHeaderSize, p = 0;
  while (p < m) {
    if (i >= block_size) return -1;
    int t = block[i++];
    if (t == 0) {
      if (i >= block_size) return -1;
      out[p++] = static_cast<char>(block[i++]);
    } else if (t < 60) {
      out[p++] = kOldAlphabet[t];
    } else {
      if (i >= block_size) return -1;
      int n = block[i++];
      int length = (n >> 4) + 2;
      int offset = (t - 60) * 16 + (n & 15);
      if (offset == 0 || offset > p || length > size - p) return -1;
      for (int k = 0; k < length; ++k, ++p) out[p] = out[p - offset];
    }
  }
  size_t len = std::strlen(out);
  for (const char *trailer : kOldTrailers) {
    const char *hit = std::strstr(out, trailer);
    size_t n = std::strlen(trailer);
    if (hit && static_cast<size_t>(hit - out) + n == len) {
      len = static_cast<size_t>(hit - out);
      out[len] = 0;
    }
  }
  return static_cast<int>(len);
}

// The older format's copies: at most this far back, 2..17 characters long.
constexpr int kOldWindow = 3120;
constexpr int kOldMaxLength = 17;

}  // namespace

void putbit(bit_stream *w, int bit) {
  if (w->pos >= w->size) {
    w->overflow = true;
    return;
  }
  if (w->bit == 0) w->buf[w->pos] = 0;
  w->buf[w->pos] |= static_cast<uint8_t>((bit & 1) << w->bit);
  if (++w->bit == 8) {
    w->bit = 0;
    ++w->pos;
  }
}

int find_repeatable_block(const char *text, int pos, int end, int *offset) {
  *offset = 0;
  if (pos < 0 || end - pos < 3) return 0;
  const uint8_t *s = reinterpret_cast<const uint8_t *>(text);
  const int lowest = pos > kOldWindow ? pos - kOldWindow : 0;
  int last = pos - 1;
  while (last >= lowest && std::memcmp(s + last, s + pos, 3) != 0) --last;
  if (last < lowest) return 0;
  const int max = end - pos < kOldMaxLength ? end - pos : kOldMaxLength;
  int best = 0;
  for (int c = lowest; c <= last; ++c) {
    const int len = match_length(s + c, s + pos, max);
    if (len > best) {
      best = len;
      *offset = pos - c;
    }
  }
  return best;
}

int is_compressed_format_header(const uint8_t *bytes) {
  if (std::memcmp(bytes, kOldHeader, 4) == 0) return 1;
  if (std::memcmp(bytes, kWoxHeader, 4) == 0) return 2;
  return 0;
}

int wox_build_hash_lookup(const char *text, int length) {
  if (length > COMPRESS_MAX_TEXT) return -1;
  workspace *ws = get_workspace();
  if (!ws) return -1;
  const uint8_t *s = reinterpret_cast<const uint8_t *>(text);
  std::memset(ws->bucket_start, 0, sizeof ws->bucket_start);
  // Count per bucket, turn the counts into starts, then place the positions
  // in ascending order.
  for (int i = 0; i + 3 <= length; ++i) ws->bucket_start[bucket_of(s + i) + 1]++;
  for (int h = 0; h < kBuckets; ++h) ws->bucket_start[h + 1] += ws->bucket_start[h];
  int32_t fill[kBuckets];
  std::memcpy(fill, ws->bucket_start, sizeof fill);
  for (int i = 0; i + 3 <= length; ++i) ws->positions[fill[bucket_of(s + i)]++] = static_cast<uint16_t>(i);
  return 0;
}

int wox_find_repeatable_block(const char *text, int pos, int end, int *offset, int *score) {
  *offset = 0;
  *score = -1;
  if (end - pos < 3 || !g_ws) return 0;
  const uint8_t *s = reinterpret_cast<const uint8_t *>(text);
  const int h = bucket_of(s + pos);
  const uint16_t *first = g_ws->positions + g_ws->bucket_start[h];
  const uint16_t *last = g_ws->positions + g_ws->bucket_start[h + 1];
  // Skip the candidates more than kMaxOffset back (the list is ascending).
  const int lowest = pos - kMaxOffset;
  int lo = 0, hi = static_cast<int>(last - first);
  while (lo < hi) {
    int mid = (lo + hi) / 2;
    if (first[mid] < lowest) lo = mid + 1;
    else hi = mid;
  }
  const int max = end - pos;
  // No candidate can score above a full-length match at the cheapest offset.
  const int ceiling = 256 * max / 10;
  int best_len = 0;
  for (const uint16_t *c = first + lo; c < last && *c < pos; ++c) {
    int d = pos - *c;
    int len = match_length(s + *c, s + pos, max);
    int sc = 256 * len / offset_cost(d);
    if (sc > *score) {
      *score = sc;
      *offset = d;
      best_len = len;
      if (sc >= ceiling) break;
    }
  }
  return best_len;
}

int wox_compress(const char *text, uint8_t *out, int length, int out_size) {
  if (length <= 0) return 0;
  auto copy_text = [&]() {
    if (length > out_size) return -1;
    std::memcpy(out, text, static_cast<size_t>(length));
    return length;
  };
  if (wox_build_hash_lookup(text, length) != 0) return copy_text();

  const uint8_t *s = reinterpret_cast<const uint8_t *>(text);
  bit_writer w;
  w.buf = g_ws->block;
  w.size = COMPRESS_OUT_SIZE;
  w.pos = kHeaderSize;
  w.bit = 0;
  w.overflow = false;
  std::memcpy(w.buf, kWoxHeader, 4);
  w.buf[4] = static_cast<uint8_t>(length >> 8);
  w.buf[5] = static_cast<uint8_t>(length);
  w.buf[6] = w.buf[7] = 0;

  uint8_t mtf[256];
  for (int i = 0; i < 256; ++i) mtf[i] = static_cast<uint8_t>(i);
  checkpoint cp;
  cp.p = 0;
  cp.pos = w.pos;
  cp.bit = w.bit;
  std::memcpy(cp.mtf, mtf, sizeof mtf);
  bool raw_open = false;

  int p = 0;
  while (p < length) {
    int offset, sc;
    int len = wox_find_repeatable_block(text, p, length, &offset, &sc);
    int index = static_cast<int>(static_cast<const uint8_t *>(std::memchr(mtf, s[p], 256)) - mtf);
    int t = literal_score(index);

    bool literal = len < 3;
    if (!literal) {
      // A match that scores little may be beaten by one starting a byte or
      // two later: then code a literal now.
      if (t < sc && sc < 128) {
        for (int ahead = 1; ahead <= 2; ++ahead) {
          int o2, s2;
          wox_find_repeatable_block(text, p + ahead, length, &o2, &s2);
          if (s2 > 6 * sc / 5) {
            sc = 0;
            break;
          }
        }
      }
      literal = sc <= t;
    }
    if (literal) {
      write_literal(&w, index);
      move_to_front(mtf, index);
      p += 1;
    } else {
      write_back_reference(&w, offset, len);
      p += len;
    }

    // Raw fallback: every 32 output bytes (and at the end), a stretch that
    // coded worse than its characters is replaced by a raw stretch.
    if (p != length && w.pos - cp.pos < 32) continue;
    int k = p - cp.p;
    int e = w.pos - cp.pos;
    if (e <= k + (raw_open ? 0 : 3)) {
      raw_open = false;
    } else {
      w.rewind(cp.pos, cp.bit);
      if (raw_open) {
        w.rewind(w.pos - 1, w.bit);  // onto the open stretch's terminator
      } else {
        w.put_bit(0);
        w.put_bit(1);
        w.put_bit(0);
        w.put_bits(0, 10);
      }
      for (int i = cp.p; i < p; ++i) w.put_bits(s[i], 8);
      w.put_bits(0, 8);
      std::memcpy(mtf, cp.mtf, sizeof mtf);
      raw_open = true;
    }
    cp.p = p;
    cp.pos = w.pos;
    cp.bit = w.bit;
    std::memcpy(cp.mtf, mtf, sizeof mtf);
  }

  if (w.overflow) return copy_text();
  int total = w.pos + (w.bit ? 1 : 0);
  if (total > length) return copy_text();
  w.buf[6] = static_cast<uint8_t>(total >> 8);
  w.buf[7] = static_cast<uint8_t>(total);
  if (total > out_size) return -1;
  std::memcpy(out, w.buf, static_cast<size_t>(total));
  return total;
}

int compress_mini(const char *text, uint8_t *out, int length, int out_size) {
  return wox_compress(text, out, length, out_size);
}

int wox_decompress(const uint8_t *block, int block_size, char *out, int size) {
  if (size < 0) return -1;
  out[0] = 0;
  if (block_size < kHeaderSize) return -1;
  const int m = (block[4] << 8) | block[5];
  const int total = (block[6] << 8) | block[7];
  if (size < 1 || m < 1 || total < 9) return 0;

  uint8_t mtf[256];
  for (int i = 0; i < 256; ++i) mtf[i] = static_cast<uint8_t>(i);
  bit_reader r{block, block_size, kHeaderSize, 0, false};
  int p = 0;
  bool corrupt = false;
  while (p < size && p < m && !corrupt) {
    if (r.get_bit()) {
      int n = 0;
      while (n < kMaxUnary && r.get_bit()) ++n;
      int index = static_cast<int>(r.get_bits(4 + n)) + unary_base(n);
      if (r.bad) break;
      if (index > 255) break;  // ends the stream
      out[p++] = static_cast<char>(mtf[index]);
      move_to_front(mtf, index);
    } else {
      int width;
      if (!r.get_bit()) width = 15;
      else width = r.get_bit() ? 5 : 10;
      int u = static_cast<int>(r.get_bits(width));
      if (r.bad) break;
      if (u == 0 && width == 10) {
        // Raw stretch: bytes up to a zero byte or the decoded length.
        while (p < m) {
          int v = static_cast<int>(r.get_bits(8));
          if (r.bad || v == 0) break;
          if (p >= size) {
            corrupt = true;
            break;
          }
          out[p++] = static_cast<char>(v);
        }
      } else {
        int offset = u + 1;
        int length = 3, chunks = 0, c;
        do {
          c = static_cast<int>(r.get_bits(3));
          length += c;
          ++chunks;
        } while (c == 7 && chunks < kMaxLengthChunks && !r.bad);
        if (r.bad) break;
        if (offset > p || length > size - p) {
          corrupt = true;
          break;
        }
        for (int k = 0; k < length; ++k, ++p) out[p] = out[p - offset];
      }
    }
    if (r.pos >= total) break;
  }
  out[p] = 0;
  return corrupt || r.bad ? -1 : p;
}

int decompress_mini(const uint8_t *block, int block_size, char *out, int size) {
  if (block_size < 4) return 0;
  switch (is_compressed_format_header(block)) {
    case 1: return old_decompress(block, block_size, out, size);
    case 2: return wox_decompress(block, block_size, out, size);
    default: return 0;
  }
}
