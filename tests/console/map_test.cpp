// The tile map: views selected by 0x5F56/0x5F57, cell access through them, the
// shared half of a cart's sprite sheet and map, and the map editor's sprite
// move.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "console/map.h"
#include "engine/gfx.h"
#include "storage/cart.h"
#include "storage/image.h"
#include "tests/console/machine_support.h"

namespace {

int32_t peek(int32_t a) { return kirna_peek(&pstate, pstate.ram_cart, a); }
void poke(int32_t a, int32_t v) { kirna_poke(&pstate, pstate.ram_cart, a, v); }

// The height is what is left of the region divided by the width. Base 0x21 leaves 0x4000 - 0x2100
// = 7936 bytes, which is 62 rows of 128; upper RAM at width 256 has 32768 / 256 = 128 rows. Bases
// 0x10-0x1F give addresses from 0x3000, as the shared half counts as the part of the map after
// 0x2FFF.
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
  // Row 8 of the shared half at 0x1000 is map row 32 + 8 = 40, since the map's first 32 rows lie
  // at 0x2000.
  poke(0x1000 + 8 * 128 + 5, 0x3C);
  EXPECT_EQ(map_getpixel(5, 40), 0x3C);
  map_putpixel(7, 3, 0x99);
  EXPECT_EQ(peek(0x2000 + 3 * 128 + 7), 0x99);
  // The last cell is the last byte of the shared half, so it is also two sprite pixels: the low
  // nibble 1 at x 126 and the high nibble 2 at x 127.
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
  // The sweep covers both halves of the map, so a write that slipped into a neighbouring row would
  // show: cell (128, 0) without clipping would be 0x2080, the start of row 1.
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
  map_putpixel(0, 0, 0xB4);  // the view's first cell: the shared half's first, map-bitmap offset 4096
  EXPECT_EQ(pixel(m.cart()->map, 0, 32), 0xB4);
  EXPECT_EQ(peek(0x1000), 0xB4);
  EXPECT_EQ(pixel(m.cart()->gfx_bitmap, 0, 64), 0x4);
  EXPECT_EQ(pixel(m.cart()->gfx_bitmap, 1, 64), 0xB);
}

TEST(TileMap, NothingIsInViewBeforeTheRegistersAreWritten) {
  fresh_machine m;
  // A view of width and height 0 holds no cell, so even (0, 0) counts as outside.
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
    for (int x = 0; x < 128; x++)
      ASSERT_EQ(peek(0x1000 + 128 * (y - 32) + x), uint8_t(x * 3 + y * 5)) << x << "," << y;
  EXPECT_EQ(pixel(cart->gfx_bitmap, 0, 65), uint8_t(64 * 3 + 32 * 5) & 15) << "row 65 holds cells 64-127";

  for (int y = 64; y < 128; y++)
    for (int x = 0; x < 128; x++) pixel(cart->gfx_bitmap, x, y) = uint8_t((x + y) & 15);
  sync_shared_gfx_to_map(cart);
  // a & 127 is the cell's column and a >> 7 its map row: 0x1000 gives row 32 and 0x1FFF gives row
  // 63.
  for (int a = 0x1000; a < 0x2000; a++)
    ASSERT_EQ(pixel(cart->map, a & 127, a >> 7), peek(a)) << std::hex << a;
}

// ---- The map editor's sprite move -------------------------------------------

// A working cart whose sprite n (n < 64) is filled with colour n % 15 + 1 and
// has flag byte n; map row 0 refers to sprites 0..127 in turn.
struct sprite_move_cart : fresh_machine {
  kirna_cart *w;
  sprite_move_cart() {
    // pitem[0] owns the cart and the base class's tear-down destroys it; w is only a second name
    // for it.
    w = pitem[0] = brel_create_kirna_cart();
    for (int n = 0; n < 64; n++) {
      // The colour is never 0, so a cleared sprite stands out. Sprites 0 and 15 share colour 1,
      // but their flag bytes still tell them apart.
      brel_rectfill(w->gfx_bitmap, (n % 16) * 8, (n / 16) * 8, (n % 16) * 8 + 7, (n / 16) * 8 + 7,
                    uint32_t(n % 15 + 1));
      w->sprite_flags[n] = n;
    }
    for (int x = 0; x < 128; x++) pixel(w->map, x, 0) = uint8_t(x);
  }
  // The colour of sprite n when all its 64 pixels share one, else -1.
  int colour(int n) {
    // The first pixel is the reference, so an empty sprite gives 0 and only a mixed one gives -1.
    const int c = pixel(w->gfx_bitmap, (n % 16) * 8, (n / 16) * 8);
    for (int y = 0; y < 8; y++)
      for (int x = 0; x < 8; x++)
        if (pixel(w->gfx_bitmap, (n % 16) * 8 + x, (n / 16) * 8 + y) != c) return -1;
    return c;
  }
};

