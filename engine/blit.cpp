// Copies between bitmaps: sprites, stencils, mirrored and stretched copies,
// the opaque blit and the presentation path with its pre-blit scale.
#include <cstring>

#include "engine/check.h"
#include "engine/config.h"
#include "engine/gfx.h"
#include "engine/video.h"

// Copies pixel rectangles between bitmaps. The public copies check their bitmaps, let brel_clip
// cut the rectangle to what both can hold, then walk it row by row; a brel_screen target is either
// handed to brel_blit_to_video_plat or refused. Transparent copies take 8-bit index 0 as a hole
// and blend 32-bit pixels by their alpha. brel_blit to the screen may first enlarge the source
// through brel_stretch_blit into fattened_back_page, which is kept between calls and rebuilt only
// when the wanted size or depth changes. brel_draw_sprite8, brel_draw_sprite32 and
// brel_draw_sprite8_h do not clip, so their callers must have done it.
cbitmap *fattened_back_page = nullptr;

namespace {

bool has_pixels(const cbitmap *bmp) { return bmp && bmp->rows; }

// What the row loops require: an empty rectangle, or one inside both bitmaps.
[[maybe_unused]] bool clipped_to_both(const cbitmap *src, const cbitmap *dst, int32_t sx, int32_t sy,
                                      int32_t dx, int32_t dy, int32_t w, int32_t h) {
  if (w <= 0 || h <= 0) return true;
  // The sums are made in 64 bits, so a start plus a width near INT32_MAX cannot wrap and pass.
  return sx >= 0 && sy >= 0 && int64_t{sx} + w <= src->width && int64_t{sy} + h <= src->height && dx >= 0 &&
         dy >= 0 && int64_t{dx} + w <= dst->width && int64_t{dy} + h <= dst->height;
}

const uint32_t *row32(const cbitmap *bmp, int32_t y) {
  return reinterpret_cast<const uint32_t *>(bmp->rows[y]);
}
uint32_t *row32(cbitmap *bmp, int32_t y) { return reinterpret_cast<uint32_t *>(bmp->rows[y]); }

// The transparent rule of a 32-bit copy: blend by the source alpha, keep the
// destination's alpha byte.
inline uint32_t blend_over(uint32_t d, uint32_t s) {
  uint32_t a = s >> 24;
  if (a == 0) return d;
  // Full alpha takes the colour whole: d 0x80112233 with s 0xFF445566 gives 0x80445566.
  if (a == 255) return (d & 0xFF000000u) | (s & 0x00FFFFFFu);
  // The destination's alpha can simply be OR-ed in because brel_blend32 returns a zero top byte.
  return (d & 0xFF000000u) | brel_blend32(d, s, a);
}

// The clipping shared by the transparent copies: nothing when the start lies
// beyond the source or the destination's clip rectangle, else brel_clip.
bool clip_copy(const cbitmap *src, const cbitmap *dst, int32_t *sx, int32_t *sy, int32_t *dx, int32_t *dy,
               int32_t *w, int32_t *h) {
  // brel_clip changes the rectangle through the pointers, so callers must go on with the changed
  // values and not with those they were given.
  brel_clip(src, dst, sx, sy, dx, dy, w, h);
  return *w > 0 && *h > 0;
}

// 256 opaque 0xFFRRGGBB colours of brel_palette (black without one).
void palette_colours(uint32_t colour[256]) {
  for (int i = 0; i < 256; i++) {
    const uint8_t *e = brel_palette ? &brel_palette->rgb[3 * i] : nullptr;
    // The alpha of 255 makes a converted pixel count as opaque when blend_over reads it later.
    // Palette bytes 1, 2, 3 give 0xFF010203.
    colour[i] = 0xFF000000u | (e ? (e[0] << 16 | e[1] << 8 | e[2]) : 0u);
  }
}

}  // namespace

// Mixes each of the three colour bytes by itself; the top byte of the result is 0. An a above 255
// counts as 255, which keeps 255 - a from wrapping.
uint32_t brel_blend32(uint32_t dst, uint32_t src, uint32_t a) {
  if (a == 0) return dst & 0x00FFFFFFu;
  if (a >= 255) return src & 0x00FFFFFFu;
  uint32_t result = 0;
  for (int shift = 0; shift <= 16; shift += 8) {
    uint32_t s = src >> shift & 0xFF, d = dst >> shift & 0xFF;
    // With s 200, d 100 and a 128 this is (25600 + 12700) / 255 = 150. The two weights add up to
    // 255, so the quotient never exceeds 255 and cannot spill into the next byte.
    result |= (s * a + d * (255 - a)) / 255 << shift;
  }
  return result;
}

