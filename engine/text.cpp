// The built-in fonts and text drawing.
#include "engine/text.h"

#include <cstring>

#include "engine/brel.h"
#include "engine/mem.h"

// Builds two fonts from a table of five-row shapes, and measures and draws byte strings with any
// pod of glyph bitmaps. Measuring and drawing share one path: layout_of derives the block size
// from the item count, then glyph_for turns a byte and a block into a bitmap or NULL. Drawing also
// measures the string first when it has to be cut or aligned. The spacing is global and read
// afresh by both, so changing it between measuring and drawing puts the text out of line. The mark
// of a cut text uses brel_font1, so it appears only between brel_text_init and brel_text_exit.
cpod *brel_font1 = nullptr;
cpod *brel_font2 = nullptr;
int32_t brel_font_spacing = 1;

namespace {

// Codes 32..127, five rows each from the top; bit 16 is the leftmost of five
// columns. The lower-case letters 97..122 repeat the rows of 65..90.
// clang-format off
constexpr uint8_t font_rows[96][5] = {
    {0x00, 0x00, 0x00, 0x00, 0x00}, {0x04, 0x04, 0x04, 0x00, 0x04}, {0x0A, 0x0A, 0x00, 0x00, 0x00},
    {0x0A, 0x1F, 0x0A, 0x1F, 0x0A}, {0x1F, 0x14, 0x1F, 0x05, 0x1F}, {0x11, 0x02, 0x04, 0x08, 0x11},
    {0x08, 0x14, 0x1D, 0x12, 0x0D}, {0x04, 0x04, 0x00, 0x00, 0x00},  // 32-39
    {0x04, 0x08, 0x08, 0x08, 0x04}, {0x04, 0x02, 0x02, 0x02, 0x04}, {0x15, 0x0E, 0x1F, 0x0E, 0x15},
    {0x04, 0x04, 0x1F, 0x04, 0x04}, {0x00, 0x00, 0x00, 0x08, 0x10}, {0x00, 0x00, 0x1F, 0x00, 0x00},
    {0x00, 0x00, 0x00, 0x00, 0x04}, {0x01, 0x02, 0x04, 0x08, 0x10},  // 40-47
    {0x1F, 0x11, 0x11, 0x11, 0x1F}, {0x04, 0x0C, 0x04, 0x04, 0x1F}, {0x1F, 0x01, 0x1F, 0x10, 0x1F},
    {0x1F, 0x01, 0x07, 0x01, 0x1F}, {0x11, 0x11, 0x1F, 0x01, 0x01}, {0x1F, 0x10, 0x1F, 0x01, 0x1F},
    {0x10, 0x10, 0x1F, 0x11, 0x1F}, {0x1F, 0x01, 0x01, 0x01, 0x01},  // 48-55
    {0x1F, 0x11, 0x1F, 0x11, 0x1F}, {0x1F, 0x11, 0x1F, 0x01, 0x01}, {0x00, 0x04, 0x00, 0x04, 0x00},
    {0x00, 0x04, 0x00, 0x04, 0x08}, {0x03, 0x0C, 0x10, 0x0C, 0x03}, {0x00, 0x0E, 0x00, 0x0E, 0x00},
    {0x18, 0x06, 0x01, 0x06, 0x18}, {0x1F, 0x01, 0x07, 0x00, 0x04},  // 56-63
    {0x1F, 0x11, 0x1D, 0x15, 0x1D}, {0x1F, 0x11, 0x1F, 0x11, 0x11}, {0x1E, 0x11, 0x1E, 0x11, 0x1F},
    {0x0F, 0x10, 0x10, 0x10, 0x0F}, {0x1E, 0x11, 0x11, 0x11, 0x1F}, {0x1F, 0x10, 0x1C, 0x10, 0x1F},
    {0x1F, 0x10, 0x1E, 0x10, 0x10}, {0x0E, 0x10, 0x10, 0x11, 0x0F},  // 64-71
    {0x11, 0x11, 0x1F, 0x11, 0x11}, {0x0E, 0x04, 0x04, 0x04, 0x0E}, {0x02, 0x02, 0x02, 0x12, 0x0C},
    {0x12, 0x14, 0x18, 0x14, 0x12}, {0x10, 0x10, 0x10, 0x10, 0x1F}, {0x11, 0x1B, 0x15, 0x11, 0x11},
    {0x11, 0x19, 0x15, 0x13, 0x11}, {0x0E, 0x11, 0x11, 0x11, 0x0E},  // 72-79
    {0x1E, 0x11, 0x1E, 0x10, 0x10}, {0x1F, 0x11, 0x11, 0x13, 0x1F}, {0x1E, 0x11, 0x1E, 0x11, 0x11},
    {0x0F, 0x10, 0x0E, 0x01, 0x1E}, {0x1F, 0x04, 0x04, 0x04, 0x04}, {0x11, 0x11, 0x11, 0x11, 0x0E},
    {0x11, 0x11, 0x11, 0x0A, 0x04}, {0x11, 0x11, 0x15, 0x1B, 0x11},  // 80-87
    {0x11, 0x0A, 0x04, 0x0A, 0x11}, {0x11, 0x11, 0x0E, 0x04, 0x04}, {0x1F, 0x02, 0x04, 0x08, 0x1F},
    {0x0C, 0x08, 0x08, 0x08, 0x0C}, {0x10, 0x08, 0x04, 0x02, 0x01}, {0x06, 0x02, 0x02, 0x02, 0x06},
    {0x04, 0x0A, 0x00, 0x00, 0x00}, {0x00, 0x00, 0x00, 0x00, 0x1F},  // 88-95
    {0x04, 0x02, 0x00, 0x00, 0x00},                                   // 96
    {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {},  // 97-122
    {0x04, 0x04, 0x08, 0x04, 0x04}, {0x04, 0x04, 0x04, 0x04, 0x04}, {0x04, 0x04, 0x02, 0x04, 0x04},
    {0x05, 0x0A, 0x00, 0x00, 0x00}, {0x00, 0x00, 0x00, 0x00, 0x1F},  // 123-127
};
// clang-format on

const uint8_t *glyph_rows(int code) {
  // The entries at 97..122 are empty, so 'a' (97) becomes 65 and reads entry 33. The table has no
  // entry below code 32 or above 127; make_glyph checks that range first.
  if (code >= 'a' && code <= 'z') code -= 'a' - 'A';
  return font_rows[code - 32];
}

// One built-in glyph: 5 rows of the table, each set bit a pixel of `ink`
// (bold: the bit's column and the one right of it).
cbitmap *make_glyph(int code, int width, int bpp, uint32_t ink, bool bold) {
  cbitmap *g = brel_create_bitmap(width, 5, bpp);
  // A code without a shape still yields its bitmap, because a glyph's place in the pod is its code
  // and a gap would shift the later ones.
  if (!g || code < 32 || code > 127) return g;
  const uint8_t *rows = glyph_rows(code);
  for (int y = 0; y < 5; y++)
    for (int c = 0; c < 5; c++)
      if (rows[y] & (16 >> c)) {
        brel_putpixel(g, c, y, ink);
        // Bold reaches column 5 when c is 4, hence the width of 6: row 0x11 sets columns 0 and 4
        // and paints 0, 1, 4 and 5.
        if (bold) brel_putpixel(g, c + 1, y, ink);
      }
  return g;
}

cpod *make_builtin_font(int width, uint32_t ink32, bool bold) {
  cpod *font = brel_create_pod(512);
  if (!font) return nullptr;
  for (int i = 0; i < 512; i++) {
    // Block 0 holds the 8-bit glyphs and block 1 the 32-bit ones, as drawing picks a block by
    // depth: item 321 is code 65 at 32 bits.
    cbitmap *g = i < 256 ? make_glyph(i, width, 8, 255, bold) : make_glyph(i - 256, width, 32, ink32, bold);
    if (!g) break;  // out of memory: a font of the glyphs made so far
    cpod_add_item(font, CPOD_BITMAP, g);
  }
  return font;
}

// The block layout of a font.
struct font_layout {
  int32_t block_size;  // 256 (full font) or 96 (short font)
  int32_t first_code;  // 0 or 32
  int32_t blocks;      // blocks to choose from (a partial last block counts)
};

font_layout layout_of(const cpod *font) {
  font_layout l;
  // 512 items make two full blocks, 192 two short ones, and 100 also two, the second holding 4
  // glyphs. A count divisible by both sizes, such as 768, is read as full. An empty font is full
  // with 0 blocks, and its lookups end in glyph_at.
  bool full = font->items % 256 == 0;
  l.block_size = full ? 256 : 96;
  l.first_code = full ? 0 : 32;
  l.blocks = (font->items + l.block_size - 1) / l.block_size;
  return l;
}

// Item i of the font when it is a bitmap, else NULL.
const cbitmap *glyph_at(const cpod *font, int64_t index) {
  // Codes past the end of a partial last block land here and give NULL.
  if (index < 0 || index >= font->items || font->item_type[index] != CPOD_BITMAP) return nullptr;
  return static_cast<const cbitmap *>(font->item_ptr[index]);
}

// The glyph of a byte in a block, or NULL when the code is not drawable there.
const cbitmap *glyph_for(const cpod *font, const font_layout &l, int32_t block, uint8_t c) {
  int32_t code = c;
  if (code < l.first_code || code >= l.first_code + l.block_size) return nullptr;
  // In a short font 'A' of block 1 is item 96 + 33 = 129.
  const cbitmap *g = glyph_at(font, int64_t{block} * l.block_size + (code - l.first_code));
  // A glyph of zero width counts as not drawable, so it adds no spacing either.
  return g && g->width > 0 ? g : nullptr;
}

int32_t to_i32(int64_t v) {
  return v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : static_cast<int32_t>(v);
}

}  // namespace

int brel_text_init() {
  // Lets go of the pods of an earlier call before their pointers are overwritten; pointers to them
  // kept elsewhere are stale afterwards.
  brel_text_exit();
  brel_font1 = make_builtin_font(5, 0xFFC0C0C0u, false);
  brel_font2 = make_builtin_font(6, 0xFFFFFFFFu, true);
  return 0;
}

int brel_text_exit() {
  brel_destroy_pod(brel_font1);
  brel_destroy_pod(brel_font2);
  // Measuring and drawing accept a NULL font, so text drawn after this point does nothing rather
  // than touch a destroyed pod.
  brel_font1 = brel_font2 = nullptr;
  return 0;
}

int32_t brel_set_text_spacing(int32_t n) {
  brel_font_spacing = n > 0 ? n : 0;
  return brel_font_spacing;
}

int32_t brel_get_text_spacing() { return brel_font_spacing; }

int32_t brel_get_text_width(const char *str, const cpod *font) {
  if (!str || !font) return 0;
  const font_layout l = layout_of(font);
  int64_t w = 0;
  // Bytes are read unsigned, so codes 128..255 reach the upper half of a full font instead of
  // becoming negative.
  for (const uint8_t *p = reinterpret_cast<const uint8_t *>(str); *p; p++)
    if (const cbitmap *g = glyph_for(font, l, 0, *p)) w += g->width + brel_font_spacing;
  // Two glyphs of brel_font1 at spacing 1 give 6 + 6 - 1 = 11. Line breaks are not interpreted:
  // the lines of a string add up to one width.
  return to_i32(w - brel_font_spacing);
}

int32_t brel_draw_text_ex(cbitmap *dst, const char *str, const cpod *font, int32_t x_, int32_t y_, int flags,
                          uint32_t col) {
  if (!str || !font || !dst) return y_;
  const font_layout l = layout_of(font);
  // Positions are kept in 64 bits so that a long string cannot overflow them; they are narrowed
  // only for drawing and for the result.
  int64_t x = x_, y = y_;
  const int64_t x0 = x_;
  bool cut = false;
  if (flags & BREL_TEXT_TAIL) {
    int64_t w = brel_get_text_width(str, font);
    // With the clip from 60 to 100, x at 60 and a text 53 wide, the room is 40, so x becomes 47
    // and the text ends at 100.
    if (int64_t{dst->clip_x1} - x < w) {
      x = dst->clip_x1 - w;
      // Hides the text's head behind a 15-pixel strip kept for the mark: in that example glyphs
      // show from 75 on. The destination's own clip is changed, so no return may come between here
      // and the restoring below.
      dst->clip_x0 += 15;
      cut = true;
    }
  }
  if (flags & BREL_TEXT_CENTRE) x -= brel_get_text_width(str, font) / 2;
  if (flags & BREL_TEXT_RIGHT) x -= brel_get_text_width(str, font);

  // The block: block 0 in colour mode; else the first block of the
  // destination's depth, copied; else the last block, as stencils.
  int32_t block = 0;
  bool stencil = flags & BREL_TEXT_COLOUR;
  if (!stencil) {
    // Assumes stencils until a block matches. A 32-bit destination passes over block 0 of a
    // built-in font and copies from block 1; without a match the loop leaves block at the last
    // one.
    stencil = true;
    for (int32_t b = 0; b < l.blocks; b++) {
      block = b;
      const cbitmap *first = glyph_at(font, int64_t{b} * l.block_size);
      if (first && first->bpp == dst->bpp) {
        stencil = false;
        break;
      }
    }
  }

  int64_t line_height = 0;
  for (const uint8_t *p = reinterpret_cast<const uint8_t *>(str); *p; p++) {
    int64_t advance = 0;
    if (const cbitmap *g = glyph_for(font, l, block, *p)) {
      // A glyph beyond the 32-bit range is skipped, but it still advances x, so later ones keep
      // their places.
      if (x >= INT32_MIN && x <= INT32_MAX && y >= INT32_MIN && y <= INT32_MAX) {
        if (stencil)
          brel_draw_sprite_col(g, dst, 0, 0, static_cast<int32_t>(x), static_cast<int32_t>(y), g->width,
                               g->height, col, 0);
        else
          brel_draw_sprite(g, dst, 0, 0, static_cast<int32_t>(x), static_cast<int32_t>(y), g->width,
                           g->height);
      }
      advance = g->width + brel_font_spacing;
      x += advance;
      if (g->height > line_height) line_height = g->height;
    }
    // Wrapping is decided after a glyph, by whether another of the same advance would fit. From x
    // 0 with the right edge at 20 and an advance of 6, x goes 6, 12, 18; 18 exceeds 14, so the
    // line breaks after three glyphs.
    if (*p == 10 || ((flags & BREL_TEXT_WRAP) && x > dst->clip_x1 - advance)) {
      x = x0;
      // Code 10 has a glyph in the built-in fonts, so a blank line there is 5 high plus spacing;
      // in a short font it has none and a blank line adds the spacing alone.
      y += line_height + brel_font_spacing;
      line_height = 0;
    }
  }
  if (cut) {
    // Restored before the mark is drawn, since the mark lies in the strip just hidden. The inner
    // call passes no flags, so it cannot cut and recurse again.
    dst->clip_x0 -= 15;
    brel_draw_text_ex(dst, "..", brel_font1, dst->clip_x0, to_i32(y), 0, 0);
  }
  return to_i32(y);
}

int32_t brel_draw_text(cbitmap *dst, const char *str, const cpod *font, int32_t x, int32_t y) {
  return brel_draw_text_ex(dst, str, font, x, y, 0, 0);
}

int32_t brel_draw_text_c(cbitmap *dst, const char *str, const cpod *font, int32_t x, int32_t y) {
  return brel_draw_text_ex(dst, str, font, x, y, BREL_TEXT_CENTRE, 0);
}

int32_t brel_draw_text_phat(cbitmap *dst, const char *str, const cpod *font, int32_t x, int32_t y, int flags,
                            uint32_t outline_col, uint32_t col) {
  // The outline passes come first, because the final pass must cover their overlap, including the
  // one at offset (0, 0).
  for (int j = -1; j <= 1; j++)
    for (int i = -1; i <= 1; i++)
      brel_draw_text_ex(dst, str, font, to_i32(int64_t{x} + i), to_i32(int64_t{y} + j),
                        flags | BREL_TEXT_COLOUR, outline_col);
  return brel_draw_text_ex(dst, str, font, x, y, flags | BREL_TEXT_COLOUR, col);
}
