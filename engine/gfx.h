// Bitmaps, palettes and the drawing and copying operations on them.
//
// A cbitmap is 8-bit (one colour index per pixel) or 32-bit (0xAARRGGBB per
// pixel, stored little-endian as B, G, R, A; alpha 0 is transparent). Every
// operation here takes raw colour values and writes only inside the
// destination's clip rectangle, which is always intersected with the bitmap's
// own bounds first, so that a clip rectangle copied from a larger bitmap can
// never lead a write outside the pixel block.
//
// The window pseudo-bitmap brel_screen (engine/video.h) has neither pixels nor
// a row table: the drawing primitives and clears do nothing on it, and copies
// onto it present the source (brel_blit, brel_draw_sprite).
//
// Main thread only.
#pragma once

#include <cstdint>

struct cbitmap {
  int32_t width;    // pixels per row, > 0
  int32_t height;   // rows, > 0
  int32_t bpp;      // 8 or 32; other depths are stored but nothing draws them
  uint8_t *pixels;  // height rows of width * bpp / 8 bytes, top row first, zeroed at creation
  uint8_t **rows;   // height row pointers into pixels; lies directly behind the record
  int32_t user;     // free word for the owner, 0 at creation
  // Drawing touches clip_x0 <= x < clip_x1, clip_y0 <= y < clip_y1. Nothing
  // keeps x0 <= x1: an empty or inverted rectangle lets nothing be drawn.
  int32_t clip_x0, clip_x1, clip_y0, clip_y1;
};

// 256 entries of R, G, B; entry i occupies bytes 3i .. 3i + 2.
struct cpalette {
  uint8_t rgb[768];
};
static_assert(sizeof(cpalette) == 768, "a palette is 256 RGB triples");

// The one saved clip rectangle shared by all bitmaps (x0, x1, y0, y1).
struct brel_clip_rect {
  int32_t x0, x1, y0, y1;
};
extern brel_clip_rect brel_clipdat;

// ---- Bitmaps and palettes --------------------------------------------------

// A zeroed bitmap whose clip rectangle is the whole bitmap; NULL when a side is
// not positive or the blocks cannot be allocated. Counted in brel_items_created.
cbitmap *brel_create_bitmap(int32_t width, int32_t height, int32_t bpp);
// NULL is accepted. Returns 0.
int brel_destroy_bitmap(cbitmap *bmp);
// Every byte of the pixel block to 0, ignoring the clip rectangle.
void brel_clear_bitmap(cbitmap *bmp);
// An all-zero palette, counted in brel_items_created.
cpalette *brel_create_palette();
void brel_destroy_palette(cpalette *pal);

void brel_reset_clip(cbitmap *bmp);
// Half-open rectangle: x1 and y1 are exclusive. x0, y0 are raised to 0, x1, y1
// lowered to the bitmap's size; nothing else is checked.
void brel_set_clip(cbitmap *bmp, int32_t x0, int32_t y0, int32_t x1, int32_t y1);
void brel_save_clip(const cbitmap *bmp);
void brel_restore_clip(cbitmap *bmp);
// The clip rectangle intersected with the bitmap's bounds: what drawing may
// really touch.
brel_clip_rect brel_clip_box(const cbitmap *bmp);

// Trims a copy of the w x h rectangle at (sx, sy) of src to (dx, dy) of dst so
// that it reads only inside src and writes only inside dst's clip rectangle.
// A result with w <= 0 or h <= 0 is an empty copy.
void brel_clip(const cbitmap *src, const cbitmap *dst, int32_t *sx, int32_t *sy, int32_t *dx, int32_t *dy,
               int32_t *w, int32_t *h);

// The nearest palette index by squared RGB distance; an exact match returns at
// once and ties keep the lowest index.
int brel_find_colour(int r, int g, int b, const cpalette *pal);
// Converts a whole bitmap into another of the same size. 8 to 32 bits: index 0
// becomes alpha 0 and every other index alpha 0xFF, colours from pal. 32 to 8
// bits: the nearest entry of pal (a distance below 27 is taken at once). Same
// depth: a plain copy. Bitmaps of different sizes: nothing.
void brel_convert_bitmap(const cbitmap *src, cbitmap *dst, const cpalette *pal);
// brel_palette := the blend of a and b at t / 256 (t clamped to 0..256).
void brel_fade_palette_moment(const cpalette *a, const cpalette *b, int t);

// ---- Drawing primitives ----------------------------------------------------
// Colours are stored unchanged (truncated to a byte on 8-bit bitmaps).

