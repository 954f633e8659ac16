// The tile map view and one-cell access through it.
#include "console/map.h"

#include "console/mem.h"
#include "engine/gfx.h"
#include "storage/cart.h"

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
