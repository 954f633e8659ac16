// The drawing API as a cart calls it: argument rules, results, camera and
// colour resolution, and CPU charges; plus the registry's shape.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "console/api.h"
#include "console/gfx.h"
#include "console/map.h"
#include "console/run.h"
#include "console/token.h"
#include "engine/gfx.h"
#include "tests/console/draw_support.h"
#include "tests/console/machine_support.h"
#include "tests/console/script_support.h"

namespace {

// Looked up through pstate at each use, not stored, because an api_cart starts a fresh machine and
// one test builds a second one midway.
cbitmap *screen() { return pstate.draw_target; }
draw_state &ds() { return pstate.draw_state; }
// Script numbers are 16.16 fixed point and c.number() hands back the raw 32 bits, so 9 reads as 9
// * ONE = 0x90000 and 0x5a5a.8 as 0x5A5A8000.
constexpr int32_t ONE = 0x10000;

// A pixel drawn in colour 0 looks the same as an untouched one, so a test relying on this must
// clear to 0 first and draw in another colour.
bool drawn_nothing() {
  for (int y = 0; y < 128; y++)
    for (int x = 0; x < 128; x++)
      if (pixel(screen(), x, y)) return false;
  return true;
}

// Columns from the leftmost to the rightmost drawn pixel.
int drawn_width() {
  // The start values make an empty screen return -1 - 128 + 1 = -128, which cannot be mistaken for
  // a real width. Drawn columns 62 to 66 give 66 - 62 + 1 = 5.
  int lo = 128, hi = -1;
  for (int y = 0; y < 128; y++)
    for (int x = 0; x < 128; x++)
      if (pixel(screen(), x, y)) lo = std::min(lo, x), hi = std::max(hi, x);
  return hi - lo + 1;
}

// A fresh machine and a script state with the console's globals.
struct api_cart : fresh_machine, cart_script {
  int32_t units_before = 0;
  // Runs src; fails the test on an error.
  void ok(const std::string &src) {
    // LUA_YIELD counts as success because a snippet may end its frame halfway.
    const int status = run(src);
    // A fatal gtest assertion leaves just the function it stands in: the failure is recorded, but
    // the test that called ok() runs on with whatever state the script left.
    ASSERT_TRUE(status == LUA_OK || status == LUA_YIELD) << src << ": " << error;
  }
  // CPU units charged by src (cycles since flip are two a unit).
  int32_t units(const std::string &src) {
    // Zeroed right before the run so that charges from earlier snippets do not leak in. A snippet
    // that calls flip() cannot be measured this way, since flip clears the same counter.
    pstate.cycles_since_flip = 0;
    ok(src);
    // The division drops an odd cycle, so a test that must tell 0 cycles from 1 reads
    // cycles_since_flip itself.
    return pstate.cycles_since_flip / 2;
  }
};

// ---- The registry ---------------------------------------------------------------

TEST(Registry, TokenNamesAndConventions) {
  int fast = 0, token = 0;
  std::string names;
  for (const api_function_entry &e : api_functions) {
    fast += e.fast != nullptr;
    // The post-increment is 0 for the first name found, so a space goes between names but not in
    // front. Joining the names lets one comparison check content, order and count together.
    if (e.token_name) names += std::string(token++ ? " " : "") + e.name;
  }
  std::string expected;
  for (int i = 0; i < KIRNA_API_TOKEN_NAMES; i++)
    expected += std::string(i ? " " : "") + kirna_api_token_names[i];
  EXPECT_EQ(names, expected) << "the tokenizer list in registration order";
  // System functions must stay out of the tokenizer list and have no fast handler; the name is
  // printed to show which entry broke the rule.
  for (const api_function_entry &e : api_system_functions) EXPECT_FALSE(e.fast || e.token_name) << e.name;

  api_cart c;
  EXPECT_EQ(api_function_names(), KIRNA_API_TOKEN_NAMES);
  for (const char *name : {"pset", "pget", "rect", "rectfill"}) {
    lua_getglobal(c.L, name);
    EXPECT_TRUE(lua_iscfunction(c.L, -1)) << name;
    // lua_getglobal pushed one value; popping it keeps the stack level from one name to the next.
    lua_pop(c.L, 1);
  }
  // C functions registered without upvalues compare equal in Lua when their pointers match, so ==
  // between two global names proves that both lead to one handler.
  c.ok(
      "a = pset(1, 1, 7) b = rectfill(0, 0, 1, 1) c = map == mapdraw and print == __print and flip == "
      "__flip");
  EXPECT_EQ(c.number("a"), 0) << "a fast function that has nothing to return gives 0";
  EXPECT_TRUE(c.truth("c")) << "aliases share one handler";
  EXPECT_EQ(c.run("n = next({})"), LUA_OK) << "language functions under console names: " << c.error;
}

TEST(Registry, SystemSetRestoresNamesAndTheGate) {
  api_cart c;
  c.ok("print = nil reset = nil");
  // Registers the system set again over the damaged globals. print is not in that set, so it stays
  // nil, while reset is and comes back.
  add_c_functions_system(c.L);
  c.ok("a = print == nil and reset ~= nil and __print ~= nil");
  EXPECT_TRUE(c.truth("a")) << "print stays overwritten; reset and __print come back";
  // The gate depends on two fields: with a cart running, commands are refused until exec_mode is
  // 1, so both answers are checked on the same machine.
  pstate.running_is_cart = 1;
  EXPECT_TRUE(console_commands_refused());
  pstate.exec_mode = 1;
  EXPECT_FALSE(console_commands_refused());
}

// ---- Screen, camera, clip -----------------------------------------------------

TEST(DrawApi, ClsClipAndCamera) {
  api_cart c;
  // The 1024 units are the cls alone, 128 * 128 / 16; clip and cursor add nothing. Both are set to
  // odd values first so that the checks below can see cls put them back.
  EXPECT_EQ(c.units("clip(1, 2, 3, 4) cursor(5, 6) cls(16)"), 1024);
  // This corner lies outside the clip rectangle set just before, so it also shows that cls fills
  // the screen regardless of the clip.
  EXPECT_EQ(pixel(screen(), 127, 127), 16) << "cls stores its number unchanged";
  EXPECT_EQ(ds().clip_rect[2], 128);
  EXPECT_EQ(ds().cursor_x, 0);
  EXPECT_EQ(ds().cursor_y, 0);

  // The fifth argument intersects the new rectangle with the old one: x runs from max(10, 0) = 10
  // to min(10 + 20, 15) = 15. The values returned are the previous rectangle as position and size,
  // hence w is 20.
  c.ok("clip(10, 10, 20, 20) a, b, w, h = clip(0, 0, 15, 15, true)");
  EXPECT_EQ(c.number("a"), 10 * ONE);
  EXPECT_EQ(c.number("w"), 20 * ONE);
  EXPECT_EQ(screen()->clip_x0, 10);
  EXPECT_EQ(screen()->clip_x1, 15);
  EXPECT_EQ(screen()->clip_y1, 15);
  // The rectangle asks for x from -5 to 295 and y from 100 to 400. After clamping its top edge is
  // still at 100, so row 12 is outside it for both pset and pget.
  c.ok("clip(-5, 100, 300, 300) pset(12, 12, 9) v = pget(12, 12) u = pget(5, 5)");
  EXPECT_EQ(ds().clip_rect[0], 0);
  EXPECT_EQ(ds().clip_rect[2], 128) << "clamped to 0..128";
  EXPECT_EQ(c.number("v"), 0) << "outside the clip: drawn nowhere, read as 0";
  c.ok("clip() pset(12, 12, 9) v = pget(12, 12)");
  EXPECT_EQ(c.number("v"), 9 * ONE);

  // The second call returns the offset that the first one set and, having no arguments, puts the
  // camera back to 0.
  c.ok("camera(-4, 3) x, y = camera()");
  EXPECT_EQ(c.number("x"), -4 * ONE);
  EXPECT_EQ(c.number("y"), 3 * ONE);
  EXPECT_EQ(ds().camera_x, 0);
  // Screen position is the given position minus the camera: (0, 3) lands on (0 + 4, 3 - 3) = (4,
  // 0), and the rectangle from (4, 3) to (5, 4) covers (8, 0) to (9, 1).
  c.ok("cls() camera(-4, 3) pset(0, 3, 8) rectfill(4, 3, 5, 4, 10) v = pget(4, 3)");
  EXPECT_EQ(pixel(screen(), 4, 0), 8);
  EXPECT_EQ(picture(screen(), 8, 0, 3, 3), "aa./aa./...");
  EXPECT_EQ(c.number("v"), 10 * ONE) << "pget applies the camera too";
}

// ---- Palettes, transparency, fill pattern, pen ------------------------------

TEST(DrawApi, PaletteFunctions) {
  api_cart c;
  c.ok("a = pal(3, 11)");
  EXPECT_EQ(c.number("a"), 3 * ONE);
  // An entry holds the colour in its low nibble and transparency in bit 4. palt makes 11 into
  // 0x1B; pal then returns the 11 and replaces just the colour, leaving 0x1C.
  c.ok("palt(3, true) b = pal(3, 12)");
  EXPECT_EQ(c.number("b"), 11 * ONE) << "the old entry without its transparency bit";
  EXPECT_EQ(ds().draw_pal[3], 0x1C) << "colour 3 stays transparent";
  // The mask runs from the top: bit 15 is colour 0 and bit 0 is colour 15, so 0x4001 marks colours
  // 1 and 15. The call returns the mask it replaced.
  c.ok("m = palt(0x4001)");
  // The mask sits in the integer part of the number. It is shifted as unsigned because 0x9000 <<
  // 16 does not fit a positive int32.
  EXPECT_EQ(c.number("m"), int32_t(uint32_t(0x8000 | 0x1000) << 16)) << "old mask: colours 0 and 3";
  for (int i = 0; i < 16; i++) EXPECT_EQ(ds().draw_pal[i] >> 4 & 1, i == 1 || i == 15) << "colour " << i;
  EXPECT_EQ(ds().draw_pal[3] & 15, 12) << "palt keeps the colours";
  // palt with a flag returns the previous state: colour 15 was transparent from the mask above, so
  // the first call gives true and the second false. The bare palt() then restores colour 0 as the
  // transparent one.
  c.ok("t = palt(15, false) u = palt(15, false) palt()");
  EXPECT_TRUE(c.truth("t"));
  EXPECT_FALSE(c.truth("u"));
  EXPECT_EQ(ds().draw_pal[0], 0x10);
  EXPECT_EQ(ds().draw_pal[1], 1);

  // The table holds three pairs, and the string key x is charged like the numeric ones: 3 * 2 = 6.
  EXPECT_EQ(c.units("pal({[0] = 7, [2] = 9, x = 4}, 2)"), 6) << "2 units per pair visited";
  EXPECT_EQ(ds().second_pal[0], 7);
  EXPECT_EQ(ds().second_pal[2], 9);
  // The second call returns the 0x8c stored by the first. Palette number 7 does not exist, so the
  // third call returns 0 and changes nothing that the later checks see.
  c.ok("pal(4, 0x8c, 1) s = pal(4, 5, 1) z = pal(4, 5, 7)");
  EXPECT_EQ(c.number("s"), 0x8c * ONE);
  EXPECT_EQ(c.number("z"), 0);
  // Entry 4 has already been overwritten with 5 when this is read, so the flag outlasts the colour
  // that set it.
  EXPECT_EQ(extpal_glitches, 1) << "bit 7 of a screen colour arms the glitch";
  c.ok("pal(2)");
  EXPECT_EQ(ds().second_pal[0], 0);
  EXPECT_EQ(ds().second_pal[2], 0x12);
  EXPECT_EQ(ds().screen_pal[4], 5) << "pal(2) leaves the screen palette";
  c.ok("pal(5, 1) pal('x')");
  EXPECT_EQ(ds().draw_pal[5], 5);
  EXPECT_EQ(ds().screen_pal[4], 4) << "a non-number resets all three";
}

TEST(DrawApi, FillPatternColourAndInlinePatterns) {
  api_cart c;
  c.ok("fillp(0x5a5a.8) a = fillp()");
  EXPECT_EQ(c.number("a"), int32_t(0x5A5A8000));
  // The fraction .e is the flags .8, .4 and .2 together. Reading back gives 0xC000, the .8 and .4
  // parts, without .2.
  c.ok("fillp(0xffff.e) b = fillp(0)");
  EXPECT_EQ(ds().fill_pattern, 0);
  EXPECT_EQ(c.number("b"), int32_t(0xFFFFC000u)) << "the secondary-palette flag is not returned";

  // color() returns the old pen and resets it to 6, which is why p is 9 while the pen no longer
  // is.
  c.ok("color(9) p = color()");
  EXPECT_EQ(c.number("p"), 9 * ONE);
  EXPECT_EQ(ds().pen_colour, 6);

  // With this mode on, one colour argument carries a pattern as well: from 0x1108.5a5a the pen
  // takes the low digit 8 and the pattern takes the fraction 0x5A5A, with bit 16 set for
  // transparency.
  ds().colour_fillp_mode = 1;
  c.ok("cls() circfill(64, 64, 8, 0x1108.5a5a)");
  EXPECT_EQ(ds().pen_colour, 8);
  EXPECT_EQ(ds().fill_pattern, 0x15A5A);
  // 60 is a multiple of 4, so the window starts exactly on a pattern cell and its first row is the
  // pattern's top nibble.
  EXPECT_EQ(picture(screen(), 60, 60, 4, 2), "8.8./.8.8") << "0x5A5A rows 0101 / 1010, 1 bits skipped";

  api_cart c2;
  // Two argument rules side by side: rectfill and pset read a string colour as 0, while circfill
  // converts it. The screen is cleared to 5 so that a pixel drawn in colour 0 stands out.
  c2.ok("cls(5) rectfill(10, 10, 20, 20, '7') circfill(40, 40, 3, '7') pset(60, 60, '9')");
  EXPECT_EQ(pixel(screen(), 15, 15), 0) << "fast rule: a string colour is colour 0";
  EXPECT_EQ(pixel(screen(), 40, 40), 7) << "ordinary rule: a numeric string converts";
  EXPECT_EQ(pixel(screen(), 60, 60), 0);
  EXPECT_EQ(ds().pen_colour, 7) << "the fast rule leaves the pen alone";
  c2.ok("pal(7, 12) fillp(0x.2) pset(1, 1, 7)");
  EXPECT_EQ(pixel(screen(), 1, 1), 0xC)
      << "secondary palette flag: second_pal[draw_pal[7]] = 0xDC -> primary C";
}

// ---- Lines, rectangles, circles -------------------------------------------------

TEST(DrawApi, LineContinuation) {
  api_cart c;
  // line() forgets the last end point, so line(0, 0) has nothing to start from: it records the
  // point and draws nothing.
  c.ok("cls() color(9) line() line(0, 0)");
  EXPECT_TRUE(picture(screen(), 0, 0, 12, 1) == "............");
  c.ok("line(10, 0)");
  EXPECT_EQ(picture(screen(), 0, 0, 12, 1), "99999999999.")
      << "from (10, 0) back to (0, 0) in the pen colour";
  // The first call runs from (10, 0) to (10, 5). The second gives both ends and leaves (0, 1) as
  // the last end. The third has one argument, which sets the pen and asks for a restart without
  // moving that end.
  c.ok("line(10, 5, 12) line(10, 1, 0, 1, 4) line(3)");
  EXPECT_EQ(pixel(screen(), 10, 3), 12) << "a vertical continuation from the last end";
  EXPECT_EQ(ds().line_end_x, 0);
  EXPECT_EQ(ds().line_restart, 1);
  EXPECT_EQ(ds().pen_colour, 3);
  // After the restart the first call again just records a point; the second draws the diagonal
  // through (55, 55) in pen colour 3.
  c.ok("line(50, 50) line(60, 60)");
  EXPECT_EQ(pixel(screen(), 55, 55), 3);
  // Both lines cover 128 pixels, but the horizontal one costs 1 unit per 16 pixels (8 in total)
  // and the diagonal 1 per 2 (64 in total).
  EXPECT_EQ(c.units("line(0, 20, 127, 20, 1)"), 128 / 16);
  EXPECT_EQ(c.units("line(0, 0, 127, 127, 1)"), 128 / 2);
  c.units("line(-10, -10, -5, -1, 1)");
  EXPECT_EQ(pstate.cycles_since_flip, 2) << "nothing drawn: a charge of 0 units, which costs 2 cycles";
}

TEST(DrawApi, RectanglesAndCharges) {
  api_cart c;
  EXPECT_EQ(c.units("rectfill(-10, -10, 200, 200, 3)"), 128 * 128 / 16);
  EXPECT_EQ(c.units("rectfill(200, 0, 300, 10, 3)"), 0) << "an empty clipped rectangle charges nothing";
  // Checked in raw cycles because an off-screen line leaves 2 on this counter, whereas an empty
  // rectangle must leave it untouched.
  EXPECT_EQ(pstate.cycles_since_flip, 0);
  c.ok("cls() rect(2, 2, 5, 3, 7)");
  EXPECT_EQ(picture(screen(), 1, 1, 6, 4), "....../.7777./.7777./......")
      << "two rows high: no columns between";
  c.ok("cls() rect(5, 8, 2, 4, 7)");
  EXPECT_EQ(picture(screen(), 2, 4, 4, 5), "7777/7..7/7..7/7..7/7777") << "corners in any order";
  // The corners belong to the two rows, so the columns add 126 pixels apiece: 508 / 16 = 31 after
  // rounding down.
  EXPECT_EQ(c.units("rect(0, 0, 127, 127, 1)"), (128 * 2 + 126 * 2) / 16);
  c.ok("cls() rectfill(3, 0, 5, 20, 8)");
  EXPECT_EQ(picture(screen(), 2, 0, 5, 1), ".888.") << "a narrow tall rectangle, drawn by columns";
}

TEST(DrawApi, CirclesAndOvals) {
  api_cart c;
  c.ok("cls() circ(64, 64, 2.5, 7)");
  EXPECT_EQ(drawn_width(), 5) << "r 2.5: a 5-pixel box";
  // The half-pixel size rule is a bit in machine memory and stays on for later draws, so it is
  // cleared again below before the remaining shapes.
  pstate.ram[0x5F36] = 2;
  c.ok("cls() circ(64, 64, 2.5, 7)");
  EXPECT_EQ(drawn_width(), 6) << "with 0x5F36 bit 1: a 6-pixel box";
  c.ok("cls() circ(64, 64, 2.25, 7)");
  EXPECT_EQ(drawn_width(), 5) << "a quarter is below one half";
  pstate.ram[0x5F36] = 0;
  c.ok("cls() circ(10, 10, -1, 7) circ(10)");
  EXPECT_TRUE(drawn_nothing());
  // color() makes the pen 6. With the default radius 4 the disc reaches from 20 - 4 = 16, so
  // column 15 must stay empty.
  c.ok("cls() color() circfill(20, 20)");
  EXPECT_EQ(pixel(screen(), 16, 20), 6) << "radius 4 and the pen colour by default";
  EXPECT_EQ(pixel(screen(), 15, 20), 0);
  // The corners are given right to left and still mean the box x 20 to 30, y 10 to 14. Its middle
  // row 12 is where the outline touches both sides.
  c.ok("cls() oval(30, 10, 20, 14, 12) ovalfill(0, 0, 4, 2, 13)");
  EXPECT_EQ(pixel(screen(), 20, 12), 12);
  EXPECT_EQ(pixel(screen(), 30, 12), 12);
  EXPECT_EQ(pixel(screen(), 2, 1), 13);
  EXPECT_EQ(c.units("circfill(64, 64, 500, 1)"), (128 * 128) / 16) << "a huge fill is one rectangle";
}

// ---- Sprites, flags, map ------------------------------------------------------

TEST(DrawApi, SpritesAndStretchedSprites) {
  api_cart c;
  cbitmap *sheet = c.cart()->gfx_bitmap;
  // Sprite 1 gets a different colour in each column, 1 to 8, so one row of output reveals
  // mirroring, scaling and cropping. Colour 0 is avoided because it is transparent by default.
  for (int x = 0; x < 8; x++) brel_vline(sheet, 8 + x, 0, 7, uint32_t(x + 1));
  EXPECT_EQ(c.units("spr(1, 4, 4)"), 64);
  EXPECT_EQ(picture(screen(), 4, 4, 8, 1), "12345678");
  c.ok("cls() spr(1, 0, 0, 1, 1, true)");
  EXPECT_EQ(picture(screen(), 0, 0, 8, 1), "87654321");
  c.ok("cls() spr(1, 0, 0, 0.125, 1)");
  EXPECT_EQ(picture(screen(), 0, 0, 3, 1), "1..") << "w = 0.125 draws one column";
  // Four ways to draw nothing: 0.1 of a sprite is 0.8 pixels and rounds down to no columns, a
  // width without a height, and sprite numbers on either side of 0 to 255.
  c.ok("cls() spr(1, 0, 0, 0.1, 1) spr(1, 0, 0, 2) spr(256, 0, 0) spr(-1, 0, 0)");
  EXPECT_TRUE(drawn_nothing());
  // Four of the eight columns are left of the screen: 4 * 8 = 32 pixels, on top of 1024 for cls.
  EXPECT_EQ(c.units("cls() spr(1, -4, 0)"), 1024 + 32) << "only the clipped pixels are charged";

  c.ok("cls() sspr(8, 0, 8, 8, 20, 20, -8, 8)");
  EXPECT_EQ(picture(screen(), 11, 20, 10, 1), ".87654321.") << "a negative width mirrors at x 12..19";
  c.ok("cls() sspr(8, 0, 4, 1, 0, 0, 8, 2)");
  EXPECT_EQ(picture(screen(), 0, 0, 9, 2), "11223344./11223344.");
  // Empty or oversized requests are dropped whole, not clamped: a source width of 0, one wider
  // than the 128-pixel sheet, and a target width of 0.
  c.ok("cls() sspr(8, 0, 0, 8, 0, 0) sspr(8, 0, 129, 8, 0, 0) sspr(8, 0, 8, 8, 0, 0, 0, 8)");
  EXPECT_TRUE(drawn_nothing());
  // The charge follows the visible target, not the 64 source pixels: from x 120 just 8 of the 16
  // columns fit, by 16 rows.
  EXPECT_EQ(c.units("sspr(0, 0, 8, 8, 120, 0, 16, 16)"), 8 * 16);

  // Writes off the sheet are ignored and reads there give 0. The last sset has no colour argument
  // and takes the pen, 10.
  c.ok("sset(3, 2, 9) sset(200, 0, 9) a = sget(3, 2) b = sget(-1, 0) color(10) sset(4, 2)");
  EXPECT_EQ(pixel(sheet, 3, 2), 9);
  EXPECT_EQ(pixel(sheet, 4, 2), 10);
  EXPECT_EQ(c.number("a"), 9 * ONE);
  EXPECT_EQ(c.number("b"), 0);
}

TEST(DrawApi, SpriteFlags) {
  api_cart c;
  // With two arguments fset replaces the whole byte; with three it changes one flag. 0x81 plus
  // flag 1 is 0x83, flag 9 is ignored, and clearing flag 7 leaves 0x03.
  c.ok(
      "fset(7, 0x81) a = fget(7) b = fget(7, 7) d = fget(7, 1) fset(7, 1, true) fset(7, 9, true)"
      " e = fget(7) f = fget(300) g = fget(300, 1) fset(300, 3) fset(7, 7, false) h = fget(7)");
  EXPECT_EQ(c.number("a"), 0x81 * ONE);
  EXPECT_TRUE(c.truth("b"));
  EXPECT_FALSE(c.truth("d"));
  EXPECT_EQ(c.number("e"), 0x83 * ONE);
  EXPECT_EQ(c.number("f"), 0);
  EXPECT_FALSE(c.truth("g"));
  EXPECT_EQ(c.number("h"), 0x03 * ONE) << "flag 7 cleared alone";
  // select('#') counts the returned values, which tells no result apart from a returned nil.
  c.ok("n = select('#', fget())");
  EXPECT_EQ(c.number("n"), 0) << "fget() returns nothing";
}

TEST(DrawApi, MapLayersTileZeroAndCharge) {
  api_cart c;
  cbitmap *sheet = c.cart()->gfx_bitmap;
  brel_rectfill(sheet, 8, 0, 15, 7, 4);   // sprite 1
  brel_rectfill(sheet, 16, 0, 23, 7, 5);  // sprite 2
  brel_rectfill(sheet, 0, 0, 7, 7, 6);    // sprite 0
  // fset(2, 4) stores the byte 4, which is flag 2 of sprite 2. The layer argument of map below is
  // compared with that byte as a mask, so 4 matches it.
  c.ok("for y = 0, 20 do for x = 0, 20 do mset(x, y, 1) end end mset(1, 0, 2) mset(2, 0, 0) fset(2, 4)");
  // One unit per visible pixel: 16384 for the screen, less the 64 of the single cell at (2, 0)
  // that holds tile 0.
  EXPECT_EQ(c.units("map()"), 128 * 128 - 64)
      << "17 x 17 tiles visited; tile 0 and the clipped ones charge nothing";
  EXPECT_EQ(pixel(screen(), 0, 0), 4);
  c.ok("cls() map(0, 0, 0, 0, 3, 1)");
  EXPECT_EQ(pixel(screen(), 4, 0), 4);
  EXPECT_EQ(pixel(screen(), 12, 0), 5);
  EXPECT_EQ(pixel(screen(), 20, 0), 0) << "tile 0 is skipped";
  c.ok("cls() map(0, 0, 0, 0, 3, 1, 4)");
  EXPECT_EQ(picture(screen(), 4, 0, 9, 1), "....55555") << "layer 4: only tile 2 has the flag";
  pstate.ram[0x5F36] = 8;
  c.ok("cls() map(0, 0, 0, 0, 3, 1)");
  EXPECT_EQ(pixel(screen(), 20, 0), 6) << "0x5F36 bit 3 draws tile 0";
  EXPECT_EQ(c.units("map(0, 0, 0, 0, 0, 5)"), 0);
  EXPECT_EQ(pstate.cycles_since_flip, 0) << "a width below 1 charges nothing at all";
  // Subtracting a camera of -60 moves the map right, so cell 0 starts at x 60 and cell 1 at x 68.
  // mget takes cell numbers and ignores the camera.
  c.ok("cls() camera(-60, 0) map(0, 0, 0, 0, 2, 1) a = mget(1, 0) b = mget(-1, 0)");
  EXPECT_EQ(pixel(screen(), 60, 0), 4);
  EXPECT_EQ(pixel(screen(), 68, 0), 5);
  EXPECT_EQ(c.number("a"), 2 * ONE);
  EXPECT_EQ(c.number("b"), 0);
}

TEST(DrawApi, TexturedLineThroughTheApi) {
  api_cart c;
  cbitmap *sheet = c.cart()->gfx_bitmap;
  for (int x = 0; x < 8; x++) brel_vline(sheet, 8 + x, 0, 7, uint32_t(x + 1));
  // Eight pixels at 1/8 cell each walk once across the tile's eight columns. The camera moves the
  // line from row 0 to row 2 and leaves the map coordinates alone.
  c.ok("mset(0, 0, 1) camera(0, -2) n = tline(0, 0, 7, 0, 0, 0)");
  EXPECT_EQ(picture(screen(), 0, 2, 8, 1), "12345678") << "1/8 of a cell per pixel by default";
  EXPECT_EQ(c.units("tline(0, 0, 7, 0, 0, 0)"), 16);
}

// ---- Text ---------------------------------------------------------------------

TEST(DrawApi, PrintResultsCursorAndForms) {
  api_cart c;
  // The widths expected below are font advances of 4 pixels a character and 6 a line, so the test
  // stops here if the font does not load.
  ASSERT_TRUE(use_console_font());
  pstate.running_is_cart = 1;
  c.ok("a = print('ab')");
  EXPECT_EQ(c.number("a"), 8 * ONE) << "the x reached";
  EXPECT_EQ(ds().cursor_y, 6);
  EXPECT_EQ(console_scrolls, (std::vector<int32_t>{0}))
      << "terminal mode: the line advances through the console";
  console_scrolls.clear();
  c.ok("b = print('ab', 0, 100)");
  EXPECT_EQ(c.number("b"), 8 * ONE);
  EXPECT_TRUE(console_scrolls.empty()) << "with a position: no terminal mode";
  EXPECT_EQ(ds().cursor_y, 106);
  c.ok("cls() print(nil, 0, 0, 12)");
  EXPECT_EQ(ds().pen_colour, 12);
  c.ok("cls() c = print(nil, 0, 0)");
  EXPECT_EQ(c.number("c"), 20 * ONE) << "[nil]: five glyphs";
  // Values are printed as their text: "true" and "12.5" have four characters, 16 pixels, and
  // "[table]" has seven, 28 pixels.
  c.ok("d = print(true, 0, 0) e = print(12.5, 0, 0) f = print({}, 0, 0)");
  EXPECT_EQ(c.number("d"), 16 * ONE);
  EXPECT_EQ(c.number("e"), 16 * ONE);
  EXPECT_EQ(c.number("f"), 28 * ONE) << "[table]";
  c.ok("cls() color(3) print('a', 0, 0)");
  // The loop accepts background pixels too, so a count of lit ones is needed to keep a blank cell
  // from passing.
  int lit = 0;
  for (int y = 0; y < 6; y++)
    for (int x = 0; x < 4; x++) {
      EXPECT_TRUE(pixel(screen(), x, y) == 0 || pixel(screen(), x, y) == 3)
          << "the pen colour at " << x << "," << y;
      lit += pixel(screen(), x, y) != 0;
    }
  EXPECT_GT(lit, 0);
  pstate.ram[0x5F58] = 0x13;  // padding and solid background
  c.ok("print('a', 10, 0, 0x1b)");
  EXPECT_EQ(pixel(screen(), 13, 0), 1) << "the colour's high nibble is the background";
  pstate.ram[0x5F58] = 0;
  // The control code and its argument are joined at run time because Lua would read \63 in a
  // single literal as one decimal escape, the character with code 63.
  EXPECT_EQ(c.run("print('\\6' .. '3a') done = 1"), LUA_YIELD) << "a waiting print ends the frame";
  EXPECT_FALSE(c.truth("done"));
  EXPECT_EQ(c.resume(), LUA_OK);
  EXPECT_TRUE(c.truth("done"));
}

// A print of wide, tall glyphs, each drawn 35 times, charges far more than
// the int32 range of cycles in one call: the counts stop at their limit, so
// the slice ends there rather than reading the wrapped count as budget left.
TEST(DrawApi, APrintChargingBeyondTheCycleRangeEndsTheSlice) {
  api_cart c;
  ASSERT_TRUE(use_console_font());
  // Fourteen doublings make 16384 copies of a three-byte group, in which z repeats the W 35 times:
  // 573440 large glyphs from one print.
  EXPECT_EQ(c.run("s = '\\1zW' for i = 1, 14 do s = s .. s end print('\\6p\\6xz\\6yz' .. s, 0, 0) after = 1"),
            LUA_YIELD);
  // Unset means the script yielded within the print statement and not after the chunk had run to
  // its end.
  EXPECT_FALSE(c.truth("after"));
  EXPECT_EQ(pstate.cycles_since_flip, INT32_MAX) << "the frame's system cycles";
  EXPECT_EQ(get_cpu_cycles_since_flip(0), INT32_MAX) << "the frame's script cycles";
}

// ---- Read back through the cart's own eyes -------------------------------------

// Draw with cart code, read back with pget and with peek of screen memory
// (0x6000 + y * 64 + x / 2, the left pixel in the low nibble; it ignores the
// camera and the clip rectangle, which pget applies). Rows read as one hex digit a pixel, "." for colour 0,
// "/" between rows. The oval pictures follow the error-term trace step by step.
TEST(DrawApi, ScreenMemoryTables) {
  // px reads through pget, mem through screen memory, and cols lists the first lit column of each
  // row. They are globals because the read expression runs after the drawing chunk has ended.
  // Digits are picked at v + 1 since Lua strings count from 1. cols is readable just for columns 0
  // to 9, as it puts no separator between them.
  const char *readers =
      "function px(x0, y0, w, h) local s = '' for y = y0, y0 + h - 1 do if y > y0 then s = s .. '/' end"
      " for x = x0, x0 + w - 1 do local v = pget(x, y) s = s .. (v == 0 and '.' or sub('0123456789abcdef', v "
      "+ 1, v + 1))"
      " end end return s end "
      "function mem(x0, y0, w, h) local s = '' for y = y0, y0 + h - 1 do if y > y0 then s = s .. '/' end"
      " for x = x0, x0 + w - 1 do local b = peek(0x6000 + y * 64 + x \\ 2) local v = x % 2 == 0 and b & 15 "
      "or b \\ 16"
      " s = s .. (v == 0 and '.' or sub('0123456789abcdef', v + 1, v + 1)) end end return s end "
      "function cols(y0, y1) local s = '' for y = y0, y1 do for x = 0, 127 do if pget(x, y) > 0 then s = s "
      ".. x break end"
      " end end return s end ";
  struct read_case {
    const char *name;
    const char *draw;
    const char *read;  // an expression list for results()
    // The text that results() builds: strings in quotes, numbers bare, joined by ", ". Printing
    // "ab" at (5, 20) gives 13, 5, 5, 26: the x reached is 5 + 2 * 4, both x registers hold 5, and
    // y is 20 + 6.
    const char *want;
  };
  // Bitplane rows, worked: mask 0xf3 has write bits 3, so colour 5 over 12 gives (12 & ~3) | (5 &
  // 3) = 13, digit d. Mask 0x3f has read bits 3, so 5 & 3 = 1 is drawn. Custom glyphs take eight
  // bytes, one per row, at 0x5600 + code * 8, with bit 0 leftmost: 0x81 lights columns 0 and 7,
  // 0x18 columns 3 and 4.
  const read_case cases[] = {
      // Lines: end points and clip ranges.
      {"a point", "line(5, 5, 5, 5, 7)", "px(4, 4, 3, 3)", "\".../.7./...\""},
      {"clipped both sides", "clip(2, 0, 4, 128) line(-100, 10, 200, 10, 7)",
       "px(0, 10, 8, 1), mem(0, 10, 8, 1)", "\"..7777..\", \"..7777..\""},
      {"steep line columns", "line(0, 0, 3, 10, 7)", "cols(0, 10)", "\"00111122233\""},
      {"bottom end first", "line(3, 10, 0, 0, 7)", "cols(0, 10)", "\"00111122233\""},
      {"camera moves the line", "camera(-4, -2) line(0, 0, 2, 0, 9)", "mem(3, 2, 4, 1)", "\".999\""},
      // Ovals: parity of the box.
      {"odd box 5x5", "oval(0, 0, 4, 4, 7)", "px(0, 0, 6, 6)",
       "\".777../7...7./7...7./7...7./.777../......\""},
      {"even box 6x6", "oval(0, 0, 5, 5, 7)", "px(0, 0, 7, 7)",
       "\".7777../7....7./7....7./7....7./7....7./.7777../.......\""},
      {"flat box 7x4", "oval(0, 0, 6, 3, 7)", "px(0, 0, 8, 5)",
       "\".77777../7.....7./7.....7./.77777../........\""},
      {"filled odd box", "ovalfill(4, 4, 0, 0, 7)", "px(0, 0, 6, 6)",
       "\".777../77777./77777./77777./.777../......\""},
      {"filled even box", "ovalfill(0, 0, 5, 5, 7)", "mem(0, 0, 7, 7)",
       "\".7777../777777./777777./777777./777777./.7777../.......\""},
      {"filled 8x3 box", "ovalfill(0, 0, 7, 2, 7)", "px(0, 0, 9, 4)",
       "\".777777../77777777./.777777../.........\""},
      {"circ r 2 is the 5x5 box", "circ(2, 2, 2, 7)", "px(0, 0, 6, 6)",
       "\".777../7...7./7...7./7...7./.777../......\""},
      {"circ r 2.5 with the size rule is the 6x6 box", "poke(0x5f36, 2) circ(2, 2, 2.5, 7)", "px(0, 0, 7, 7)",
       "\".7777../7....7./7....7./7....7./7....7./.7777../.......\""},
      // Huge ovals: the outline cannot touch the clip, the fill is the clip.
      {"huge outline", "circ(64, 64, 1000, 7)", "px(62, 62, 4, 1), px(0, 0, 2, 1)", "\"....\", \"..\""},
      {"huge fill is the clip rectangle", "clip(10, 10, 4, 2) circfill(64, 64, 1000, 8)", "mem(9, 9, 6, 4)",
       "\"....../.8888./.8888./......\""},
      // Pattern, transparency, secondary colour.
      {"pattern with a secondary colour", "fillp(0x5a5a) rectfill(0, 0, 3, 3, 0x18)", "px(0, 0, 4, 4)",
       "\"8181/1818/8181/1818\""},
      {"transparent pattern bits", "cls(3) fillp(0x5a5a.8) rectfill(0, 0, 3, 1, 0x18)", "px(0, 0, 4, 2)",
       "\"8383/3838\""},
      {"pattern anchored to the screen", "fillp(0x5a5a) camera(-1, 0) rectfill(0, 0, 3, 0, 0x18)",
       "mem(0, 0, 5, 1)", "\".1818\""},
      {"secondary palette", "fillp(0x5a5a.2) rectfill(0, 0, 3, 0, 8)", "px(0, 0, 4, 1)", "\"8484\""},
      {"pset keeps the pattern", "fillp(0x5a5a) pset(0, 0, 0x18) pset(1, 0, 0x18)", "px(0, 0, 2, 1)",
       "\"81\""},
      // Bitplane masks.
      {"write mask keeps the other bits", "cls(12) poke(0x5f5e, 0xf3) rectfill(0, 0, 1, 0, 5)",
       "px(0, 0, 3, 1)", "\"ddc\""},
      {"read mask filters the colour", "poke(0x5f5e, 0x3f) rectfill(0, 0, 1, 0, 5)", "px(0, 0, 3, 1)",
       "\"11.\""},
      // Sprites: flips and transparency.
      {"plain sprite", "for x = 0, 7 do sset(8 + x, 0, x + 1) end spr(1, 0, 0)", "px(0, 0, 8, 1)",
       "\"12345678\""},
      {"flip x", "for x = 0, 7 do sset(8 + x, 0, x + 1) end spr(1, 0, 0, 1, 1, true)", "mem(0, 0, 8, 1)",
       "\"87654321\""},
      {"flip y", "for y = 0, 7 do sset(8, y, y + 1) end spr(1, 0, 0, 1, 1, false, true)", "px(0, 0, 1, 8)",
       "\"8/7/6/5/4/3/2/1\""},
      {"palt makes a colour transparent",
       "cls(9) for x = 0, 3 do sset(8 + x, 0, x) end palt(0, false) palt(2, true)"
       " spr(1, 0, 0)",
       "px(0, 0, 5, 1)", "\".193.\""},
      // Stretched sprites: steps.
      {"stretch 2x", "for x = 0, 7 do sset(8 + x, 0, x + 1) end sspr(8, 0, 8, 1, 0, 0, 16, 2)",
       "px(0, 0, 16, 2)", "\"1122334455667788/1122334455667788\""},
      {"shrink to half reads odd columns", "for x = 0, 15 do sset(x, 8, x) end sspr(0, 8, 16, 1, 0, 0, 8, 1)",
       "px(0, 0, 8, 1)", "\"13579bdf\""},
      {"off the sheet edge, flipped",
       "for x = 124, 127 do sset(x, 0, x - 120) end sspr(124, 0, 8, 1, 0, 0, 8, 1, true)", "px(0, 0, 8, 1)",
       "\"7654....\""},
      // Map: layers and tile 0.
      {"map skips tile 0",
       "for x = 0, 7 do sset(x, 0, 6) sset(8 + x, 0, 4) end mset(0, 0, 1) mset(2, 0, 1)"
       " map(0, 0, 0, 0, 3, 1)",
       "px(0, 0, 24, 1)", "\"44444444........44444444\""},
      {"map draws tile 0 with the flag",
       "for x = 0, 7 do sset(x, 0, 6) sset(8 + x, 0, 4) end mset(0, 0, 1)"
       " poke(0x5f36, 8) map(0, 0, 0, 0, 2, 1)",
       "px(0, 0, 16, 1)", "\"4444444466666666\""},
      {"map layers",
       "for x = 0, 7 do sset(8 + x, 0, 4) sset(16 + x, 0, 5) end mset(0, 0, 1) mset(1, 0, 2) fset(2, 4)"
       " map(0, 0, 0, 0, 2, 1, 4)",
       "px(0, 0, 16, 1)", "\"........55555555\""},
      // Print: results and the cursor registers 0x5f24 (home x), 0x5f26, 0x5f27.
      {"print result and cursor", "a = print('ab', 5, 20, 7)", "a, peek(0x5f24), peek(0x5f26), peek(0x5f27)",
       "13, 5, 5, 26"},
      {"no newline with 0x5f36 bit 2", "poke(0x5f36, 4) a = print('ab', 5, 20, 7)",
       "a, peek(0x5f26), peek(0x5f27)", "13, 13, 20"},
      {"custom font glyph",
       "poke(0x5f58, 0x81) poke(0x5600 + 97 * 8, 0x81) poke(0x5600 + 97 * 8 + 7, 0x18)"
       " a = print('a', 0, 0, 7)",
       "a, px(0, 0, 9, 1), px(0, 7, 9, 1)", "8, \"7......7.\", \"...77....\""},
      {"one-off glyph from hex digits", "a = print('\\6:81000000000000ff', 0, 0, 7)",
       "a, px(0, 0, 9, 1), px(0, 7, 9, 1)", "8, \"7......7.\", \"77777777.\""},
  };
  for (const read_case &rc : cases) {
    // A new machine per case, because the snippets leave pokes, palettes, clips and sprites behind
    // that would change the next picture.
    api_cart c;
    pstate.running_is_cart = 1;
    ASSERT_TRUE(use_console_font());
    // The reader functions end in a space, so the drawing code can be appended and both compile as
    // one chunk.
    c.ok(std::string(readers) + rc.draw);
    EXPECT_EQ(c.results(rc.read), rc.want) << rc.name;
  }
}

// ---- Frames, displays, reset --------------------------------------------------

TEST(DrawApi, FlipHoldframeDisplaysReset) {
  api_cart c;
  pstate.hold_frame = 1;
  // Arbitrary nonzero values, so that the clearing done by flip shows. They are checked while the
  // script is still suspended, before resume.
  pstate.cycles_since_flip = 99;
  EXPECT_EQ(c.run("flip() done = 1"), LUA_YIELD);
  EXPECT_EQ(pstate.hold_frame, 0);
  EXPECT_EQ(pstate.cycles_since_flip, 0);
  EXPECT_EQ(c.resume(), LUA_OK);
  EXPECT_TRUE(c.truth("done"));
  c.ok("holdframe()");
  EXPECT_EQ(pstate.hold_frame, 1);

  c.ok("a = _map_display(2)");
  EXPECT_FALSE(c.truth("a"));
  EXPECT_EQ(pstate.current_display, 0);
  // Bit 0 of this byte unlocks the other displays. Until it is set the call returns false and
  // display 0 stays; afterwards the number is clamped to 0 to 3, so 9 becomes 3 and -5 becomes 0.
  pstate.ram[0x5F36] = 1;
  c.ok("b = _map_display(9)");
  EXPECT_TRUE(c.truth("b"));
  EXPECT_EQ(pstate.current_display, 3);
  c.ok("b = _map_display(-5)");
  EXPECT_EQ(pstate.current_display, 0);

  // The second cursor call returns the values of the first one, including the pen colour 9. The
  // palette change is there for reset() to undo.
  c.ok("cursor(7, 8, 9) pal(1, 2) x, y, p = cursor(3, 4)");
  EXPECT_EQ(c.number("x"), 7 * ONE);
  EXPECT_EQ(c.number("p"), 9 * ONE);
  EXPECT_EQ(ds().print_home_x, 3);
  EXPECT_EQ(c.units("reset()"), 16 + 8) << "16 units, and 8 more for reseeding the generator";
  EXPECT_EQ(ds().draw_pal[1], 1);
  EXPECT_EQ(ds().cursor_x, 3) << "reset keeps the print cursor";
  EXPECT_EQ(ds().cursor_y, 4);
}

}  // namespace
