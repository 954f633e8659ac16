// Console drawing: draw state and targets, shape rasterisers, sprite and map
// blits.
#include "console/gfx.h"

#include <algorithm>
#include <cstring>

#include "console/map.h"
#include "console/mem.h"
#include "console/run.h"
#include "console/shell_hooks.h"
#include "engine/brel.h"
#include "engine/gfx.h"
#include "engine/input.h"
#include "engine/mem.h"
#include "engine/pod.h"
#include "engine/video.h"
#include "sound/audio.h"
#include "storage/cart.h"

// ---- Pixel rule -------------------------------------------------------------

pixel_rule current_rule() {
  // Only the low four bits of each mask count, so a written pixel stays within 0..15. With
  // read_mask 15 and write_mask 3 the rule is {3, 12}: drawing 5 over 10 stores (5 & 3) | (10 &
  // 12) = 9.
  const draw_state &ds = pstate.draw_state;
  return {uint8_t(ds.read_mask & ds.write_mask & 15), uint8_t(~ds.write_mask & 15)};
}

namespace {

// No bounds test here: the caller must already have clipped p. c may carry higher bits, as
// and_mask drops them.
inline void put(uint8_t *p, int32_t c, pixel_rule r) { *p = uint8_t((c & r.and_mask) | (*p & r.keep)); }

// The fill-pattern bit of target pixel (x, y): the top-left of the 4x4 cell
// is the most significant of the 16 bits, each row one nibble.
inline int32_t pattern_bit(int32_t pattern, int32_t x, int32_t y) {
  // Example: (5, 2) shifts by 15 - 8 - 1 = 6. The shift stays within 0..15, so the mode flags in
  // bits 16 and 17 are never read as pattern, and & 3 also wraps negative coordinates correctly.
  return (pattern >> (15 - (y & 3) * 4 - (x & 3))) & 1;
}

// Half-open on both axes. The arguments are 64-bit so that oval points can be tested before they
// are narrowed.
inline bool inside(const brel_clip_rect &box, int64_t x, int64_t y) {
  return x >= box.x0 && x < box.x1 && y >= box.y0 && y < box.y1;
}

// F(v): the integer part of a 16.16 value, rounding toward minus infinity.
inline int64_t whole(int64_t v) { return v >> 16; }

}  // namespace

// ---- Draw state, clipping, palettes and draw targets --------------------

void update_gfx_clipping() {
  // The sheet may have been the draw target until now and still hold that clip, so it is reset
  // even when drawing has moved to a page. If it is still the target, the clip is set again below.
  kirna_cart *cart = pstate.ram_cart;
  if (cart && cart->gfx_bitmap) brel_reset_clip(cart->gfx_bitmap);
  cbitmap *target = pstate.draw_target;
  if (!target) return;
  brel_reset_clip(target);
  const int32_t *r = pstate.draw_state.clip_rect;
  brel_set_clip(target, r[0], r[1], r[2], r[3]);
}

void set_draw_display(int32_t display) {
  if (display < 0) display = 0;
  if (display > KIRNA_DISPLAYS - 1) display = KIRNA_DISPLAYS - 1;
  pstate.current_display = display;
  cbitmap *page = pstate.display_page[display];
  kirna_cart *cart = pstate.ram_cart;
  cbitmap *sheet = cart ? cart->gfx_bitmap : nullptr;
  // Before the shell has made its pages, the sheet stays the sprite source.
  if (cart) cart->current_gfx_bitmap = pstate.ram[0x5F54] == 0x60 && page ? page : sheet;
  // With no cart and 0x5F55 zero this is null. update_gfx_clipping returns early for that, and the
  // drawers test their target for it.
  pstate.draw_target = pstate.ram[0x5F55] ? page : sheet;
  // Must come last: the clip rectangle has to go onto the newly chosen target, not the one before
  // it.
  update_gfx_clipping();
}

int32_t get_number_of_displays() {
  if (kirna_shows_tv_frame()) return 1;
  if (!brel_back_page) return 1;
  // A 256x128 back page gives 2 * 1 = 2. A page smaller than one cell gives 0, which the clamp
  // below raises to 1.
  const int32_t n = (brel_back_page->width / 128) * (brel_back_page->height / 128);
  return std::min(std::max(n, 1), 4);
}

