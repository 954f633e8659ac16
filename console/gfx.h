// Console drawing: the glue between the draw registers and the draw target,
// the shape rasterisers, the sprite and map blits, the font and print engine,
// and the inline sound-effect text of printed strings.
//
// Every console surface is an 8-bit 128x128 cbitmap of colour indices. Every
// console pixel write follows one rule: for old value `old` and chosen colour
// c, new = ((c & read_mask & write_mask) | (old & ~write_mask)) & 15, and no
// write ever lands outside the target's clip rectangle. Shapes take a colour
// byte (low nibble primary, high nibble secondary): the fill pattern bit of
// the pixel chooses between the two, and with fill_pattern bit 16 a 1 bit
// skips the pixel. The pattern is anchored to target coordinates: pixel
// (x, y) reads bit (3 - (y & 3)) * 4 + (3 - (x & 3)) of fill_pattern.
//
// Callers (the script API) have already applied the camera and resolved the
// colour argument. Every drawer returns a pixel or step count from which the
// API charges virtual CPU.
//
// Main thread only.
#pragma once

#include <cstdint>

struct cbitmap;
struct kirna_cart;

// ---- Draw state, clipping, palettes and draw targets --------------------

// Resets the clip of the sprite sheet (the RAM cart's gfx_bitmap) and of the
// draw target to their whole bitmaps, then clips the draw target to
// clip_rect (x1, y1 exclusive, clamped to the bitmap).
void update_gfx_clipping();
// Selects display page `display` (clamped to 0..3, kept in current_display):
// the sprite source is that page while ram 0x5F54 is exactly 0x60, else the
// sprite sheet; the draw target is that page while ram 0x5F55 is non-zero,
// else the sprite sheet. Then the clips are reapplied.
void set_draw_display(int32_t display);
// 1..4: 1 while the shell shows its framed screen, else how many 128x128
// cells the back page holds.
int32_t get_number_of_displays();

// Whole-bitmap conversion between bitmaps of equal size (else nothing).
// Same depth: a copy. 8 to 32 bits: index i becomes 0xFF000000 | its RGB
// from rgb_palette (256 triples), index 0 with alpha 0. 32 to 8 bits: the
// nearest of the 32 console colours 0-15, 128-143 (first minimum wins).
void kirna_convert_bitmap(const cbitmap *source, cbitmap *target, const uint8_t *rgb_palette);
// The same, but 32 to 8 bits picks the index 0..15 whose current screen
// colour (rgb_palette entry screen_pal[i]) is nearest.
void kirna_convert_bitmap_to_screen_pal(const cbitmap *source, cbitmap *target, const uint8_t *rgb_palette);
// Darkens the inclusive rectangle (no clipping: callers pass on-bitmap
// coordinates). Mode 1 adapts to the picture: about two thirds of the area by
// brightness becomes colour 0 and the brighter rest colour 1 (the fixed
// mode-1 table while left shift is held); other modes map 0-5 to 0, 6-15 to 1.
void draw_tinted_rect_adaptive(cbitmap *bitmap, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t mode);
// Every pixel p becomes table[p & 15] & 15.
void remap_bmp_palette(cbitmap *bitmap, const int32_t *table);

// ---- Shape rasterisers ----------------------------------------------------
// Coordinates are inclusive; corners may come in any order unless stated.

// One pixel with the pattern word given (the API passes fill_pattern).
void putpixel(cbitmap *target, int32_t x, int32_t y, int32_t colour, int32_t pattern);
// Pixels written in the clipped span or column (0 when none).
int32_t draw_hline(cbitmap *target, int32_t x0, int32_t x1, int32_t y, int32_t colour);
int32_t draw_vline(cbitmap *target, int32_t x, int32_t y0, int32_t y1, int32_t colour);
// The sum of its row spans.
int32_t draw_rectfill(cbitmap *target, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t colour);
// Steps in the analytically clipped range (0 or negative when nothing is
// drawn). Ends are cut to signed 16 bits, as the API hands them.
int32_t draw_line(cbitmap *target, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t colour);
// Oval outline and filled oval inside the box; the outline returns its point
// count (the API charges half), the fill its span pixels plus 8 per step (the
// API charges a sixteenth). A huge oval whose inner rectangle holds the whole
// clip rectangle returns 0 (outline) or fills the clip rectangle (fill).
int32_t draw_oval(cbitmap *target, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t colour);
int32_t draw_filloval(cbitmap *target, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t colour);
// The textured line: ends (x0, y0)-(x1, y1) and map position (mx, my) in
// 16.16, map steps per pixel in 16.16, layer mask (0: every tile). Samples
// the tile map through the registers 0x5F38-0x5F3B and the sprite source.
// Returns the steps in the clipped range.
int32_t draw_tline(cbitmap *target, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t mx, int32_t my,
                   int32_t mdx, int32_t mdy, int32_t layers);

// ---- Sprite and map blits ---------------------------------------------------
// All four trim the copy with brel_clip (to the source's size and the
// target's clip rectangle) and do nothing for a missing bitmap or an empty
// rectangle. A drawn value v with any of bits 4-7 set is transparent; other
// values follow the pixel rule, or with fill_pattern bit 17 take both colours
// from second_pal[v & 15] by the target pixel's pattern bit.

