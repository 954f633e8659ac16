// The tile map: views selected by 0x5F56/0x5F57, cell access through them and
// the shared half of a cart's sprite sheet and map.
#include <gtest/gtest.h>

#include "console/map.h"
#include "engine/gfx.h"
#include "storage/image.h"
#include "tests/console/machine_support.h"

namespace {

int32_t peek(int32_t a) { return kirna_peek(&pstate, pstate.ram_cart, a); }
void poke(int32_t a, int32_t v) { kirna_poke(&pstate, pstate.ram_cart, a, v); }

TEST(TileMap, ViewsSelectedByBaseAndWidth) {
  const struct {
    const char *name;
    int base, width;
    int32_t addr, w, h;
  } cases[] = {
      {"defaults: the whole map", 0x20, 0x80, 0x2000, 128, 64},
      {"upper ram, width 0 means 256", 0x80, 0x00, 0x8000, 256, 128},
      {"0x10-0x1F start in the map's second half", 0x10, 0x40, 0x3000, 64, 64},
      {"0x30-0x3F too", 0x3F, 0x80, 0x3F00, 128, 2},
      {"0x21 starts one page into the first half", 0x21, 0x80, 0x2100, 128, 62},
      {"0x43 falls back to the whole map with its width", 0x43, 0x20, 0x2000, 32, 256},
      {"0x00 falls back too", 0x00, 0x80, 0x2000, 128, 64},
      {"the last page of upper ram holds one full row", 0xFF, 0x00, 0xFF00, 256, 1},
      {"upper ram near its end", 0xFF, 0x10, 0xFF00, 16, 16},
  };
  for (auto c : cases) {
    fresh_machine m;
    poke(0x5F56, c.base);
    poke(0x5F57, c.width);
    EXPECT_EQ(map_addr, c.addr) << c.name;
    EXPECT_EQ(map_w, c.w) << c.name;
    EXPECT_EQ(map_h, c.h) << c.name;
  }
}

TEST(TileMap, DefaultViewReachesBothHalves) {
  fresh_machine m;
  poke(0x1000 + 8 * 128 + 5, 0x3C);
  EXPECT_EQ(map_getpixel(5, 40), 0x3C);
  map_putpixel(7, 3, 0x99);
  EXPECT_EQ(peek(0x2000 + 3 * 128 + 7), 0x99);
  map_putpixel(127, 63, 0x21);
  EXPECT_EQ(peek(0x1FFF), 0x21);
  EXPECT_EQ(pixel(m.cart()->gfx_bitmap, 126, 127), 1);
  EXPECT_EQ(pixel(m.cart()->gfx_bitmap, 127, 127), 2);
}

TEST(TileMap, OutsideTheViewReadsZeroAndIgnoresWrites) {
  fresh_machine m;
  poke(0x2000, 5);
  EXPECT_EQ(map_getpixel(128, 0), 0);
  EXPECT_EQ(map_getpixel(0, 64), 0);
  EXPECT_EQ(map_getpixel(-1, 0), 0);
  map_putpixel(-1, 0, 1);
  map_putpixel(0, -1, 1);
  map_putpixel(128, 0, 1);
  map_putpixel(0, 64, 1);
  for (int a = 0x1000; a < 0x3000; a++) ASSERT_EQ(peek(a), a == 0x2000 ? 5 : 0) << std::hex << a;
}

TEST(TileMap, UpperRamView) {
  fresh_machine m;
  poke(0x5F56, 0x80);
  poke(0x5F57, 0);
  map_putpixel(255, 127, 7);
  EXPECT_EQ(pstate.ram[0xFFFF], 7);
  EXPECT_EQ(map_getpixel(255, 127), 7);
  poke(0x8000 + 256 + 3, 0x44);
  EXPECT_EQ(map_getpixel(3, 1), 0x44);
}

TEST(TileMap, SecondHalfViewKeepsTheSpriteSheetInStep) {
  fresh_machine m;
  poke(0x5F56, 0x10);
  poke(0x5F57, 0x40);
  map_putpixel(1, 0, 0xB4);
  EXPECT_EQ(pixel(m.cart()->map, 1, 32), 0xB4);  // map-bitmap offset 4097
  EXPECT_EQ(peek(0x1001), 0xB4);
  EXPECT_EQ(pixel(m.cart()->gfx_bitmap, 2, 64), 0x4);
  EXPECT_EQ(pixel(m.cart()->gfx_bitmap, 3, 64), 0xB);
}

TEST(TileMap, NothingIsInViewBeforeTheRegistersAreWritten) {
  fresh_machine m;
  map_w = map_h = map_addr = 0;
  poke(0x2000, 9);
  EXPECT_EQ(map_getpixel(0, 0), 0);
  map_putpixel(0, 0, 1);
  EXPECT_EQ(peek(0x2000), 9);
}

TEST(TileMap, SharedHalfSyncBothWays) {
  fresh_machine m;
  kirna_cart *cart = m.cart();
  for (int y = 32; y < 64; y++)
    for (int x = 0; x < 128; x++) pixel(cart->map, x, y) = uint8_t(x * 3 + y * 5);
  sync_shared_map_to_gfx(cart);
  for (int y = 32; y < 64; y++)
    for (int x = 0; x < 128; x++) ASSERT_EQ(peek(0x1000 + 128 * (y - 32) + x), uint8_t(x * 3 + y * 5)) << x << "," << y;
  EXPECT_EQ(pixel(cart->gfx_bitmap, 0, 65), uint8_t(64 * 3 + 32 * 5) & 15) << "row 65 holds cells 64-127";

  for (int y = 64; y < 128; y++)
    for (int x = 0; x < 128; x++) pixel(cart->gfx_bitmap, x, y) = uint8_t((x + y) & 15);
  sync_shared_gfx_to_map(cart);
  for (int a = 0x1000; a < 0x2000; a++) ASSERT_EQ(pixel(cart->map, a & 127, a >> 7), peek(a)) << std::hex << a;
}

}  // namespace