namespace {

// 32-bit pixels are 0xAARRGGBB stored as B, G, R, A.
inline void rgb_of(const uint8_t *p, int32_t &r, int32_t &g, int32_t &b) {
  b = p[0];
  g = p[1];
  r = p[2];
}

// The candidate nearest to (r, g, b) by squared distance; the first of equal
// distance wins.
int32_t nearest(int32_t r, int32_t g, int32_t b, const int32_t *candidates, const int32_t *entries, int n,
                const uint8_t *rgb_palette) {
  // The starting distance exceeds the largest possible one, 3 * 255 * 255 = 195075, so the first
  // candidate always replaces it.
  int32_t best = candidates[0], best_d = 10000000;
  for (int k = 0; k < n; k++) {
    // entries says whose colour to compare and candidates what to return. The two differ when a
    // screen palette lies between index and colour.
    const uint8_t *c = rgb_palette + 3 * (entries[k] & 255);
    const int32_t dr = r - c[0], dg = g - c[1], db = b - c[2];
    const int32_t d = dr * dr + dg * dg + db * db;
    if (d < best_d) {
      best_d = d;
      best = candidates[k];
    }
  }
  return best;
}

// Shared size check, copy and 8-to-32 conversion; 32 to 8 bits picks among
// the candidates (whose colours are the palette entries given).
void convert_bitmap(const cbitmap *source, cbitmap *target, const uint8_t *rgb_palette,
                    const int32_t *candidates, const int32_t *entries, int n) {
  if (!source || !target || !rgb_palette) return;
  if (source->width != target->width || source->height != target->height) return;
  // Equal depths are a plain copy: the palette plays no part, though it must still be non-null to
  // get this far.
  if (source->bpp == target->bpp) {
    brel_blit(source, target, 0, 0, 0, 0, source->width, source->height);
    return;
  }
  for (int32_t y = 0; y < source->height; y++) {
    const uint8_t *s = source->rows[y];
    uint8_t *d = target->rows[y];
    for (int32_t x = 0; x < source->width; x++) {
      if (source->bpp == 8 && target->bpp == 32) {
        const uint8_t *c = rgb_palette + 3 * s[x];
        d[4 * x + 0] = c[2];
        d[4 * x + 1] = c[1];
        d[4 * x + 2] = c[0];
        d[4 * x + 3] = s[x] ? 0xFF : 0;
      } else if (source->bpp == 32 && target->bpp == 8) {
        int32_t r, g, b;
        rgb_of(s + 4 * x, r, g, b);
        d[x] = uint8_t(nearest(r, g, b, candidates, entries, n, rgb_palette));
      }
    }
  }
}

}  // namespace

void kirna_convert_bitmap(const cbitmap *source, cbitmap *target, const uint8_t *rgb_palette) {
  // Each candidate is its own palette entry, so one array serves as both lists. 0-15 come first
  // and therefore win ties against 128-143.
  int32_t colours[32];
  for (int i = 0; i < 16; i++) {
    colours[i] = i;
    colours[16 + i] = 128 + i;
  }
  convert_bitmap(source, target, rgb_palette, colours, colours, 32);
}

void kirna_convert_bitmap_to_screen_pal(const cbitmap *source, cbitmap *target, const uint8_t *rgb_palette) {
  // The result is the drawing index i, but it is judged by the colour that screen_pal[i] shows.
  // When two indexes show the same colour, the lower one is chosen.
  int32_t indexes[16], entries[16];
  for (int i = 0; i < 16; i++) {
    indexes[i] = i;
    entries[i] = pstate.draw_state.screen_pal[i];
  }
  convert_bitmap(source, target, rgb_palette, indexes, entries, 16);
}

