// The sfx and song text forms of the clipboard.
#include "storage/bbs_code.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "engine/mem.h"
#include "engine/sdl2.h"
#include "storage/cart.h"
#include "storage/image.h"

namespace {

// Turns a cart's sound effects and patterns into bracketed hexadecimal text and back. The two
// writers share one path: text_out builds the text in the caller's buffer or in one allocated
// here, and finish puts the latter on the clipboard and frees it. The reader takes digits through
// hex_in and pokes the bytes into a new cart, its loops ending once hex_in's ok flag falls.
constexpr int32_t SFX_BYTES = 68;
constexpr int32_t SFX_BASE = 0x3200;
constexpr int32_t PATTERN_BASE = 0x3100;
constexpr const char *OPEN = "[sfx]";
constexpr const char *CLOSE = "[/sfx]";

int32_t clamp_count(int32_t n, int32_t most) { return n < 0 ? 0 : n > most ? most : n; }

// Appends to a text of at most BBS_CODE_MAX bytes; every text written here
// is far shorter, so nothing is ever cut.
struct text_out {
  char *p;
  int32_t n = 0;
  void add(const char *s) {
    const int32_t k = int32_t(std::strlen(s));
    // A sum equal to BBS_CODE_MAX would leave no byte for the terminator, which the copy below
    // takes along.
    if (n + k >= BBS_CODE_MAX) return;
    std::memcpy(p + n, s, size_t(k) + 1);
    n += k;
  }
  void hex2(int32_t v) {
    char s[3];
    // The mask keeps the value to two digits, so it fits s: 300 becomes "2c".
    std::snprintf(s, sizeof s, "%02x", unsigned(v) & 0xFF);
    add(s);
  }
};

void add_sfx(text_out &out, const kirna_cart *cart, int32_t index) {
  out.hex2(index);
  for (int32_t k = 0; k < SFX_BYTES; k++) out.hex2(cart_peek(cart, SFX_BASE + SFX_BYTES * index + k));
}

// With no buffer of the caller's the text goes on the clipboard; 0 when the
// clipboard refuses it.
int32_t finish(text_out &out, char *own, int32_t preemptive) {
  int32_t n = out.n;
  if (own) {
    // This call's outcome is not looked at, so the length is returned regardless.
    if (preemptive) brel_set_clipboard_text_preemptive(own);
    else if (brel_set_clipboard_text(own) != 0) n = 0;
    brel_free(own);
  }
  return n;
}

// Reads hexadecimal digit pairs; stops for good at the text's end or at a
// character that is no digit.
struct hex_in {
  const char *p;
  bool ok = true;
  int32_t digit() {
    if (!ok) return 0;
    const char c = *p;
    int32_t v = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : -1;
    // The terminator also lands here; p stays on it, so later calls can't run past the text.
    if (v < 0) {
      ok = false;
      return 0;
    }
    p++;
    return v;
  }
  // Two statements fix the order of the digits. A lone "4" before the end gives 64 with ok false,
  // so test ok before using the result.
  int32_t byte() {
    const int32_t hi = digit();
    const int32_t lo = digit();
    return hi * 16 + lo;
  }
};

}  // namespace

int32_t convert_sfxes_to_bbs_code(const kirna_cart *cart, int32_t n, char *out, int32_t preemptive) {
  char *own = out ? nullptr : static_cast<char *>(brel_malloc(BBS_CODE_MAX));
  if (!out && !own) return 0;
  text_out text{out ? out : own};
  text.p[0] = 0;
  n = clamp_count(n, KIRNA_SFX);
  text.add(OPEN);
  text.hex2(n);
  // A zero pattern count tells the reader that this is no song.
  text.hex2(0);
  for (int32_t i = 0; i < n; i++) add_sfx(text, cart, i);
  text.add(CLOSE);
  return finish(text, own, preemptive);
}