// The bitmap must be a real one (not brel_screen).
void brel_putpixel(cbitmap *bmp, int32_t x, int32_t y, uint32_t col);
// The same; NULL does nothing.
void brel_put_pixel(cbitmap *bmp, int32_t x, int32_t y, uint32_t col);
// The stored byte or word; 0 for NULL, outside the clip rectangle or another depth.
int32_t brel_getpixel(const cbitmap *bmp, int32_t x, int32_t y);
// Runs between two ends, both inclusive, in any order.
void brel_hline(cbitmap *bmp, int32_t x1, int32_t x2, int32_t y, uint32_t col);
void brel_vline(cbitmap *bmp, int32_t x, int32_t y1, int32_t y2, uint32_t col);
// Outline and filled rectangle between two corners, inclusive, in any order.
void brel_rect(cbitmap *bmp, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t col);
void brel_rectfill(cbitmap *bmp, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t col);
// A filled box with a light top and right edge and a dark bottom and left edge.
void brel_rect_lit(cbitmap *bmp, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t col_low,
                   uint32_t col_fill, uint32_t col_high);
// A line with both end points drawn, its ends first clipped to the clip rectangle.
void brel_line(cbitmap *bmp, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t col);
// The same stepping line without end-point clipping; each point is still
// tested against the clip rectangle.
void brel_line_noclip(cbitmap *bmp, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t col);

// ---- Sprites, stretching and blending --------------------------------------

// 0x00RRGGBB: each channel (s * a + d * (255 - a)) / 255; a = 0 gives d, 255 gives s.
uint32_t brel_blend32(uint32_t dst, uint32_t src, uint32_t a);
// Transparent copy: 8-bit index 0 is skipped; 32-bit pixels blend by their
// alpha and the destination keeps its own alpha byte. Depths must match.
// Onto brel_screen the clipped source is presented as it is.
void brel_draw_sprite(const cbitmap *src, cbitmap *dst, int32_t sx, int32_t sy, int32_t dx, int32_t dy,
                      int32_t w, int32_t h);
// Stencil copy: every set source pixel (any non-zero value) becomes col.
// flags bit 0 mirrors horizontally.
void brel_draw_sprite_col(const cbitmap *src, cbitmap *dst, int32_t sx, int32_t sy, int32_t dx, int32_t dy,
                          int32_t w, int32_t h, uint32_t col, int flags);
// 8-bit only: every non-zero source pixel p is written as map[p].
void brel_draw_sprite_pal(const cbitmap *src, cbitmap *dst, int32_t sx, int32_t sy, int32_t dx, int32_t dy,
                          int32_t w, int32_t h, const uint8_t *map);
// 8-bit only: where the source pixel is non-zero the destination pixel d becomes map[d].
void brel_draw_sprite_shadow(const cbitmap *src, cbitmap *dst, int32_t sx, int32_t sy, int32_t dx, int32_t dy,
                             int32_t w, int32_t h, const uint8_t *map);
// Horizontally mirrored transparent copy; (sx, sy) counts in the mirrored picture.
void brel_draw_sprite_h(const cbitmap *src, cbitmap *dst, int32_t sx, int32_t sy, int32_t dx, int32_t dy,
                        int32_t w, int32_t h);
// The row loops for rectangles already clipped to both bitmaps.
void brel_draw_sprite8(const cbitmap *src, cbitmap *dst, int32_t sx, int32_t sy, int32_t dx, int32_t dy,
                       int32_t w, int32_t h);
void brel_draw_sprite32(const cbitmap *src, cbitmap *dst, int32_t sx, int32_t sy, int32_t dx, int32_t dy,
                        int32_t w, int32_t h);
void brel_draw_sprite8_h(const cbitmap *src, cbitmap *dst, int32_t sx, int32_t sy, int32_t dx, int32_t dy,
                         int32_t w, int32_t h);
// The whole source scaled (nearest neighbour) to dw x dh at (dx, dy); flags bit
// 0 selects the transparent rules. At the source's own size it is
// brel_draw_sprite or brel_blit, which also accept brel_screen.
void brel_stretch_blit(const cbitmap *src, cbitmap *dst, int32_t dx, int32_t dy, int32_t dw, int32_t dh,
                       int flags);
// Does nothing.
void brel_draw_texture();

// ---- Opaque copies and presentation ----------------------------------------

// Opaque copy of the w x h rectangle at (sx, sy) to (dx, dy). Same depth: the
// bytes; 8 to 32 bits: every index through brel_palette, alpha 0xFF (index 0
// included); 32 to 8 bits: nothing. Onto brel_screen: presents src, enlarged
// first by the pre-blit scale when that is 2 or more.
void brel_blit(const cbitmap *src, cbitmap *dst, int32_t sx, int32_t sy, int32_t dx, int32_t dy, int32_t w,
               int32_t h);
// The whole factor (1..8) by which a page is enlarged before presentation.
int brel_get_preblit_scale();
// 1 when the page is shown at an integer scale with nearest filtering.
int brel_get_pixel_perfect();
// The cache of the pre-scaled page (NULL until the first scaled presentation);
// it has the source's depth and is replaced whenever the needed size differs.
extern cbitmap *fattened_back_page;