void draw_tinted_rect_adaptive(cbitmap *bitmap, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                               int32_t mode) {
  if (!bitmap || bitmap->bpp != 8) return;
  // Callers pass on-bitmap coordinates; keep the pixel block safe regardless.
  x0 = std::max(x0, 0);
  y0 = std::max(y0, 0);
  x1 = std::min(x1, bitmap->width - 1);
  y1 = std::min(y1, bitmap->height - 1);
  // Corners are not put in order here, so a reversed rectangle is dropped just like one that lies
  // off the bitmap.
  if (x1 < x0 || y1 < y0) return;
  static const uint8_t fixed[16] = {0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
  static const uint8_t fixed_adaptive[16] = {0, 0, 1, 1, 0, 0, 1, 5, 1, 5, 5, 5, 1, 1, 1, 5};
  // Brightness rank of each colour, 0 darkest.
  static const uint8_t col_to_b[16] = {0, 1, 3, 5, 4, 2, 11, 15, 7, 12, 13, 9, 8, 6, 10, 14};
  uint8_t remap[16];
  std::memcpy(remap, mode == 1 ? fixed_adaptive : fixed, 16);
  // Finds the brightness rank t that best splits the picture, so that about two thirds of the
  // pixels rank below it. Pixels are counted by rank, not by colour, which makes a running sum
  // over the histogram the number of darker pixels.
  if (mode == 1) {
    int64_t histogram[16] = {};
    for (int32_t y = y0; y <= y1; y++)
      for (int32_t x = x0; x <= x1; x++) histogram[col_to_b[bitmap->rows[y][x] & 15]]++;
    const int64_t target = int64_t(x1 - x0 + 1) * (y1 - y0 + 1) * 2 / 3;
    // Holds the number of pixels with rank below t throughout the loop. As t runs from 2 to 15,
    // ranks 0 and 1 always end up dark and rank 15 always bright in the table built from it.
    int64_t below = histogram[0] + histogram[1];  // S_2
    int32_t best_t = 2;
    int64_t best_d = -1;
    for (int32_t t = 2; t <= 15; t++) {
      const int64_t d = below > target ? below - target : target - below;
      // Example: 90 pixels give target 60. With 30, 20, 15 and 25 pixels at ranks 0 to 3, the sums
      // are 50, 65 and 90 for t = 2, 3 and 4. The distances 10, 5 and 30 choose t = 3. On a tie
      // the lower t stays.
      if (best_d < 0 || d < best_d) {
        best_d = d;
        best_t = t;
      }
      // Added after the comparison, so that the next pass sees the sum for its own t.
      below += histogram[t];
    }
    // While the key is held, the fixed table copied into remap above stays in force.
    if (!brel_get_key_state(225))
      for (int c = 0; c < 16; c++) remap[c] = col_to_b[c] >= best_t ? 1 : 0;
  }
  for (int32_t y = y0; y <= y1; y++)
    for (int32_t x = x0; x <= x1; x++) bitmap->rows[y][x] = remap[bitmap->rows[y][x] & 15];
}

void remap_bmp_palette(cbitmap *bitmap, const int32_t *table) {
  if (!bitmap || bitmap->bpp != 8 || !table) return;
  for (int32_t y = 0; y < bitmap->height; y++)
    for (int32_t x = 0; x < bitmap->width; x++)
      bitmap->rows[y][x] = uint8_t(table[bitmap->rows[y][x] & 15] & 15);
}

// ---- Shape rasterisers ----------------------------------------------------

void putpixel(cbitmap *target, int32_t x, int32_t y, int32_t colour, int32_t pattern) {
  if (!target) return;
  // Must precede the row access: the coordinates come straight from the caller and could index
  // outside rows.
  if (!inside(brel_clip_box(target), x, y)) return;
  const int32_t bit = pattern_bit(pattern, x, y);
  if (bit && (pattern & 0x10000)) return;
  // The pattern bit picks the nibble: colour 0x8C draws 12 for a 0 bit and 8 for a 1 bit.
  put(target->rows[y] + x, (colour >> (4 * bit)) & 15, current_rule());
}

int32_t draw_hline(cbitmap *target, int32_t x0, int32_t x1, int32_t y, int32_t colour) {
  if (!target) return 0;
  const brel_clip_rect box = brel_clip_box(target);
  if (y < box.y0 || y >= box.y1) return 0;
  if (x0 > x1) std::swap(x0, x1);
  x0 = std::max(x0, box.x0);
  x1 = std::min(x1, box.x1 - 1);
  if (x1 < x0) return 0;

  const int32_t pattern = pstate.draw_state.fill_pattern;
  // The four pattern bits of this row: y & 3 == 0 takes bits 15-12, y & 3 == 3 takes bits 3-0.
  // This must agree with pattern_bit, or spans would not line up with pixels drawn by the other
  // shapes.
  const int32_t nibble = (pattern >> ((3 - (y & 3)) * 4)) & 15;
  const int32_t primary = colour & 15;
  // 16 lies outside the colour range 0..15, so it can mark a skipped pixel without clashing with a
  // real colour.
  const int32_t secondary = (pattern & 0x10000) ? 16 : (colour >> 4) & 15;
  int32_t col[4];  // the colour of pixels with x & 3 == k; 16 skips
  for (int k = 0; k < 4; k++) col[k] = (nibble >> (3 - k)) & 1 ? secondary : primary;
  const pixel_rule rule = current_rule();
  uint8_t *row = target->rows[y];

  // Skipped pixels must keep their old value, which neither the memset nor the word loop can do.
  // The returned count is still the whole clipped span, as it is on the other paths.
  if (col[0] == 16 || col[1] == 16 || col[2] == 16 || col[3] == 16) {
    for (int32_t x = x0; x <= x1; x++)
      if (col[x & 3] != 16) put(row + x, col[x & 3], rule);
    return x1 - x0 + 1;
  }
  uint8_t masked[4];
  for (int k = 0; k < 4; k++) masked[k] = uint8_t(col[k] & rule.and_mask);
  // A plain fill is right only if nothing of the old pixels is kept and the pattern comes down to
  // one colour on this row.
  if (rule.keep == 0 && masked[0] == masked[1] && masked[0] == masked[2] && masked[0] == masked[3]) {
    std::memset(row + x0, masked[0], size_t(x1 - x0 + 1));
    return x1 - x0 + 1;
  }
  // Four pixels per 32-bit word from the first multiple of 4; the pattern's
  // colours repeat every four pixels, so one word serves every group.
  int32_t x = x0;
  // Brings x to a multiple of 4, so that byte k of the word holds the colour for x & 3 == k.
  // Starting elsewhere would shift the pattern sideways.
  for (; x <= x1 && (x & 3); x++) put(row + x, col[x & 3], rule);
  // Repeats the keep mask in each byte: 12 becomes 0x0C0C0C0C. Loading and storing through memcpy
  // keeps the bytes in pixel order whatever the machine's byte order, and needs no aligned
  // address.
  uint32_t word, keep_word = uint32_t(rule.keep) * 0x01010101u;
  std::memcpy(&word, masked, 4);
  for (; x + 3 <= x1; x += 4) {
    uint32_t old;
    std::memcpy(&old, row + x, 4);
    const uint32_t v = word | (old & keep_word);
    std::memcpy(row + x, &v, 4);
  }
  // At most three pixels are left here.
  for (; x <= x1; x++) put(row + x, col[x & 3], rule);
  return x1 - x0 + 1;
}

int32_t draw_vline(cbitmap *target, int32_t x, int32_t y0, int32_t y1, int32_t colour) {
  if (!target) return 0;
  const brel_clip_rect box = brel_clip_box(target);
  if (x < box.x0 || x >= box.x1) return 0;
  if (y0 > y1) std::swap(y0, y1);
  y0 = std::max(y0, box.y0);
  y1 = std::min(y1, box.y1 - 1);
  if (y1 < y0) return 0;
  const int32_t pattern = pstate.draw_state.fill_pattern;
  const pixel_rule rule = current_rule();
  for (int32_t y = y0; y <= y1; y++) {
    const int32_t bit = pattern_bit(pattern, x, y);
    if (bit && (pattern & 0x10000)) continue;
    put(target->rows[y] + x, (colour >> (4 * bit)) & 15, rule);
  }
  // Counts the clipped column, including pixels that the pattern skipped.
  return y1 - y0 + 1;
}

int32_t draw_rectfill(cbitmap *target, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t colour) {
  if (!target) return 0;
  // Only y is ordered and clipped here; draw_hline does both for x on each row.
  if (y0 > y1) std::swap(y0, y1);
  // Rows outside the clip draw nothing; skip them without a call each.
  const brel_clip_rect box = brel_clip_box(target);
  y0 = std::max(y0, box.y0);
  y1 = std::min(y1, box.y1 - 1);
  int32_t count = 0;
  for (int32_t y = y0; y <= y1; y++) count += draw_hline(target, x0, x1, y, colour);
  return count;
}

namespace {

// The steps 0..n of a line from (xa, ya) to (xb, yb), ya <= yb, that land
// inside box: the start and step in 16.16 pixels, and the first and last
// visible step (last < first when none is). False when the line misses the
// box's rows or lies wholly to one side of it.
struct line_steps {
  // Step i lies at (fx0 + i * sx, fy0 + i * sy), whose whole parts are the pixel. The start
  // includes half a pixel, so taking the whole part rounds to the nearest one.
  int64_t fx0, fy0, sx, sy, first, last;
};

bool visible_line_steps(const brel_clip_rect &box, int64_t xa, int64_t ya, int64_t xb, int64_t yb, int64_t n,
                        line_steps *out) {
  const int64_t dx = xb - xa, dy = yb - ya;
  // n is the longer side, so that axis moves exactly one pixel a step. From (0, 0) to (4, 2), n =
  // 4, sx = 65536 and sy = 32768 give rows 0, 1, 1, 2, 2. n = 0 is a single point, kept from
  // dividing by zero.
  const int64_t sx = n ? dx * 65536 / n : 0, sy = n ? dy * 65536 / n : 0;
  // These rejections also protect the divisions below. A line that starts above the box and gets
  // past this test has yb > ya, so sy is positive; the x tests do the same for the sign of sx.
  // Both callers pass 16-bit ends, so n is at most 65535 and a nonzero side never truncates to a
  // step of 0.
  if (yb < box.y0 || ya >= box.y1) return false;
  if (xa < box.x0 && xb < box.x0) return false;
  if (xa >= box.x1 && xb >= box.x1) return false;
  // Where the line enters and leaves the clip rectangle along each axis.
  // Every numerator and divisor is positive.
  const int64_t fx0 = xa * 65536 + 32768, fy0 = ya * 65536 + 32768;
  int64_t s0 = 0, e = n;
  // Example: a vertical line from y = -3 to 5 with box.y0 = 0 has fy0 = -163840 and sy = 65536.
  // The quotient is 2.5 steps, whose whole part plus 1 is step 3, on row 0.
  if (ya < box.y0) s0 = std::max<int64_t>(whole((int64_t(box.y0) * 65536 - fy0) * 65536 / sy) + 1, 0);
  // The - 1 keeps the step off the exclusive edge. A vertical line from 0 to 200 with box.y1 = 128
  // ends at step 127.
  if (yb >= box.y1) e = std::min(e, whole((int64_t(box.y1) * 65536 - fy0 - 1) * 65536 / sy));
  if (xa < box.x0) s0 = std::max(s0, whole((int64_t(box.x0) * 65536 - fx0) * 65536 / sx) + 1);
  // Lines running leftwards have a negative sx, so the distance and the divisor are both turned
  // round to stay positive.
  if (xa >= box.x1) s0 = std::max(s0, whole((fx0 - int64_t(box.x1) * 65536) * 65536 / -sx) + 1);
  if (xb < box.x0) e = std::min(e, whole((fx0 - int64_t(box.x0) * 65536 - 1) * 65536 / -sx));
  if (xb >= box.x1) e = std::min(e, whole((int64_t(box.x1) * 65536 - fx0 - 1) * 65536 / sx));
  *out = {fx0, fy0, sx, sy, s0, e};
  return true;
}

}  // namespace

int32_t draw_line(cbitmap *target, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t colour) {
  if (!target) return 0;
  // Larger values wrap: 40000 becomes -25536. The cut also bounds the step count that
  // visible_line_steps divides by.
  x0 = cut16(x0);
  y0 = cut16(y0);
  x1 = cut16(x1);
  y1 = cut16(y1);
  // (xa, ya) is the end with the smaller y, the first given end on a tie.
  int64_t xa = x0, ya = y0, xb = x1, yb = y1;
  // visible_line_steps needs ya <= yb, so the line is always stepped downwards.
  if (yb < ya) {
    std::swap(xa, xb);
    std::swap(ya, yb);
  }
  const int64_t dx = xb - xa, dy = yb - ya;
  const int64_t n = std::max(dx < 0 ? -dx : dx, dy);
  line_steps ls;
  if (!visible_line_steps(brel_clip_box(target), xa, ya, xb, yb, n, &ls)) return 0;
  const int32_t result = int32_t(ls.last - ls.first + 1);
  // A slanting line can pass a corner of the clip without touching it. first then lies beyond
  // last, and the zero or negative count is returned as it is.
  if (result < 1) return result;
  const int32_t pattern = pstate.draw_state.fill_pattern;
  const pixel_rule rule = current_rule();
  // Every step in this range is inside the clip, so the pixels need no test of their own. Each
  // position is computed from the start, which keeps it the same however much of the line is
  // clipped off.
  for (int64_t i = ls.first; i <= ls.last; i++) {
    const int32_t x = int32_t(whole(ls.fx0 + i * ls.sx)), y = int32_t(whole(ls.fy0 + i * ls.sy));
    const int32_t bit = pattern_bit(pattern, x, y);
    if (bit && (pattern & 0x10000)) continue;
    put(target->rows[y] + x, (colour >> (4 * bit)) & 15, rule);
  }
  return result;
}

namespace {

// An oval box ordered and measured. Corners are held within +-2^20 so that
// every error term fits in 64 bits; the API's corners are far inside that.
struct oval_box {
  // Edges are inclusive, so w and h are one less than the pixel counts. ex and ey are 1 when the
  // count is even and the oval has two middle columns or rows. For x 10..15, w = 5, cx = 12, rx =
  // 2 and ex = 1: the halves are 10..12 and 13..15.
  int64_t xl, xr, yt, yb, w, h;
  int64_t cx, cy, rx, ry, ex, ey;
};

oval_box order_box(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  const int64_t limit = 1 << 20;
  auto hold = [limit](int64_t v) { return std::min(std::max(v, -limit), limit); };
  oval_box b{};
  b.xl = hold(std::min(x0, x1));
  b.xr = hold(std::max(x0, x1));
  b.yt = hold(std::min(y0, y1));
  b.yb = hold(std::max(y0, y1));
  b.w = b.xr - b.xl;
  b.h = b.yb - b.yt;
  // The shift rounds downwards for negative sums too, as cx must be the left middle column. For
  // -5..0 it gives -3, so the halves are -5..-3 and -2..0; rounding toward zero would move the
  // oval out of its box.
  b.cx = (b.xl + b.xr) >> 1;
  b.cy = (b.yt + b.yb) >> 1;
  b.rx = b.w >> 1;
  b.ry = b.h >> 1;
  b.ex = b.w & 1;
  b.ey = b.h & 1;
  return b;
}

// The clip rectangle lies inside the oval's inner rectangle and the oval is
// wider than the clip: no outline point can be visible.
bool clip_inside_oval(const oval_box &b, const brel_clip_rect &box) {
  // 7/10 is just under the square root of one half: 0.49 + 0.49 < 1, so a rectangle with these
  // half-sides lies within the ellipse.
  return b.w > box.x1 - box.x0 && box.x0 > b.cx - (7 * b.rx) / 10 && box.x1 <= b.cx + (7 * b.rx) / 10 &&
         b.cy - (7 * b.ry) / 10 < box.y0 && b.cy + (7 * b.ry) / 10 >= box.y1;
}

bool box_outside_clip(const oval_box &b, const brel_clip_rect &box) {
  return b.xl >= box.x1 || b.xr < box.x0 || b.yt >= box.y1 || b.yb < box.y0;
}

// A box under two pixels in one direction: a span on every row.
int32_t thin_oval(cbitmap *target, const oval_box &b, int32_t colour) {
  // Here at least one radius is 0, which leaves no curve to trace. Clipping the rows first keeps a
  // very tall box from looping over hidden ones.
  const brel_clip_rect box = brel_clip_box(target);
  const int64_t top = std::max<int64_t>(b.yt, box.y0), bottom = std::min<int64_t>(b.yb, box.y1 - 1);
  int32_t count = 0;
  for (int64_t y = top; y <= bottom; y++)
    count += draw_hline(target, int32_t(b.xl), int32_t(b.xr), int32_t(y), colour);
  return count;
}

// The midpoint ellipse stepping shared by the outline and the fill: integer
// criteria with the error term t and its increments.
struct ellipse_trace {
  // Walks one quarter from (0, b) to (a, 0); callers mirror each point. a2 and b2 are the squared
  // radii, and t equals b2*x*x + b2*x + a2*y*y - a2*y - a2*b2 at the current point. For a = 3, b =
  // 2 it starts at -18 and is -10 after one step_x.
  int64_t a, b, x, y, a2, b2, crit1, crit2, crit3, t, dxt, dyt;
  explicit ellipse_trace(int64_t a_, int64_t b_) : a(a_), b(b_), x(0), y(b_) {
    a2 = a * a;
    b2 = b * b;
    // The quarters come from testing half-pixel positions. The a % 2 and b % 2 terms round them
    // up, since the square of an odd radius does not divide by 4.
    crit1 = -(a2 / 4 + a % 2 + b2);
    crit2 = -(b2 / 4 + b % 2 + a2);
    crit3 = -(b2 / 4 + b % 2);
    t = -a2 * y;
    dxt = 0;
    dyt = -2 * a2 * y;
  }
  // y = 0 still counts as running, so the middle row is handled before the walk stops.
  bool running() const { return y >= 0 && x <= a; }
  // True when (x + 1, y - 1/2) or (x + 1/2, y) is still inside or on the ellipse, so the curve has
  // not yet dropped a row.
  bool x_only() const { return t + b2 * x <= crit1 || t + a2 * y <= crit3; }
  // True when (x + 1/2, y - 1) is already outside, so the curve falls straight down. Test it only
  // after x_only has failed; when both fail, the step is diagonal.
  bool y_only() const { return t - a2 * y > crit2; }
  void step_x() {
    x++;
    // The increment grows before it is added, because t must move by 2 * b2 * x for the new x.
    // step_y keeps the same order.
    dxt += 2 * b2;
    t += dxt;
  }
  void step_y() {
    y--;
    dyt += 2 * a2;
    t += dyt;
  }
};

}  // namespace

int32_t draw_oval(cbitmap *target, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t colour) {
  if (!target) return 0;
  const oval_box ob = order_box(x0, y0, x1, y1);
  if (ob.w < 2 || ob.h < 2) return thin_oval(target, ob, colour);
  const brel_clip_rect box = brel_clip_box(target);
  // Settled before tracing, because the walk takes time by the oval's size and not by its visible
  // part.
  if (clip_inside_oval(ob, box) || box_outside_clip(ob, box)) return 0;

  const int32_t pattern = pstate.draw_state.fill_pattern;
  const pixel_rule rule = current_rule();
  auto plot = [&](int64_t x, int64_t y) {
    // The trace ignores the clip, so each point is tested here before rows is indexed.
    if (!inside(box, x, y)) return;
    const int32_t bit = pattern_bit(pattern, int32_t(x), int32_t(y));
    if (bit && (pattern & 0x10000)) return;
    put(target->rows[y] + x, (colour >> (4 * bit)) & 15, rule);
  };
  ellipse_trace e(ob.rx, ob.ry);
  int64_t count = 0;
  while (e.running()) {
    const int64_t x = e.x, y = e.y;
    // On a middle column or row without a twin, the mirrored point is the same pixel, so it is
    // neither plotted nor counted again.
    const bool x_side = x != 0 || ob.ex != 0, y_side = y != 0 || ob.ey != 0;
    plot(ob.cx + ob.ex + x, ob.cy + ob.ey + y);
    if (y_side) {
      if (x_side) plot(ob.cx - x, ob.cy - y);
      plot(ob.cx + ob.ex + x, ob.cy - y);
    }
    if (x_side) plot(ob.cx - x, ob.cy + ob.ey + y);
    // Adds 5 when all four mirrors are distinct, 3 when one pair coincides and 2 when both do.
    // Hidden points count as well.
    count += 2 + (y_side && x_side) + y_side + x_side;
    if (e.x_only()) {
      e.step_x();
    } else if (e.y_only()) {
      e.step_y();
    } else {
      e.step_x();
      e.step_y();
    }
  }
  return int32_t(count);
}

int32_t draw_filloval(cbitmap *target, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t colour) {
  if (!target) return 0;
  const oval_box ob = order_box(x0, y0, x1, y1);
  if (ob.w < 2 || ob.h < 2) return thin_oval(target, ob, colour);
  const brel_clip_rect box = brel_clip_box(target);
  // The clip edges are exclusive and draw_rectfill takes inclusive corners, hence the - 1.
  if (clip_inside_oval(ob, box)) return draw_rectfill(target, box.x0, box.y0, box.x1 - 1, box.y1 - 1, colour);
  if (box_outside_clip(ob, box)) return 0;

  auto span = [&](int64_t xl, int64_t xr, int64_t y) -> int64_t {
    if (y < box.y0 || y >= box.y1) return 0;
    return draw_hline(target, int32_t(xl), int32_t(xr), int32_t(y), colour);
  };
  ellipse_trace e(ob.rx, ob.ry);
  int64_t count = 0;
  while (e.running()) {
    count += 8;
    const int64_t x = e.x, y = e.y;
    // No span while only x grows: the row is still widening, and drawing waits for the step that
    // leaves it, when x is at its widest.
    if (e.x_only()) {
      e.step_x();
    } else if (e.y_only()) {
      count += span(ob.cx - x, ob.cx + x + ob.ex, ob.cy - y);
      // At y = 0 without a twin row, both spans would be the same one. With a twin, the lower
      // middle row is drawn after the loop.
      if (y != 0) count += span(ob.cx - x, ob.cx + x + ob.ex, ob.cy + y + ob.ey);
      e.step_y();
    } else {
      count += span(ob.cx - x, ob.cx + x + ob.ex, ob.cy - y);
      count += span(ob.cx - x, ob.cx + x + ob.ex, ob.cy + y + ob.ey);
      e.step_x();
      e.step_y();
    }
  }
  // An even number of rows has two middle ones. The loop leaves cy at full width, and this adds
  // the matching row below it.
  if (ob.ey == 1) count += span(ob.cx - ob.rx, ob.cx + ob.rx + ob.ex, ob.cy + 1);
  return int32_t(std::min<int64_t>(count, 0x7FFFFFFF));
}

int32_t draw_tline(cbitmap *target, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t mx, int32_t my,
                   int32_t mdx, int32_t mdy, int32_t layers) {
  kirna_cart *cart = pstate.ram_cart;
  cbitmap *source = cart ? cart->current_gfx_bitmap : nullptr;
  if (!target || !source) return 0;
  int64_t xi0 = x0 >> 16, yi0 = y0 >> 16, xi1 = x1 >> 16, yi1 = y1 >> 16;
  const int64_t n = std::max(xi1 > xi0 ? xi1 - xi0 : xi0 - xi1, yi1 > yi0 ? yi1 - yi0 : yi0 - yi1);
  // Map positions and steps wrap in 32 bits.
  uint32_t map_x = uint32_t(mx), map_y = uint32_t(my), step_mx = uint32_t(mdx), step_my = uint32_t(mdy);
  // The line is stepped downwards, so the map walk starts at the other end and runs backwards;
  // each pixel keeps its texel. With n = 4, mx = 0 and mdx = 0x2000, map_x starts at 0x8000 and
  // steps by -0x2000.
  if (yi1 < yi0) {
    std::swap(xi0, xi1);
    std::swap(yi0, yi1);
    map_x += uint32_t(n) * step_mx;
    map_y += uint32_t(n) * step_my;
    step_mx = 0u - step_mx;
    step_my = 0u - step_my;
  }
  line_steps ls;
  if (!visible_line_steps(brel_clip_box(target), xi0, yi0, xi1, yi1, n, &ls)) return 0;
  const int64_t s0 = ls.first, e = ls.last;
  const int32_t result = int32_t(e - s0 + 1);
  if (result < 1) return result;

  const draw_state &ds = pstate.draw_state;
  // A register of 4 gives mask 3, repeating every four tiles. 0 wraps round to mask 255, the full
  // range. Only powers of two give a plain repeat, since this is a mask and not a remainder.
  const uint32_t mask_x = (pstate.ram[0x5F38] - 1u) & 255, mask_y = (pstate.ram[0x5F39] - 1u) & 255;
  const int32_t offset_x = pstate.ram[0x5F3A], offset_y = pstate.ram[0x5F3B];
  const bool tile_zero = pstate.ram[0x5F36] & 8;
  const int32_t pattern = ds.fill_pattern;
  const pixel_rule rule = current_rule();
  // Jumps over the clipped steps at once. Unsigned wrapping makes the product equal to that many
  // separate additions.
  map_x += uint32_t(s0) * step_mx;
  map_y += uint32_t(s0) * step_my;
  // The map position advances in the loop header so that each continue below still moves it along.
  for (int64_t i = s0; i <= e; i++, map_x += step_mx, map_y += step_my) {
    const int32_t tile = map_getpixel(int32_t((uint32_t(int32_t(map_x) >> 16) & mask_x) + offset_x),
                                      int32_t((uint32_t(int32_t(map_y) >> 16) & mask_y) + offset_y));
    if (tile == 0 && !tile_zero) continue;
    if (layers && !(cart->sprite_flags[tile & 255] & layers)) continue;
    // The top three bits of the fraction pick the pixel within the tile: half a tile, 0x8000,
    // gives 4. The sheet holds 16 tiles a row, so tile 35 starts at (24, 16).
    const int32_t px = (tile % 16) * 8 + ((int32_t(map_x) >> 13) & 7),
                  py = (tile / 16) * 8 + ((int32_t(map_y) >> 13) & 7);
    // Texels beyond the source read as 0, which then goes through the palette like any other
    // colour.
    const int32_t p = (px < source->width && py < source->height ? source->rows[py][px] : 0) & 15;
    const int32_t x = int32_t(whole(ls.fx0 + i * ls.sx)), y = int32_t(whole(ls.fy0 + i * ls.sy));
    if (!(pattern & 0x20000)) {
      const int32_t v = ds.draw_pal[p];
      if (v & 16) continue;
      put(target->rows[y] + x, v, rule);
    } else {
      // In this mode draw_pal still decides transparency, while second_pal supplies the two
      // colours.
      if (ds.draw_pal[p] & 16) continue;
      const int32_t bit = pattern_bit(pattern, x, y);
      if (bit && (pattern & 0x10000)) continue;
      put(target->rows[y] + x, (ds.second_pal[p] >> (4 * bit)) & 15, rule);
    }
  }
  return result;
}

// ---- Sprite and map blits ---------------------------------------------------

namespace {

// The sprite pixel rule for the draw in progress.
struct sprite_rule {
  // The state is read once when the object is made, so build a new one for each draw. second_pal
  // is a pointer into the draw state, not a copy.
  pixel_rule rule;
  int32_t pattern;
  bool plain;  // no pattern mode and full masks: a value is stored as it is
  const int32_t *second_pal;

  sprite_rule()
      : rule(current_rule()),
        pattern(pstate.draw_state.fill_pattern),
        second_pal(pstate.draw_state.second_pal) {
    plain = !(pattern & 0x20000) && rule.and_mask == 15 && rule.keep == 0;
  }
  void write(uint8_t *p, int32_t v, int32_t x, int32_t y) const {
    // Tested before any masking, which would strip the bits that mark transparency.
    if (v & 0xF0) return;
    if (plain) {
      *p = uint8_t(v);
    } else if (!(pattern & 0x20000)) {
      put(p, v, rule);
    } else {
      // Uses target coordinates, so the pattern stays fixed on the surface while a sprite moves
      // across it.
      const int32_t bit = pattern_bit(pattern, x, y);
      if (bit && (pattern & 0x10000)) return;
      put(p, (second_pal[v & 15] >> (4 * bit)) & 15, rule);
    }
  }
};

}  // namespace

void kirna_blit(cbitmap *source, cbitmap *scratch, int32_t sx, int32_t sy, int32_t dx, int32_t dy, int32_t w,
                int32_t h, int32_t flip_x, int32_t flip_y, const int32_t *palette) {
  if (!source || !scratch || !palette) return;
  // The source may also be a draw target with a clip of its own, which must not cut what is read
  // from it.
  brel_save_clip(source);
  brel_reset_clip(source);
  brel_clip(source, scratch, &sx, &sy, &dx, &dy, &w, &h);
  // An empty copy skips the loops instead of returning, so that the saved clip is restored on
  // every path.
  if (w >= 1 && h >= 1) {
    for (int32_t j = 0; j < h; j++) {
      const uint8_t *s = source->rows[flip_y ? sy + h - 1 - j : sy + j];
      uint8_t *d = scratch->rows[dy + j] + dx;
      if (flip_x) {
        for (int32_t i = 0; i < w; i++) d[i] = uint8_t(palette[s[sx + w - 1 - i] & 15]);
      } else {
        // The palette value is stored whole. Bits 4-7 travel through the scratch bitmap and make
        // the pixel transparent in sprite_rule::write.
        for (int32_t i = 0; i < w; i++) d[i] = uint8_t(palette[s[sx + i] & 15]);
      }
    }
  }
  brel_restore_clip(source);
}

void kirna_draw_sprite(cbitmap *scratch, cbitmap *target, int32_t sx, int32_t sy, int32_t dx, int32_t dy,
                       int32_t w, int32_t h) {
  if (!scratch || !target) return;
  brel_clip(scratch, target, &sx, &sy, &dx, &dy, &w, &h);
  if (w < 1 || h < 1) return;
  const sprite_rule r;
  for (int32_t j = 0; j < h; j++) {
    const uint8_t *s = scratch->rows[sy + j] + sx;
    uint8_t *d = target->rows[dy + j] + dx;
    for (int32_t i = 0; i < w; i++) r.write(d + i, s[i], dx + i, dy + j);
  }
}

void kirna_stretch_blit(cbitmap *scratch, cbitmap *target, int32_t dx, int32_t dy, int32_t dw, int32_t dh) {
  if (!scratch || !target || dw < 1 || dh < 1) return;
  const int32_t sw = scratch->width, sh = scratch->height;
  // At equal size the general loop would pick the same pixels, so the simpler copy does it.
  if (dw == sw && dh == sh) {
    kirna_draw_sprite(scratch, target, 0, 0, dx, dy, sw, sh);
    return;
  }
  // Source positions in 16.16, from half a step in. Every position reached
  // stays below the source's size: step * d <= size * 65536.
  const int64_t step_x = (int64_t(sw) << 16) / dw, step_y = (int64_t(sh) << 16) / dh;
  // Starting half a step in samples the middle of each step. Shrinking 8 pixels to 4 steps by 2.0
  // from 1.0 and reads 1, 3, 5, 7; growing 8 to 16 reads 0, 0, 1, 1 and so on.
  int64_t fx = step_x / 2, fy = step_y / 2;
  int64_t x = dx, y = dy, w = dw, h = dh;
  const brel_clip_rect box = brel_clip_box(target);
  // Rows cut off at the top must move the source position as well, or the picture would slide
  // instead of being cropped. At y = -3 with box.y0 = 0, fy skips three steps and h loses 3.
  if (y < box.y0) {
    fy += step_y * (box.y0 - y);
    h -= box.y0 - y;
    y = box.y0;
  }
  if (x < box.x0) {
    fx += step_x * (box.x0 - x);
    w -= box.x0 - x;
    x = box.x0;
  }
  const int64_t visible_w = std::min<int64_t>(box.x1 - x, w);
  // May come out at or above y when nothing is visible; the loop then does not run.
  const int64_t bottom = std::min<int64_t>(y + h, box.y1);
  if (visible_w < 1) return;
  const sprite_rule r;
  for (; y < bottom; y++, fy += step_y) {
    const uint8_t *s = scratch->rows[fy >> 16];
    uint8_t *d = target->rows[y];
    int64_t f = fx;
    for (int64_t i = 0; i < visible_w; i++, f += step_x)
      r.write(d + x + i, s[f >> 16], int32_t(x + i), int32_t(y));
  }
}

void kirna_draw_sprite_pal(cbitmap *source, cbitmap *target, int32_t sx, int32_t sy, int32_t dx, int32_t dy,
                           int32_t w, int32_t h, const int32_t *palette) {
  if (!source || !target || !palette) return;
  brel_clip(source, target, &sx, &sy, &dx, &dy, &w, &h);
  if (w < 1 || h < 1) return;
  const sprite_rule r;
  for (int32_t j = 0; j < h; j++) {
    const uint8_t *s = source->rows[sy + j] + sx;
    uint8_t *d = target->rows[dy + j] + dx;
    // Does the work of kirna_blit and kirna_draw_sprite in one pass without a scratch bitmap. A
    // palette entry with any of bits 4-7 set leaves the target pixel alone.
    for (int32_t i = 0; i < w; i++) r.write(d + i, palette[s[i] & 15], dx + i, dy + j);
  }
}
