// The memory map: single-byte access, the register page, bulk copies and
// fills, the peek operators and the script allocator.
#include "console/mem.h"

#include <algorithm>
#include <cstring>
#include <ctime>

#include "console/gfx.h"
#include "console/gpio.h"
#include "console/map.h"
#include "console/run.h"
#include "console/shell_hooks.h"
#include "console/working.h"
#include "engine/clock.h"
#include "engine/config.h"
#include "engine/ctext.h"
#include "engine/gfx.h"
#include "engine/mem.h"
#include "engine/str.h"
#include "lang/lfixed.h"
#include "lang/lmem.h"
#include "lang/lua.h"
#include "sound/audio.h"
#include "storage/cart.h"
#include "storage/image.h"

machine_record pstate;

void forget_destroyed_cart(kirna_cart *cart) {
  // The mixer reads sound effects straight from the record: no channel may
  // hold one of them once the memory goes.
  brel_stop_kirna_song(cart);
  for (kirna_sfx &sfx : cart->sfx) brel_stop_sfx(&sfx);
  if (pstate.ram_cart == cart) {
    pstate.ram_cart = nullptr;
    // Drawing into the sprite sheet (0x5F55 = 0) must not outlive it.
    if (pstate.draw_target == cart->gfx_bitmap) pstate.draw_target = nullptr;
  }
}

// clang-format off
const uint8_t initial_state[128] = {
    // 0x5F00 draw palette: colour 0 transparent for sprites
    0x10, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F,
    // 0x5F10 screen palette
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F,
    // 0x5F20 clip, print home, pen, cursor, camera, screen mode, 0x5F2D-0x5F2F
    0x00, 0x00, 0x80, 0x80, 0x00, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    // 0x5F30 fill pattern, line registers
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    // 0x5F40 audio effects, random words, buttons
    0x00, 0x00, 0x00, 0x00, 0x21, 0x21, 0x21, 0x21, 0x21, 0x21, 0x21, 0x21, 0x00, 0x00, 0x00, 0x00,
    // 0x5F50 buttons 4-7, sprite source, draw target, map view, print attributes, repeat, masks
    0x00, 0x00, 0x00, 0x00, 0x00, 0x60, 0x20, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0x00,
    // 0x5F60 secondary palette
    0x00, 0x01, 0x12, 0x13, 0x24, 0x15, 0xD6, 0x67, 0x48, 0x49, 0x9A, 0x3B, 0xDC, 0x5D, 0x8E, 0xEF,
    // 0x5F70 per-row screen bits
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
};
// clang-format on

// One letter a kind: G sprite sheet, M map, S special, R general ram, V screen
// (video), U upper ram.
#define G_ PAGE_GFX
#define M_ PAGE_MAP
#define S_ PAGE_SPECIAL
#define R_ PAGE_RAM
#define V_ PAGE_SCREEN
#define U_ PAGE_UPPER
const mem_page_kind mem_section[256] = {
    G_, G_, G_, G_, G_, G_, G_, G_, G_, G_, G_, G_, G_, G_, G_, G_,  // 0x00
    G_, G_, G_, G_, G_, G_, G_, G_, G_, G_, G_, G_, G_, G_, G_, G_,  // 0x10
    M_, M_, M_, M_, M_, M_, M_, M_, M_, M_, M_, M_, M_, M_, M_, M_,  // 0x20
    S_, S_, S_, S_, S_, S_, S_, S_, S_, S_, S_, S_, S_, S_, S_, S_,  // 0x30
    S_, S_, S_, R_, R_, R_, R_, R_, R_, R_, R_, R_, R_, R_, R_, R_,  // 0x40
    R_, R_, R_, R_, R_, R_, R_, R_, R_, R_, R_, R_, R_, R_, S_, S_,  // 0x50
    V_, V_, V_, V_, V_, V_, V_, V_, V_, V_, V_, V_, V_, V_, V_, V_,  // 0x60
    V_, V_, V_, V_, V_, V_, V_, V_, V_, V_, V_, V_, V_, V_, V_, V_,  // 0x70
    U_, U_, U_, U_, U_, U_, U_, U_, U_, U_, U_, U_, U_, U_, U_, U_,  // 0x80
    U_, U_, U_, U_, U_, U_, U_, U_, U_, U_, U_, U_, U_, U_, U_, U_,  // 0x90
    U_, U_, U_, U_, U_, U_, U_, U_, U_, U_, U_, U_, U_, U_, U_, U_,  // 0xA0
    U_, U_, U_, U_, U_, U_, U_, U_, U_, U_, U_, U_, U_, U_, U_, U_,  // 0xB0
    U_, U_, U_, U_, U_, U_, U_, U_, U_, U_, U_, U_, U_, U_, U_, U_,  // 0xC0
    U_, U_, U_, U_, U_, U_, U_, U_, U_, U_, U_, U_, U_, U_, U_, U_,  // 0xD0
    U_, U_, U_, U_, U_, U_, U_, U_, U_, U_, U_, U_, U_, U_, U_, U_,  // 0xE0
    U_, U_, U_, U_, U_, U_, U_, U_, U_, U_, U_, U_, U_, U_, U_, U_,  // 0xF0
};
#undef G_
#undef M_
#undef S_
#undef R_
#undef V_
#undef U_

