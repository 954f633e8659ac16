// The hardware-register page 0x5F00-0x5F7F: decoded stores, read rules, side
// effects, and the program-start and reset sequences.
#include <gtest/gtest.h>

#include <functional>
#include <utility>
#include <vector>

#include "console/map.h"
#include "engine/gfx.h"
#include "lang/lfixed.h"
#include "lang/lua.h"
#include "tests/console/machine_support.h"

namespace {

// Reads as a program would, so a decoded register is rebuilt from its field. pstate.ram shows the
// stored byte instead, and the tests below use both views to tell the two apart.
int32_t peek(int32_t a) { return kirna_peek(&pstate, pstate.ram_cart, a); }
void poke(int32_t a, int32_t v) { kirna_poke(&pstate, pstate.ram_cart, a, v); }
draw_state &ds() { return pstate.draw_state; }

// Each row pokes its writes, then checks the bytes read back and finally the decoded value. field
// is a function so that it runs after the writes, and it is null for flat registers, which have
// only their byte.
struct register_case {
  const char *name;
  std::vector<std::pair<int32_t, int32_t>> writes;  // in order
  std::vector<std::pair<int32_t, int32_t>> reads;   // address, byte read back
  std::function<int32_t()> field;                   // the decoded store, when there is one
  int32_t field_value;
};

// The two-byte registers combine into a signed 16-bit value: 0x34 then 0xFF gives 0xFF34 = -204,
// and 0xFE alone in a high byte gives 0xFE00 = -512. Plane mask 0x3C splits into write mask 12 and
// read mask 3.
TEST(RegisterPage, TableOfWritesAndReads) {
  // clang-format off
  const register_case cases[] = {
      {"camera x: low byte then high byte signed",
       {{0x5F28, 0x34}, {0x5F29, 0xFF}}, {{0x5F28, 0x34}, {0x5F29, 0xFF}}, [] { return ds().camera_x; }, -204},
      {"camera y: a new low byte keeps the sign",
       {{0x5F2B, 0x80}, {0x5F2A, 0x01}}, {{0x5F2A, 0x01}, {0x5F2B, 0x80}}, [] { return ds().camera_y; }, -32767},
      {"line end x is a signed pair too",
       {{0x5F3C, 0x10}, {0x5F3D, 0x01}}, {{0x5F3C, 0x10}, {0x5F3D, 0x01}}, [] { return ds().line_end_x; }, 0x110},
      {"line end y", {{0x5F3F, 0xFE}}, {{0x5F3F, 0xFE}}, [] { return ds().line_end_y; }, -512},
      {"draw palette entry", {{0x5F03, 0x1C}}, {{0x5F03, 0x1C}}, [] { return ds().draw_pal[3]; }, 0x1C},
      {"screen palette entry", {{0x5F1F, 0x8A}}, {{0x5F1F, 0x8A}}, [] { return ds().screen_pal[15]; }, 0x8A},
      {"secondary palette entry", {{0x5F6F, 0x12}}, {{0x5F6F, 0x12}}, [] { return ds().second_pal[15]; }, 0x12},
      {"print home", {{0x5F24, 40}}, {{0x5F24, 40}}, [] { return ds().print_home_x; }, 40},
      {"pen colour", {{0x5F25, 9}}, {{0x5F25, 9}}, [] { return ds().pen_colour; }, 9},
      {"cursor", {{0x5F26, 3}, {0x5F27, 4}}, {{0x5F26, 3}, {0x5F27, 4}}, [] { return ds().cursor_y; }, 4},
      {"screen mode", {{0x5F2C, 5}}, {{0x5F2C, 5}}, [] { return ds().screen_mode; }, 5},
      {"fill pattern bytes fill bits 0-23",
       {{0x5F31, 0x34}, {0x5F32, 0x12}, {0x5F33, 0x05}}, {{0x5F31, 0x34}, {0x5F32, 0x12}, {0x5F33, 0x05}},
       [] { return ds().fill_pattern; }, 0x051234},
      {"plane masks: low nibble write, high nibble read",
       {{0x5F5E, 0x3C}}, {{0x5F5E, 0x3C}}, [] { return ds().write_mask * 16 + ds().read_mask; }, 12 * 16 + 3},
      {"audio effect register", {{0x5F42, 0x77}}, {{0x5F42, 0x77}}, [] { return pstate.audio_fx[2]; }, 0x77},
      {"random high word byte 2", {{0x5F46, 0xAB}}, {{0x5F46, 0xAB}}, [] { return int32_t(kn_m_high >> 16 & 0xFF); }, 0xAB},
      {"random low word byte 3", {{0x5F4B, 0xCD}}, {{0x5F4B, 0xCD}}, [] { return int32_t(kn_m_low >> 24); }, 0xCD},
      {"0x5F4C sets buttons 0-5 of player 0; bits 6-7 read from ram",
       {{0x5F4C, 0xFF}}, {{0x5F4C, 0xFF}}, [] { return pstate.button_state.button_held[0][5]; }, 1},
      {"0x5F4F bit 0 is left of player 3",
       {{0x5F4F, 0x01}}, {{0x5F4F, 0x01}}, [] { return pstate.button_state.button_held[3][0]; }, 1},
      {"0x5F50 written changes no button",
       {{0x5F50, 0x3F}}, {{0x5F50, 0x00}}, [] { return pstate.button_state.button_held[4][0]; }, 0},
      {"colour fill-pattern mode reads its ram byte",
       {{0x5F34, 0x01}}, {{0x5F34, 0x01}}, [] { return ds().colour_fillp_mode; }, 1},
      {"line restart", {{0x5F35, 0x01}}, {{0x5F35, 0x01}}, [] { return ds().line_restart; }, 1},
      {"flat register keeps its byte", {{0x5F2D, 0x07}}, {{0x5F2D, 0x07}}, nullptr, 0},
      {"per-row screen bits are flat", {{0x5F7F, 0x81}}, {{0x5F7F, 0x81}}, nullptr, 0},
  };
  // clang-format on
  for (const register_case &c : cases) {
    fresh_machine m;
    for (auto [a, v] : c.writes) poke(a, v);
    for (auto [a, v] : c.reads) EXPECT_EQ(peek(a), v) << c.name << " at 0x" << std::hex << a;
    // Calling an empty std::function throws, so rows without a decoded value must be skipped here.
    if (c.field) {
      EXPECT_EQ(c.field(), c.field_value) << c.name;
    }
  }
}

TEST(RegisterPage, ReadsFollowDecodedFieldsNotRam) {
  fresh_machine m;
  // Fields set directly (as the API does) are what reads give...
  ds().pen_colour = 11;
  ds().draw_pal[2] = 0x1E;
  // As 16 bits -2 is 0xFFFE, so the low register must read 0xFE and the high one 0xFF.
  ds().camera_x = -2;
  ds().plane_mask_byte = 0x5A;
  EXPECT_EQ(peek(0x5F25), 11);
  EXPECT_EQ(peek(0x5F02), 0x1E);
  EXPECT_EQ(peek(0x5F28), 0xFE);
  EXPECT_EQ(peek(0x5F29), 0xFF);
  EXPECT_EQ(peek(0x5F5E), 0x5A);
  // ...except 0x5F34, which reads the byte last written.
  ds().colour_fillp_mode = 1;
  EXPECT_EQ(peek(0x5F34), 0);
  // Buttons of players 4-7 show through 0x5F50-0x5F53 with ram bits 6-7.
  pstate.button_state.button_held[4][2] = 1;
  // Button 2 contributes 0x04 and the stored byte its top bits 0xC0, which together read as 0xC4.
  pstate.ram[0x5F50] = 0xC0;
  EXPECT_EQ(peek(0x5F50), 0xC4);
}

TEST(RegisterPage, ExtendedScreenColourArmsTheGlitch) {
  fresh_machine m;
  // A colour without bit 7 must leave the counter at 0; the 0x81 below has that bit and raises it
  // to 1.
  poke(0x5F10, 0x0F);
  EXPECT_EQ(extpal_glitches, 0);
  poke(0x5F11, 0x81);
  EXPECT_EQ(extpal_glitches, 1);
}

TEST(RegisterPage, ClipRegistersClipTheDrawTarget) {
  fresh_machine m;
  poke(0x5F20, 10);
  poke(0x5F21, 20);
  poke(0x5F22, 200);  // clamped to the bitmap
  poke(0x5F23, 30);
  cbitmap *t = pstate.draw_target;
  EXPECT_EQ(t->clip_x0, 10);
  EXPECT_EQ(t->clip_y0, 20);
  EXPECT_EQ(t->clip_x1, 128);
  EXPECT_EQ(t->clip_y1, 30);
  // Only the clip edge of the bitmap is limited to 128; the register still reads back the 200 that
  // was written.
  EXPECT_EQ(peek(0x5F22), 200);
}

TEST(RegisterPage, DrawTargetAndSpriteSourceFollow5F54And5F55) {
  fresh_machine m;
  kirna_cart *cart = m.cart();
  EXPECT_EQ(pstate.draw_target, pstate.display_page[0]);
  poke(0x5F55, 0x00);  // drawing goes into the sprite sheet
  EXPECT_EQ(pstate.draw_target, cart->gfx_bitmap);
  // Screen addresses follow the draw target, so this byte lands in the sprite sheet. The low
  // nibble is the left pixel: 0x21 gives 1, then 2.
  poke(0x6000, 0x21);
  EXPECT_EQ(pixel(cart->gfx_bitmap, 0, 0), 1);
  EXPECT_EQ(pixel(cart->gfx_bitmap, 1, 0), 2);
  poke(0x5F55, 0x01);  // any non-zero value selects the page
  EXPECT_EQ(pstate.draw_target, pstate.display_page[0]);

  poke(0x5F54, 0x61);  // only 0x60 makes the page the sprite source
  EXPECT_EQ(cart->current_gfx_bitmap, cart->gfx_bitmap);
  poke(0x5F54, 0x60);
  EXPECT_EQ(cart->current_gfx_bitmap, pstate.display_page[0]);
  // The pixels are set on the display page, yet address 0 reads them, because sprite-sheet
  // addresses now follow the page: 7 on the left and 3 on the right make 0x37.
  pixel(pstate.display_page[0], 0, 0) = 7;
  pixel(pstate.display_page[0], 1, 0) = 3;
  EXPECT_EQ(peek(0x0000), 0x37);
}

TEST(RegisterPage, MapViewRegistersRecomputeTheView) {
  fresh_machine m;
  // The register is the high byte of the map address, so 0x80 means 0x8000. A width of 0 stands
  // for 256, and the 0x8000 bytes from there to the end of the address space hold 128 rows of that
  // width.
  poke(0x5F56, 0x80);
  poke(0x5F57, 0);
  EXPECT_EQ(map_addr, 0x8000);
  EXPECT_EQ(map_w, 256);
  EXPECT_EQ(map_h, 128);
}

TEST(RegisterPage, ProgramStartSetsFieldsAndLeavesRamBytesZero) {
  fresh_machine m;
  // The state is filled with values that differ from the program-start ones, some of which must be
  // replaced and others kept. Zero in 0x5F55 moves drawing to the sprite sheet, so the later check
  // for the display page proves that the target was switched back.
  ds().cursor_x = 50;
  ds().cursor_y = 60;
  ds().print_home_x = 8;
  poke(0x5F37, 0x42);
  poke(0x5F2D, 0x01);
  kn_m_high = 0x12345678;
  kn_m_low = 0x9ABCDEF0;
  pstate.button_state.button_held[1][4] = 1;
  poke(0x5F55, 0);
  reset_registers_for_program();

  EXPECT_EQ(peek(0x5F00), 0x10);
  // Program start sets the decoded field but not the byte beneath it, so the peek gives 0x10 while
  // ram holds 0. The full reset tested below differs: there both views must give the default.
  EXPECT_EQ(pstate.ram[0x5F00], 0);
  EXPECT_EQ(peek(0x5F60), 0x00);
  EXPECT_EQ(peek(0x5F66), 0xD6);
  EXPECT_EQ(pstate.ram[0x5F66], 0);
  EXPECT_EQ(peek(0x5F5E), 0xFF);
  EXPECT_EQ(peek(0x5F5C), 0);     // auto-repeat then uses its default
  EXPECT_EQ(peek(0x5F2D), 0);     // flat registers are cleared
  EXPECT_EQ(peek(0x5F37), 0x42);  // except 0x5F37
  EXPECT_EQ(ds().cursor_x, 0);
  EXPECT_EQ(ds().print_home_x, 0);
  // Only the x position and the print home go back to 0; the row is kept, as are both random
  // words.
  EXPECT_EQ(ds().cursor_y, 60);
  EXPECT_EQ(kn_m_high, 0x12345678u);
  EXPECT_EQ(kn_m_low, 0x9ABCDEF0u);
  EXPECT_EQ(ds().pen_colour, 6);
  EXPECT_EQ(ds().line_height, 6);
  EXPECT_EQ(ds().clip_rect[2], 128);
  EXPECT_EQ(pstate.draw_target->clip_x1, 128);
  EXPECT_EQ(pstate.button_state.button_held[1][4], 0);
  EXPECT_EQ(pstate.draw_target, pstate.display_page[0]);
  EXPECT_EQ(peek(0x5F55), 0x60);
  EXPECT_EQ(peek(0x5F56), 0x20);
  EXPECT_EQ(peek(0x5F57), 0x80);
  EXPECT_EQ(map_addr, 0x2000);
}

TEST(RegisterPage, ResetWritesDefaultsAndKeepsThePrintCursor) {
  fresh_machine m;
  poke(0x5F24, 4);
  poke(0x5F26, 30);
  poke(0x5F27, 90);
  poke(0x5F25, 12);
  poke(0x5F2D, 3);
  poke(0x5F10, 0x85);
  poke(0x5F4C, 0x3F);
  // A known value in both words makes the reseed visible; the later check fails only if neither
  // word has changed.
  kn_m_high = kn_m_low = 0x21212121;
  // Cleared last, so that the pokes above cannot add to the cycles measured for the reset.
  lua_reset_cpu_cycles();
  reset_registers_to_defaults();

  EXPECT_EQ(peek(0x5F24), 4);
  EXPECT_EQ(peek(0x5F26), 30);
  EXPECT_EQ(peek(0x5F27), 90);
  for (int i = 0; i < 128; i++) {
    int a = 0x5F00 + i;
    // Skipped are the three print registers the reset keeps and the eight bytes of random state,
    // 0x5F44 to 0x5F4B, which the reseed changes.
    if (a == 0x5F24 || a == 0x5F26 || a == 0x5F27 || (a >= 0x5F44 && a < 0x5F4C)) continue;
    EXPECT_EQ(peek(a), initial_state[i]) << "at 0x" << std::hex << a;
    EXPECT_EQ(pstate.ram[a], initial_state[i]) << "ram at 0x" << std::hex << a;
  }
  EXPECT_EQ(pstate.button_state.button_held[0][0], 0);
  EXPECT_FALSE(kn_m_high == 0x21212121u && kn_m_low == 0x21212121u) << "reseeded";
  // 16 units for reset and 8 for the reseed, two cycles a unit.
  EXPECT_EQ(lua_get_cpu_cycles(), 48);
}

}  // namespace