// Both bitmaps must be 8-bit and the rectangle already clipped; in builds without KIRNA_CHECKS
// nothing here tests it.
void brel_draw_sprite8(const cbitmap *src, cbitmap *dst, int32_t sx, int32_t sy, int32_t dx, int32_t dy,
                       int32_t w, int32_t h) {
  brel_assert(clipped_to_both(src, dst, sx, sy, dx, dy, w, h));
  for (int32_t j = 0; j < h; j++) {
    const uint8_t *s = src->rows[sy + j] + sx;
    uint8_t *d = dst->rows[dy + j] + dx;
    // Every destination byte is stored (its own value where the source is
    // 0): a loop without a branch, which the compiler turns into vector code.
    for (int32_t i = 0; i < w; i++) d[i] = s[i] ? s[i] : d[i];
  }
}

void brel_draw_sprite32(const cbitmap *src, cbitmap *dst, int32_t sx, int32_t sy, int32_t dx, int32_t dy,
                        int32_t w, int32_t h) {
  brel_assert(clipped_to_both(src, dst, sx, sy, dx, dy, w, h));
  for (int32_t j = 0; j < h; j++) {
    const uint32_t *s = row32(src, sy + j) + sx;
    uint32_t *d = row32(dst, dy + j) + dx;
    for (int32_t i = 0; i < w; i++) d[i] = blend_over(d[i], s[i]);
  }
}

// sx counts columns of the mirrored picture, that is from the right edge of the stored one. With
// width 10, sx 2 and w 3, first is 5: stored column 7 lands at dx and column 5 at dx + 2.
void brel_draw_sprite8_h(const cbitmap *src, cbitmap *dst, int32_t sx, int32_t sy, int32_t dx, int32_t dy,
                         int32_t w, int32_t h) {
  brel_assert(clipped_to_both(src, dst, sx, sy, dx, dy, w, h));
  // Stored columns width - sx - w .. width - sx - 1, written right to left.
  const int32_t first = src->width - sx - w;
  for (int32_t j = 0; j < h; j++) {
    const uint8_t *s = src->rows[sy + j] + first;
    uint8_t *d = dst->rows[dy + j] + dx + w - 1;
    for (int32_t i = 0; i < w; i++)
      if (s[i]) *(d - i) = s[i];
  }
}

void brel_draw_sprite(const cbitmap *src, cbitmap *dst, int32_t sx, int32_t sy, int32_t dx, int32_t dy,
                      int32_t w, int32_t h) {
  if (!src || !dst || src->bpp != dst->bpp || !has_pixels(src)) return;
  if (!clip_copy(src, dst, &sx, &sy, &dx, &dy, &w, &h)) return;
  if (dst == brel_screen) {
    brel_blit_to_video_plat(src, dst, sx, sy, dx, dy);
    return;
  }
  // Tested only after the screen branch, since presenting goes through the platform call and needs
  // no rows here.
  if (!has_pixels(dst)) return;
  if (src->bpp == 8) brel_draw_sprite8(src, dst, sx, sy, dx, dy, w, h);
  else if (src->bpp == 32) brel_draw_sprite32(src, dst, sx, sy, dx, dy, w, h);
}

// Stamps the source's shape in the single colour col, without blending. The depths may differ: an
// 8-bit destination keeps only the low byte of col. A 32-bit source pixel with alpha 0 but colour
// bits set still counts as set, unlike in blend_over.
void brel_draw_sprite_col(const cbitmap *src, cbitmap *dst, int32_t sx, int32_t sy, int32_t dx, int32_t dy,
                          int32_t w, int32_t h, uint32_t col, int flags) {
  if (!has_pixels(src) || !has_pixels(dst) || dst == brel_screen) return;
  if ((src->bpp != 8 && src->bpp != 32) || (dst->bpp != 8 && dst->bpp != 32)) return;
  brel_clip(src, dst, &sx, &sy, &dx, &dy, &w, &h);
  if (w <= 0 || h <= 0) return;
  // Has to follow the clipping, as it needs the final sx and w.
  if (flags & 1) sx = src->width - sx - w;  // the columns of the mirrored picture
  const bool mirrored = flags & 1;
  for (int32_t j = 0; j < h; j++) {
    // Set source pixels: any non-zero byte of an 8-bit source, any non-zero
    // word of a 32-bit one.
    const uint8_t *s8 = src->rows[sy + j];
    // Also formed for an 8-bit source, but then never read.
    const uint32_t *s32 = row32(src, sy + j);
    for (int32_t i = 0; i < w; i++) {
      bool set = src->bpp == 8 ? s8[sx + i] != 0 : s32[sx + i] != 0;
      if (!set) continue;
      int32_t x = mirrored ? dx + w - 1 - i : dx + i;
      if (dst->bpp == 8) dst->rows[dy + j][x] = static_cast<uint8_t>(col);
      else row32(dst, dy + j)[x] = col;
    }
  }
}