// ---- The register page ------------------------------------------------------

// How a register byte is stored and read. `index` selects the array entry,
// the scalar field, the byte of a word or the player.
enum reg_kind : uint8_t {
  REG_FLAT,        // ram byte alone
  REG_DRAW_PAL,    // draw_pal[index]
  REG_SCREEN_PAL,  // screen_pal[index]; bit 7 arms the extended-palette glitch
  REG_SECOND_PAL,  // second_pal[index]
  REG_CLIP,        // clip_rect[index], then the clip is reapplied
  REG_FIELD,       // scalar field = byte; reads the field
  REG_FIELD_WO,    // scalar field = byte; reads the ram byte
  REG_S16_LO,      // low byte of a signed 16-bit scalar field
  REG_S16_HI,      // high byte, sign-extended into the field
  REG_FILL,        // byte index of fill_pattern
  REG_AUDIO_FX,    // audio_fx[index]
  REG_RNG_HIGH,    // byte index of kn_m_high
  REG_RNG_LOW,     // byte index of kn_m_low
  REG_BUTTONS,     // buttons 0-5 of player index (0-3), read and written
  REG_BUTTONS_RO,  // buttons 0-5 of player index (4-7), read only
  REG_DISPLAY,     // ram byte; a write reselects draw target and sprite source
  REG_MAP_VIEW,    // ram byte; a write recomputes the map view
  REG_PLANE_MASK,  // plane_mask_byte with its two nibble masks
};

// Scalar fields of the draw state that REG_FIELD* and REG_S16_* name by index.
enum : uint8_t {
  F_HOME,
  F_PEN,
  F_CURSOR_X,
  F_CURSOR_Y,
  F_CAMERA_X,
  F_CAMERA_Y,
  F_SCREEN_MODE,
  F_COLOUR_FILLP,
  F_LINE_RESTART,
  F_LINE_END_X,
  F_LINE_END_Y
};
static int32_t draw_state::*const scalar_field[] = {
    &draw_state::print_home_x, &draw_state::pen_colour,        &draw_state::cursor_x,
    &draw_state::cursor_y,     &draw_state::camera_x,          &draw_state::camera_y,
    &draw_state::screen_mode,  &draw_state::colour_fillp_mode, &draw_state::line_restart,
    &draw_state::line_end_x,   &draw_state::line_end_y,
};

struct reg_entry {
  reg_kind kind;
  uint8_t index;
};

