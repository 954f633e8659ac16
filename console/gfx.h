// Console drawing: the glue between the draw registers and the draw target,
// the shape rasterisers and the sprite and map blits. The font and print
// engine are in console/print.h.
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

// ---- Pixel rule -------------------------------------------------------------

// The bitplane masks of the pixel rule: new = (c & and_mask) | (old & keep).
struct pixel_rule {
  uint8_t and_mask;  // read_mask & write_mask
  uint8_t keep;      // ~write_mask & 15
};
// The rule of the draw state's masks now.
pixel_rule current_rule();

// v as a signed 16-bit number, the range of the coordinate registers.
inline int32_t cut16(int32_t v) { return int32_t(int16_t(uint16_t(uint32_t(v)))); }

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