TEST(SpriteMove, MovesSpritesWithFlagsClearsWhatTheyLeaveAndRenumbersTheMap) {
  const int32_t first_cells[] = {0, 0, 1, 0};  // map cells (0..1, 0)
  // A block keeps its shape and lands with its top left at the target, moved left where it would
  // pass column 15: sprites 33 and 34 sent to 47 land on 46 and 47. A source that is also a target
  // is not cleared: moving 3 and 4 to 4 clears only 3.
  const struct {
    const char *name;
    int32_t x0, y0, x1, y1, to;
    const int32_t *area;
    // Pairs of sprite moved and where it lands.
    std::vector<std::pair<int, int>> moves;
    std::vector<int> cleared;
  } cases[] = {
      {"a 2x2 block to sprite 35",
       1,
       0,
       2,
       1,
       35,
       nullptr,
       {{1, 35}, {2, 36}, {17, 51}, {18, 52}},
       {1, 2, 17, 18}},
      {"corners in any order",
       2,
       1,
       1,
       0,
       35,
       nullptr,
       {{1, 35}, {2, 36}, {17, 51}, {18, 52}},
       {1, 2, 17, 18}},
      {"onto its own old place", 3, 0, 4, 0, 4, nullptr, {{3, 4}, {4, 5}}, {3}},
      {"stops at the sheet's right edge", 1, 2, 2, 2, 47, nullptr, {{33, 46}, {34, 47}}, {33, 34}},
      {"only the map area given is renumbered", 1, 0, 1, 0, 40, first_cells, {{1, 40}}, {1}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    sprite_move_cart m;
    // With 3 and 4 moved to 4, sprite 4 is both source and target, so the expected colours are
    // taken from the state before the move.
    int before[256];
    for (int n = 0; n < 256; n++) before[n] = m.colour(n);
    move_map_sprites(c.x0, c.y0, c.x1, c.y1, c.to, c.area);
    std::vector<int> expected_colour(before, before + 256), expected_flags(256, 0);
    for (int n = 0; n < 64; n++) expected_flags[n] = n;
    std::vector<int> expected_cells(128);
    for (int x = 0; x < 128; x++) expected_cells[x] = x;
    for (int n : c.cleared) expected_colour[n] = 0, expected_flags[n] = 0;
    for (auto [from, to] : c.moves) {
      expected_colour[to] = before[from];
      expected_flags[to] = from;
      // Cell x of map row 0 starts out holding x, so the cell there that names a moved sprite is
      // the one with its number. first_cells covers cells 0 and 1 only, and cells beyond it keep
      // their number.
      if (!c.area || from <= 1) expected_cells[from] = to;
    }
    for (int n = 0; n < 256; n++) {
      EXPECT_EQ(m.colour(n), expected_colour[n]) << "sprite " << n;
      EXPECT_EQ(m.w->sprite_flags[n], expected_flags[n]) << "flags of sprite " << n;
    }
    for (int x = 0; x < 128; x++) EXPECT_EQ(pixel(m.w->map, x, 0), expected_cells[x]) << "map cell " << x;
  }
}

TEST(SpriteMove, EmptyCellsStayEmptyAndTheSharedHalfAgrees) {
  sprite_move_cart m;
  pixel(m.w->map, 5, 3) = 0;
  // Sprite 0 and 1 move into the shared half, rows 64-71 of the sheet.
  move_map_sprites(0, 0, 1, 0, 130, nullptr);
  EXPECT_EQ(m.colour(130), 1);
  EXPECT_EQ(m.colour(131), 2);
  EXPECT_EQ(pixel(m.w->map, 0, 0), 0) << "cell 0 is the empty cell: never renumbered";
  EXPECT_EQ(pixel(m.w->map, 5, 3), 0);
  EXPECT_EQ(pixel(m.w->map, 1, 0), 131);
  // a >> 6 is the sheet row and 2 * (a & 63) the left pixel of the pair, which is the low nibble.
  // Address 0x1008 is pixels 16 and 17 of row 64, the first two of sprite 130.
  for (int a = 0x1000; a < 0x2000; a++)
    ASSERT_EQ(pixel(m.w->map, a & 127, a >> 7), pixel(m.w->gfx_bitmap, 2 * (a & 63), a >> 6) +
                                                    16 * pixel(m.w->gfx_bitmap, 2 * (a & 63) + 1, a >> 6))
        << std::hex << a;
}

}  // namespace
