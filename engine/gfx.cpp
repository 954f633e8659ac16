// Bitmaps, palettes, clipping and the drawing primitives.
#include "engine/gfx.h"

#include <cstring>

#include "engine/brel.h"
#include "engine/check.h"
#include "engine/mem.h"
#include "engine/video.h"

// Builds bitmaps and palettes, converts between depths, and draws by clipping first and storing
// second. A drawing call rejects an undrawable bitmap, takes its limits from brel_clip_box, trims
// in 64-bit arithmetic and hands what is left to store or fill_span, which leave clipping to their
// callers. Rectangles are composed from the horizontal and vertical runs, and brel_line shortens a
// slanted line before passing it to brel_line_noclip. Shared state is the single saved clip
// rectangle below, the live-object counter brel_items_created and the current brel_palette.
brel_clip_rect brel_clipdat = {0, 0, 0, 0};

namespace {

int64_t min64(int64_t a, int64_t b) { return a < b ? a : b; }
int64_t max64(int64_t a, int64_t b) { return a > b ? a : b; }

// Saturates instead of wrapping, so a coordinate far off to the right stays on the right once
// narrowed, where a plain cast could bring it back as a negative one.
int32_t to_i32(int64_t v) {
  return v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : static_cast<int32_t>(v);
}

// A bitmap the primitives may write: pixels present, depth 8 or 32.
bool drawable(const cbitmap *bmp) { return bmp && bmp->rows && (bmp->bpp == 8 || bmp->bpp == 32); }

bool inside(const brel_clip_rect &box, int64_t x, int64_t y) {
  return x >= box.x0 && x < box.x1 && y >= box.y0 && y < box.y1;
}

// The caller must have clipped the point already. On 8-bit bitmaps only the low byte survives:
// 0x1FF is stored as 0xFF.
void store(cbitmap *bmp, int32_t x, int32_t y, uint32_t col) {
  brel_assert(inside(brel_clip_box(bmp), x, y));
  if (bmp->bpp == 8) bmp->rows[y][x] = static_cast<uint8_t>(col);
  else reinterpret_cast<uint32_t *>(bmp->rows[y])[x] = col;
}

// Fills columns x0 .. x1 - 1 of row y; the caller has clipped them.
void fill_span(cbitmap *bmp, int32_t y, int32_t x0, int32_t x1, uint32_t col) {
  // An empty span (x0 == x1) is legal and has no last column, so its ends are not tested.
  brel_assert(x0 <= x1 &&
              (x0 == x1 || (inside(brel_clip_box(bmp), x0, y) && inside(brel_clip_box(bmp), x1 - 1, y))));
  if (bmp->bpp == 8) {
    std::memset(bmp->rows[y] + x0, static_cast<uint8_t>(col), x1 - x0);
  } else {
    uint32_t *p = reinterpret_cast<uint32_t *>(bmp->rows[y]);
    for (int32_t x = x0; x < x1; x++) p[x] = col;
  }
}

// With channels in 0..255 the largest result is 3 * 255 * 255 = 195075. Leaving out the square
// root keeps the order of distances the same.
int32_t squared_distance(const uint8_t *entry, int r, int g, int b) {
  int dr = entry[0] - r, dg = entry[1] - g, db = entry[2] - b;
  return dr * dr + dg * dg + db * db;
}

// The static palette lives as long as the program, so the returned reference stays valid. With a
// null palette every index counts as black.
const cpalette &palette_or_black(const cpalette *pal) {
  static const cpalette black = {};
  return pal ? *pal : black;
}

// Outcode of a point against the clip box: 1 left, 2 above, 4 right, 8 below.
int code_point(const brel_clip_rect &box, int64_t x, int64_t y) {
  // The sides are tested independently, so corners combine bits: a point left of and above the box
  // gives 3. Two codes sharing a bit mean both points lie beyond the same side.
  int code = 0;
  if (x < box.x0) code |= 1;
  if (y < box.y0) code |= 2;
  if (x >= box.x1) code |= 4;
  if (y >= box.y1) code |= 8;
  return code;
}

// The point at fraction t (16.16) of the way from p1 to p2.
int64_t interpolate(int64_t p1, int64_t p2, int64_t t) { return ((65536 - t) * p1 + t * p2) >> 16; }

}  // namespace