static constexpr auto make_register_table() {
  struct table {
    reg_entry r[128];
  } t{};
  auto range = [&t](int from, int to, reg_kind kind) {
    for (int a = from; a <= to; a++) t.r[a - 0x5F00] = {kind, uint8_t(a - from)};
  };
  auto one = [&t](int a, reg_kind kind, uint8_t index) { t.r[a - 0x5F00] = {kind, index}; };
  range(0x5F00, 0x5F0F, REG_DRAW_PAL);
  range(0x5F10, 0x5F1F, REG_SCREEN_PAL);
  range(0x5F20, 0x5F23, REG_CLIP);
  one(0x5F24, REG_FIELD, F_HOME);
  one(0x5F25, REG_FIELD, F_PEN);
  one(0x5F26, REG_FIELD, F_CURSOR_X);
  one(0x5F27, REG_FIELD, F_CURSOR_Y);
  one(0x5F28, REG_S16_LO, F_CAMERA_X);
  one(0x5F29, REG_S16_HI, F_CAMERA_X);
  one(0x5F2A, REG_S16_LO, F_CAMERA_Y);
  one(0x5F2B, REG_S16_HI, F_CAMERA_Y);
  one(0x5F2C, REG_FIELD, F_SCREEN_MODE);
  range(0x5F31, 0x5F33, REG_FILL);
  one(0x5F34, REG_FIELD_WO, F_COLOUR_FILLP);
  one(0x5F35, REG_FIELD, F_LINE_RESTART);
  one(0x5F3C, REG_S16_LO, F_LINE_END_X);
  one(0x5F3D, REG_S16_HI, F_LINE_END_X);
  one(0x5F3E, REG_S16_LO, F_LINE_END_Y);
  one(0x5F3F, REG_S16_HI, F_LINE_END_Y);
  range(0x5F40, 0x5F43, REG_AUDIO_FX);
  range(0x5F44, 0x5F47, REG_RNG_HIGH);
  range(0x5F48, 0x5F4B, REG_RNG_LOW);
  range(0x5F4C, 0x5F4F, REG_BUTTONS);
  for (int p = 4; p < 8; p++) one(0x5F4C + p, REG_BUTTONS_RO, uint8_t(p));
  one(0x5F54, REG_DISPLAY, 0);
  one(0x5F55, REG_DISPLAY, 0);
  one(0x5F56, REG_MAP_VIEW, 0);
  one(0x5F57, REG_MAP_VIEW, 0);
  one(0x5F5E, REG_PLANE_MASK, 0);
  range(0x5F60, 0x5F6F, REG_SECOND_PAL);
  return t;
}
static constexpr auto register_table = make_register_table();

static uint32_t replace_byte(uint32_t word, int k, uint32_t b) {
  return (word & ~(0xFFu << (8 * k))) | (b << (8 * k));
}

static void register_write(machine_record *m, uint32_t offset, uint32_t b) {
  draw_state &ds = m->draw_state;
  const reg_entry e = register_table.r[offset];
  switch (e.kind) {
    case REG_FLAT: break;
    case REG_DRAW_PAL: ds.draw_pal[e.index] = b; break;
    case REG_SCREEN_PAL:
      ds.screen_pal[e.index] = b;
      if (b & 0x80) activate_extpal_glitch();
      break;
    case REG_SECOND_PAL: ds.second_pal[e.index] = b; break;
    case REG_CLIP:
      ds.clip_rect[e.index] = b;
      update_gfx_clipping();
      break;
    case REG_FIELD:
    case REG_FIELD_WO: ds.*scalar_field[e.index] = b; break;
    case REG_S16_LO: {
      int32_t &f = ds.*scalar_field[e.index];
      f = int32_t((uint32_t(f) & ~0xFFu) | b);
      break;
    }
    case REG_S16_HI: {
      int32_t &f = ds.*scalar_field[e.index];
      f = (f & 0xFF) + 256 * int32_t(int8_t(b));
      break;
    }
    case REG_FILL: ds.fill_pattern = int32_t(replace_byte(uint32_t(ds.fill_pattern), e.index, b)); break;
    case REG_AUDIO_FX: brel_store_audio_register(&m->audio_fx[e.index], int32_t(b)); break;
    case REG_RNG_HIGH: kn_m_high = replace_byte(kn_m_high, e.index, b); break;
    case REG_RNG_LOW: kn_m_low = replace_byte(kn_m_low, e.index, b); break;
    case REG_BUTTONS:
      for (int k = 0; k < 6; k++) m->button_state.button_held[e.index][k] = (b >> k) & 1;
      break;
    case REG_BUTTONS_RO: break;
    case REG_DISPLAY: set_draw_display(m->current_display); break;
    case REG_MAP_VIEW: update_map_mapping(); break;
    case REG_PLANE_MASK:
      ds.plane_mask_byte = b;
      ds.write_mask = b & 15;
      ds.read_mask = b >> 4;
      break;
  }
}

static uint32_t register_read(const machine_record *m, uint32_t offset) {
  const draw_state &ds = m->draw_state;
  const reg_entry e = register_table.r[offset];
  const uint32_t flat = m->ram[0x5F00 + offset];
  switch (e.kind) {
    case REG_FLAT:
    case REG_FIELD_WO:
    case REG_DISPLAY:
    case REG_MAP_VIEW: return flat;
    case REG_DRAW_PAL: return uint32_t(ds.draw_pal[e.index]);
    case REG_SCREEN_PAL: return uint32_t(ds.screen_pal[e.index]);
    case REG_SECOND_PAL: return uint32_t(ds.second_pal[e.index]);
    case REG_CLIP: return uint32_t(ds.clip_rect[e.index]);
    case REG_FIELD:
    case REG_S16_LO: return uint32_t(ds.*scalar_field[e.index]);
    case REG_S16_HI: return uint32_t(ds.*scalar_field[e.index]) >> 8;
    case REG_FILL: return uint32_t(ds.fill_pattern) >> (8 * e.index);
    case REG_AUDIO_FX: return uint32_t(m->audio_fx[e.index]);
    case REG_RNG_HIGH: return kn_m_high >> (8 * e.index);
    case REG_RNG_LOW: return kn_m_low >> (8 * e.index);
    case REG_BUTTONS:
    case REG_BUTTONS_RO: {
      uint32_t v = flat & 0xC0;
      for (int k = 0; k < 6; k++)
        if (m->button_state.button_held[e.index][k]) v |= 1u << k;
      return v;
    }
    case REG_PLANE_MASK: return uint32_t(ds.plane_mask_byte);
  }
  return flat;
}