// Palette-mapped copy of source (sx, sy, w, h) into the scratch bitmap at
// (dx, dy): scratch = palette[source & 15]. The flips mirror the clipped
// rectangle.
void kirna_blit(cbitmap *source, cbitmap *scratch, int32_t sx, int32_t sy, int32_t dx, int32_t dy, int32_t w,
                int32_t h, int32_t flip_x, int32_t flip_y, const int32_t *palette);
// One-to-one draw of a scratch rectangle onto the target.
void kirna_draw_sprite(cbitmap *scratch, cbitmap *target, int32_t sx, int32_t sy, int32_t dx, int32_t dy,
                       int32_t w, int32_t h);
// The whole scratch bitmap scaled to dw x dh (both positive) at (dx, dy),
// sampling from half a step in.
void kirna_stretch_blit(cbitmap *scratch, cbitmap *target, int32_t dx, int32_t dy, int32_t dw, int32_t dh);
// One-to-one draw straight from the sprite source through a palette (tiles).
void kirna_draw_sprite_pal(cbitmap *source, cbitmap *target, int32_t sx, int32_t sy, int32_t dx, int32_t dy,
                           int32_t w, int32_t h, const int32_t *palette);

// ---- Font and print engine --------------------------------------------------

// The default font: 8 bytes a glyph, byte r of glyph g is row r, bit k lit
// at column k (bit 0 leftmost). Bytes 0-4 (glyph 0, never drawn as text)
// hold the font header: width below 128, width from 128, height, x offset,
// y offset. The custom font at 0x5600-0x5DFF has the same layout.
extern uint8_t bitwise_font_dat[2048];
// Builds bitwise_font_dat from pstate.system_font (256 glyph bitmaps; a
// missing pod leaves the glyphs blank) with the header 4, 8, 6, 0, 0.
void init_bitwise_font();

// The one print in progress. A print is in progress while `buffer` exists.
struct print_state {
  uint8_t *buffer;           // copy of the text, length + 4 zero-filled bytes, owned by the print
  const uint8_t *pos;        // read position
  const uint8_t *end;        // buffer + text length: one-off glyphs and pokes stop here
  const uint8_t *font;       // bitwise_font_dat or pstate.ram + 0x5600
  int32_t terminal;          // scroll the console when text passes the bottom
  int32_t wrap;
  int32_t right_border;      // x at which wrapping starts a new line
  int32_t home_x, home_y;
  int32_t fg, bg;            // 0..15
  cbitmap *target;
  int32_t line_h;            // tallest glyph on the current line so far
  int32_t wait_frames;       // frames still to wait before printing continues
  int32_t wide, tall, stripey, big, padding, solid_bg, invert;
  int32_t char_w, char_w2, char_h;  // char_w2: bytes 128-255
  int32_t last_x, last_y;    // where the last glyph was drawn (decorations are placed from it)
  int32_t last_advance;      // advance of the last glyph (backspace)
  int32_t tab_w;
  int32_t decoration_pending;
  int32_t saved_x, saved_y;  // cursor to return to after a decoration's glyph
  int32_t repeat;
  int32_t x_off, y_off;
  int32_t char_delay;        // frames between glyphs
};
extern print_state print_context;
// The largest cursor x reached by any glyph of the current print.
extern int32_t print_max_x;

constexpr int32_t PRINT_WRAP = 16;
constexpr int32_t PRINT_TERMINAL = 32;

// Zeroes the record (start-up).
void init_print_context();
// Starts a print of `length` bytes (zero bytes included) onto target and
// runs it as far as this frame allows. flags: PRINT_TERMINAL, PRINT_WRAP.
// colour: low nibble foreground, high nibble background. Returns 1 when the
// print is suspended until a later frame, 0 when it finished (and for null
// text).
int32_t kirna_print_text(cbitmap *target, const char *text, int32_t length, int32_t flags, int32_t colour);
// Runs the print in progress on (the runner calls it before each slice); 0
// at once when none is in progress.
int32_t continue_print_text();
// Ends the print in progress (runtime reset).
void destroy_print_buffer();
// Font, attributes, sizes and offsets from the registers 0x5F58-0x5F5B.
void reset_print_context();
// One step: a control code with its parameters, or one glyph. 1 when
// printing stops for this frame.
int32_t kirna_print_char(print_state *state);
// Draws one glyph of the given rows (8 bytes), width and height at the
// cursor; font_width is the font's byte 0 (it sets the left padding).
// 1 when printing stops for this frame (per-character delay).
int32_t draw_character(print_state *state, const uint8_t *rows, int32_t width, int32_t height, int32_t font_width);

// ---- Inline sound-effect text -----------------------------------------------

// Parses the sound-effect text at p (just after a code-7 byte of a print)
// into the cart's sfx and returns where reading continues (past a closing
// space; at a closing newline or zero byte). busy_slots bit k is set when sfx
// 60 + k is playing; *sfx_index receives the sfx to play.
const uint8_t *parse_inline_sfx(const uint8_t *p, kirna_cart *cart, uint32_t busy_slots, int32_t *sfx_index);
// The print step of code 7: parses into the RAM cart and plays the sfx.
const uint8_t *play_inline_sfx(const uint8_t *p);