// ---- Bitmaps and palettes --------------------------------------------------

cbitmap *brel_create_bitmap(int32_t width, int32_t height, int32_t bpp) {
  if (width <= 0 || height <= 0) return nullptr;
  // Multiplied before dividing, so depths below 8 keep their fraction of a byte: width 10 at depth
  // 4 gives 5 bytes. A negative depth counts as empty rows.
  int64_t row_bytes = max64(static_cast<int64_t>(width) * bpp / 8, 0);
  int64_t record_bytes =
      static_cast<int64_t>(sizeof(cbitmap)) + static_cast<int64_t>(sizeof(uint8_t *)) * height;
  // Compared before multiplying: the product of two outside sides may not fit.
  if (row_bytes > ALLOC_LIMIT / height || record_bytes > ALLOC_LIMIT) return nullptr;
  int64_t pixel_bytes = row_bytes * height;
  // One block holds the record and, directly behind it, the row pointer table.
  cbitmap *bmp = static_cast<cbitmap *>(brel_calloc(static_cast<uint32_t>(record_bytes)));
  if (!bmp) return nullptr;
  // The pixel block gets the allocator's spare bytes where they fit; one of
  // the whole limit (16384 x 16384 pixels of 32 bits) is taken exact.
  const uint32_t block = static_cast<uint32_t>(pixel_bytes);
  bmp->pixels = static_cast<uint8_t *>(pixel_bytes <= ALLOC_LIMIT - ALLOC_SPARE ? brel_malloc(block)
                                                                                : brel_calloc(block));
  if (!bmp->pixels) {
    // The counter has not been raised yet, so a failed creation leaves it unchanged.
    brel_free(bmp);
    return nullptr;
  }
  bmp->width = width;
  bmp->height = height;
  bmp->bpp = bpp;
  bmp->rows = reinterpret_cast<uint8_t **>(bmp + 1);
  // Rows are packed without padding: 10 pixels at 32 bits put them 40 bytes apart.
  // brel_clear_bitmap relies on this to wipe all rows with one memset.
  for (int32_t i = 0; i < height; i++) bmp->rows[i] = bmp->pixels + i * row_bytes;
  // Reads width and height, so it has to come after they are set.
  brel_reset_clip(bmp);
  brel_items_created++;
  return bmp;
}

int brel_destroy_bitmap(cbitmap *bmp) {
  if (!bmp) return 0;
  // Goes first because the pointer is read from the record freed next. The row table shares the
  // record's block and needs no free of its own.
  brel_free(bmp->pixels);
  brel_free(bmp);
  brel_items_created--;
  return 0;
}

void brel_clear_bitmap(cbitmap *bmp) {
  if (!bmp || !bmp->rows || bmp == brel_screen) return;
  int64_t row_bytes = max64(static_cast<int64_t>(bmp->width) * bmp->bpp / 8, 0);
  std::memset(bmp->pixels, 0, row_bytes * bmp->height);
}

cpalette *brel_create_palette() {
  cpalette *pal = static_cast<cpalette *>(brel_calloc(sizeof(cpalette)));
  if (pal) brel_items_created++;
  return pal;
}

void brel_destroy_palette(cpalette *pal) {
  if (!pal) return;
  brel_free(pal);
  brel_items_created--;
}

void brel_reset_clip(cbitmap *bmp) {
  bmp->clip_x0 = 0;
  bmp->clip_x1 = bmp->width;
  bmp->clip_y0 = 0;
  bmp->clip_y1 = bmp->height;
}

// On a 640 x 480 bitmap, (-5, 3, 700, 100) becomes (0, 3, 640, 100). A left edge beyond the width
// is kept as given and simply yields an empty rectangle.
void brel_set_clip(cbitmap *bmp, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  bmp->clip_x0 = x0 > 0 ? x0 : 0;
  bmp->clip_y0 = y0 > 0 ? y0 : 0;
  bmp->clip_x1 = x1 < bmp->width ? x1 : bmp->width;
  bmp->clip_y1 = y1 < bmp->height ? y1 : bmp->height;
}