// ---- Single bytes -----------------------------------------------------------
// Sprite sheet and screen bitmaps are 128 pixels wide with rows stored
// without gaps, so the two pixels of memory byte a (relative to the region's
// start) are pixel bytes 2a and 2a + 1.

static void put_pixel_pair(uint8_t *p, uint32_t b) {
  p[0] = uint8_t(b & 15);
  p[1] = uint8_t(b >> 4);
}

void kirna_poke(machine_record *ram_base, kirna_cart *cart, int32_t address, int32_t value) {
  const uint32_t a = uint32_t(address) & 0xFFFF, b = uint32_t(value) & 0xFF;
  if (pstate.reset_glitch_frames > 0 && a >= 0x4300 && a < 0x5F00) return;
  if (ram_base) ram_base->ram[a] = uint8_t(b);
  if (a >= 0x8000) return;
  if (a < 0x4300) {
    cart_poke(cart, int32_t(a), int32_t(b));
    return;
  }
  if (!ram_base || a < 0x5E00) return;
  if (a < 0x5F00) {
    int32_t &word = ram_base->cart_data[(a - 0x5E00) >> 2];
    int32_t changed = int32_t(replace_byte(uint32_t(word), a & 3, b));
    if (changed != word) {
      word = changed;
      ram_base->cart_data_dirty = 1;
    }
  } else if (a < 0x5F80) {
    register_write(ram_base, a - 0x5F00, b);
  } else if (a < 0x6000) {
    gpio_write(int32_t(a - 0x5F80), int32_t(b));
  } else if (ram_base->draw_target) {
    put_pixel_pair(ram_base->draw_target->pixels + 2 * (a - 0x6000), b);
  }
}

int32_t kirna_peek(machine_record *ram_base, kirna_cart *cart, int32_t address) {
  const uint32_t a = uint32_t(address) & 0xFFFF;
  const uint32_t v = ram_base ? ram_base->ram[a] : 0;
  if (a < 0x4300) return cart ? cart_peek(cart, int32_t(a)) : int32_t(v);
  if (!ram_base || a < 0x5E00 || a >= 0x8000) return int32_t(v);
  if (a < 0x5F00) return int32_t((uint32_t(ram_base->cart_data[(a - 0x5E00) >> 2]) >> (8 * (a & 3))) & 0xFF);
  if (a < 0x5F80) return int32_t(register_read(ram_base, a - 0x5F00) & 0xFF);
  if (a < 0x6000) return gpio_read(int32_t(a - 0x5F80)) & 0xFF;
  if (!ram_base->draw_target) return int32_t(v);
  const uint8_t *p = ram_base->draw_target->pixels + 2 * (a - 0x6000);
  return int32_t((p[0] & 15) + 16 * (p[1] & 15));
}

// ---- Ranges -----------------------------------------------------------------

// Where the byte (or pixel pair) of address a lies in the store of its page
// kind; NULL for special pages and for stores that do not exist (no machine
// record, no cart, no draw target).
static uint8_t *get_memcpy_byte(machine_record *m, kirna_cart *cart, mem_page_kind kind, uint32_t a) {
  if (!m) return nullptr;
  switch (kind) {
    case PAGE_GFX:
      return cart && cart->current_gfx_bitmap ? cart->current_gfx_bitmap->pixels + 2 * a : nullptr;
    case PAGE_SCREEN: return m->draw_target ? m->draw_target->pixels + 2 * (a - 0x6000) : nullptr;
    case PAGE_MAP: return cart && cart->map ? cart->map->pixels + (a - 0x2000) : nullptr;
    case PAGE_RAM:
    case PAGE_UPPER: return m->ram + a;
    default: return nullptr;
  }
}

