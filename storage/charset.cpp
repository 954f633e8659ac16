// The glyph converters between console bytes and UTF-8.
#include "storage/charset.h"

#include <array>
#include <cstdint>
#include <cstring>

#include "engine/mem.h"

namespace {

// One UTF-8 sequence of at most 7 bytes, zero-padded.
struct utf8_seq {
  uint8_t len;
  uint8_t b[UTF8_BYTES_PER_GLYPH];
};

// The size of cp picks the length, then each continuation byte takes six bits: U+2588 becomes 0xE0
// | 2, 0x80 | 0x16, 0x80 | 8, that is E2 96 88. out needs room for up to four bytes and gets no
// terminator.
constexpr int put_utf8(uint32_t cp, uint8_t *out) {
  if (cp < 0x80) {
    out[0] = static_cast<uint8_t>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<uint8_t>(0xC0 | (cp >> 6));
    out[1] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = static_cast<uint8_t>(0xE0 | (cp >> 12));
    out[1] = static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = static_cast<uint8_t>(0xF0 | (cp >> 18));
  out[1] = static_cast<uint8_t>(0x80 | ((cp >> 12) & 0x3F));
  out[2] = static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F));
  out[3] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
  return 4;
}

// A sequence of one code point, optionally followed by a variation selector.
constexpr utf8_seq seq(uint32_t cp, uint32_t cp2 = 0) {
  utf8_seq s{};
  s.len = static_cast<uint8_t>(put_utf8(cp, s.b));
  // The second code point follows directly on the first. The longest pair, U+1F17E with the
  // selector, takes 4 + 3 bytes and fills b exactly.
  if (cp2) s.len = static_cast<uint8_t>(s.len + put_utf8(cp2, s.b + s.len));
  return s;
}

// Encodes as EF B8 8F and asks for the emoji form of the sign before it. It is part of the table
// entry, so the decoder matches such a sign only with the selector present.
constexpr uint32_t VS16 = 0xFE0F;

// The multi-byte table, in the order the decoder searches it: codes 128..153
// (entries 0..25), 16..31 (26..41), 254 and 255 (42, 43), 'A'..'Z' (44..69).
constexpr int kTableEntries = 70;
// First index of each later group: 26 + 16 = 42, 42 + 2 = 44, and 44 + 26 gives kTableEntries.
// decode_sequence turns indexes back into bytes with the same numbers, so a group that changes
// size moves the ones after it.
constexpr int kEntryGlyph16 = 26;
constexpr int kEntryGlyph254 = 42;
constexpr int kEntryLetterA = 44;

// No entry is the beginning of another, so at most one can match and the order affects only the
// search time.
constexpr std::array<utf8_seq, kTableEntries> build_table() {
  std::array<utf8_seq, kTableEntries> t{};
  const utf8_seq wide[26] = {
      seq(0x2588),  seq(0x2592), seq(0x1F431),       seq(0x2B07, VS16), seq(0x2591), seq(0x273D),
      seq(0x25CF),  seq(0x2665), seq(0x2609),        seq(0xC6C3),       seq(0x2302), seq(0x2B05, VS16),
      seq(0x1F610), seq(0x266A), seq(0x1F17E, VS16), seq(0x25C6),       seq(0x2026), seq(0x27A1, VS16),
      seq(0x2605),  seq(0x29D7), seq(0x2B06, VS16),  seq(0x02C7),       seq(0x2227), seq(0x274E),
      seq(0x25A4),  seq(0x25A5),
  };
  const uint32_t symbols[16] = {0x25AE, 0x25A0, 0x25A1, 0x2059, 0x2058, 0x2016, 0x25C0, 0x25B6,
                                0x300C, 0x300D, 0x00A5, 0x2022, 0x3001, 0x3002, 0x309B, 0x309C};
  for (int i = 0; i < 26; ++i) t[i] = wide[i];
  for (int i = 0; i < 16; ++i) t[kEntryGlyph16 + i] = seq(symbols[i]);
  t[kEntryGlyph254] = seq(0x25DC);
  t[kEntryGlyph254 + 1] = seq(0x25DD);
  for (int i = 0; i < 26; ++i) t[kEntryLetterA + i] = seq(0x1D622 + i);
  return t;
}
constexpr std::array<utf8_seq, kTableEntries> kTable = build_table();