// There is one slot, so a second save overwrites the first and save/restore pairs cannot be
// nested.
void brel_save_clip(const cbitmap *bmp) {
  brel_clipdat = {bmp->clip_x0, bmp->clip_x1, bmp->clip_y0, bmp->clip_y1};
}

// The saved values are not checked against this bitmap's size; brel_clip_box narrows them whenever
// they are used.
void brel_restore_clip(cbitmap *bmp) {
  bmp->clip_x0 = brel_clipdat.x0;
  bmp->clip_x1 = brel_clipdat.x1;
  bmp->clip_y0 = brel_clipdat.y0;
  bmp->clip_y1 = brel_clipdat.y1;
}

brel_clip_rect brel_clip_box(const cbitmap *bmp) {
  return {bmp->clip_x0 > 0 ? bmp->clip_x0 : 0, bmp->clip_x1 < bmp->width ? bmp->clip_x1 : bmp->width,
          bmp->clip_y0 > 0 ? bmp->clip_y0 : 0, bmp->clip_y1 < bmp->height ? bmp->clip_y1 : bmp->height};
}

void brel_clip(const cbitmap *src, const cbitmap *dst, int32_t *sx_, int32_t *sy_, int32_t *dx_, int32_t *dy_,
               int32_t *w_, int32_t *h_) {
  const brel_clip_rect box = brel_clip_box(dst);
  // Only the far sides are tested here. The early exit zeroes the height and leaves the other
  // values untouched, so callers must look at h as well as w.
  if (!(*sx_ < src->width && *sy_ < src->height && *dx_ < box.x1 && *dy_ < box.y1)) {
    *h_ = 0;
    return;
  }
  // 64-bit arithmetic: no sum of the caller's values can wrap.
  int64_t sx = *sx_, sy = *sy_, dx = *dx_, dy = *dy_, w = *w_, h = *h_;
  // Cutting columns off the source's left moves the target right by the same amount: sx = -3, dx =
  // 5, w = 10 becomes sx = 0, dx = 8, w = 7. This must precede the destination trimming, which
  // needs the final dx.
  if (sx < 0) {
    w += sx;
    dx -= sx;
    sx = 0;
  }
  if (sy < 0) {
    h += sy;
    dy -= sy;
    sy = 0;
  }
  if (sx + w > src->width) w = src->width - sx;
  if (sy + h > src->height) h = src->height - sy;
  // Width and source start change by the same d, so sx + w stays put and the source limit set
  // above still holds. With box.x0 = 10, dx = 2, sx = 0 and w = 20, d is 8, giving dx = 10, sx = 8
  // and w = 12.
  if (dx < box.x0) {
    int64_t d = box.x0 - dx;
    w -= d;
    sx += d;
    dx = box.x0;
  }
  if (dy < box.y0) {
    int64_t d = box.y0 - dy;
    h -= d;
    sy += d;
    dy = box.y0;
  }
  // The size may turn negative when nothing overlaps; it is passed on like that and means an empty
  // copy.
  if (dx + w > box.x1) w = box.x1 - dx;
  if (dy + h > box.y1) h = box.y1 - dy;
  *sx_ = to_i32(sx);
  *sy_ = to_i32(sy);
  *dx_ = to_i32(dx);
  *dy_ = to_i32(dy);
  *w_ = to_i32(w);
  *h_ = to_i32(h);
  // A copy that is not empty reads inside src and writes inside dst's clip box.
  brel_assert(w <= 0 || h <= 0 ||
              (sx >= 0 && sy >= 0 && sx + w <= src->width && sy + h <= src->height && dx >= box.x0 &&
               dy >= box.y0 && dx + w <= box.x1 && dy + h <= box.y1));
}

int brel_find_colour(int r, int g, int b, const cpalette *pal) {
  const cpalette &p = palette_or_black(pal);
  int best = 0;
  int32_t best_distance = INT32_MAX;
  for (int i = 0; i < 256; i++) {
    int32_t d = squared_distance(&p.rgb[3 * i], r, g, b);
    if (d == 0) return i;
    // Strictly less, so a later entry at the same distance does not replace an earlier one.
    if (d < best_distance) {
      best_distance = d;
      best = i;
    }
  }
  return best;
}