// Map rows 32-63 (cell offset = address) of addresses [from, to) in
// 0x1000-0x1FFF, taken from the sprite pixels that show them.
static void sync_shared_range(kirna_cart *cart, uint32_t from, uint32_t to) {
  from = std::max(from, 0x1000u);
  to = std::min(to, 0x2000u);
  if (from >= to || !cart->map || !cart->current_gfx_bitmap) return;
  const uint8_t *px = cart->current_gfx_bitmap->pixels;
  for (uint32_t a = from; a < to; a++)
    cart->map->pixels[a] = uint8_t((px[2 * a] & 15) + 16 * (px[2 * a + 1] & 15));
}

void kirna_memcpy_simple(machine_record *ram_base, kirna_cart *cart, int32_t dest, int32_t src,
                         int32_t length) {
  if (length >= 32768) return;
  if (dest < src) {
    for (int32_t k = 0; k < length; k++)
      kirna_poke(ram_base, cart, dest + k, kirna_peek(ram_base, cart, src + k));
  } else {
    for (int32_t k = length - 1; k >= 0; k--)
      kirna_poke(ram_base, cart, dest + k, kirna_peek(ram_base, cart, src + k));
  }
}

void kirna_memset_simple(machine_record *ram_base, kirna_cart *cart, int32_t dest, int32_t value,
                         int32_t length) {
  for (int32_t k = 0; k < length; k++) kirna_poke(ram_base, cart, dest + k, value);
}

void kirna_memcpy_segment(machine_record *m, kirna_cart *cart, int32_t dest, int32_t src, int32_t n) {
  if (n < 1) return;
  const uint32_t d = uint32_t(dest) & 0xFFFF, s = uint32_t(src) & 0xFFFF;
  const mem_page_kind ks = mem_section[s >> 8], kd = mem_section[d >> 8];
  const bool one_kind =
      ks == mem_section[((s + n - 1) & 0xFFFF) >> 8] && kd == mem_section[((d + n - 1) & 0xFFFF) >> 8];
  // A run that crosses the end of the address space is not contiguous in any store.
  const bool contiguous = s + uint32_t(n) <= 0x10000 && d + uint32_t(n) <= 0x10000;
  uint8_t *sp = one_kind && contiguous ? get_memcpy_byte(m, cart, ks, s) : nullptr;
  uint8_t *dp = one_kind && contiguous ? get_memcpy_byte(m, cart, kd, d) : nullptr;
  if (!sp || !dp) {
    // Byte by byte, in the order that keeps an overlapping source intact.
    if (s > d) {
      for (int32_t k = 0; k < n; k++)
        kirna_poke(m, cart, int32_t(d) + k, kirna_peek(m, cart, int32_t(s) + k));
    } else {
      for (int32_t k = n - 1; k >= 0; k--)
        kirna_poke(m, cart, int32_t(d) + k, kirna_peek(m, cart, int32_t(s) + k));
    }
    return;
  }
  const bool s_one = ks & PAGE_ONE_BYTE, d_one = kd & PAGE_ONE_BYTE;
  if (s_one == d_one) {
    // The sprite sheet and the screen can be one bitmap (0x5F54, 0x5F55), so
    // any two pixel runs may overlap: move as through a buffer.
    std::memmove(dp, sp, size_t(n) * (s_one ? 1 : 2));
  } else if (s_one) {
    for (int32_t k = 0; k < n; k++) put_pixel_pair(dp + 2 * k, sp[k]);
  } else {
    for (int32_t k = 0; k < n; k++) dp[k] = uint8_t(sp[2 * k] + 16 * sp[2 * k + 1]);
  }
  if (kd == PAGE_GFX) sync_shared_range(cart, d, d + uint32_t(n));
}

void kirna_memcpy(machine_record *ram_base, kirna_cart *cart, int32_t dest, int32_t src, int32_t length) {
  if (length < 1) return;
  uint32_t s = uint32_t(src) & 0xFFFF, d = uint32_t(dest) & 0xFFFF;
  uint32_t remaining = uint32_t(length);
  if (d >= s) {
    // Backwards from the ends, so that a destination above an overlapping
    // source never overwrites bytes still to be read.
    uint32_t se = s + remaining, de = d + remaining;
    while (remaining > 0) {
      uint32_t chunk = std::min({((se - 1) & 255) + 1, ((de - 1) & 255) + 1, remaining});
      se -= chunk;
      de -= chunk;
      kirna_memcpy_segment(ram_base, cart, int32_t(de & 0xFFFF), int32_t(se & 0xFFFF), int32_t(chunk));
      remaining -= chunk;
    }
  } else {
    while (remaining > 0) {
      uint32_t chunk = std::min({256 - (d & 255), 256 - (s & 255), remaining});
      kirna_memcpy_segment(ram_base, cart, int32_t(d), int32_t(s), int32_t(chunk));
      d = (d + chunk) & 0xFFFF;
      s = (s + chunk) & 0xFFFF;
      remaining -= chunk;
    }
  }
}

