// The tile map view and one-cell access through it.
#include "console/map.h"

#include <algorithm>
#include <cstring>

#include "console/mem.h"
#include "engine/gfx.h"
#include "storage/cart.h"
#include "storage/image.h"

int32_t map_w, map_h, map_addr;

void update_map_mapping() {
  int32_t base = pstate.ram[0x5F56] * 256;
  const int32_t w = pstate.ram[0x5F57] ? pstate.ram[0x5F57] : 256;
  int32_t bytes;
  if (base >= 0x8000) {
    bytes = 0x10000 - base;
  } else {
    // 0x1000-0x1FFF is the map bitmap's second half, cell offset 4096 onward.
    if (base >= 0x1000 && base < 0x2000) base += 0x2000;
    if (base < 0x2000 || base > 0x3F00) base = 0x2000;
    bytes = 0x4000 - base;
  }
  map_w = w;
  map_h = bytes / w;
  map_addr = base;
}

static bool in_view(int32_t x, int32_t y) { return x >= 0 && y >= 0 && x < map_w && y < map_h; }

int32_t map_getpixel(int32_t x, int32_t y) {
  if (!in_view(x, y)) return 0;
  const int32_t cell = y * map_w + x;
  if (map_addr & 0x8000) return pstate.ram[map_addr + cell];
  kirna_cart *cart = pstate.ram_cart;
  return cart && cart->map ? cart->map->pixels[map_addr - 0x2000 + cell] : 0;
}

void map_putpixel(int32_t x, int32_t y, int32_t value) {
  if (!in_view(x, y)) return;
  const int32_t cell = y * map_w + x;
  if (map_addr & 0x8000) {
    pstate.ram[map_addr + cell] = uint8_t(value);
    return;
  }
  kirna_cart *cart = pstate.ram_cart;
  if (!cart || !cart->map) return;
  const int32_t offset = map_addr - 0x2000 + cell;
  cart->map->pixels[offset] = uint8_t(value);
  // Cell offsets 4096-8191 are memory 0x1000-0x1FFF: the sprite pixels too.
  if (offset >= 4096) kirna_poke(&pstate, cart, offset, value);
}

void move_map_sprites(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t to, const int32_t *map_area) {
  kirna_cart *cart = pitem[0];
  if (!cart || !cart->gfx_bitmap || !cart->map) return;
  cbitmap *sheet = cart->gfx_bitmap;
  if (x0 > x1) std::swap(x0, x1);
  if (y0 > y1) std::swap(y0, y1);
  x0 = std::clamp(x0, 0, 15), x1 = std::clamp(x1, 0, 15);
  y0 = std::clamp(y0, 0, 15), y1 = std::clamp(y1, 0, 15);
  // A block that would stick out past the sheet's edge stops at the edge.
  const int32_t tx0 = std::min((to & 255) % 16, 15 - (x1 - x0)),
                ty0 = std::min((to & 255) / 16, 15 - (y1 - y0));
  const int32_t dx = tx0 - x0, dy = ty0 - y0;
  if (dx == 0 && dy == 0) return;

  // renumber[n]: the new number of sprite n (n itself when it stays).
  uint8_t renumber[256];
  for (int n = 0; n < 256; n++) renumber[n] = uint8_t(n);
  uint8_t pixels[256][64];
  int32_t flags[256];
  bool moved[256] = {};
  for (int32_t sy = y0; sy <= y1; sy++)
    for (int32_t sx = x0; sx <= x1; sx++) {
      const int32_t tx = sx + dx, ty = sy + dy;
      const int n = sy * 16 + sx;
      moved[n] = true;
      renumber[n] = uint8_t(ty * 16 + tx);
      for (int r = 0; r < 8; r++) std::memcpy(pixels[n] + 8 * r, sheet->rows[sy * 8 + r] + sx * 8, 8);
      flags[n] = cart->sprite_flags[n];
    }
  // Clear every sprite that moves, then lay the moved ones at their new
  // places, so that a block overlapping its old place keeps what it carries.
  for (int n = 0; n < 256; n++) {
    if (!moved[n]) continue;
    for (int r = 0; r < 8; r++) std::memset(sheet->rows[(n / 16) * 8 + r] + (n % 16) * 8, 0, 8);
    cart->sprite_flags[n] = 0;
  }
  for (int n = 0; n < 256; n++) {
    if (!moved[n]) continue;
    const int m = renumber[n];
    for (int r = 0; r < 8; r++)
      std::memcpy(sheet->rows[(m / 16) * 8 + r] + (m % 16) * 8, pixels[n] + 8 * r, 8);
    cart->sprite_flags[m] = flags[n];
  }
  sync_shared_gfx_to_map(cart);

  int32_t mx0 = 0, my0 = 0, mx1 = 127, my1 = 63;
  if (map_area) {
    mx0 = std::clamp(std::min(map_area[0], map_area[2]), 0, 127);
    mx1 = std::clamp(std::max(map_area[0], map_area[2]), 0, 127);
    my0 = std::clamp(std::min(map_area[1], map_area[3]), 0, 63);
    my1 = std::clamp(std::max(map_area[1], map_area[3]), 0, 63);
  }
  renumber[0] = 0;
  for (int32_t y = my0; y <= my1; y++)
    for (int32_t x = mx0; x <= mx1; x++) {
      uint8_t &cell = cart->map->rows[y][x];
      cell = renumber[cell];
    }
  sync_shared_map_to_gfx(cart);
}
