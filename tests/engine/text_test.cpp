// The built-in fonts and text drawing.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/brel.h"
#include "engine/gfx.h"
#include "engine/input.h"
#include "engine/mem.h"
#include "engine/text.h"
#include "engine/video.h"

namespace {

// Owns a bitmap for the length of a scope, so a failed check cannot leak it. It converts to the
// plain pointer for the drawing calls. Pass it by reference: a copy would share the pointer and
// destroy the bitmap twice.
struct bitmap_ptr {
  cbitmap *b;
  explicit bitmap_ptr(cbitmap *bmp) : b(bmp) {}
  ~bitmap_ptr() { brel_destroy_bitmap(b); }
  cbitmap *operator->() const { return b; }
  operator cbitmap *() const { return b; }
};

// Builds the fonts anew for each test. The spacing is global state that a test may change, so it
// is set to 1 on both sides.
class Text : public ::testing::Test {
 protected:
  void SetUp() override {
    brel_text_init();
    brel_set_text_spacing(1);
  }
  void TearDown() override {
    brel_set_text_spacing(1);
    brel_text_exit();
  }
};

// Reads a pixel by depth: a byte at 8 bits, a 32-bit word otherwise. x counts pixels in both
// cases, and the caller keeps x and y inside the bitmap.
uint32_t px(const cbitmap *b, int x, int y) {
  return b->bpp == 8 ? b->rows[y][x] : reinterpret_cast<const uint32_t *>(b->rows[y])[x];
}

// The glyph rows as a picture: '#' for a set pixel (any non-zero value).
std::string picture(const cbitmap *b, int x0, int y0, int w, int h) {
  std::string s;
  for (int y = y0; y < y0 + h; y++) {
    for (int x = x0; x < x0 + w; x++) s += px(b, x, y) ? '#' : '.';
    s += '\n';
  }
  return s;
}

// Laid out as picture() returns them, five rows with a line feed after each, so that a failed
// comparison prints both shapes as drawings.
const char *const A_SHAPE = "#####\n#...#\n#####\n#...#\n#...#\n";
const char *const B_SHAPE = "####.\n#...#\n####.\n#...#\n#####\n";

// Glyph i of a font pod.
const cbitmap *glyph(const cpod *font, int i) {
  // In the built-in fonts the index is the character code, plus 256 for the 32-bit version of the
  // same glyph.
  return static_cast<const cbitmap *>(cpod_get_item(font, i, CPOD_BITMAP));
}

// A font pod of count solid 3 x 2 glyphs of colour 4.
cpod *solid_font(int count) {
  cpod *font = brel_create_pod(0);
  for (int i = 0; i < count; i++) {
    cbitmap *g = brel_create_bitmap(3, 2, 8);
    // The far corner is inclusive: 0..2 by 0..1 fills the whole 3 x 2 glyph.
    brel_rectfill(g, 0, 0, 2, 1, 4);
    // The pod takes over the glyph; callers destroy the pod alone.
    cpod_add_item(font, CPOD_BITMAP, g);
  }
  return font;
}

// Leftmost column holding a non-zero pixel, or -1.
int leftmost(const cbitmap *b) {
  // Columns form the outer loop, so the first hit has the smallest x of all rows. Going row by row
  // would return the first pixel of the topmost row instead.
  for (int x = 0; x < b->width; x++)
    for (int y = 0; y < b->height; y++)
      if (px(b, x, y)) return x;
  return -1;
}

TEST_F(Text, BuiltInGlyphs) {
  ASSERT_NE(brel_font1, nullptr);
  ASSERT_NE(brel_font2, nullptr);
  // Two blocks of 256 codes: 8-bit glyphs first, their 32-bit versions after them.
  EXPECT_EQ(brel_font1->items, 512);
  const cbitmap *a8 = glyph(brel_font1, 'A'), *a32 = glyph(brel_font1, 256 + 'A');
  EXPECT_EQ(a8->bpp, 8);
  EXPECT_EQ(a32->bpp, 32);
  EXPECT_EQ(picture(a8, 0, 0, 5, 5), A_SHAPE);
  EXPECT_EQ(picture(a32, 0, 0, 5, 5), A_SHAPE);
  EXPECT_EQ(picture(glyph(brel_font1, 'a'), 0, 0, 5, 5), A_SHAPE) << "lower case repeats upper case";
  EXPECT_EQ(picture(glyph(brel_font1, '#'), 0, 0, 5, 5), ".#.#.\n#####\n.#.#.\n#####\n.#.#.\n");
  EXPECT_EQ(picture(glyph(brel_font1, '~'), 0, 0, 5, 5), "..#.#\n.#.#.\n.....\n.....\n.....\n");
  EXPECT_EQ(px(a8, 0, 0), 255u);
  EXPECT_EQ(px(a32, 0, 0), 0xFFC0C0C0u);
  // Codes without a shape still have a blank glyph of full width, so they take up room in a line.
  for (int code : {0, 10, 31, 128, 200, 255}) {
    EXPECT_EQ(glyph(brel_font1, code)->width, 5);
    EXPECT_EQ(picture(glyph(brel_font1, code), 0, 0, 5, 5), picture(glyph(brel_font1, ' '), 0, 0, 5, 5))
        << "code " << code << " is empty";
  }
  const cbitmap *bold = glyph(brel_font2, 'I'), *bold32 = glyph(brel_font2, 256 + 'I');
  EXPECT_EQ(bold->width, 6);
  EXPECT_EQ(picture(bold, 0, 0, 6, 5), ".####.\n..##..\n..##..\n..##..\n.####.\n");
  EXPECT_EQ(px(bold32, 2, 1), 0xFFFFFFFFu);
}

TEST_F(Text, WidthsAndSpacing) {
  // The spacing counts between glyphs but not after the last: 5 + 1 + 5 = 11. By the same sum an
  // empty text gives 0 - 1 = -1, and the second font, 6 wide, gives 6 + 1 + 6 = 13.
  EXPECT_EQ(brel_get_text_width("AB", brel_font1), 11);
  EXPECT_EQ(brel_get_text_width("", brel_font1), -1);
  EXPECT_EQ(brel_get_text_width("AB", brel_font2), 13);
  // A negative spacing is raised to 0, and the call returns the value now in force, not the former
  // 1.
  EXPECT_EQ(brel_set_text_spacing(-3), 0);
  EXPECT_EQ(brel_get_text_spacing(), 0);
  EXPECT_EQ(brel_get_text_width("AB", brel_font1), 10);
  EXPECT_EQ(brel_get_text_width(nullptr, brel_font1), 0);
}

TEST_F(Text, LinesStartAtTheGivenX) {
  bitmap_ptr b(brel_create_bitmap(64, 64, 8));
  // The result is the y of the last line drawn: a line break moves down by the glyph height plus
  // one, 20 + 5 + 1 = 26. With no text or no font the given y comes back.
  EXPECT_EQ(brel_draw_text(b, "A\nB", brel_font1, 10, 20), 26);
  EXPECT_EQ(picture(b, 10, 20, 5, 5), A_SHAPE);
  EXPECT_EQ(picture(b, 10, 26, 5, 5), B_SHAPE);
  EXPECT_EQ(px(b, 10, 20), 255u);
  EXPECT_EQ(brel_draw_text(b, nullptr, brel_font1, 1, 2), 2);
  EXPECT_EQ(brel_draw_text(b, "A", nullptr, 1, 2), 2);
}

TEST_F(Text, Alignment) {
  // "AB" is 11 wide. Right alignment subtracts 11 from 100, centring subtracts 11 / 2 = 5, and
  // with both flags the two shifts add up: 100 - 5 - 11 = 84.
  struct {
    int flags;
    int first_x;
  } cases[] = {
      {0, 100}, {BREL_TEXT_RIGHT, 89}, {BREL_TEXT_CENTRE, 95}, {BREL_TEXT_CENTRE | BREL_TEXT_RIGHT, 84}};
  for (auto &c : cases) {
    bitmap_ptr b(brel_create_bitmap(128, 16, 8));
    brel_draw_text_ex(b, "AB", brel_font1, 100, 2, c.flags, 0);
    EXPECT_EQ(leftmost(b), c.first_x) << "flags " << c.flags;
  }
  bitmap_ptr b(brel_create_bitmap(128, 16, 8));
  brel_draw_text_c(b, "AB", brel_font1, 100, 2);
  EXPECT_EQ(leftmost(b), 95);
  // After a line break the text goes back to the x given, not the aligned one.
  bitmap_ptr c(brel_create_bitmap(128, 16, 8));
  brel_draw_text_ex(c, "\nA", brel_font1, 100, 2, BREL_TEXT_RIGHT, 0);
  EXPECT_EQ(leftmost(c), 100);
}

TEST_F(Text, KeptTailShiftsLeftAndMarksTheCut) {
  bitmap_ptr b(brel_create_bitmap(128, 128, 8));
  const std::string text(34, 'A');  // 34 x 6 - 1 = 203 pixels
  // The text is 203 - 128 = 75 pixels too wide and shifts left by that much, so glyph k starts at
  // 6k - 75: the last one at 123, and glyph 15 at column 15, the first one left standing.
  EXPECT_EQ(brel_draw_text_ex(b, text.c_str(), brel_font1, 0, 10, BREL_TEXT_TAIL, 0), 10);
  EXPECT_EQ(picture(b, 123, 10, 5, 5), A_SHAPE) << "the text ends at the clip's right edge";
  // Columns 0..14 hold only the ".." drawn at column 0 afterwards.
  for (int x = 0; x < 15; x++)
    for (int y = 10; y < 15; y++) {
      // The dot of the "." glyph sits in its third column and bottom row: x = 2 and 6 + 2 = 8, y =
      // 10 + 4 = 14.
      bool dot = y == 14 && (x == 2 || x == 8);
      EXPECT_EQ(px(b, x, y) != 0, dot) << x << "," << y;
    }
  EXPECT_NE(px(b, 15, 10), 0u) << "a stroke of the shifted text";
  // Drawing the tail must leave the bitmap's clip as it was, or later drawing on it would be cut.
  EXPECT_EQ(b->clip_x0, 0);
  EXPECT_EQ(b->clip_x1, 128);

  bitmap_ptr fits(brel_create_bitmap(128, 16, 8));
  brel_draw_text_ex(fits, "AB", brel_font1, 3, 2, BREL_TEXT_TAIL, 0);
  EXPECT_EQ(leftmost(fits), 3) << "a text that fits is not moved";
}

TEST_F(Text, WrapAtTheClipEdge) {
  bitmap_ptr b(brel_create_bitmap(64, 64, 8));
  // With the clip ending at 20, glyphs at 0, 6 and 12 fit. The fourth would cover 18..22, so it
  // goes to x = 0 one line down, at y = 6.
  brel_set_clip(b, 0, 0, 20, 64);
  EXPECT_EQ(brel_draw_text_ex(b, "AAAA", brel_font1, 0, 0, BREL_TEXT_WRAP, 0), 6);
  EXPECT_EQ(picture(b, 12, 0, 5, 5), A_SHAPE) << "third glyph on the first line";
  EXPECT_EQ(picture(b, 0, 6, 5, 5), A_SHAPE) << "fourth glyph on the next line";
  EXPECT_EQ(px(b, 6, 6), 0u);
}

TEST_F(Text, ShortAndFullFonts) {
  // A short font (96 glyphs, codes 32..127) and a full one (256 glyphs).
  cpod *short_font = solid_font(96), *full_font = solid_font(256);
  // The cast makes byte 200 negative where char is signed, so this also checks that codes are
  // taken as unsigned before they index the font.
  const char text[] = {'A', static_cast<char>(200), 'A', 0};
  // A short font starts at code 32, so 200 would be its glyph 168, past the 96 it has. The two
  // others measure 3 + 1 + 3 = 7, against 3 x 3 + 2 = 11 in the full font.
  EXPECT_EQ(brel_get_text_width(text, short_font), 7) << "byte 200 neither drawn nor measured";
  EXPECT_EQ(brel_get_text_width(text, full_font), 11);
  bitmap_ptr b(brel_create_bitmap(32, 4, 8)), c(brel_create_bitmap(32, 4, 8));
  brel_draw_text(b, text, short_font, 0, 0);
  brel_draw_text(c, text, full_font, 0, 0);
  EXPECT_EQ(picture(b, 0, 0, 12, 1), "###.###.....\n");
  EXPECT_EQ(picture(c, 0, 0, 12, 1), "###.###.###.\n");
  EXPECT_EQ(brel_draw_text(c, "A", short_font, 0, 0), 0) << "a glyph height of 2 and no line break";
  brel_destroy_pod(short_font);
  brel_destroy_pod(full_font);

  // Items that are not bitmaps, and fonts with no items, draw nothing and take
  // no room: a font pod read from a broken file is safe to use.
  static char not_a_glyph[64];
  cpod *sparse = brel_create_pod(0), *empty = brel_create_pod(0);
  // Item 33 is 'A' (65 - 32) and the one real glyph. The other 39 items are the same static array,
  // which relies on the pod leaving plain items unfreed.
  for (int i = 0; i < 40; i++) {
    if (i != 33) {
      cpod_add_item(sparse, CPOD_PLAIN, not_a_glyph);
      continue;
    }
    cbitmap *g = brel_create_bitmap(2, 2, 8);
    brel_rectfill(g, 0, 0, 1, 1, 4);
    cpod_add_item(sparse, CPOD_BITMAP, g);
  }
  // Two glyphs of 2 and one spacing make 5; 'z' would be glyph 122 - 32 = 90.
  EXPECT_EQ(brel_get_text_width("AAz", sparse), 5) << "'z' lies beyond the font's 40 glyphs";
  bitmap_ptr d(brel_create_bitmap(8, 8, 8));
  // clang-format off
  EXPECT_EQ(brel_draw_text(d, "A\x7f" "B", sparse, 0, 0), 0);
  // clang-format on
  EXPECT_EQ(brel_draw_text(d, "AB\n", empty, 0, 0), 1) << "a line break counts without a glyph";
  EXPECT_EQ(brel_get_text_width("AB", empty), -1);
  brel_destroy_pod(sparse);
  brel_destroy_pod(empty);
}

TEST_F(Text, BlockChoiceByDestinationDepth) {
  bitmap_ptr dst32(brel_create_bitmap(16, 8, 32));
  // The built-in font has a 32-bit block: its glyphs are copied (blended,
  // so the destination keeps its alpha byte).
  brel_rectfill(dst32, 0, 0, 15, 7, 0xFF000000);
  // The colour passed here has no effect: without the colour flag, a font with a 32-bit block
  // keeps its own grey.
  brel_draw_text_ex(dst32, "A", brel_font1, 0, 0, 0, 0x11223344);
  EXPECT_EQ(px(dst32, 0, 0), 0xFFC0C0C0u);
  EXPECT_EQ(px(dst32, 1, 1), 0xFF000000u);
  // Colour mode always uses the first block, as stencils in col.
  brel_draw_text_ex(dst32, "A", brel_font1, 6, 0, BREL_TEXT_COLOUR, 0x11223344);
  EXPECT_EQ(px(dst32, 6, 0), 0x11223344u);
  // A font whose only block is 8-bit is drawn onto 32 bits as stencils.
  cpod *font8 = solid_font(256);
  // Cleared so that the check at column 3, just right of the 3-pixel glyph, meets no pixel of the
  // earlier letters.
  brel_clear_bitmap(dst32);
  brel_draw_text_ex(dst32, "A", font8, 0, 0, 0, 0x11223344);
  EXPECT_EQ(px(dst32, 0, 0), 0x11223344u);
  EXPECT_EQ(px(dst32, 3, 0), 0u);
  brel_destroy_pod(font8);
}

TEST_F(Text, PhatLeavesAnOutlineAroundEveryStroke) {
  bitmap_ptr b(brel_create_bitmap(16, 9, 8));
  // The ground colour 3 differs from both the stroke's 7 and the outline's 0, so an untouched
  // pixel cannot pass for an outline.
  brel_rectfill(b, 0, 0, 15, 8, 3);
  brel_draw_text_phat(b, "I", brel_font1, 2, 2, 0, 0, 7);
  const cbitmap *g = glyph(brel_font1, 'I');
  // Translates bitmap coordinates into the glyph's and answers false outside its 5 x 5 cell, so
  // neighbours can be asked for without reading past the rows.
  auto stroke = [&](int x, int y) {
    int gx = x - 2, gy = y - 2;
    return gx >= 0 && gx < 5 && gy >= 0 && gy < 5 && g->rows[gy][gx] != 0;
  };
  for (int y = 0; y < 9; y++)
    for (int x = 0; x < 16; x++) {
      bool near = false;
      for (int j = -1; j <= 1; j++)
        for (int i = -1; i <= 1; i++) near |= stroke(x + i, y + j);
      // A stroke wins over an outline. The outline is any pixel with a stroke among its eight
      // neighbours, diagonals included, and the rest keeps the ground colour.
      uint32_t want = stroke(x, y) ? 7 : near ? 0 : 3;
      EXPECT_EQ(px(b, x, y), want) << x << "," << y;
    }
}

TEST_F(Text, InitAndExitBalanceTheObjectCount) {
  int before = brel_items_created;
  brel_text_exit();
  EXPECT_EQ(brel_font1, nullptr);
  // Each font is one pod and 512 glyphs, 513 objects.
  EXPECT_EQ(brel_items_created, before - 2 * 513);
  brel_text_init();
  EXPECT_EQ(brel_items_created, before);
}

TEST_F(Text, KeyboardStringEntry) {
  // Keys queued before the call; every case ends with Return (13), so the
  // prompt never waits. brel_font1 advances 6 pixels a glyph and its glyph 95
  // is 5 wide: in a 20-pixel strip the text must stay narrower than 15.
  cbitmap saved = brel_screen_actual;
  brel_screen_actual = {};
  brel_screen_actual.width = brel_screen_actual.clip_x1 = 128;
  brel_screen_actual.height = brel_screen_actual.clip_y1 = 128;
  brel_screen_actual.bpp = 8;
  // maxlen includes the terminating zero, so 3 leaves room for "ab". In the 20-pixel strip "aa"
  // measures 11 and stays below 15, while "aaa" would measure 17.
  struct entry_case {
    const char *name;
    std::vector<int32_t> keys;
    int32_t maxlen, width;
    const char *want;
  } cases[] = {
      {"typed with a backspace", {'a', 'b', 8, 'c', 13}, 16, 100, "ac"},
      {"backspace on an empty entry", {8, 8, 'z', 13}, 16, 100, "z"},
      {"maxlen - 1 characters at most", {'a', 'b', 'c', 'd', 13}, 3, 100, "ab"},
      {"no character and 0 add nothing", {-1, 'x', 0, -1, 13}, 16, 100, "x"},
      {"the strip's width limits the text", {'a', 'a', 'a', 'a', 13}, 16, 20, "aa"},
      {"wide codes", {200, 13}, 16, 100, "\xC8"},
  };
  for (const entry_case &c : cases) {
    SCOPED_TRACE(c.name);
    // Starts from an empty queue, so a key left by a failed case cannot shift the next one.
    brel_keys_init();
    for (int32_t k : c.keys) brel_queue_key(k);
    char buf[16];
    // Filled with a visible character so that a missing terminating zero shows up in the
    // comparison.
    std::memset(buf, '?', sizeof buf);
    EXPECT_EQ(brel_get_keyboard_string_ex(buf, 4, 4, brel_font1, c.maxlen, c.width), 1);
    EXPECT_STREQ(buf, c.want);
    EXPECT_EQ(brelkey_buffer_pos, 0) << "every key read, Return last";
  }
  // A full buffer: the cursor is drawn from a copy, never behind buf's end.
  brel_keys_init();
  for (int32_t k : {int32_t{'1'}, int32_t{'2'}, int32_t{'3'}, int32_t{'4'}, int32_t{13}}) brel_queue_key(k);
  // A block of exactly maxlen bytes, so a write behind the end leaves the allocation, where a
  // memory checker can notice it. The '4' is refused because three characters and the zero fill
  // it.
  char *exact = static_cast<char *>(brel_malloc(4));
  EXPECT_EQ(brel_get_keyboard_string(exact, 0, 0, brel_font1, 4), 1);
  EXPECT_STREQ(exact, "123");
  brel_free(exact);

  char buf[4] = "old";
  EXPECT_EQ(brel_get_keyboard_string_ex(nullptr, 0, 0, brel_font1, 4, 100), 0);
  EXPECT_EQ(brel_get_keyboard_string_ex(buf, 0, 0, brel_font1, 0, 100), 0);
  EXPECT_STREQ(buf, "old") << "refused before anything is written";
  brel_keys_init();
  brel_screen_actual = saved;
}

}  // namespace