void kirna_memset(machine_record *ram_base, kirna_cart *cart, int32_t dest, int32_t value, int32_t length) {
  if (length < 1) return;
  const uint32_t b = uint32_t(value) & 0xFF;
  uint32_t d = uint32_t(dest) & 0xFFFF, remaining = uint32_t(length);
  while (remaining > 0) {
    const uint32_t count = std::min(256 - (d & 255), remaining);
    const mem_page_kind kind = mem_section[d >> 8];
    uint8_t *p = get_memcpy_byte(ram_base, cart, kind, d);
    if (!p) {
      for (uint32_t k = 0; k < count; k++) kirna_poke(ram_base, cart, int32_t(d + k), int32_t(b));
    } else if (kind & PAGE_ONE_BYTE) {
      std::memset(p, int(b), count);
    } else {
      for (uint32_t k = 0; k < count; k++) put_pixel_pair(p + 2 * k, b);
      if (kind == PAGE_GFX && cart->map && d < 0x2000 && d + count > 0x1000) {
        uint32_t from = std::max(d, 0x1000u), to = std::min(d + count, 0x2000u);
        std::memset(cart->map->pixels + from, int(b), to - from);
      }
    }
    d = (d + count) & 0xFFFF;
    remaining -= count;
  }
}

void kirna_reload(machine_record *ram_base, kirna_cart *cart, int32_t dest, int32_t src, int32_t length) {
  if (length >= 32768) return;
  kirna_cart *working = pitem[0];
  for (int32_t k = 0; k < length; k++)
    kirna_poke(ram_base, cart, dest + k, kirna_peek(nullptr, working, src + k));
  if (pstate.other_cart_file[0]) {
    pstate.other_cart_file[0] = 0;
    pstate.load_indicator = std::min(std::max(30 - pstate.reload_indicator, 2), 30);
    pstate.reload_indicator = 150;
  }
}

int32_t kirna_cstore(machine_record *ram_base, kirna_cart *cart, int32_t dest, int32_t src, int32_t length) {
  (void)ram_base;
  (void)cart;
  kirna_cart *working = pitem[0];
  if (!working || length < 1) return 0;
  // Both addresses wrap at 0x10000 and the source is the machine's memory,
  // never the working cart: a pass past 0x10000 bytes repeats the same copies.
  const int32_t n = std::min(length, int32_t(0x10000));
  for (int32_t k = 0; k < n; k++)
    kirna_poke(nullptr, working, dest + k, kirna_peek(&pstate, pstate.ram_cart, src + k));
  int saved = 1;
  if (pstate.cart_filename[0]) {
    saved = brel_strcasestr(pstate.cart_filename, ".png")
                ? save_kirna_cart_png(working, pstate.cart_filename)
                : brel_save_kirna_cart(working, pstate.cart_filename);
  }
  pstate.other_cart_file[0] = 0;
  pstate.load_indicator = std::min(pstate.load_indicator, 20) + 20;
  return saved == 0 ? length : 0;
}

void draw_help_tip() {}

// ---- Peek operators ---------------------------------------------------------

static uint32_t peek_byte(int32_t a) { return uint32_t(kirna_peek(&pstate, pstate.ram_cart, a)); }

int32_t kirna_peek_1(int32_t x) { return int32_t(peek_byte(x >> 16) << 16); }

int32_t kirna_peek_2(int32_t x) {
  const int32_t a = x >> 16;
  return int32_t((peek_byte(a) << 16) | (peek_byte(a + 1) << 24));
}

int32_t kirna_peek_4(int32_t x) {
  const int32_t a = x >> 16;
  return int32_t(peek_byte(a) | peek_byte(a + 1) << 8 | peek_byte(a + 2) << 16 | peek_byte(a + 3) << 24);
}

// ---- The register page ------------------------------------------------------