// Recolours while copying: map is indexed by the source pixel, so it must cover indices up to 255.
// Holes are decided before the lookup, so a map entry of 0 is written as index 0.
void brel_draw_sprite_pal(const cbitmap *src, cbitmap *dst, int32_t sx, int32_t sy, int32_t dx, int32_t dy,
                          int32_t w, int32_t h, const uint8_t *map) {
  if (!has_pixels(src) || !has_pixels(dst) || dst == brel_screen || !map) return;
  if (src->bpp != 8 || dst->bpp != 8) return;
  if (!clip_copy(src, dst, &sx, &sy, &dx, &dy, &w, &h)) return;
  for (int32_t j = 0; j < h; j++) {
    const uint8_t *s = src->rows[sy + j] + sx;
    uint8_t *d = dst->rows[dy + j] + dx;
    for (int32_t i = 0; i < w; i++)
      if (s[i]) d[i] = map[s[i]];
  }
}

// The source serves only as a mask; map is indexed by the pixel already in the destination.
// Drawing twice therefore maps twice: with map[9] = 4 and map[4] = 2, a 9 becomes 4, then 2.
void brel_draw_sprite_shadow(const cbitmap *src, cbitmap *dst, int32_t sx, int32_t sy, int32_t dx, int32_t dy,
                             int32_t w, int32_t h, const uint8_t *map) {
  if (!has_pixels(src) || !has_pixels(dst) || dst == brel_screen || !map) return;
  if (src->bpp != 8 || dst->bpp != 8) return;
  if (!clip_copy(src, dst, &sx, &sy, &dx, &dy, &w, &h)) return;
  for (int32_t j = 0; j < h; j++) {
    const uint8_t *s = src->rows[sy + j] + sx;
    uint8_t *d = dst->rows[dy + j] + dx;
    for (int32_t i = 0; i < w; i++)
      if (s[i]) d[i] = map[d[i]];
  }
}

void brel_draw_sprite_h(const cbitmap *src, cbitmap *dst, int32_t sx, int32_t sy, int32_t dx, int32_t dy,
                        int32_t w, int32_t h) {
  if (!has_pixels(src) || !has_pixels(dst) || dst == brel_screen || src->bpp != dst->bpp) return;
  if (!clip_copy(src, dst, &sx, &sy, &dx, &dy, &w, &h)) return;
  if (src->bpp == 8) {
    brel_draw_sprite8_h(src, dst, sx, sy, dx, dy, w, h);
  } else if (src->bpp == 32) {
    // The same right-to-left walk as in brel_draw_sprite8_h, with blending in place of the zero
    // test.
    const int32_t first = src->width - sx - w;
    for (int32_t j = 0; j < h; j++) {
      const uint32_t *s = row32(src, sy + j) + first;
      uint32_t *d = row32(dst, dy + j) + dx + w - 1;
      for (int32_t i = 0; i < w; i++) *(d - i) = blend_over(*(d - i), s[i]);
    }
  }
}

void brel_stretch_blit(const cbitmap *src, cbitmap *dst, int32_t dx, int32_t dy, int32_t dw, int32_t dh,
                       int flags) {
  if (!src || !dst || dw == 0 || dh == 0) return;
  // An unscaled copy goes to the plain routines, which also accept brel_screen; brel_blit converts
  // 8-bit to 32-bit too, which the scaled path below refuses.
  if (dw == src->width && dh == src->height) {
    if (flags & 1) brel_draw_sprite(src, dst, 0, 0, dx, dy, dw, dh);
    else brel_blit(src, dst, 0, 0, dx, dy, dw, dh);
    return;
  }
  if (src->bpp != dst->bpp || !has_pixels(src) || !has_pixels(dst)) return;
  if (src->bpp != 8 && src->bpp != 32) return;
  if (dw < 0 || dh < 0) return;
  const brel_clip_rect box = brel_clip_box(dst);
  // 16.16 steps through the source, starting half a step in.
  const int64_t step_x = (int64_t{src->width} << 16) / dw, step_y = (int64_t{src->height} << 16) / dh;
  int64_t x0 = step_x / 2, y = step_y / 2;
  int64_t ddx = dx, ddy = dy, ddw = dw, ddh = dh;
  if (ddy < box.y0) {
    // The source position moves on by one step for each row cut off, so the visible part looks as
    // it would unclipped. With dy -3 and box.y0 0, three steps are skipped and ddh drops by 3.
    y += step_y * (box.y0 - ddy);
    ddh -= box.y0 - ddy;
    ddy = box.y0;
  }
  if (ddx < box.x0) {
    x0 += step_x * (box.x0 - ddx);
    ddw -= box.x0 - ddx;
    ddx = box.x0;
  }
  const int64_t w = box.x1 - ddx < ddw ? box.x1 - ddx : ddw;
  const int64_t h = box.y1 - ddy < ddh ? box.y1 - ddy : ddh;
  if (h <= 0 || w <= 0) return;
  const bool transparent = flags & 1;
  for (int64_t j = 0; j < h; j++, y += step_y) {
    const int32_t row = static_cast<int32_t>(y >> 16);
    int64_t x = x0;
    if (src->bpp == 8) {
      const uint8_t *s = src->rows[row];
      uint8_t *d = dst->rows[ddy + j] + ddx;
      for (int64_t i = 0; i < w; i++, x += step_x) {
        uint8_t v = s[x >> 16];
        if (!transparent || v) d[i] = v;
      }
    } else {
      const uint32_t *s = row32(src, row);
      uint32_t *d = row32(dst, static_cast<int32_t>(ddy + j)) + ddx;
      for (int64_t i = 0; i < w; i++, x += step_x) {
        uint32_t v = s[x >> 16];
        d[i] = transparent ? blend_over(d[i], v) : v;
      }
    }
  }
}