// The 46 basic hiragana in gojuon order, then the small tsu, ya, yu, yo
// (console codes 154..203); katakana are the same code points + 0x60
// (codes 204..253).
constexpr int kKana = 50;
// The position gives the code: k = 0 is U+3042 for 154 and U+30A2 for 204, and k = 49 ends the two
// runs at 203 and 253. Moving an entry changes what existing text decodes to.
constexpr uint16_t kHiragana[kKana] = {
    0x3042, 0x3044, 0x3046, 0x3048, 0x304A, 0x304B, 0x304D, 0x304F, 0x3051, 0x3053, 0x3055, 0x3057, 0x3059,
    0x305B, 0x305D, 0x305F, 0x3061, 0x3064, 0x3066, 0x3068, 0x306A, 0x306B, 0x306C, 0x306D, 0x306E, 0x306F,
    0x3072, 0x3075, 0x3078, 0x307B, 0x307E, 0x307F, 0x3080, 0x3081, 0x3082, 0x3084, 0x3086, 0x3088, 0x3089,
    0x308A, 0x308B, 0x308C, 0x308D, 0x308F, 0x3092, 0x3093, 0x3063, 0x3083, 0x3085, 0x3087,
};
constexpr int kHiraganaFirst = 154;
constexpr int kKatakanaFirst = 204;
constexpr int kKatakanaShift = 0x60;

// Codes 1..15 as superscript letters and digits (9, 10 and 13 stay themselves).
constexpr std::array<utf8_seq, 16> build_superscripts() {
  std::array<utf8_seq, 16> t{};
  const uint32_t cps[16] = {0,      0x00B9, 0x00B2, 0x00B3, 0x2074, 0x2075, 0x2076, 0x2077,
                            0x2078, 0,      0,      0x1D47, 0x1D9C, 0,      0x1D49, 0x1DA0};
  // A 0 in cps leaves len at 0, which makes the encoder copy the byte, so tabs and line feeds stay
  // plain in the output.
  for (int i = 0; i < 16; ++i)
    if (cps[i]) t[i] = seq(cps[i]);
  return t;
}
constexpr std::array<utf8_seq, 16> kSuperscripts = build_superscripts();

constexpr utf8_seq kCircle = seq(0x25CB);  // code 127

// The sequence for each console byte (len 0: the byte stands for itself).
constexpr std::array<utf8_seq, 256> build_encoding() {
  // Slots not filled below keep len 0: 0, 9, 10, 13 and 32..126. Capital letters are among them;
  // the encoder takes their puny forms straight from kTable.
  std::array<utf8_seq, 256> t{};
  for (int c = 1; c < 16; ++c) t[c] = kSuperscripts[c];
  for (int i = 0; i < 16; ++i) t[16 + i] = kTable[kEntryGlyph16 + i];
  t[127] = kCircle;
  for (int i = 0; i < 26; ++i) t[128 + i] = kTable[i];
  for (int k = 0; k < kKana; ++k) {
    t[kHiraganaFirst + k] = seq(kHiragana[k]);
    t[kKatakanaFirst + k] = seq(kHiragana[k] + kKatakanaShift);
  }
  t[254] = kTable[kEntryGlyph254];
  t[255] = kTable[kEntryGlyph254 + 1];
  return t;
}
constexpr std::array<utf8_seq, 256> kEncoding = build_encoding();

// An entry with len 0 would match any input, so callers pass filled entries or test len first.
bool matches(const uint8_t *s, const utf8_seq &e) {
  // The input is zero-terminated and no table byte is zero, so a mismatch
  // stops the comparison at the terminator at the latest.
  for (int i = 0; i < e.len; ++i)
    if (s[i] != e.b[i]) return false;
  return true;
}