void brel_convert_bitmap(const cbitmap *src, cbitmap *dst, const cpalette *pal) {
  if (!src || !dst || src->width != dst->width || src->height != dst->height) return;
  if (src->bpp == dst->bpp) {
    brel_blit(src, dst, 0, 0, 0, 0, src->width, src->height);
    return;
  }
  const cpalette &p = palette_or_black(pal);
  if (src->bpp == 8 && dst->bpp == 32 && src->rows && dst->rows) {
    // The table is built once per call, leaving one lookup per pixel. An entry of (255, 128, 0)
    // becomes 0xFFFF8000; index 0 keeps its RGB and only loses its alpha.
    uint32_t colour[256];
    for (int i = 0; i < 256; i++)
      colour[i] = (i == 0 ? 0u : 0xFF000000u) | p.rgb[3 * i] << 16 | p.rgb[3 * i + 1] << 8 | p.rgb[3 * i + 2];
    for (int32_t y = 0; y < src->height; y++) {
      const uint8_t *s = src->rows[y];
      uint32_t *d = reinterpret_cast<uint32_t *>(dst->rows[y]);
      for (int32_t x = 0; x < src->width; x++) d[x] = colour[s[x]];
    }
    return;
  }
  if (src->bpp == 32 && dst->bpp == 8 && src->rows && dst->rows) {
    for (int32_t y = 0; y < src->height; y++) {
      for (int32_t x = 0; x < src->width; x++) {
        uint32_t v = static_cast<uint32_t>(brel_getpixel(src, x, y));
        // Alpha plays no part in the match: a transparent pixel is matched by its RGB like an
        // opaque one.
        int r = v >> 16 & 0xFF, g = v >> 8 & 0xFF, b = v & 0xFF;
        int best = 0;
        int32_t best_distance = INT32_MAX;
        for (int i = 0; i < 256; i++) {
          int32_t d = squared_distance(&p.rgb[3 * i], r, g, b);
          // The first entry close enough wins, even over an exact match further on. A difference
          // of 2 in each channel gives 12 and is taken; 3 in each gives 27 and the search
          // continues.
          if (d < 27) {
            best = i;
            break;
          }
          if (d < best_distance) {
            best_distance = d;
            best = i;
          }
        }
        brel_putpixel(dst, x, y, best);
      }
    }
  }
}

void brel_fade_palette_moment(const cpalette *a, const cpalette *b, int t) {
  if (!brel_palette) return;
  if (t < 0) t = 0;
  if (t > 256) t = 256;
  const cpalette &pa = palette_or_black(a), &pb = palette_or_black(b);
  // Each product is rounded down separately, so t = 0 and t = 256 reproduce a and b exactly, while
  // two values of 255 at t = 128 give 127 + 127 = 254. Either input may be brel_palette itself,
  // since a byte is read before it is overwritten.
  for (int i = 0; i < 768; i++) brel_palette->rgb[i] = ((256 - t) * pa.rgb[i] >> 8) + (t * pb.rgb[i] >> 8);
}

// ---- Drawing primitives ----------------------------------------------------

void brel_putpixel(cbitmap *bmp, int32_t x, int32_t y, uint32_t col) {
  if (!drawable(bmp) || !inside(brel_clip_box(bmp), x, y)) return;
  store(bmp, x, y, col);
}

void brel_put_pixel(cbitmap *bmp, int32_t x, int32_t y, uint32_t col) {
  if (bmp) brel_putpixel(bmp, x, y, col);
}

int32_t brel_getpixel(const cbitmap *bmp, int32_t x, int32_t y) {
  if (!drawable(bmp) || !inside(brel_clip_box(bmp), x, y)) return 0;
  if (bmp->bpp == 8) return bmp->rows[y][x];
  // Pixels with alpha 0x80 or more come back negative: 0xFF000000 reads as -16777216. Cast to
  // uint32_t before taking channels apart.
  return static_cast<int32_t>(reinterpret_cast<const uint32_t *>(bmp->rows[y])[x]);
}

