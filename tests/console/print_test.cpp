// The print engine: glyphs of the console font and of the custom font at
// 0x5600, cursor and line rules, control codes and commands, suspension
// across frames, CPU charges; and the inline sound-effect text of code 7.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/gfx.h"
#include "console/print.h"
#include "engine/config.h"
#include "engine/gfx.h"
#include "engine/pod.h"
#include "sound/audio.h"
#include "tests/console/draw_support.h"
#include "tests/console/machine_support.h"

namespace {

// Looked up on each call instead of cached, because a test may build several machines and the draw
// target can change between two checks.
cbitmap *screen() { return pstate.draw_target; }
draw_state &ds() { return pstate.draw_state; }
// Goes through kirna_poke, so a write to a register also has its side effects; storing into
// pstate.ram directly would skip them.
void poke(int32_t a, int32_t v) { kirna_poke(&pstate, pstate.ram_cart, a, v); }

// A machine with the console font, printing without the appended newline
// unless asked.
struct print_machine : fresh_machine {
  // With the newline off (4 is bit 2 of 0x5F36) the cursor stays where the last glyph left it, so
  // a test can read the sum of the advances from cursor_x. The font check is an EXPECT, so the
  // test goes on after reporting a missing data.pod.
  explicit print_machine(bool newline = false) {
    EXPECT_TRUE(use_console_font()) << "data.pod is needed beside the build";
    if (!newline) poke(0x5F36, 4);
  }
};

// The length is passed explicitly, so the text may hold zero bytes, as the poke test needs. A
// result of 1 means the print stopped part way and continue_print_text must resume it in a later
// frame; 0 means nothing is left to draw.
int32_t print(const std::string &text, int32_t flags = 0, int32_t colour = 7) {
  return kirna_print_text(screen(), text.data(), int32_t(text.size()), flags, colour);
}

// Colour 0 counts as unlit, so a coloured background adds to the count just as glyph pixels do.
// The far edges are excluded: a window of (9, 9, 5, 7) covers columns 9 to 13 and rows 9 to 15.
int lit_count(int x0, int y0, int w, int h) {
  int n = 0;
  for (int y = y0; y < y0 + h; y++)
    for (int x = x0; x < x0 + w; x++) n += pixel(screen(), x, y) != 0;
  return n;
}

// Glyph g of the font pod drawn at (x, y) in colour c: every lit pod pixel
// is lit on the screen and nothing else in the glyph's cell.
void expect_glyph_at(int g, int x, int y, int c) {
  // The ASSERT below leaves this helper only, not the test that called it. Unlit glyph pixels must
  // read 0, so the check suits a glyph drawn over colour 0, with no background and no later glyph
  // on top.
  const cbitmap *glyph = static_cast<const cbitmap *>(cpod_get_item(pstate.system_font, g, CPOD_BITMAP));
  ASSERT_NE(glyph, nullptr);
  for (int r = 0; r < glyph->height; r++)
    for (int k = 0; k < glyph->width; k++)
      EXPECT_EQ(pixel(screen(), x + k, y + r), glyph->rows[r][k] ? c : 0)
          << "glyph " << g << " at " << k << "," << r;
}

// ---- Glyphs, cursor and lines -------------------------------------------------

TEST(Print, GlyphsAdvanceAndTheAppendedNewline) {
  print_machine m(true);
  // Cursor and home are both 10 because they serve different steps: the glyphs start at the
  // cursor, while the newline returns to home. Each glyph advances 4, so b starts at 14 and the
  // right edge reaches 18.
  ds().cursor_x = ds().print_home_x = 10;
  ds().cursor_y = 20;
  print_max_x = 0;  // the API clears it before every print
  EXPECT_EQ(print("ab"), 0);
  expect_glyph_at('a', 10, 20, 7);
  expect_glyph_at('b', 14, 20, 7);
  EXPECT_EQ(print_max_x, 18);
  EXPECT_EQ(ds().cursor_x, 10) << "the newline returns to home x";
  EXPECT_EQ(ds().cursor_y, 26) << "and moves down one 6-pixel line";
  EXPECT_EQ(print_context.buffer, nullptr) << "a finished print holds no buffer";
}

// Movement parameters count on past 9 into the letters and have 16 subtracted: f is 15 - 16 = -1,
// g is 0, j is 19 - 16 = 3. The literals are split after a code because a hex escape takes all the
// hex digits that follow it: "\x03f" would be the single byte 0x3F.
TEST(Print, CursorRulesTable) {
  struct cursor_case {
    const char *name;
    std::string text;
    bool newline;
    int x, y;
  };
  // clang-format off
  const cursor_case cases[] = {
      {"0x5F36 bit 2: no newline", "ab", false, 8, 0},
      {"glyph 200 takes the second width", "\xC8", false, 8, 0},
      {"repeat: code 1, 5, x draws five glyphs", "\x01" "5x", false, 20, 0},
      {"repeat 0 draws once", "\x01" "0x", false, 4, 0},
      {"code 3 f moves one pixel left", "\x03" "f", false, -1, 0},
      {"code 3 g does not move", "\x03" "g", false, 0, 0},
      {"code 4 moves down", "\x04" "j", false, 0, 3},
      {"code 5 moves both ways", "\x05" "8i", false, -8, 2},
      {"code 3 last, without newline: drawn as glyph 3", "\x03", false, 4, 0},
      {"code 3 last, with the newline: takes it as 0, moves 16 left, no newline", "\x03", true, -16, 0},
      {"code 5 short of its second byte: glyph 5", "\x05" "h", false, 8, 0},
      {"backspace takes the last advance", "ab\x08" "c", false, 8, 0},
      {"tab to the next multiple of 16", "a\x09" "b", false, 20, 0},
      {"tab width from s", "\x06s2" "a\x09" "b", false, 12, 0},
      {"tab width 0 leaves the cursor", "\x06s0" "a\x09" "b", false, 8, 0},
      {"code 13 returns to home x", "ab\x0d" "c", false, 4, 0},
      {"j sets the cursor in 4-pixel steps", "\x06j45", false, 16, 20},
      {"h then g: home is where the cursor was", "a\x06h" "b\x0a\x06g", false, 4, 0},
      {"unknown command is skipped", "\x06Za", false, 4, 0},
      {"a command at the end draws glyph 6", "\x06", false, 4, 0},
      {"a command short of its parameter draws glyph 6, then the letter", "\x06j4", false, 12, 0},
  };
  // clang-format on
  for (const cursor_case &c : cases) {
    // The expected positions count from (0, 0), so each row needs a machine of its own; a cursor,
    // home or tab width left by the row before would shift them.
    print_machine m(c.newline);
    print(c.text);
    EXPECT_EQ(ds().cursor_x, c.x) << c.name;
    EXPECT_EQ(ds().cursor_y, c.y) << c.name;
  }
}

TEST(Print, WrapStartsANewLineAtTheRightBorder) {
  print_machine m;
  // 32 glyphs of 4 pixels fill the 128 columns exactly, so the 33rd is the first that does not
  // fit.
  EXPECT_EQ(print(std::string(33, 'a'), PRINT_WRAP), 0);
  EXPECT_EQ(ds().cursor_x, 4) << "the 33rd glyph starts the next line";
  EXPECT_EQ(ds().cursor_y, 6);
  // Both windows hold the same glyph, so equal counts show that the wrapped one was drawn whole
  // and not cut at the border.
  EXPECT_EQ(lit_count(0, 6, 4, 6), lit_count(0, 0, 4, 6));

  // This print passes no PRINT_WRAP flag, so the wrap comes from the r command alone. The border
  // is 3 * 4 = 12, which a, b and c fill; d would end at 16.
  print_machine m2;
  // clang-format off
  print("\x06r3" "abcd");  // border at 12, wrap on: d starts the next line
  // clang-format on
  EXPECT_EQ(ds().cursor_x, 4);
  EXPECT_EQ(ds().cursor_y, 6);
}

TEST(Print, ColoursBackgroundAndPadding) {
  print_machine m;
  ds().cursor_x = 10;
  ds().cursor_y = 10;
  // clang-format off
  print("\x02" "3a");
  // clang-format on
  // Padding is on by default: one column left and one row above.
  EXPECT_EQ(pixel(screen(), 9, 9), 3);
  EXPECT_EQ(pixel(screen(), 13, 15), 3);
  EXPECT_EQ(pixel(screen(), 8, 9), 0);
  EXPECT_EQ(pixel(screen(), 9, 8), 0);
  EXPECT_EQ(pixel(screen(), 14, 15), 0);
  // The 4 x 6 cell at (10, 10) grows by one column and one row to 5 x 7 = 35 pixels. All of them
  // are lit, in the glyph's colour or the background's, and the pixels tested just outside stay 0.
  EXPECT_EQ(lit_count(9, 9, 5, 7), 35);

  // The parameter is a hex digit, so b selects colour 11 in place of the 7 in the low nibble of
  // 0x47. The high nibble, 4, must not show, since no solid background was asked for.
  print_machine m2;
  // clang-format off
  print("\x0c" "ba", 0, 0x47);
  // clang-format on
  EXPECT_EQ(ds().pen_colour, 11) << "code 12 sets the pen too";
  expect_glyph_at('a', 0, 0, 11);
  EXPECT_EQ(pixel(screen(), 3, 0), 0) << "no solid background unless asked";

  print_machine m3;
  poke(0x5F58, 0x11);  // enabled, solid background, no padding
  print("a", 0, 0x47);
  EXPECT_EQ(lit_count(0, 0, 4, 6), 24) << "the colour's high nibble is the background";
  EXPECT_EQ(pixel(screen(), 3, 5), 4);
}

TEST(Print, AttributesInvertWideTallBig) {
  print_machine m;
  // The lit pixels of the unscaled glyph are the yardstick for the attribute checks below, which
  // keeps them independent of the shape of the letter in the font.
  const cbitmap *a = static_cast<const cbitmap *>(cpod_get_item(pstate.system_font, 'a', CPOD_BITMAP));
  int glyph_lit = 0;
  for (int r = 0; r < a->height; r++)
    for (int k = 0; k < a->width; k++) glyph_lit += a->rows[r][k] != 0;

  // Starting at (10, 10) leaves room for the padding column and row; at (0, 0) they would fall off
  // the screen and the count of 5 * 7 would not hold.
  ds().cursor_x = ds().cursor_y = 10;
  // clang-format off
  print("\x06i" "a");
  EXPECT_EQ(lit_count(0, 0, 30, 30), 5 * 7 - glyph_lit) << "invert lights the cell and its padding";

  print_machine m2;
  // Wide doubles the columns and with them the advance, 2 * 4 = 8. Tall, below, doubles the rows,
  // so its advance stays 4 and the window must be deep enough for 12 rows.
  print("\x06w" "a");
  EXPECT_EQ(ds().cursor_x, 8);
  EXPECT_EQ(lit_count(0, 0, 10, 8), 2 * glyph_lit);
  print_machine m3;
  print("\x06t" "a");
  EXPECT_EQ(ds().cursor_x, 4);
  EXPECT_EQ(lit_count(0, 0, 10, 14), 2 * glyph_lit);
  print_machine m4;
  // Big is as large as wide and tall together, which would light four times the pixels, but it
  // draws one in four of them, so the count comes back to glyph_lit.
  print("\x06p" "a");
  // clang-format on
  EXPECT_EQ(ds().cursor_x, 8);
  EXPECT_EQ(lit_count(0, 0, 10, 14), glyph_lit) << "big draws every other pixel both ways";
  print_machine m5;
  print("\x06w\x06=a");
  EXPECT_EQ(lit_count(0, 0, 10, 8), glyph_lit) << "wide and stripey: every other column";
  print_machine m6;
  print("\x06w\x06-wa");
  EXPECT_EQ(ds().cursor_x, 4) << "'-' turns a switch off";
}

TEST(Print, CustomFontAndOneOffGlyphs) {
  print_machine m;
  const uint8_t rows[8] = {0x81, 0x42, 0x24, 0x18, 0x18, 0x24, 0x42, 0xFF};
  // A glyph takes 8 bytes, one per row, at 8 times its character code; for A that is 0x5600 + 520
  // = 0x5808. Bit k of a row is column k, so 0x81 lights columns 0 and 7.
  for (int r = 0; r < 8; r++) poke(0x5600 + 8 * 'A' + r, rows[r]);
  poke(0x5F58, 0x81);  // custom font, all-zero header: 8 x 8
  print("A");
  EXPECT_EQ(ds().cursor_x, 8);
  for (int r = 0; r < 8; r++)
    for (int k = 0; k < 8; k++)
      EXPECT_EQ(pixel(screen(), k, r) != 0, ((rows[r] >> k) & 1) != 0) << k << "," << r;

  // The header gives sizes and offsets; code 15 goes back to the default font.
  print_machine m2;
  // The first byte is the advance of A, 5, and the last two shift the drawing by (1, 2). Row 0 of
  // the glyph is 0x81, so its column 0 lights the pixel at (1, 2). After code 15 the letter a
  // advances by the console font's 4 again.
  const uint8_t header[5] = {5, 9, 7, 1, 2};
  for (int i = 0; i < 5; i++) poke(0x5600 + i, header[i]);
  for (int r = 0; r < 8; r++) poke(0x5600 + 8 * 'A' + r, rows[r]);
  poke(0x5F58, 0x81);
  // clang-format off
  print("A\x0f" "a");
  // clang-format on
  EXPECT_EQ(pixel(screen(), 1, 2), 7) << "glyph row 0, column 0 at the offsets (1, 2)";
  EXPECT_EQ(ds().cursor_x, 5 + 4);

  print_machine m3;
  // The same glyph is given twice, first as 8 raw bytes and then as 16 hex digits, two for each
  // row. Each form draws one glyph 8 pixels wide, so the cursor ends at 16.
  std::string raw = "\x06.";
  raw.append(reinterpret_cast<const char *>(rows), 8);
  // clang-format off
  print(raw + "\x06:" "8142241818244" "2ff");
  // clang-format on
  EXPECT_EQ(ds().cursor_x, 16);
  for (int r = 0; r < 8; r++)
    for (int k = 0; k < 8; k++) {
      EXPECT_EQ(pixel(screen(), k, r) != 0, ((rows[r] >> k) & 1) != 0) << "bytes form " << k << "," << r;
      EXPECT_EQ(pixel(screen(), 8 + k, r) != 0, ((rows[r] >> k) & 1) != 0) << "hex form " << k << "," << r;
    }
  print_machine m4;
  print("\x06.abc");  // not eight bytes: ignored, the bytes print as text
  EXPECT_EQ(ds().cursor_x, 12);
}

TEST(Print, DecorationGoesOverTheLastGlyphAndReturns) {
  print_machine m;
  // The decoration is drawn 6 pixels above the text row, so the row must lie far enough down for
  // it to be on the screen.
  ds().cursor_y = 20;
  // P = a (10): x + 10 % 4 - 2 = +0, y + 10 / 4 - 8 = -6.
  // clang-format off
  print("a\x0b" "a'b");
  // clang-format on
  EXPECT_EQ(ds().cursor_x, 8) << "the decoration does not advance the cursor";
  expect_glyph_at('b', 4, 20, 7);
  const cbitmap *q = static_cast<const cbitmap *>(cpod_get_item(pstate.system_font, '\'', CPOD_BITMAP));
  int lit = 0;
  for (int r = 0; r < 5; r++)
    for (int k = 0; k < 3; k++) lit += q->rows[r][k] != 0;
  // The window covers rows 14 to 19, above the text at row 20, so a and b cannot add to the count.
  EXPECT_EQ(lit_count(0, 14, 4, 6), lit);
}

TEST(Print, PokesFromText) {
  print_machine m(true);
  // The @ command takes four hex digits of address and four of byte count, here 0x4300 and 3. The
  // data is appended with an explicit length because a plain C string would end at its zero byte.
  // The final a shows that printing resumes right after the counted bytes.
  std::string text = "\x06@43000003";
  text += std::string("\x12\x00\x34", 3);
  text += "a";
  print(text);
  EXPECT_EQ(pstate.ram[0x4300], 0x12);
  EXPECT_EQ(pstate.ram[0x4301], 0x00) << "a zero byte is poked, not the end of the text";
  EXPECT_EQ(pstate.ram[0x4302], 0x34);
  EXPECT_EQ(ds().cursor_y, 6) << "printing went on";

  print_machine m2(true);
  // The ! command has an address but no count: it takes the rest of the text, so nothing is left
  // to print and the cursor does not move.
  print("\x06!4310xyz");
  EXPECT_EQ(std::string(reinterpret_cast<char *>(pstate.ram + 0x4310), 3), "xyz");
  EXPECT_EQ(pstate.ram[0x4313], 0) << "the appended newline is not poked";
  EXPECT_EQ(ds().cursor_y, 0) << "printing ends";

  print_machine m3;
  // clang-format off
  print("\x06@4320000" "9ab");  // asks for 9 bytes, the text has 2
  EXPECT_EQ(pstate.ram[0x4320], 'a');
  EXPECT_EQ(pstate.ram[0x4321], 'b');
  EXPECT_EQ(pstate.ram[0x4322], 0);

  print_machine m4;
  print("\x06" "c5a");
  // clang-format on
  EXPECT_EQ(pixel(screen(), 127, 127), 5) << "c clears the target";
  EXPECT_EQ(ds().cursor_x, 4);
}

// ---- Suspension across frames -------------------------------------------------

TEST(Print, PauseCommandWaitsFrames) {
  // The digit is not the number of frames: 3 gives four calls that end suspended, the print itself
  // and three continuations, before the glyph appears.
  print_machine m;
  // clang-format off
  EXPECT_EQ(print("\x06" "3a"), 1) << "stops in the first frame";
  // clang-format on
  for (int frame = 2; frame <= 4; frame++) {
    EXPECT_EQ(continue_print_text(), 1) << "frame " << frame;
    EXPECT_EQ(ds().cursor_x, 0) << "frame " << frame;
  }
  EXPECT_EQ(continue_print_text(), 0) << "the rest is drawn in the fifth frame";
  EXPECT_EQ(ds().cursor_x, 4);
  EXPECT_EQ(continue_print_text(), 0) << "nothing in progress";
}

TEST(Print, PerCharacterDelay) {
  print_machine m;
  // clang-format off
  EXPECT_EQ(print("\x06" "d2abc"), 1);
  // clang-format on
  std::vector<int> xs = {ds().cursor_x};
  // The first frame is the print call itself, already recorded in xs. The last continuation
  // returns 0 and is not recorded, so xs holds the suspended frames only. The limit of 20 ends the
  // test if a print never finishes.
  int frames = 1;
  while (continue_print_text()) {
    xs.push_back(ds().cursor_x);
    ASSERT_LT(++frames, 20);
  }
  EXPECT_EQ(xs, (std::vector<int>{4, 4, 8, 8, 12, 12})) << "one glyph every two frames";
}

TEST(Print, ANewPrintReplacesOneInProgress) {
  print_machine m;
  // clang-format off
  EXPECT_EQ(print("\x06" "9a"), 1);
  // The a of the first print is still waiting behind its pause when b replaces it. A cursor at 4
  // and not 8 shows that it was dropped, not drawn late.
  EXPECT_EQ(print("b"), 0);
  EXPECT_EQ(continue_print_text(), 0);
  EXPECT_EQ(ds().cursor_x, 4);
  EXPECT_EQ(print("\x06" "9a"), 1);
  // clang-format on
  destroy_print_buffer();
  EXPECT_EQ(continue_print_text(), 0);
  // A null text returns 0 even with a length of 3, so it counts as nothing to print.
  EXPECT_EQ(kirna_print_text(screen(), nullptr, 3, 0, 7), 0);
}

// ---- Terminal mode and charges ------------------------------------------------

TEST(Print, TerminalModeScrollsThroughTheConsole) {
  print_machine m(true);
  ds().cursor_y = 125;
  print("a", PRINT_TERMINAL);
  // The glyph needs 6 rows below 128: the console scrolls by 3 first.
  ASSERT_EQ(console_scrolls, (std::vector<int32_t>{3, 0})) << "one scroll, then the newline's line advance";
  EXPECT_EQ(ds().line_height, 6);
  // The scroll lifts the cursor from 125 to 122 before the glyph is drawn, and the newline then
  // adds the 6-pixel line.
  EXPECT_EQ(ds().cursor_y, 122 + 6);
  EXPECT_GT(lit_count(0, 122, 4, 6), 0);

  print_machine m2(true);
  // The limit moves with the camera: a 12-row glyph fits down to y = 10 - 12 + 128 = 126, so a
  // cursor at 130 needs a scroll of 4.
  ds().camera_y = 10;
  ds().cursor_y = 130;
  // clang-format off
  print("\x06t" "a", PRINT_TERMINAL);
  // clang-format on
  EXPECT_EQ(console_scrolls.front(), 130 - (10 - 12 + 128)) << "tall glyphs need twice the height";
}

TEST(Print, ChargesBytesAndHalfTheGlyphBox) {
  print_machine m;
  pstate.cycles_since_flip = 0;
  print("a");
  // One byte consumed (1 unit) and a 4 x 6 glyph (12 units): 2 cycles a unit.
  EXPECT_EQ(pstate.cycles_since_flip, 2 * (1 + 12));
  // The charge follows the drawn size, not the font's: wide makes the box 8 x 6 = 48, half of
  // which is 24 units. The two command bytes and the letter add 3, so the total is 27 units or 54
  // cycles.
  pstate.cycles_since_flip = 0;
  // clang-format off
  print("\x06w" "a");
  // clang-format on
  EXPECT_EQ(pstate.cycles_since_flip, 2 * (2 + 1 + 24));
}

// ---- Inline sound-effect text -------------------------------------------------

struct note_want {
  int pitch, instrument, volume, effect;
};

TEST(InlineSfx, ParsedIntoTheCart) {
  // busy has one bit for each of the slots 60 to 63, so 0b1000 marks 63 as taken and the choice
  // falls to 62. Pitches count semitones with c at 36 by default: e#4 is 40 + 1 + 12 = 53, and
  // ]]b#5 would be 72 but is clamped to 63.
  struct sfx_case {
    const char *name;
    std::string text;
    uint32_t busy;
    int index;
    size_t consumed;
    int speed;
    std::vector<note_want> notes;
  };
  // clang-format off
  const sfx_case cases[] = {
      {"nothing: a blip in the highest free slot", "", 0, 63, 0, 16, {{46, 0, 5, 0}}},
      {"a space alone", " ", 0b1000, 62, 1, 16, {{46, 0, 5, 0}}},
      {"all four slots busy: 63", "c", 0b1111, 63, 1, 4, {{36, 5, 5, 0}}},
      {"an index with notes overwrites it", "5c", 0, 5, 2, 4, {{36, 5, 5, 0}}},
      {"sharps and octaves carry on", "ce#4g", 0, 63, 5, 4, {{36, 5, 5, 0}, {53, 5, 5, 0}, {55, 5, 5, 0}}},
      {"volume and octave limits", "<<<<<<c]]]]d", 0, 63, 12, 4, {{36, 5, 0, 0}, {62, 5, 0, 0}}},
      {"instrument, volume, effect parameters", "i9v3x2c.d-", 0, 63, 10, 4,
       {{36, 1, 3, 2}, {0, 0, 0, 0}, {37, 1, 3, 2}}},
      {"options before the notes", "s8l12z3a ", 0, 63, 9, 8, {{45, 5, 5, 0}}},
      {"ends on a newline, which stays", "cd\nx", 0, 63, 2, 4, {{36, 5, 5, 0}, {38, 5, 5, 0}}},
      {"pitch is clamped to 63", "]]b#5", 0, 63, 5, 4, {{63, 5, 5, 0}}},
  };
  // clang-format on
  for (const sfx_case &c : cases) {
    fresh_machine m;
    int32_t index = -1;
    const uint8_t *text = reinterpret_cast<const uint8_t *>(c.text.c_str());
    const uint8_t *after = parse_inline_sfx(text, m.cart(), c.busy, &index);
    EXPECT_EQ(index, c.index) << c.name;
    EXPECT_EQ(size_t(after - text), c.consumed) << c.name;
    // The expected index selects the slot, not the returned one, which starts at -1 and would read
    // outside the array if it were never set.
    const kirna_sfx &s = m.cart()->sfx[c.index];
    EXPECT_EQ(s.speed, c.speed) << c.name;
    for (size_t n = 0; n < c.notes.size(); n++) {
      EXPECT_EQ(s.notes[n].pitch, c.notes[n].pitch) << c.name << " note " << n;
      EXPECT_EQ(s.notes[n].waveform, c.notes[n].instrument) << c.name << " note " << n;
      EXPECT_EQ(s.notes[n].volume, c.notes[n].volume) << c.name << " note " << n;
      EXPECT_EQ(s.notes[n].effect, c.notes[n].effect) << c.name << " note " << n;
    }
    // This reads one note past the listed ones, so a row must list fewer notes than the 32 an
    // effect holds.
    EXPECT_EQ(s.notes[c.notes.size()].volume, 0) << c.name << ": the rest of the sfx is cleared";
  }
}

TEST(InlineSfx, IndexAloneLeavesTheSfxAndLimitsApply) {
  fresh_machine m;
  m.cart()->sfx[5].speed = 9;
  m.cart()->sfx[5].notes[0].pitch = 12;
  int32_t index = -1;
  // With no note after it, the number only picks an existing effect, and the speed and pitch set
  // above survive. The space that ends it is consumed, so 2 bytes are used and x is left for
  // printing.
  const uint8_t five[] = "5 x";
  EXPECT_EQ(parse_inline_sfx(five, m.cart(), 0, &index), five + 2);
  EXPECT_EQ(index, 5);
  EXPECT_EQ(m.cart()->sfx[5].speed, 9);
  EXPECT_EQ(m.cart()->sfx[5].notes[0].pitch, 12);
  const uint8_t nines[] = "99";
  parse_inline_sfx(nines, m.cart(), 0, &index);
  EXPECT_EQ(index, 63);

  const std::string many(40, 'c');
  const uint8_t *text = reinterpret_cast<const uint8_t *>(many.c_str());
  EXPECT_EQ(parse_inline_sfx(text, m.cart(), 0, &index), text + 32) << "parsing stops after 32 notes";
  EXPECT_EQ(m.cart()->sfx[63].loop_end, 0);
  const std::string loop = "l9";  // loop end missing at the end of the text
  text = reinterpret_cast<const uint8_t *>(loop.c_str());
  EXPECT_EQ(parse_inline_sfx(text, m.cart(), 0, &index), text + 2);
  EXPECT_EQ(m.cart()->sfx[63].loop_start, 9);
}

TEST(InlineSfx, PrintedTextPlaysAndPrintingContinues) {
  print_machine m;
  // clang-format off
  print("\x07" "e ab");
  // clang-format on
  EXPECT_EQ(m.cart()->sfx[63].notes[0].pitch, 40);
  EXPECT_EQ(ds().cursor_x, 8) << "the text after the closing space prints";
}

// The mixer hears what the text wrote: each blip takes the highest slot of
// 60-63 that no effect channel plays, on the first free channel.
TEST(InlineSfx, EachPrintedBlipPlaysInAFreeSlot) {
  print_machine m;
  // Audio must be on and the channels silent before the first blip. It then occupies slot 63 on
  // channel 0, which pushes the second to slot 62 on channel 1. The configuration is global, so it
  // is switched off again at the end.
  cconfig.console_audio = 1;
  brel_stop_all_sounds();
  print("\x07");
  print("\x07");
  EXPECT_EQ(brel_get_kirna_channel_sfx(0), &m.cart()->sfx[63]);
  EXPECT_EQ(brel_get_kirna_channel_sfx(1), &m.cart()->sfx[62]);
  EXPECT_EQ(m.cart()->sfx[62].notes[0].pitch, 46);
  brel_stop_all_sounds();
  cconfig.console_audio = 0;
}

}  // namespace
