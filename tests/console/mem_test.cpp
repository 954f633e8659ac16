// The memory map: the byte layout of every region, single-byte access with and
// without a machine record, and the bulk copy, fill and reload.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "console/api.h"
#include "console/mem.h"
#include "engine/gfx.h"
#include "lang/lauxlib.h"
#include "lang/lua.h"
#include "storage/cart.h"
#include "storage/disk.h"
#include "tests/console/machine_support.h"

namespace {

int32_t peek(int32_t a) { return kirna_peek(&pstate, pstate.ram_cart, a); }
void poke(int32_t a, int32_t v) { kirna_poke(&pstate, pstate.ram_cart, a, v); }

// Every address as peek reads it, and the map's rows 32-63 (not visible to
// peek, which reads the shared half from the sprite sheet).
std::vector<uint8_t> snapshot() {
  // The extra 0x1000 bytes hold the 32 map rows of 128 cells that start at pixel offset 0x1000, so
  // two snapshots differ when the map falls out of step with the sheet.
  std::vector<uint8_t> s(0x10000 + 0x1000);
  for (int a = 0; a < 0x10000; a++) s[a] = uint8_t(peek(a));
  std::memcpy(s.data() + 0x10000, pstate.ram_cart->map->pixels + 0x1000, 0x1000);
  return s;
}

// Distinct bytes everywhere outside the register page and GPIO.
void fill_memory(uint32_t seed) {
  // The same seed gives the same bytes, so a test can fill, change memory and then fill again with
  // what it began with.
  std::mt19937 rng(seed);
  // Pokes to the register page could change what other addresses show, as 0x5F55 does for the
  // screen.
  for (int a = 0; a < 0x10000; a++)
    if (a < 0x5F00 || a >= 0x6000) poke(a, int32_t(rng() & 0xFF));
}

TEST(MemoryMap, PageKinds) {
  // The cases take the first and last page of each run, where an off-by-one would show. A page is
  // the address divided by 256, and the shared half, up to 0x1F, counts as sprite sheet.
  const struct {
    int page;
    mem_page_kind kind;
  } cases[] = {{0x00, PAGE_GFX},     {0x1F, PAGE_GFX},     {0x20, PAGE_MAP},    {0x2F, PAGE_MAP},
               {0x30, PAGE_SPECIAL}, {0x42, PAGE_SPECIAL}, {0x43, PAGE_RAM},    {0x5D, PAGE_RAM},
               {0x5E, PAGE_SPECIAL}, {0x5F, PAGE_SPECIAL}, {0x60, PAGE_SCREEN}, {0x7F, PAGE_SCREEN},
               {0x80, PAGE_UPPER},   {0xFF, PAGE_UPPER}};
  for (auto c : cases) EXPECT_EQ(mem_section[c.page], c.kind) << "page 0x" << std::hex << c.page;
}

TEST(MemoryMap, EveryByteReadsBackWhatWasWritten) {
  fresh_machine m;
  for (int round = 0; round < 2; round++) {
    for (int a = 0; a < 0x10000; a++) {
      if (a >= 0x5F50 && a < 0x5F54) continue;  // reads show players 4-7
      // The two rounds never give an address the same value, so a write dropped in the second
      // round cannot pass on the first round's byte: address 0 gets 255, then 3.
      const int32_t v = round ? (a * 7 + 3) & 0xFF : 0xFF - (a & 0xFF);
      poke(a, v);
      ASSERT_EQ(peek(a), v) << "at 0x" << std::hex << a;
    }
  }
}

TEST(MemoryMap, CartRegionsDecodeIntoTheirStores) {
  fresh_machine m;
  kirna_cart *cart = m.cart();

  poke(0x1000, 0x21);  // shared half: sprite row 64 and map row 32
  EXPECT_EQ(pixel(cart->gfx_bitmap, 0, 64), 1);
  EXPECT_EQ(pixel(cart->gfx_bitmap, 1, 64), 2);
  EXPECT_EQ(pixel(cart->map, 0, 32), 0x21);
  EXPECT_EQ(peek(0x1000), 0x21);
  poke(0x1FFF, 0x5A);  // last cell of map row 63 is sprite row 127's last pair
  EXPECT_EQ(pixel(cart->map, 127, 63), 0x5A);
  EXPECT_EQ(pixel(cart->gfx_bitmap, 126, 127), 0xA);
  EXPECT_EQ(pixel(cart->gfx_bitmap, 127, 127), 0x5);

  poke(0x0041, 0x9F);  // row 1, x = 2
  EXPECT_EQ(pixel(cart->gfx_bitmap, 2, 1), 0xF);
  EXPECT_EQ(pixel(cart->gfx_bitmap, 3, 1), 0x9);
  poke(0x2085, 0xC3);
  EXPECT_EQ(pixel(cart->map, 5, 1), 0xC3);
  poke(0x30FF, 0x80);
  EXPECT_EQ(cart->sprite_flags[255], 0x80);

  poke(0x3100, 0x81);  // pattern 0, channel 0: sfx 1, loop start
  EXPECT_EQ(cart->pattern[0].channel[0], 1);
  EXPECT_EQ(cart->pattern_flags[0], 1);
  EXPECT_EQ(peek(0x3100), 0x81);
  // 0xFE is 63 * 4 + 2. The top bit of 0x85 goes to the pattern's flags at bit 2, the channel's
  // number, which gives 4; the rest is the sfx number 5.
  poke(0x31FE, 0x85);  // pattern 63, channel 2
  EXPECT_EQ(cart->pattern[63].channel[2], 5);
  EXPECT_EQ(cart->pattern_flags[63], 4);

  // The two bytes form the word 0xFF00. The waveform spans both bytes, bits 6 to 8, and only bit 8
  // is set, so it is 4; the pitch is bits 0 to 5 and stays 0.
  poke(0x3201, 0xFF);
  poke(0x3200, 0x00);
  const sfx_note &n = cart->sfx[0].notes[0];
  EXPECT_EQ(n.pitch, 0);
  EXPECT_EQ(n.waveform, 4);
  EXPECT_EQ(n.volume, 7);
  EXPECT_EQ(n.effect, 7);
  EXPECT_EQ(n.custom, 128);
  EXPECT_EQ(peek(0x3200), 0x00);
  EXPECT_EQ(peek(0x3201), 0xFF);

  // Byte 64 of an sfx follows its 32 two-byte notes. Bit 0 goes to editor_mode, and filter_flags
  // keeps the other bits in place, so 7 splits into 1 and 6.
  poke(0x3240, 0x07);
  EXPECT_EQ(cart->sfx[0].filter_flags, 6);
  EXPECT_EQ(cart->sfx[0].editor_mode, 1);
  // An sfx takes 68 bytes: 64 for notes and four for settings. The last one ends right at 0x4300,
  // where general RAM begins.
  const int last = 0x3200 + 68 * 63;  // sfx 63: speed, loop start, loop end
  poke(last + 65, 9);
  poke(last + 66, 2);
  poke(last + 67, 200);
  EXPECT_EQ(cart->sfx[63].speed, 9);
  EXPECT_EQ(cart->sfx[63].loop_start, 2);
  EXPECT_EQ(cart->sfx[63].loop_end, 200);
  EXPECT_EQ(last + 68, 0x4300);
}

TEST(MemoryMap, ConstructedCartReadsAsItsDefaults) {
  fresh_machine m;
  EXPECT_EQ(peek(0x3100), 65);  // silent channels 65-68
  EXPECT_EQ(peek(0x3103), 68);
  EXPECT_EQ(peek(0x3200 + 65), 1);        // sfx 0 speed
  EXPECT_EQ(peek(0x3200 + 68 + 65), 16);  // sfx 1 speed
}

TEST(MemoryMap, NoteWordsRoundTripThroughEveryField) {
  fresh_machine m;
  kirna_cart *cart = m.cart();
  const int lo = 0x3200 + 68 * 5 + 2 * 17;  // sfx 5, note 17
  const sfx_note &n = cart->sfx[5].notes[17];
  // Each of the 65536 words is tried. After the first poke the high byte still belongs to the
  // previous word, so the fields are compared only after both.
  for (int w = 0; w < 0x10000; w++) {
    poke(lo, w & 0xFF);
    poke(lo + 1, w >> 8);
    ASSERT_EQ(n.pitch, w & 63) << w;
    ASSERT_EQ(n.waveform, (w >> 6) & 7) << w;
    ASSERT_EQ(n.volume, (w >> 9) & 7) << w;
    ASSERT_EQ(n.effect, (w >> 12) & 7) << w;
    ASSERT_EQ(n.custom, (w >> 15) * 128) << w;
    ASSERT_EQ(peek(lo) | peek(lo + 1) << 8, w);
  }
  // Fields written directly (as the cart readers do) pack into the same word.
  sfx_note &f = cart->sfx[5].notes[17];
  // The order is pitch, waveform, volume, effect, custom. These values pack to 0xD7AD, with custom
  // 128 giving bit 15.
  f = {45, 6, 3, 5, 128};
  EXPECT_EQ(peek(lo) | peek(lo + 1) << 8, 45 | 6 << 6 | 3 << 9 | 5 << 12 | 1 << 15);
}

TEST(MemoryMap, WithoutAMachineOnlyTheCartImageExists) {
  fresh_machine m;
  kirna_cart *cart = brel_create_kirna_cart();
  kirna_poke(nullptr, cart, 0x0000, 0x12);
  EXPECT_EQ(pixel(cart->gfx_bitmap, 0, 0), 2);
  EXPECT_EQ(kirna_peek(nullptr, cart, 0x0000), 0x12);
  EXPECT_EQ(pstate.ram[0], 0) << "the machine's ram is not touched";
  // The poke through the machine stores 3, but the read without a machine gives 0, as registers
  // are no part of the cart image. The lines below show the same for the screen, general RAM and
  // cart data.
  poke(0x5F00, 0x03);
  EXPECT_EQ(kirna_peek(nullptr, cart, 0x5F00), 0);
  kirna_poke(nullptr, cart, 0x6000, 0xFF);
  EXPECT_EQ(peek(0x6000), 0);
  poke(0x4300, 9);
  EXPECT_EQ(kirna_peek(nullptr, cart, 0x4300), 0);
  kirna_poke(nullptr, cart, 0x5E00, 9);
  EXPECT_EQ(pstate.cart_data[0], 0);
  brel_destroy_kirna_cart(cart);
}

TEST(MemoryMap, AddressesWrapAt64K) {
  fresh_machine m;
  poke(0xFFFF, 0x5A);
  EXPECT_EQ(peek(0x1FFFF), 0x5A);
  EXPECT_EQ(peek(-1), 0x5A);
  poke(0x10005, 0x33);
  EXPECT_EQ(peek(0x0005), 0x33);
  poke(0x8000, 0x1FF);  // the low 8 bits of the value
  EXPECT_EQ(peek(0x8000), 0xFF);
}

TEST(MemoryMap, CartDataWordsAndTheirDirtyFlag) {
  fresh_machine m;
  // Bytes go into 32-bit words with the low byte first: offset 5 is byte 1 of word 1, so 0x12
  // becomes 0x1200.
  poke(0x5E05, 0x12);
  EXPECT_EQ(pstate.cart_data[1], 0x1200);
  EXPECT_EQ(pstate.cart_data_dirty, 1);
  pstate.cart_data_dirty = 0;
  poke(0x5E05, 0x12);
  EXPECT_EQ(pstate.cart_data_dirty, 0) << "the same byte again changes nothing";
  pstate.cart_data[63] = int32_t(0xFF000000u);
  EXPECT_EQ(peek(0x5EFF), 0xFF);
  EXPECT_EQ(peek(0x5EFC), 0x00);
}

TEST(MemoryMap, ResetGlitchDropsGeneralRamAndCartDataWrites) {
  fresh_machine m;
  // Pokes to 0x4300 and to both ends of the cart data page are dropped; 0x42FF, the last byte of
  // the cart image, and register 0x5F00, each next to a dropped range, still take theirs.
  pstate.reset_glitch_frames = 3;
  poke(0x4300, 7);
  poke(0x5E00, 7);
  poke(0x5EFF, 7);
  poke(0x5F00, 7);
  poke(0x42FF, 7);
  EXPECT_EQ(pstate.ram[0x4300], 0);
  EXPECT_EQ(pstate.ram[0x5E00], 0);
  EXPECT_EQ(pstate.cart_data[0], 0);
  EXPECT_EQ(pstate.cart_data[63], 0);
  EXPECT_EQ(peek(0x5F00), 7);
  EXPECT_EQ(peek(0x42FF), 7);
  // Copies and fills of general ram still land: the glitch scrambles with them.
  kirna_memset(&pstate, pstate.ram_cart, 0x4300, 9, 4);
  EXPECT_EQ(peek(0x4303), 9);
}

TEST(MemoryMap, GpioBytesArePlainRam) {
  fresh_machine m;
  poke(0x5F80 + 5, 9);
  EXPECT_EQ(pstate.ram[0x5F85], 9);
  EXPECT_EQ(peek(0x5F85), 9);
}

// ---- Copies -----------------------------------------------------------------

TEST(MemoryCopy, OverlappingUpwardCopiesAsThroughABuffer) {
  fresh_machine m;
  for (int a = 0; a < 0x100; a++) poke(a, a);
  // Source and destination are one byte apart. A plain forward loop would spread byte 0 over the
  // whole range; here each address must end up with its lower neighbour's old value, so 0x80 gets
  // 0x7F.
  kirna_memcpy(&pstate, pstate.ram_cart, 0x0001, 0x0000, 0x100);
  EXPECT_EQ(peek(0x0001), 0x00);
  EXPECT_EQ(peek(0x0080), 0x7F);
  EXPECT_EQ(peek(0x0100), 0xFF);
  // And downward within general ram.
  for (int a = 0; a < 0x300; a++) poke(0x4300 + a, a & 0xFF);
  kirna_memcpy(&pstate, pstate.ram_cart, 0x4300, 0x4301, 0x2FF);
  for (int a = 0; a < 0x2FF; a++) ASSERT_EQ(peek(0x4300 + a), (a + 1) & 0xFF) << a;
}

TEST(MemoryCopy, MapBytesBecomeScreenPixelsAndBack) {
  fresh_machine m;
  for (int x = 0; x < 128; x++) poke(0x2000 + x, (x * 37 + 5) & 0xFF);
  kirna_memcpy(&pstate, pstate.ram_cart, 0x6000, 0x2000, 128);
  cbitmap *screen = pstate.draw_target;
  for (int x = 0; x < 128; x++) {
    // A screen row holds 64 bytes of two pixels each, so the 128 map bytes fill two rows: x = 65
    // lands on pixels 2 and 3 of row 1.
    const int b = (x * 37 + 5) & 0xFF, px = 2 * (x & 63), py = x >> 6;
    ASSERT_EQ(pixel(screen, px, py), b & 15) << x;
    ASSERT_EQ(pixel(screen, px + 1, py), b >> 4) << x;
  }
  kirna_memset(&pstate, pstate.ram_cart, 0x2000, 0, 128);
  kirna_memcpy(&pstate, pstate.ram_cart, 0x2000, 0x6000, 128);
  for (int x = 0; x < 128; x++) ASSERT_EQ(peek(0x2000 + x), (x * 37 + 5) & 0xFF) << x;
}

TEST(MemoryCopy, SpriteSheetSharedHalfKeepsTheMapInStep) {
  fresh_machine m;
  // 0x100 bytes cover map rows 32 and 33, and the second starts at a = 128, whose value is 0xFF -
  // 128 = 0x7F.
  for (int a = 0; a < 0x100; a++) poke(0x4300 + a, 0xFF - a);
  kirna_memcpy(&pstate, pstate.ram_cart, 0x1000, 0x4300, 0x100);
  for (int x = 0; x < 128; x++) {
    ASSERT_EQ(pixel(m.cart()->map, x, 32), 0xFF - x) << x;
    ASSERT_EQ(pixel(m.cart()->map, x, 33), 0x7F - x) << x;
  }
  kirna_memset(&pstate, pstate.ram_cart, 0x1F80, 0x42, 0x80);
  for (int x = 0; x < 128; x++) ASSERT_EQ(pixel(m.cart()->map, x, 63), 0x42) << x;
}

TEST(MemoryCopy, ForwardCopyWrapsItsSourceAt64K) {
  fresh_machine m;
  for (int k = 0; k < 0x80; k++) poke(0xFF80 + k, k + 1);
  // After 0x80 bytes the source wraps to 0x0000, which the first half of this copy has just
  // filled. The copy therefore reads its own output, and the values 1 to 0x80 appear twice.
  kirna_memcpy(&pstate, pstate.ram_cart, 0x0000, 0xFF80, 0x100);
  for (int k = 0; k < 0x80; k++) {
    ASSERT_EQ(peek(k), k + 1) << k;
    ASSERT_EQ(peek(0x80 + k), k + 1) << "source wrapped to 0x0000 " << k;
  }
}

TEST(MemoryCopy, SpecialPagesGoByteByByte) {
  fresh_machine m;
  // 0x44 bytes are one whole sfx. Byte 65 is its speed, and 65 * 3 = 195 still fits a byte.
  for (int a = 0; a < 0x44; a++) poke(0x4300 + a, a * 3);
  kirna_memcpy(&pstate, pstate.ram_cart, 0x3200, 0x4300, 0x44);
  EXPECT_EQ(peek(0x3200 + 65), 65 * 3);
  EXPECT_EQ(m.cart()->sfx[0].speed, 65 * 3);
  kirna_memcpy(&pstate, pstate.ram_cart, 0x8000, 0x3200, 0x44);
  for (int a = 0; a < 0x44; a++) ASSERT_EQ(peek(0x8000 + a), (a * 3) & 0xFF) << a;
}

// A copy is a read of every source byte followed by a write of every
// destination byte, whenever the two ranges do not both wrap and overlap.
TEST(MemoryCopy, MatchesByteModelOverRandomRanges) {
  fresh_machine m;
  std::mt19937 rng(7);
  for (int round = 0; round < 60; round++) {
    fill_memory(uint32_t(round));
    const int32_t src = int32_t(rng() & 0xFFFF), dest = int32_t(rng() & 0xFFFF);
    const int32_t len = int32_t(rng() % (round < 30 ? 0x300 : 0x2400)) + 1;
    // The mask takes in 0x5F00 to 0x5F7F only, so rounds that write the plain RAM from 0x5F80 on
    // are kept. Writing registers could change what later addresses in the round show.
    const bool touches_registers = [&] {
      for (int32_t k = 0; k < len; k++)
        if (((dest + k) & 0xFF80) == 0x5F00) return true;
      return false;
    }();
    const bool wraps = src + len > 0x10000 || dest + len > 0x10000;
    if (touches_registers || wraps) continue;
    std::vector<uint8_t> bytes(static_cast<size_t>(len));
    for (int32_t k = 0; k < len; k++) bytes[size_t(k)] = uint8_t(peek(src + k));
    for (int32_t k = 0; k < len; k++) poke(dest + k, bytes[size_t(k)]);
    const std::vector<uint8_t> expected = snapshot();
    fill_memory(uint32_t(round));
    kirna_memcpy(&pstate, pstate.ram_cart, dest, src, len);
    ASSERT_EQ(snapshot(), expected) << "src 0x" << std::hex << src << " dest 0x" << dest << " len 0x" << len;
  }
}

TEST(MemoryCopy, SpriteSheetAsDrawTargetCopiesWithinOneBitmap) {
  fresh_machine m;
  poke(0x5F55, 0);  // the screen page shows the sprite sheet
  for (int a = 0; a < 0x200; a++) poke(a, a & 0xFF);
  // With the sheet as the screen page, 0x6001 is byte 1 of the sheet, so source and destination
  // lie in the same bitmap one byte apart, and the copy must act as an overlapping one.
  kirna_memcpy(&pstate, pstate.ram_cart, 0x6001, 0x0000, 0x1FF);
  for (int a = 0; a < 0x1FF; a++) ASSERT_EQ(peek(a + 1), a & 0xFF) << a;
}

// ---- Fills ------------------------------------------------------------------

TEST(MemoryFill, SpecialRegionsThroughThePokePath) {
  fresh_machine m;
  kirna_cart *cart = m.cart();
  // 0x300 bytes cover the sprite flags, the 64 patterns and the first 0x100 bytes of the sfx. 0x11
  // has bit 7 clear, so the channels read 17 and the pattern flags are 0.
  kirna_memset(&pstate, pstate.ram_cart, 0x3000, 0x11, 0x300);
  for (int f : cart->sprite_flags) ASSERT_EQ(f, 0x11);
  for (int p = 0; p < 64; p++) {
    ASSERT_EQ(cart->pattern_flags[p], 0);
    for (int c : cart->pattern[p].channel) ASSERT_EQ(c, 17);
  }
  for (int a = 0x3200; a < 0x3300; a++) ASSERT_EQ(peek(a), 0x11) << std::hex << a;
  EXPECT_EQ(peek(0x3300), 0);
}

TEST(MemoryFill, CartDataFillSetsTheDirtyFlag) {
  fresh_machine m;
  kirna_memset(&pstate, pstate.ram_cart, 0x5E00, 0x01, 4);
  EXPECT_EQ(pstate.cart_data[0], 0x01010101);
  EXPECT_EQ(pstate.cart_data_dirty, 1);
}

TEST(MemoryFill, FillWrapsFromUpperRamToTheSpriteSheet) {
  fresh_machine m;
  // The second byte lands at 0x0000, where 0x9C splits into 0xC for pixel 0 and 0x9 for pixel 1.
  // Pixel 2 shows that the fill ended there.
  kirna_memset(&pstate, pstate.ram_cart, 0xFFFF, 0x9C, 2);
  EXPECT_EQ(pstate.ram[0xFFFF], 0x9C);
  EXPECT_EQ(pixel(m.cart()->gfx_bitmap, 0, 0), 0xC);
  EXPECT_EQ(pixel(m.cart()->gfx_bitmap, 1, 0), 0x9);
  EXPECT_EQ(pixel(m.cart()->gfx_bitmap, 2, 0), 0);
}

TEST(MemoryFill, MatchesByteModelOverRandomRanges) {
  fresh_machine m;
  std::mt19937 rng(11);
  for (int round = 0; round < 40; round++) {
    fill_memory(uint32_t(round));
    const int32_t dest = int32_t(rng() & 0xFFFF), len = int32_t(rng() % 0x3000) + 1,
                  v = int32_t(rng() & 0xFF);
    bool touches_registers = false;
    // Fills that wrap past 0xFFFF are kept here, unlike in the copy test, because poke wraps its
    // address the same way.
    for (int32_t k = 0; k < len; k++) touches_registers |= ((dest + k) & 0xFF80) == 0x5F00;
    if (touches_registers) continue;
    for (int32_t k = 0; k < len; k++) poke(dest + k, v);
    const std::vector<uint8_t> expected = snapshot();
    fill_memory(uint32_t(round));
    kirna_memset(&pstate, pstate.ram_cart, dest, v, len);
    ASSERT_EQ(snapshot(), expected) << "dest 0x" << std::hex << dest << " len 0x" << len;
  }
}

TEST(MemoryFill, LengthsBelowOneDoNothing) {
  fresh_machine m;
  kirna_memset(&pstate, pstate.ram_cart, 0x8000, 5, 0);
  kirna_memset(&pstate, pstate.ram_cart, 0x8000, 5, -3);
  kirna_memcpy(&pstate, pstate.ram_cart, 0x8000, 0x0000, -1);
  EXPECT_EQ(peek(0x8000), 0);
}

// ---- Reload -----------------------------------------------------------------

TEST(MemoryReload, CopiesTheWorkingCartImage) {
  fresh_machine m;
  pitem[0] = brel_create_kirna_cart();
  // Written without a machine, so the bytes go only to the working cart, and the running cart does
  // not hold them until the reload.
  for (int a = 0; a < 0x4300; a++) kirna_poke(nullptr, pitem[0], a, (a * 13) & 0xFF);
  kirna_reload(&pstate, pstate.ram_cart, 0, 0, 0x4300);
  for (int a = 0; a < 0x4300; a++) ASSERT_EQ(peek(a), (a * 13) & 0xFF) << std::hex << a;
  // The working cart's image ends at 0x4300: beyond it reads 0.
  poke(0x8000, 1);
  kirna_reload(&pstate, pstate.ram_cart, 0x8000, 0x4300, 1);
  EXPECT_EQ(peek(0x8000), 0);
}

TEST(MemoryReload, LongLengthsDoNothingAndAnotherCartFileShowsTheIndicator) {
  fresh_machine m;
  pitem[0] = brel_create_kirna_cart();
  kirna_poke(nullptr, pitem[0], 0, 0x11);
  std::strcpy(pstate.other_cart_file, "other.kn");
  pstate.reload_indicator = 10;
  // 32768 is refused as a whole: no byte is copied and the other cart's name stays, so the next
  // call still finds it.
  kirna_reload(&pstate, pstate.ram_cart, 0, 0, 32768);
  EXPECT_EQ(peek(0), 0);
  EXPECT_STREQ(pstate.other_cart_file, "other.kn");
  // A length of 1 goes through. The reload clears the other cart's name, takes load_indicator from
  // 0 to 20 and raises reload_indicator from 10 to 150.
  kirna_reload(&pstate, pstate.ram_cart, 0, 0, 1);
  EXPECT_EQ(peek(0), 0x11);
  EXPECT_STREQ(pstate.other_cart_file, "");
  EXPECT_EQ(pstate.load_indicator, 20);
  EXPECT_EQ(pstate.reload_indicator, 150);
  kirna_reload(&pstate, pstate.ram_cart, 0, 0, 1);
  EXPECT_EQ(pstate.load_indicator, 20) << "only after another cart file";
}

// ---- Store into the working cart --------------------------------------------

// cstore's machine side: the bytes reach the working cart, which is then saved
// to its file; the result is the length only when the file was written.
TEST(MemoryCstore, CopiesIntoTheWorkingCartAndSavesItsFile) {
  const struct {
    const char *name;
    const char *file;  // below the scratch folder; null: no cart file name
    int32_t result;
    bool written;
  } cases[] = {
      {"a text cart file", "work.kn", 3, true},
      {"no file name: copied, not saved", nullptr, 0, false},
      {"a PNG name gets a PNG cart", "work.KN.PNG", 3, true},
      {"a folder that does not exist", "missing/work.kn", 0, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    fresh_machine m;
    scratch_folder folder;
    pitem[0] = brel_create_kirna_cart();
    const std::string path = c.file ? folder.path + "/" + c.file : "";
    std::snprintf(pstate.cart_filename, sizeof pstate.cart_filename, "%s", path.c_str());
    std::strcpy(pstate.other_cart_file, "other.kn");
    pstate.load_indicator = 30;
    // Sprite flags 5..7 from general RAM, whose source wraps past 0xFFFF.
    poke(0xFFFE, 0x21), poke(0xFFFF, 0x22), poke(0x0000, 0x3C);
    // Three bytes from 0xFFFE are those at 0xFFFE, 0xFFFF and 0x0000. The flags below are checked
    // in the cases that fail to save too, since the copy into the working cart happens whatever
    // the result.
    EXPECT_EQ(kirna_cstore(&pstate, pstate.ram_cart, 0x3005, 0xFFFE, 3), c.result);
    EXPECT_EQ(pitem[0]->sprite_flags[5], 0x21);
    EXPECT_EQ(pitem[0]->sprite_flags[6], 0x22);
    EXPECT_EQ(pitem[0]->sprite_flags[7], 0x3C) << "sprite pixels 0 and 1 as one byte";
    EXPECT_STREQ(pstate.other_cart_file, "");
    EXPECT_EQ(pstate.load_indicator, 40);
    EXPECT_EQ(folder.exists(c.file ? c.file : "-"), c.written);
    if (!c.written) continue;
    // Reading the file back shows that the new flags reached it and not just the cart in memory.
    // The loaded cart belongs to the test, which destroys it.
    kirna_cart *saved = load_kirna_cart_any_format(path.c_str());
    ASSERT_NE(saved, nullptr);
    EXPECT_EQ(saved->sprite_flags[5], 0x21);
    EXPECT_EQ(saved->sprite_flags[7], 0x3C);
    brel_destroy_kirna_cart(saved);
  }
}

TEST(MemoryCstore, HugeLengthsEndAndTheImageStopsAt0x4300) {
  fresh_machine m;
  scratch_folder folder;
  pitem[0] = brel_create_kirna_cart();
  std::snprintf(pstate.cart_filename, sizeof pstate.cart_filename, "%s/w.kn", folder.path.c_str());
  for (int a = 0; a < 0x4300; a++) poke(a, (a * 7) & 0xFF);
  // The result is the length asked for, not the 0x4300 bytes that have a place in the image.
  EXPECT_EQ(kirna_cstore(&pstate, pstate.ram_cart, 0, 0, 0x7FFFFFFF), 0x7FFFFFFF);
  for (int a = 0; a < 0x4300; a++)
    ASSERT_EQ(kirna_peek(nullptr, pitem[0], a), (a * 7) & 0xFF) << std::hex << a;
  EXPECT_EQ(kirna_cstore(&pstate, pstate.ram_cart, 0, 0, 0), 0);
  EXPECT_EQ(kirna_cstore(&pstate, pstate.ram_cart, 0, 0, -5), 0);
}

// ---- Peek operators ---------------------------------------------------------

TEST(PeekOperators, WidthsAndSigns) {
  fresh_machine m;
  poke(0x8000, 0x00);
  poke(0x8001, 0x80);
  poke(0x8002, 0x01);
  poke(0x8003, 0x00);
  poke(0x8006, 0x01);
  poke(0xFFFF, 0xAB);
  // Results are 16.16 fixed-point numbers: peek1 and peek2 put what they read in the integer half,
  // and peek4 takes the four bytes as the raw number. 00 80 is 0x8000, whose top bit makes peek2
  // negative; at 0xFFFF its high byte comes from 0x0000, which is 0.
  const struct {
    const char *name;
    int32_t (*op)(int32_t);
    int32_t address;
    int32_t result;
  } cases[] = {
      {"peek2 of 00 80 is -32768", kirna_peek_2, 0x8000, int32_t(0x80000000u)},
      {"peek4 of 00 00 01 00 is 1.0", kirna_peek_4, 0x8004, 0x00010000},
      {"peek4 is the raw word", kirna_peek_4, 0x8000, 0x00018000},
      {"peek1 at -1 reads 0xFFFF", kirna_peek_1, -1, 0xAB << 16},
      {"fraction of the address is dropped", kirna_peek_1, 0x8001, 0x80 << 16},
      {"peek2 wraps past 0xFFFF", kirna_peek_2, 0xFFFF, 0xAB << 16},
  };
  for (auto c : cases) {
    // The address goes into the integer half too. The 0x8001 case adds the largest fraction,
    // 0xFFFF, which must not change the address read.
    const int32_t x =
        c.address == 0x8001 ? int32_t((0x8001u << 16) | 0xFFFF) : int32_t(uint32_t(c.address) << 16);
    EXPECT_EQ(c.op(x), c.result) << c.name;
  }
}

TEST(PeekOperators, ScriptOperatorsReadTheMachineWhenTheyRun) {
  fresh_machine m;
  lua_State *L = lua_newstate(kirna_lua_alloc, nullptr);
  add_c_functions(L);  // the console's state: its peeks are the language's
  ASSERT_EQ(luaL_loadstring(L, "a, b, c = @0x8000, %0x8000, $0x8000"), LUA_OK);
  poke(0x8000, 0x34);  // written after compiling: the reads happen at run time
  poke(0x8001, 0xFF);
  poke(0x8002, 0x02);
  poke(0x8003, 0x00);
  ASSERT_EQ(lua_pcall(L, 0, 0, 0), LUA_OK) << lua_tostring(L, -1);
  const char *names[] = {"a", "b", "c"};
  // The bytes 34 FF 02 00 give 0x34 for one byte, 0xFF34 or -204 for two, and for four the raw
  // word 0x0002FF34, a little under 3.
  const int32_t expected[] = {0x34 << 16, int32_t(0xFF340000u), 0x0002FF34};
  for (int i = 0; i < 3; i++) {
    lua_getglobal(L, names[i]);
    EXPECT_EQ(lua_tonumber(L, -1), expected[i]) << names[i];
    lua_pop(L, 1);
  }
  lua_close(L);
}

}  // namespace