void brel_hline(cbitmap *bmp, int32_t x1, int32_t x2, int32_t y, uint32_t col) {
  if (!drawable(bmp)) return;
  const brel_clip_rect box = brel_clip_box(bmp);
  if (y < box.y0 || y >= box.y1) return;
  // Both ends are inclusive here. With columns 0..9 drawable, ends 12 and -4 give a = 0 and b = 9,
  // and fill_span receives the exclusive end 10.
  int64_t a = max64(min64(x1, x2), box.x0), b = min64(max64(x1, x2), box.x1 - 1);
  if (a <= b) fill_span(bmp, y, static_cast<int32_t>(a), static_cast<int32_t>(b + 1), col);
}

void brel_vline(cbitmap *bmp, int32_t x, int32_t y1, int32_t y2, uint32_t col) {
  if (!drawable(bmp)) return;
  const brel_clip_rect box = brel_clip_box(bmp);
  if (x < box.x0 || x >= box.x1) return;
  int64_t a = max64(min64(y1, y2), box.y0), b = min64(max64(y1, y2), box.y1 - 1);
  for (int64_t y = a; y <= b; y++) store(bmp, x, static_cast<int32_t>(y), col);
}

void brel_rect(cbitmap *bmp, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t col) {
  if (!drawable(bmp)) return;
  brel_vline(bmp, x1, y1, y2, col);
  brel_vline(bmp, x2, y1, y2, col);
  brel_hline(bmp, x1, x2, y1, col);
  brel_hline(bmp, x1, x2, y2, col);
}

void brel_rectfill(cbitmap *bmp, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t col) {
  if (!drawable(bmp)) return;
  const brel_clip_rect box = brel_clip_box(bmp);
  // xb and yb are exclusive. The addition is done in 64 bits, so a corner at INT32_MAX does not
  // wrap.
  int64_t xa = max64(min64(x1, x2), box.x0), xb = min64(max64(x1, x2) + 1, box.x1);
  int64_t ya = max64(min64(y1, y2), box.y0), yb = min64(max64(y1, y2) + 1, box.y1);
  // fill_span needs x0 <= x1, as a negative length would become a huge memset count. Rows need no
  // such test because the loop then runs zero times.
  if (xa >= xb) return;
  for (int64_t y = ya; y < yb; y++)
    fill_span(bmp, static_cast<int32_t>(y), static_cast<int32_t>(xa), static_cast<int32_t>(xb), col);
}

void brel_rect_lit(cbitmap *bmp, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t col_low,
                   uint32_t col_fill, uint32_t col_high) {
  if (!drawable(bmp)) return;
  // The fill comes first so that the edges end up on top. The shortened edges take (x1, y1) as the
  // top left corner; they leave that corner and (x2, y2) in the fill colour, while the other two
  // corners take col_high at the top right and col_low at the bottom left.
  brel_rectfill(bmp, x1, y1, x2, y2, col_fill);
  brel_hline(bmp, to_i32(int64_t{x1} + 1), x2, y1, col_high);
  brel_vline(bmp, x2, y1, to_i32(int64_t{y2} - 1), col_high);
  brel_hline(bmp, x1, to_i32(int64_t{x2} - 1), y2, col_low);
  brel_vline(bmp, x1, to_i32(int64_t{y1} + 1), y2, col_low);
}

void brel_line_noclip(cbitmap *bmp, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t col) {
  if (!drawable(bmp)) return;
  const brel_clip_rect box = brel_clip_box(bmp);
  // 64-bit 16.16 positions: coordinates beyond +-32767 step as smaller ones do.
  int64_t ddx = int64_t{x2} - x1, ddy = int64_t{y2} - y1;
  // One step per pixel along the longer axis, so the line has no gaps. A single point gives n = 0,
  // hence the guards on the divisions below.
  int64_t n = max64(ddx < 0 ? -ddx : ddx, ddy < 0 ? -ddy : ddy);
  int64_t sx = n ? ddx * 65536 / n : 0, sy = n ? ddy * 65536 / n : 0;
  // The added half makes the later shift round to the nearest pixel. From (0, 0) to (4, 2), sy is
  // 32768 and the rows visited are 0, 1, 1, 2, 2.
  int64_t x = int64_t{x1} * 65536 + 0x8000, y = int64_t{y1} * 65536 + 0x8000;
  for (int64_t i = 0; i <= n; i++) {
    int64_t px = x >> 16, py = y >> 16;
    if (inside(box, px, py)) store(bmp, static_cast<int32_t>(px), static_cast<int32_t>(py), col);
    x += sx;
    y += sy;
  }
}