// Decodes one console byte at s; returns the input bytes consumed (0: none
// of the tables match).
int decode_sequence(const uint8_t *s, uint8_t *glyph) {
  for (int i = 0; i < kTableEntries; ++i) {
    if (s[0] != kTable[i].b[0] || !matches(s, kTable[i])) continue;
    // The inverse of build_table: entry 30 gives 16 + 30 - 26 = 20, entry 45 gives 'A' + 45 - 44 =
    // 'B'.
    if (i < kEntryGlyph16) *glyph = static_cast<uint8_t>(128 + i);
    else if (i < kEntryGlyph254) *glyph = static_cast<uint8_t>(16 + i - kEntryGlyph16);
    else if (i < kEntryLetterA) *glyph = static_cast<uint8_t>(254 + i - kEntryGlyph254);
    else *glyph = static_cast<uint8_t>('A' + i - kEntryLetterA);
    return kTable[i].len;
  }
  // The kana of the tables lie between U+3042 and U+30F3, where UTF-8 starts with E3 and takes
  // three bytes, so other input skips up to a hundred comparisons.
  if (s[0] == 0xE3) {
    for (int k = 0; k < kKana; ++k) {
      if (matches(s, kEncoding[kHiraganaFirst + k])) {
        *glyph = static_cast<uint8_t>(kHiraganaFirst + k);
        return 3;
      }
      if (matches(s, kEncoding[kKatakanaFirst + k])) {
        *glyph = static_cast<uint8_t>(kKatakanaFirst + k);
        return 3;
      }
    }
  }
  if (matches(s, kCircle)) {
    *glyph = 127;
    return 3;
  }
  for (int c = 1; c < 16; ++c) {
    // Without the len test the empty entry of code 9 would match whatever is left and hide codes
    // 11, 12, 14 and 15.
    if (kSuperscripts[c].len && matches(s, kSuperscripts[c])) {
      *glyph = static_cast<uint8_t>(c);
      return kSuperscripts[c].len;
    }
  }
  return 0;
}

}  // namespace

char *convert_glyphs_to_escaped_ex(const char *text, char *out, int keep_letters) {
  const uint8_t *s = reinterpret_cast<const uint8_t *>(text);
  if (!out) {
    size_t n = std::strlen(text);
    // Dividing the limit keeps the test itself from overflowing; a length that passes gives n * 7
    // + 1 <= ALLOC_LIMIT.
    if (n > (ALLOC_LIMIT - 1) / UTF8_BYTES_PER_GLYPH) return nullptr;
    out = static_cast<char *>(brel_malloc(static_cast<uint32_t>(n * UTF8_BYTES_PER_GLYPH + 1)));
    if (!out) return nullptr;
  }
  uint8_t *o = reinterpret_cast<uint8_t *>(out);
  for (; *s; ++s) {
    const utf8_seq *e = &kEncoding[*s];
    // Capitals have no entry in kEncoding, so with keep_letters set they fall through to the plain
    // copy below.
    if (*s >= 'A' && *s <= 'Z' && !keep_letters) e = &kTable[kEntryLetterA + (*s - 'A')];
    if (e->len) {
      std::memcpy(o, e->b, e->len);
      o += e->len;
    } else {
      *o++ = *s;
    }
  }
  *o = 0;
  return out;
}

char *convert_glyphs_to_escaped(const char *text, char *out) {
  return convert_glyphs_to_escaped_ex(text, out, 1);
}

char *convert_escaped_to_glyphs(const char *text, char *out) {
  const uint8_t *s = reinterpret_cast<const uint8_t *>(text);
  if (!out) {
    size_t n = std::strlen(text);
    // Equality is refused too, because the terminator needs one more byte.
    if (n >= ALLOC_LIMIT) return nullptr;
    out = static_cast<char *>(brel_malloc(static_cast<uint32_t>(n + 1)));
    if (!out) return nullptr;
  }
  uint8_t *o = reinterpret_cast<uint8_t *>(out);
  while (*s) {
    uint8_t glyph;
    // No table sequence starts below 0x80, so ASCII skips the search. glyph is set only when used
    // is not 0.
    int used = *s >= 0x80 ? decode_sequence(s, &glyph) : 0;
    if (used) {
      *o++ = glyph;
      // Each round reads at least one byte and writes at most one, so o never overtakes s and
      // converting in place works.
      s += used;
    } else {
      // CR LF becomes a single LF. An unmatched byte is copied alone and the search resumes at the
      // next one.
      if (*s != 13) *o++ = *s;
      ++s;
    }
  }
  *o = 0;
  return out;
}
