// Fonts and text drawing.
//
// A font is a pod whose items are glyph bitmaps in index order, arranged in
// blocks: when the item count is a multiple of 256 it is a full font, with
// blocks of 256 glyphs indexed by character code 0..255; otherwise a short
// font, with blocks of 96 glyphs for the codes 32..127. Every block holds the
// same shapes at one depth; drawing uses the first block whose first glyph has
// the destination's depth. A glyph's width is its advance before spacing, its
// height its contribution to the line height. Items that are not bitmaps
// draw nothing and take no room, so a pod read from a broken file is safe to
// draw with.
//
// Glyphs are drawn with the sprite copies, so they obey the destination's
// clip rectangle. Main thread only.
#pragma once

#include <cstdint>

#include "engine/gfx.h"
#include "engine/pod.h"

// The built-in 5 x 5 fonts: 512 glyphs each, 8-bit glyphs 0..255 followed by
// the same shapes at 32 bits. brel_font1 is 5 x 5 in 255 / 0xFFC0C0C0,
// brel_font2 the bold 6 x 5 face in 255 / 0xFFFFFFFF. Codes 32..127 have
// shapes, every other code an empty glyph. NULL outside brel_text_init ..
// brel_text_exit.
extern cpod *brel_font1;
extern cpod *brel_font2;
// Pixels added after every glyph and between lines; never negative (initially 1).
extern int32_t brel_font_spacing;

int brel_text_init();
int brel_text_exit();

// Flags of brel_draw_text_ex.
enum : int {
  BREL_TEXT_COLOUR = 1,  // glyphs as stencils in col instead of copies
  BREL_TEXT_CENTRE = 2,  // x -= width / 2
  BREL_TEXT_RIGHT = 4,   // x -= width
  BREL_TEXT_TAIL = 8,    // too wide for the room to the clip's right edge: end there, ".." marks the cut
  BREL_TEXT_WRAP = 16,   // wrap at the clip rectangle's right edge
};

// Draws the NUL-terminated byte string str at (x, y); code 10 starts a new
// line, which returns to the x given (before alignment). Returns the y of the
// last line. A NULL string or font draws nothing and returns y.
int32_t brel_draw_text_ex(cbitmap *dst, const char *str, const cpod *font, int32_t x, int32_t y, int flags,
                          uint32_t col);
int32_t brel_draw_text(cbitmap *dst, const char *str, const cpod *font, int32_t x, int32_t y);
// Centred, flags 2.
int32_t brel_draw_text_c(cbitmap *dst, const char *str, const cpod *font, int32_t x, int32_t y);
// The text in colour mode nine times in outline_col around (x, y), then in col.
int32_t brel_draw_text_phat(cbitmap *dst, const char *str, const cpod *font, int32_t x, int32_t y, int flags,
                            uint32_t outline_col, uint32_t col);
// The sum of (glyph width + spacing) over the drawable characters, minus one
// spacing (so the empty string measures -spacing). Measured with the first block.
int32_t brel_get_text_width(const char *str, const cpod *font);
// brel_font_spacing := max(n, 0), which is returned.
int32_t brel_set_text_spacing(int32_t n);
int32_t brel_get_text_spacing();

// A blocking line-entry prompt drawn at (x, y) of the window: an entry strip
// width pixels wide shows the text typed so far (over the back page's pixels
// under it) with glyph 127 as the cursor, and every pass reads one key from
// the key queue. Return ends the entry, Backspace removes the last character,
// any other character code 1..255 is appended while buf holds fewer than
// maxlen - 1 characters and the text stays narrower than width minus the width
// of glyph 95. Returns 1 when the entry was finished with Return (buf holds
// the text), 0 when buf is NULL or maxlen <= 0.
int brel_get_keyboard_string_ex(char *buf, int32_t x, int32_t y, const cpod *font, int32_t maxlen,
                                int32_t width);
// The same with the window's width.
int brel_get_keyboard_string(char *buf, int32_t x, int32_t y, const cpod *font, int32_t maxlen);