void reset_registers_for_program() {
  draw_state &ds = pstate.draw_state;
  const int32_t cursor_x = ds.cursor_x, cursor_y = ds.cursor_y;
  const uint32_t high = kn_m_high, low = kn_m_low;
  const uint8_t kept = pstate.ram[0x5F37];

  kirna_memset(&pstate, pstate.ram_cart, 0x5F00, 0, 128);
  kirna_poke(&pstate, pstate.ram_cart, 0x5F54, 0x00);
  kirna_poke(&pstate, pstate.ram_cart, 0x5F55, 0x60);
  kirna_poke(&pstate, pstate.ram_cart, 0x5F56, 0x20);
  kirna_poke(&pstate, pstate.ram_cart, 0x5F57, 0x80);
  ds.cursor_x = cursor_x;
  ds.cursor_y = cursor_y;
  kn_m_high = high;
  kn_m_low = low;
  kirna_poke(&pstate, pstate.ram_cart, 0x5F37, kept);

  // Start values of the decoded fields; their ram bytes stay 0.
  for (int i = 0; i < 16; i++) {
    ds.second_pal[i] = initial_state[0x60 + i];
    ds.draw_pal[i] = initial_state[i];
    ds.screen_pal[i] = i;
  }
  ds.plane_mask_byte = 0xFF;
  ds.write_mask = ds.read_mask = 15;
  ds.cursor_x = ds.print_home_x = 0;
  ds.line_end_x = ds.line_end_y = 0;
  ds.mouse_activity = 0;
  ds.camera_x = ds.camera_y = 0;
  ds.pen_colour = 6;
  ds.line_height = 6;
  ds.clip_rect[0] = ds.clip_rect[1] = 0;
  ds.clip_rect[2] = ds.clip_rect[3] = 128;
  update_gfx_clipping();
  ds.screen_mode = 0;
  ds.fill_pattern = 0;
}

void reset_registers_to_defaults() {
  draw_state &ds = pstate.draw_state;
  const int32_t cursor_x = ds.cursor_x, cursor_y = ds.cursor_y, home = ds.print_home_x;
  for (int i = 0; i < 128; i++) kirna_poke(&pstate, pstate.ram_cart, 0x5F00 + i, initial_state[i]);
  ds.cursor_x = cursor_x;
  ds.cursor_y = cursor_y;
  ds.print_home_x = home;
  kirna_srand(uint32_t(std::time(nullptr)) + uint32_t(brel_get_time()));
  spend_cpu(16);
}

void reload_font() {}

void update_punycode_encoding() {
  for (ctext *tab : pstate.code_tab)
    if (tab) tab->glyph_escape = 0;
}

// ---- Script allocator -------------------------------------------------------

// The counted size is a 32-bit word in front of the block, and the block's
// size class (below) the word after it. The prefix is 8 bytes so that blocks
// keep the 8-byte alignment that pointers need on 64-bit hosts; the engine's
// blocks are 8-byte aligned.
constexpr uint32_t COUNT_PREFIX = 8;
// The largest block the engine's allocator hands out, prefix included.
constexpr size_t LARGEST_SCRIPT_BLOCK = ALLOC_LIMIT - ALLOC_SPARE - COUNT_PREFIX;

// Small blocks: a block of up to luaM_FreeBlocks::kLimit bytes, prefix
// included, takes the whole of its size class from the engine's allocator,
// unzeroed (the language sets every byte it reads), and a freed one waits in
// the free lists for the next block of its class. Class 0 marks a block of
// its own size (larger ones), resized by the engine.
static luaM_FreeBlocks free_blocks;

static uint32_t size_class(uint32_t bytes) { return luaM_FreeBlocks::size_class(bytes); }

static uint32_t class_of(const void *base) {
  uint32_t c;
  std::memcpy(&c, static_cast<const uint8_t *>(base) + 4, sizeof c);
  return c;
}

// Records a block's class (0 for a block of its own) after its counted size.
static void *set_class(void *base, uint32_t c) {
  std::memcpy(static_cast<uint8_t *>(base) + 4, &c, sizeof c);
  return base;
}

// A block of class c (1 or more) with its class recorded, or null.
static void *small_block(uint32_t c) {
  void *base = free_blocks.take(c);
  if (base == nullptr) base = brel_malloc_(c * luaM_FreeBlocks::kStep);
  if (base == nullptr) return nullptr;
  return set_class(base, c);
}

// Releases a block by its base: a small one waits in the free lists while
// they have room (and the engine is not keeping freed blocks alive on
// purpose).
static void release_block(void *base) {
  const uint32_t c = class_of(base);
  if (c != 0 && !cconfig.deferred_dealloc && free_blocks.keep(base, c)) return;
  brel_free_unpoisoned(base);
}

