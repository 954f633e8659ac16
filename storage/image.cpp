// The cart image's ROM layout: single cart bytes and the shared half.
#include "storage/image.h"

#include "engine/gfx.h"
#include "storage/cart.h"

namespace {

// Sprite sheet bitmaps are 128 pixels wide with rows stored without gaps, so
// the two pixels of byte a are pixel bytes 2a and 2a + 1.
void put_pixel_pair(uint8_t *p, uint32_t b) {
  p[0] = uint8_t(b & 15);
  p[1] = uint8_t(b >> 4);
}

uint32_t sfx_byte(const kirna_sfx &s, uint32_t r) {
  if (r < 64) {
    const sfx_note &n = s.notes[r >> 1];
    if (!(r & 1)) return uint32_t((n.waveform * 64) & 0xFF) | uint32_t(n.pitch);
    return uint32_t((n.volume & 7) << 1) | uint32_t((n.waveform & 4) >> 2) | uint32_t(n.custom & 0x80) |
           uint32_t((n.effect & 7) << 4);
  }
  switch (r) {
    case 64: return uint32_t(s.filter_flags & 0xFE) | uint32_t(s.editor_mode & 1);
    case 65: return uint32_t(s.speed);
    case 66: return uint32_t(s.loop_start);
    default: return uint32_t(s.loop_end);
  }
}

void set_sfx_byte(kirna_sfx &s, uint32_t r, uint32_t b) {
  if (r < 64) {
    sfx_note &n = s.notes[r >> 1];
    if (!(r & 1)) {
      n.pitch = int32_t(b & 63);
      n.waveform = (n.waveform & 4) | int32_t(b >> 6);
    } else {
      n.waveform = (n.waveform & 3) | int32_t((b & 1) << 2);
      n.volume = int32_t((b >> 1) & 7);
      n.effect = int32_t((b >> 4) & 7);
      n.custom = int32_t(b & 0x80);
    }
    return;
  }
  switch (r) {
    case 64:
      s.filter_flags = int32_t(b & 0xFE);
      s.editor_mode = int32_t(b & 1);
      break;
    case 65: s.speed = int32_t(b); break;
    case 66: s.loop_start = int32_t(b); break;
    default: s.loop_end = int32_t(b); break;
  }
}

}  // namespace

void cart_poke(kirna_cart *cart, int32_t address, int32_t value) {
  const uint32_t a = uint32_t(address) & 0xFFFF, b = uint32_t(value) & 0xFF;
  if (!cart || a >= 0x4300) return;
  if (a < 0x2000) {
    if (cart->current_gfx_bitmap) put_pixel_pair(cart->current_gfx_bitmap->pixels + 2 * a, b);
    if (a >= 0x1000 && cart->map) cart->map->pixels[a] = uint8_t(b);  // map rows 32-63
  } else if (a < 0x3000) {
    if (cart->map) cart->map->pixels[a - 0x2000] = uint8_t(b);
  } else if (a < 0x3100) {
    cart->sprite_flags[a - 0x3000] = int32_t(b);
  } else if (a < 0x3200) {
    uint32_t p = (a - 0x3100) >> 2, c = a & 3;
    cart->pattern[p].channel[c] = int32_t(b & 127);
    cart->pattern_flags[p] = int32_t((uint32_t(cart->pattern_flags[p]) & ~(1u << c)) | ((b >> 7) << c));
  } else {
    uint32_t o = a - 0x3200;
    set_sfx_byte(cart->sfx[o / 68], o % 68, b);
  }
}

int32_t cart_peek(const kirna_cart *cart, int32_t address) {
  const uint32_t a = uint32_t(address) & 0xFFFF;
  if (!cart || a >= 0x4300) return 0;
  uint32_t v;
  if (a < 0x2000) {
    // The shared half reads the sprite sheet, not the map bitmap.
    if (!cart->current_gfx_bitmap) return 0;
    const uint8_t *p = cart->current_gfx_bitmap->pixels + 2 * a;
    v = uint32_t(p[0] + 16 * p[1]);
  } else if (a < 0x3000) {
    v = cart->map ? cart->map->pixels[a - 0x2000] : 0;
  } else if (a < 0x3100) {
    v = uint32_t(cart->sprite_flags[a - 0x3000]);
  } else if (a < 0x3200) {
    uint32_t p = (a - 0x3100) >> 2, c = a & 3;
    v = (uint32_t(cart->pattern[p].channel[c]) & 127) | ((uint32_t(cart->pattern_flags[p]) >> c) & 1) << 7;
  } else {
    uint32_t o = a - 0x3200;
    v = sfx_byte(cart->sfx[o / 68], o % 68);
  }
  return int32_t(v & 0xFF);
}

// Map row r (32..63), cell c is the pixel pair (2 (c & 63), 2r + (c >> 6)) of
// the sprite sheet: map cell offset a and sprite pixel 2a are the same memory
// byte a.
void sync_shared_gfx_to_map(kirna_cart *cart) {
  if (!cart || !cart->map || !cart->gfx_bitmap) return;
  const uint8_t *px = cart->gfx_bitmap->pixels;
  for (int a = 0x1000; a < 0x2000; a++) cart->map->pixels[a] = uint8_t(px[2 * a] + 16 * px[2 * a + 1]);
}

void sync_shared_map_to_gfx(kirna_cart *cart) {
  if (!cart || !cart->map || !cart->gfx_bitmap) return;
  uint8_t *px = cart->gfx_bitmap->pixels;
  for (int a = 0x1000; a < 0x2000; a++) {
    px[2 * a] = cart->map->pixels[a] & 15;
    px[2 * a + 1] = cart->map->pixels[a] >> 4;
  }
}