void brel_draw_texture() {}

int brel_get_pixel_perfect() { return cconfig.software_blit ? 1 : brel_get_pixel_perfect_plat(); }

int brel_get_preblit_scale() {
  // These cases win over a configured preblit_scale.
  if (brel_get_pixel_perfect_plat() == 1 || cconfig.software_blit || cconfig.framebuffer) return 1;
  if (cconfig.preblit_scale > 0) return cconfig.preblit_scale < 8 ? cconfig.preblit_scale : 8;
  if (!brel_back_page) return 1;
  const int32_t pw = brel_back_page->width, ph = brel_back_page->height;
  const int32_t sw = brel_screen->width, sh = brel_screen->height;
  // One short side is enough. On a 1280x800 screen a 320x200 page gives 3, and a 500x300 page
  // gives 2.
  if (pw < sw / 3 || ph < sh / 3) return 3;
  if (pw < sw / 2 || ph < sh / 2) return 2;
  return 1;
}

// Opaque copy: index 0 and alpha 0 are copied like other pixels. The destination may be deeper
// than the source but not shallower.
void brel_blit(const cbitmap *src, cbitmap *dst, int32_t sx, int32_t sy, int32_t dx, int32_t dy, int32_t w,
               int32_t h) {
  if (!src || !dst || dst->bpp < src->bpp || src == brel_screen) return;
  brel_clip(src, dst, &sx, &sy, &dx, &dy, &w, &h);
  if (w <= 0) return;
  if (dst == brel_screen) {
    const int scale = brel_get_preblit_scale();
    if (scale <= 1) {
      brel_blit_to_video_plat(src, dst, sx, sy, dx, dy);
      return;
    }
    const int64_t fw = int64_t{src->width} * scale, fh = int64_t{src->height} * scale;
    // Checked in 64 bits before the casts below narrow the sizes.
    if (fw > INT32_MAX || fh > INT32_MAX) return;
    if (!fattened_back_page || fattened_back_page->width != fw || fattened_back_page->height != fh ||
        fattened_back_page->bpp != src->bpp) {
      brel_destroy_bitmap(fattened_back_page);
      // A failed creation leaves the pointer null, so the next call tries again.
      fattened_back_page = brel_create_bitmap(static_cast<int32_t>(fw), static_cast<int32_t>(fh), src->bpp);
      if (!fattened_back_page) return;
    }
    brel_stretch_blit(src, fattened_back_page, 0, 0, fattened_back_page->width, fattened_back_page->height,
                      0);
    brel_blit_to_video_plat(fattened_back_page, dst, 0, 0, 0, 0);
    return;
  }
  if (h <= 0 || !has_pixels(src) || !has_pixels(dst)) return;
  if (src->bpp == dst->bpp) {
    if (src->bpp <= 0 || src->bpp % 8) return;
    const int32_t bytes = src->bpp / 8;
    // memmove, since src and dst may be the same bitmap and the spans within a row may overlap.
    for (int32_t j = 0; j < h; j++)
      std::memmove(dst->rows[dy + j] + int64_t{dx} * bytes, src->rows[sy + j] + int64_t{sx} * bytes,
                   size_t(w) * bytes);
    return;
  }
  if (src->bpp == 8 && dst->bpp == 32) {
    uint32_t colour[256];
    // The table is built on each call, so the copy takes the palette as it stands now; pixels
    // already converted do not follow later changes.
    palette_colours(colour);
    for (int32_t j = 0; j < h; j++) {
      const uint8_t *s = src->rows[sy + j] + sx;
      uint32_t *d = row32(dst, dy + j) + dx;
      for (int32_t i = 0; i < w; i++) d[i] = colour[s[i]];
    }
  }
}