int32_t convert_patterns_to_bbs_code(const kirna_cart *cart, int32_t n, char *out, int32_t preemptive) {
  char *own = out ? nullptr : static_cast<char *>(brel_malloc(BBS_CODE_MAX));
  if (!out && !own) return 0;
  text_out text{out ? out : own};
  text.p[0] = 0;
  // With no cart the loops below never touch it, and the text is "[sfx]0000[/sfx]".
  n = cart ? clamp_count(n, KIRNA_PATTERNS) : 0;

  // The sfx carried, each once: the instruments first, then the channels' own.
  int32_t carried[KIRNA_SFX];
  int32_t count = 0;
  bool taken[KIRNA_SFX] = {};
  auto take = [&](int32_t id) {
    if (id < 0 || id >= KIRNA_SFX || taken[id]) return;
    taken[id] = true;
    carried[count++] = id;
  };
  // A pattern playing sfx 9, with a custom note of waveform 3, yields 3, then 9.
  for (int32_t p = 0; p < n; p++)
    for (int32_t id : cart->pattern[p].channel) {
      if (id < 0 || id >= KIRNA_SFX) continue;
      for (const sfx_note &note : cart->sfx[id].notes)
        if (note.custom) take(note.waveform & 7);
    }
  for (int32_t p = 0; p < n; p++)
    for (int32_t id : cart->pattern[p].channel) take(id);

  text.add(OPEN);
  text.hex2(count);
  text.hex2(n);
  for (int32_t i = 0; i < count; i++) add_sfx(text, cart, carried[i]);
  for (int32_t p = 0; p < n; p++) {
    for (int32_t id : cart->pattern[p].channel) text.hex2(id & 127);
    char flags[2];
    std::snprintf(flags, sizeof flags, "%x", unsigned(cart->pattern_flags[p]) & 15);
    text.add(flags);
  }
  text.add(CLOSE);
  return finish(text, own, preemptive);
}

kirna_cart *convert_bbs_code_to_song(const char *text) {
  const char *start = text ? std::strstr(text, OPEN) : nullptr;
  if (!start) return nullptr;
  kirna_cart *cart = brel_create_kirna_cart();
  if (!cart) return nullptr;
  hex_in in{start + std::strlen(OPEN)};
  const int32_t sfx_count = in.byte();
  const int32_t patterns = clamp_count(in.byte(), KIRNA_PATTERNS);
  int32_t sfx_read = 0, patterns_read = 0;
  for (int32_t i = 0; i < sfx_count && in.ok; i++) {
    // If the index can't be read this gives 0, but ok is then false and sfx 0 stays untouched.
    const int32_t index = in.byte() % KIRNA_SFX;
    for (int32_t k = 0; k < SFX_BYTES && in.ok; k++) {
      const int32_t b = in.byte();
      if (in.ok) cart_poke(cart, SFX_BASE + SFX_BYTES * index + k, b);
    }
    // Adds 1 for a whole sfx; one cut short keeps its bytes but isn't counted.
    sfx_read += in.ok;
  }
  for (int32_t p = 0; p < patterns && in.ok; p++) {
    int32_t channel[4];
    for (int32_t &c : channel) c = in.byte() & 127;
    const int32_t flags = in.digit();
    // Unlike an sfx, a pattern cut short is dropped entirely.
    if (!in.ok) break;
    // Flag bit c becomes bit 7 of channel c: flags 5 with ids of 8 store 0x88, 0x08, 0x88, 0x08.
    for (int32_t c = 0; c < 4; c++)
      cart_poke(cart, PATTERN_BASE + 4 * p + c, channel[c] | ((flags >> c) & 1) << 7);
    patterns_read++;
  }
  // The header may announce up to 255 sfx, repeats included, hence the limit.
  cart->sprite_flags[0] = patterns > 0 ? KIRNA_SFX : std::min(sfx_read, KIRNA_SFX);
  cart->sprite_flags[1] = patterns_read;
  return cart;
}