static int32_t counted_size_for(size_t type, size_t size) {
  if (type >= 7 && type <= 19) return 32;  // userdata, threads, prototypes, upvalues
  if (type <= 6 && type != 2) return pstate.compiling && type == 0 ? 0 : int32_t(size);
  return 0;
}

int32_t kirna_lua_counted_size(const void *block) {
  int32_t counted;
  std::memcpy(&counted, static_cast<const uint8_t *>(block) - COUNT_PREFIX, sizeof counted);
  return counted;
}

static void *store_counted(void *base, int32_t counted) {
  std::memcpy(base, &counted, sizeof counted);
  pstate.lua_memory += counted;
  return static_cast<uint8_t *>(base) + COUNT_PREFIX;
}

// A new block of bytes (prefix included) with its class recorded, or null.
static void *new_block(uint32_t bytes) {
  const uint32_t c = size_class(bytes);
  if (c != 0) return small_block(c);
  void *base = brel_realloc(nullptr, bytes);
  return base ? set_class(base, 0) : nullptr;
}

// kirna_lua_alloc for a size above 0, `layout` bytes counted: the memory
// limits, resizes and new blocks. Out of line, so that the common cases keep
// a short frame.
[[gnu::noinline]] static void *alloc_general(void *block, size_t old_or_type, size_t size, size_t layout) {
  const int64_t used = int64_t(pstate.lua_memory) + pstate.code_overhead;
  if (used > KIRNA_MEMORY_SOFT_LIMIT) {
    pstate.section_requested = 1;
    lua_cpu_superyield();
    if (used > KIRNA_MEMORY_HARD_LIMIT) {
      kirna_print("host allocation error");
      kirna_print_2("%dmb + %dk\n", pstate.lua_memory / 0x100000, int32_t(size >> 10));
      pstate.host_alloc_failed = 1;
      return nullptr;
    }
  }
  // Beyond the engine allocator's reach: the language raises its memory error.
  if (size > LARGEST_SCRIPT_BLOCK) return nullptr;
  const uint32_t bytes = uint32_t(size) + COUNT_PREFIX;
  if (block) {
    uint8_t *old_base = static_cast<uint8_t *>(block) - COUNT_PREFIX;
    const int32_t old = kirna_lua_counted_size(block);
    const uint32_t c = class_of(old_base);
    void *base;
    if (c == 0 && size_class(bytes) == 0) {
      base = brel_realloc(old_base, bytes);
      if (!base) return nullptr;  // the old block stays as it was
    } else if (c != 0 && size_class(bytes) == c) {
      base = old_base;  // the class has room
    } else {
      // Between a small class and another class or a block of its own: the
      // bytes both can hold move over.
      base = new_block(bytes);
      if (!base) return nullptr;
      const uint32_t old_bytes = c != 0 ? c * luaM_FreeBlocks::kStep : bytes;
      std::memcpy(static_cast<uint8_t *>(base) + COUNT_PREFIX, old_base + COUNT_PREFIX,
                  std::min(old_bytes, bytes) - COUNT_PREFIX);
      release_block(old_base);
    }
    pstate.lua_memory -= old;
    return store_counted(base, old ? int32_t(layout) : 0);
  }
  void *base = new_block(bytes);
  if (!base) return nullptr;
  return store_counted(base, counted_size_for(old_or_type, layout));
}

void *kirna_lua_alloc(void *ud, void *block, size_t old_or_type, size_t size) {
  (void)ud;
  if (size == 0) {
    if (block) {
      pstate.lua_memory -= kirna_lua_counted_size(block);
      release_block(static_cast<uint8_t *>(block) - COUNT_PREFIX);
    }
    return nullptr;
  }
  // The limit counts a block at its size on the 32-bit layout, which the
  // language gives, so that it admits the same programs on every host.
  const size_t layout = kirna_layout_size != 0 ? kirna_layout_size : size;
  kirna_layout_size = 0;
  // A new small block that the free lists hold, below the soft limit: what
  // the general path would do, without its checks.
  if (block == nullptr && size <= luaM_FreeBlocks::kLimit - COUNT_PREFIX &&
      int64_t(pstate.lua_memory) + pstate.code_overhead <= KIRNA_MEMORY_SOFT_LIMIT) {
    const uint32_t c = size_class(uint32_t(size) + COUNT_PREFIX);
    if (void *base = free_blocks.take(c))
      return store_counted(set_class(base, c), counted_size_for(old_or_type, layout));
  }
  return alloc_general(block, old_or_type, size, layout);
}