void brel_line(cbitmap *bmp, int32_t x1_, int32_t y1_, int32_t x2_, int32_t y2_, uint32_t col) {
  if (!bmp) return;
  // Straight lines leave here, so the clipping below starts with ends that differ on both axes,
  // which its divisions depend on.
  if (x1_ == x2_) {
    brel_vline(bmp, x1_, y1_, y2_, col);
    return;
  }
  if (y1_ == y2_) {
    brel_hline(bmp, x1_, x2_, y1_, col);
    return;
  }
  if (!drawable(bmp)) return;
  const brel_clip_rect box = brel_clip_box(bmp);
  int64_t x1 = x1_, y1 = y1_, x2 = x2_, y2 = y2_;
  // Each round puts one end onto the clip boundary and swaps the ends; a line
  // that meets the rectangle is settled within a few rounds. The cap only
  // guards against a line grazing a corner and never settling.
  for (int round = 0; round < 16; round++) {
    int c1 = code_point(box, x1, y1), c2 = code_point(box, x2, y2);
    if (c1 == 0 && c2 == 0) {
      brel_line_noclip(bmp, to_i32(x1), to_i32(y1), to_i32(x2), to_i32(y2), col);
      return;
    }
    // Both ends lie beyond the same side, so no part of the line can reach the box.
    if (c1 & c2) return;
    int64_t qx = x1, qy = y1;
    bool moved_horizontally = false;
    if (c1 & 1) {
      // The test above ensures x2 is not left of the box, so the divisor is positive. With box.x0
      // = 0, a line from (-5, 0) to (5, 10) gives t = 32768 and the new end (0, 5). The max64
      // below catches a t rounded down that would stop just short of the edge.
      int64_t t = (box.x0 - qx) * 65536 / (x2 - qx);
      int64_t nx = max64(interpolate(qx, x2, t), box.x0);
      qy = interpolate(qy, y2, t);
      qx = nx;
      moved_horizontally = true;
    } else if (c1 & 4) {
      // Aims at box.x1 - 1, the last drawable column, because x1 itself is exclusive.
      int64_t t = (qx - (box.x1 - 1)) * 65536 / (qx - x2);
      int64_t nx = interpolate(qx, x2, t);
      if (nx >= box.x1) nx = box.x1 - 1;
      qy = interpolate(qy, y2, t);
      qx = nx;
      moved_horizontally = true;
    }
    if (c1 & 2) {
      // The horizontal move may have brought qy level with y2, which would make the divisor below
      // zero.
      if (moved_horizontally && qy == y2) return;
      int64_t t = (box.y0 - qy) * 65536 / (y2 - qy);
      int64_t ny = max64(interpolate(qy, y2, t), box.y0);
      qx = interpolate(qx, x2, t);
      qy = ny;
    } else if (c1 & 8) {
      if (qy == y2) return;
      int64_t t = (qy - (box.y1 - 1)) * 65536 / (qy - y2);
      int64_t ny = interpolate(qy, y2, t);
      if (ny >= box.y1) ny = box.y1 - 1;
      qx = interpolate(qx, x2, t);
      qy = ny;
    }
    // Rounding can leave both ends in one column or, below, in one row. Such a line is finished as
    // a straight run, since another round could divide by zero.
    if (qx == x2) {
      brel_vline(bmp, to_i32(qx), to_i32(qy), to_i32(y2), col);
      return;
    }
    if (qy == y2) {
      brel_hline(bmp, to_i32(x2), to_i32(qx), to_i32(y2), col);
      return;
    }
    // Swapping the ends lets the next round clip the other one with the same code. An end that was
    // already inside passes through unchanged.
    x1 = x2;
    y1 = y2;
    x2 = qx;
    y2 = qy;
  }
}
