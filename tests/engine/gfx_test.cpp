// Bitmaps, palettes, clipping and the drawing primitives.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/brel.h"
#include "engine/gfx.h"
#include "engine/mem.h"
#include "engine/video.h"
#include "engine/voxmap.h"

namespace {

using point_set = std::set<std::pair<int, int>>;

// Every pixel that is not 0, read straight from the rows (not through the clip).
point_set set_pixels(const cbitmap *b) {
  // Only 8 and 32 bits can be read here: whatever is not 8 is taken as four-byte words, so a
  // 16-bit bitmap would be read past the end of its rows.
  point_set s;
  for (int y = 0; y < b->height; y++)
    for (int x = 0; x < b->width; x++)
      if (b->bpp == 8 ? b->rows[y][x] != 0 : reinterpret_cast<uint32_t *>(b->rows[y])[x] != 0)
        s.insert({x, y});
  return s;
}

// The set is ordered by x, then y, so equal sets give equal text, and a failed comparison prints
// the points themselves.
std::string show(const point_set &s) {
  std::string out;
  for (auto &p : s) out += "(" + std::to_string(p.first) + "," + std::to_string(p.second) + ")";
  return out;
}

// Both ends are included, as in the drawing calls: (5, 0, 127) gives 128 points. With x0 > x1 the
// set is empty.
point_set row_span(int y, int x0, int x1) {
  point_set s;
  for (int x = x0; x <= x1; x++) s.insert({x, y});
  return s;
}

// Owns one bitmap and destroys it at the end of the scope, also when an ASSERT leaves the test
// early. The conversion lets it stand wherever a cbitmap * is wanted. Do not copy one: both copies
// would destroy the same bitmap.
struct bitmap_ptr {
  cbitmap *b;
  explicit bitmap_ptr(cbitmap *bmp) : b(bmp) {}
  ~bitmap_ptr() { brel_destroy_bitmap(b); }
  cbitmap *operator->() const { return b; }
  operator cbitmap *() const { return b; }
};

// The peak resident size (KiB) of a child that runs body and ends with its
// result (0 for success) without freeing anything; -1 when it did not end so.
long child_peak_kib(bool (*body)(), int *status) {
  // The child leaves through _exit, which runs no exit handlers and flushes no stdio buffers, so
  // the test runner's pending output is not written twice.
  const pid_t child = fork();
  if (child == 0) _exit(body() ? 0 : 1);
  struct rusage usage {};
  // -1 means that fork or wait4 failed. A child killed by a signal still yields its peak here, so
  // the caller has to look at the status as well.
  if (child < 0 || wait4(child, status, 0, &usage) != child) return -1;
  return usage.ru_maxrss;
}

// The largest picture, 16384 x 16384 pixels of 32 bits, is a pixel block of
// the allocator's whole limit. It is made in a child that ends without
// freeing it: freeing would poison, and so touch, every page of the
// gigabyte, where making it touches none of them (the address sanitizer
// writes its shadow of the block, an eighth of it).
TEST(Bitmap, TheLargestPictureTakesTheAllocatorsWholeLimit) {
  // -1 has its low seven bits set, which WIFEXITED does not take for a normal exit. If fork fails
  // and the status is never written, the ASSERT below stops the test.
  int made = -1, idle = -1;
  const long peak = child_peak_kib(
      [] {
        // The allocator's header lies directly before the pixels, hence index -1. Row 16383 starts
        // at byte 16383 * 65536 = 1073676288, and reading its last pixel brings in just the end of
        // the block.
        cbitmap *b = brel_create_bitmap(16384, 16384, 32);
        return b && reinterpret_cast<alloc_header *>(b->pixels)[-1].size == ALLOC_LIMIT &&
               b->rows[16383] == b->pixels + int64_t{16383} * 16384 * 4 &&
               reinterpret_cast<uint32_t *>(b->rows[16383])[16383] == 0;
      },
      &made);
  // A child that does nothing has the peak inherited from the test process. Subtracting it leaves
  // what making the bitmap added.
  const long baseline = child_peak_kib([] { return true; }, &idle);
  ASSERT_TRUE(WIFEXITED(made) && WIFEXITED(idle));
  EXPECT_EQ(WEXITSTATUS(made), 0) << "16384 x 16384 x 32 bits was refused";
  // The bound is 262144 KiB (256 MiB). The sanitizer's shadow of a 1 GiB block is 128 MiB and fits
  // below it, while touching the whole block would cost 1048576 KiB.
  EXPECT_LT(peak - baseline, 256 << 10) << "making the block touched " << (peak - baseline) << " KiB";
  // One row or one column more is past the limit.
  EXPECT_EQ(brel_create_bitmap(16384, 16385, 32), nullptr);
  EXPECT_EQ(brel_create_bitmap(16385, 16384, 32), nullptr);
}

TEST(Bitmap, CreationRefusesEmptySidesAndHugeBlocks) {
  EXPECT_EQ(brel_create_bitmap(0, 5, 8), nullptr);
  EXPECT_EQ(brel_create_bitmap(5, -1, 8), nullptr);
  EXPECT_EQ(brel_create_bitmap(100000, 100000, 32), nullptr)
      << "the pixel block is beyond the allocator's limit";
  EXPECT_EQ(brel_create_bitmap(1, 0x7FFFFFFF, 8), nullptr) << "the row table is beyond the allocator's limit";
  // A row takes 137846754 * 2145421458 / 8 = 36967422993405916 bytes, rounded down. Times 499 that
  // is 2^64 + 468, so a wrapped product would pass for a request of 468 bytes.
  EXPECT_EQ(brel_create_bitmap(137846754, 499, 2145421458), nullptr)
      << "row bytes times height overflows 64 bits";
  EXPECT_EQ(brel_create_bitmap(0x7FFFFFFF, 0x7FFFFF, 0x7FFFFFFF), nullptr)
      << "the largest sides a row table allows";

  // The counter is shared by the whole process, so it is compared with its value before the call
  // and not with 0.
  int before = brel_items_created;
  cbitmap *b = brel_create_bitmap(1, 1, 32);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(brel_items_created, before + 1);
  EXPECT_EQ(*reinterpret_cast<uint32_t *>(b->pixels), 0u);
  EXPECT_EQ(b->user, 0);
  // Clip bounds are half-open: x1 and y1 are the first column and row outside. A new bitmap starts
  // with its full area, here 0 to 1 both ways.
  EXPECT_EQ(b->clip_x0, 0);
  EXPECT_EQ(b->clip_x1, 1);
  EXPECT_EQ(b->clip_y0, 0);
  EXPECT_EQ(b->clip_y1, 1);
  brel_destroy_bitmap(b);
  EXPECT_EQ(brel_items_created, before);
  EXPECT_EQ(brel_destroy_bitmap(nullptr), 0);
}

TEST(Voxmap, CreationRefusesBlocksBeyondTheLimitWithoutOverflow) {
  // The product is 2^64 + 150634, so a check made after a 64-bit multiplication would see a small
  // block and let it through.
  EXPECT_EQ(brel_create_voxmap(1064822425, 132046, 131195), nullptr)
      << "the voxel count wraps a 64-bit product";
  EXPECT_EQ(brel_create_voxmap(0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF), nullptr);
  EXPECT_EQ(brel_create_voxmap(1024, 1024, 1025), nullptr) << "one slice past the allocator's limit";
  cvoxmap *m = brel_create_voxmap(3, 2, 4);
  ASSERT_NE(m, nullptr);
  // A voxel takes one byte and a slice 3 * 2 = 6, so slice 3 begins at 18. The slices point into
  // the one voxel block instead of having pixels of their own.
  EXPECT_EQ(m->slices[3]->pixels, m->voxels + 18);
  brel_destroy_voxmap(m);
}

TEST(Bitmap, RowTableFollowsTheRecordAndRowsAreContiguous) {
  for (int bpp : {8, 32}) {
    bitmap_ptr b(brel_create_bitmap(7, 3, bpp));
    // The row table starts right behind the bitmap record, so the record's size fixes where the
    // table lies. Rows have no padding: with 7 columns, row 2 starts at byte 14 for 8 bits and at
    // byte 56 for 32 bits.
    EXPECT_EQ(reinterpret_cast<void *>(b->rows), reinterpret_cast<void *>(b.b + 1));
    for (int i = 0; i < 3; i++)
      EXPECT_EQ(b->rows[i], b->pixels + i * 7 * bpp / 8) << "bpp " << bpp << " row " << i;
  }
}

TEST(Bitmap, ClearIgnoresTheClipAndLeavesTheScreenAlone) {
  bitmap_ptr b(brel_create_bitmap(4, 4, 32));
  // The fill has to come before the clip is narrowed. A clear that kept to the 1 x 1 clip set next
  // would then leave 15 white pixels behind.
  brel_rectfill(b, 0, 0, 3, 3, 0xFFFFFFFF);
  brel_set_clip(b, 1, 1, 2, 2);
  brel_clear_bitmap(b);
  EXPECT_TRUE(set_pixels(b).empty());
  // Nothing is compared for the screen and for null; the test asks only that both calls return.
  brel_clear_bitmap(brel_screen);
  brel_clear_bitmap(nullptr);
}

TEST(Clip, SetClipClampsToTheBitmapOnly) {
  bitmap_ptr b(brel_create_bitmap(128, 128, 8));
  // The argument order differs between the two halves of a case: the inputs are x0, y0, x1, y1,
  // but brel_clip_rect is x0, x1, y0, y1. So 3, 4, 50, 60 is expected as {3, 50, 4, 60}.
  struct {
    int x0, y0, x1, y1;
    brel_clip_rect want;
  } cases[] = {
      {-5, -5, 1000, 1000, {0, 128, 0, 128}},
      {10, 10, 5, 5, {10, 5, 10, 5}},
      {3, 4, 50, 60, {3, 50, 4, 60}},
  };
  for (auto &c : cases) {
    brel_set_clip(b, c.x0, c.y0, c.x1, c.y1);
    EXPECT_EQ(b->clip_x0, c.want.x0);
    EXPECT_EQ(b->clip_x1, c.want.x1);
    EXPECT_EQ(b->clip_y0, c.want.y0);
    EXPECT_EQ(b->clip_y1, c.want.y1);
  }
  // An inverted rectangle is stored as given, not swapped. Pixel (7, 7) lies between 5 and 10, so
  // it would be drawn if the edges were put in order.
  brel_set_clip(b, 10, 10, 5, 5);
  brel_rectfill(b, 0, 0, 127, 127, 1);
  brel_line(b, 0, 0, 127, 127, 1);
  brel_putpixel(b, 7, 7, 1);
  EXPECT_TRUE(set_pixels(b).empty()) << "an inverted clip rectangle lets nothing be drawn";
  brel_reset_clip(b);
  EXPECT_EQ(b->clip_x1, 128);
  EXPECT_EQ(b->clip_y1, 128);
}

TEST(Clip, SaveSlotIsOneLevelAndHasNoOwner) {
  bitmap_ptr a(brel_create_bitmap(64, 64, 8)), b(brel_create_bitmap(64, 64, 8));
  brel_set_clip(a, 1, 2, 30, 40);
  brel_save_clip(a);
  brel_set_clip(a, 0, 0, 5, 5);
  brel_set_clip(b, 7, 8, 9, 10);
  // This overwrites the rectangle saved from a, (1, 30, 2, 40), with b's (7, 9, 8, 10). Restoring
  // a therefore hands it b's clip: a save and its restore must not have another save between them.
  brel_save_clip(b);
  brel_restore_clip(a);
  EXPECT_EQ(a->clip_x0, 7);
  EXPECT_EQ(a->clip_x1, 9);
  EXPECT_EQ(a->clip_y0, 8);
  EXPECT_EQ(a->clip_y1, 10);
}

TEST(Clip, RectangleFromALargerBitmapNeverLeadsOutside) {
  bitmap_ptr big(brel_create_bitmap(200, 200, 8)), small(brel_create_bitmap(10, 10, 8));
  bitmap_ptr src(brel_create_bitmap(200, 200, 8));
  brel_rectfill(src, 0, 0, 199, 199, 5);
  brel_save_clip(big);
  // The restore does not trim the rectangle to the new bitmap, so the clip alone is no bound for
  // memory access. Drawing and reading have to respect the bitmap's own width and height too.
  brel_restore_clip(small);  // (0, 200, 0, 200) on a 10 x 10 bitmap
  brel_rectfill(small, -50, -50, 300, 300, 1);
  brel_hline(small, 0, 300, 9, 2);
  brel_vline(small, 9, 0, 300, 2);
  brel_line(small, 0, 0, 199, 150, 3);
  brel_putpixel(small, 150, 5, 4);
  EXPECT_EQ(brel_getpixel(small, 150, 5), 0);
  brel_draw_sprite(src, small, 0, 0, 0, 0, 200, 200);
  brel_blit(src, small, 0, 0, 0, 0, 200, 200);
  brel_stretch_blit(src, small, 0, 0, 300, 300, 0);
  brel_draw_sprite_col(src, small, 0, 0, 0, 0, 200, 200, 9, 1);
  // The first fill sets the 100 pixels to 1, and the count holds only if no later call writes a 0
  // into the bitmap.
  EXPECT_EQ(set_pixels(small).size(), 100u);
}

// One call of brel_clip: the rectangle as passed in, the destination's clip, and the want_ values
// expected after the call has trimmed the six numbers in place.
struct copy_case {
  const char *name;
  int32_t sx, sy, dx, dy, w, h;
  brel_clip_rect dst_clip;
  int32_t want_sx, want_sy, want_dx, want_dy, want_w, want_h;
};

TEST(Clip, CopyRectangleIsTrimmedToSourceAndDestination) {
  bitmap_ptr src(brel_create_bitmap(16, 16, 8)), dst(brel_create_bitmap(64, 64, 8));
  // Cutting one side moves the other along. In the clip left edge case dx 4 lies 6 columns before
  // the clip at 10, so sx goes from 0 to 6, dx to 10 and w from 16 to 10. An empty result can show
  // in either size: a start beyond the source gives h 0 with w still 5, and a copy wholly to the
  // left gives w = 16 - 40 = -24.
  const copy_case cases[] = {
      {"source left of 0 drops columns", -4, 0, 2, 0, 16, 16, {0, 64, 0, 64}, 0, 0, 6, 0, 12, 16},
      {"source start beyond the source", 16, 0, 0, 0, 5, 5, {0, 64, 0, 64}, 16, 0, 0, 0, 5, 0},
      {"destination beyond the clip", 0, 0, 64, 0, 5, 5, {0, 64, 0, 64}, 0, 0, 64, 0, 5, 0},
      {"clip left edge skips source columns", 0, 0, 4, 0, 16, 16, {10, 64, 0, 64}, 6, 0, 10, 0, 10, 16},
      {"clip right and bottom", 0, 0, 56, 60, 16, 16, {0, 64, 0, 64}, 0, 0, 56, 60, 8, 4},
      {"source wider than itself", 8, 8, 0, 0, 100, 100, {0, 64, 0, 64}, 8, 8, 0, 0, 8, 8},
      {"top clip", 0, 0, 0, -5, 16, 16, {0, 64, 0, 64}, 0, 5, 0, 0, 16, 11},
      {"wholly left: negative width", 0, 0, -40, 0, 16, 16, {0, 64, 0, 64}, 40, 0, 0, 0, -24, 16},
  };
  for (const copy_case &c : cases) {
    SCOPED_TRACE(c.name);
    brel_set_clip(dst, c.dst_clip.x0, c.dst_clip.y0, c.dst_clip.x1, c.dst_clip.y1);
    int32_t sx = c.sx, sy = c.sy, dx = c.dx, dy = c.dy, w = c.w, h = c.h;
    brel_clip(src, dst, &sx, &sy, &dx, &dy, &w, &h);
    EXPECT_EQ(h, c.want_h);
    EXPECT_EQ(w, c.want_w);
    // When h is 0 there is nothing to copy and the positions are not compared, though the table
    // lists them. A negative w does not skip these checks.
    if (c.want_h > 0) {
      EXPECT_EQ(sx, c.want_sx);
      EXPECT_EQ(sy, c.want_sy);
      EXPECT_EQ(dx, c.want_dx);
      EXPECT_EQ(dy, c.want_dy);
    }
  }
  // Extreme values neither wrap nor let a copy through.
  int32_t sx = INT32_MIN, sy = 0, dx = INT32_MAX - 1, dy = 0, w = INT32_MAX, h = 4;
  // Dropping the 2^31 columns left of the source leaves w = INT32_MAX - 2^31 = -1, but moves dx
  // far beyond 32 bits. The test accepts any result in which one of the sizes is not positive.
  brel_clip(src, dst, &sx, &sy, &dx, &dy, &w, &h);
  EXPECT_TRUE(w <= 0 || h <= 0);
}

// Three bytes per entry in the order red, green, blue, wrapped to 8 bits: entry 7 is (21, 35, 49),
// and the red of entry 100 is 300 - 256 = 44. The caller destroys the palette.
cpalette *test_palette() {
  cpalette *pal = brel_create_palette();
  for (int i = 0; i < 256; i++) {
    pal->rgb[3 * i] = static_cast<uint8_t>(i * 3);
    pal->rgb[3 * i + 1] = static_cast<uint8_t>(i * 5);
    pal->rgb[3 * i + 2] = static_cast<uint8_t>(i * 7);
  }
  return pal;
}

TEST(Palette, ConversionTo32BitsMakesIndexZeroTransparent) {
  cpalette *pal = test_palette();
  bitmap_ptr src(brel_create_bitmap(2, 1, 8)), dst(brel_create_bitmap(2, 1, 32));
  src->rows[0][1] = 7;
  brel_set_clip(dst, 0, 0, 1, 1);  // the conversion ignores the destination's clip
  brel_convert_bitmap(src, dst, pal);
  const uint32_t *d = reinterpret_cast<uint32_t *>(dst->pixels);
  EXPECT_EQ(d[0], 0x00000000u);
  // Pixel 1 lies outside the 1 x 1 clip and must be converted all the same. Indices other than 0
  // get the opaque top byte FF above red, green and blue.
  EXPECT_EQ(d[1], 0xFF000000u | 21u << 16 | 35u << 8 | 49u);
  brel_destroy_palette(pal);
}

TEST(Palette, ConversionTo8BitsTakesACloseEntryAtOnce) {
  cpalette *pal = brel_create_palette();
  // Entry 2 is 5 units from the colour (distance 25 < 27), entry 9 exact.
  const uint8_t colour[3] = {100, 150, 200};
  pal->rgb[6] = 105, pal->rgb[7] = 150, pal->rgb[8] = 200;
  pal->rgb[27] = 100, pal->rgb[28] = 150, pal->rgb[29] = 200;
  // Entries 20 and 21 are both 6 units from the second colour (distance 36).
  pal->rgb[60] = 16, pal->rgb[61] = 10, pal->rgb[62] = 10;
  pal->rgb[63] = 10, pal->rgb[64] = 16, pal->rgb[65] = 10;
  // Moves the entries from 22 on far away from both colours, so that only the entries set above
  // compete for them.
  for (int i = 22; i < 256; i++) pal->rgb[3 * i] = 255, pal->rgb[3 * i + 1] = 255;
  pal->rgb[0] = 255;  // entry 0 far from both
  bitmap_ptr src(brel_create_bitmap(3, 1, 32)), dst(brel_create_bitmap(3, 1, 8));
  uint32_t *s = reinterpret_cast<uint32_t *>(src->pixels);
  // The top byte 0x12 must not matter: only the lower three bytes are matched with the palette.
  s[0] = 0x12000000u | colour[0] << 16 | colour[1] << 8 | colour[2];
  // Here the best distance is 36, which is not below 27, so the search does not stop early. It
  // goes on past entry 20, and entry 21, equally far, does not replace it.
  s[1] = 0xFF0A0A0Au;
  s[2] = 0xFF0A0A0Au;
  brel_set_clip(src, 0, 0, 2, 1);  // column 2 reads as 0 (black)
  brel_convert_bitmap(src, dst, pal);
  EXPECT_EQ(dst->rows[0][0], 2) << "distance below 27 wins before the exact entry";
  EXPECT_EQ(dst->rows[0][1], 20) << "ties keep the first";
  EXPECT_EQ(dst->rows[0][2], brel_find_colour(0, 0, 0, pal));
  EXPECT_EQ(brel_find_colour(100, 150, 200, pal), 9) << "brel_find_colour wants the exact match";
  brel_destroy_palette(pal);
}

TEST(Palette, FindColourAndSameDepthConversion) {
  cpalette *pal = brel_create_palette();
  pal->rgb[3 * 4] = pal->rgb[3 * 5] = 200;
  EXPECT_EQ(brel_find_colour(190, 0, 0, pal), 4) << "two identical entries: the lower index";
  EXPECT_EQ(brel_find_colour(0, 0, 0, pal), 0);
  bitmap_ptr a(brel_create_bitmap(3, 2, 8)), b(brel_create_bitmap(3, 2, 8)), c(brel_create_bitmap(3, 3, 8));
  a->rows[1][2] = 9;
  brel_convert_bitmap(a, b, pal);
  // Between bitmaps of the same depth and size the index itself is copied. With different sizes,
  // as for c below, the destination stays untouched.
  EXPECT_EQ(b->rows[1][2], 9);
  brel_convert_bitmap(a, c, pal);
  EXPECT_TRUE(set_pixels(c).empty()) << "sizes differ";
  brel_destroy_palette(pal);
}

TEST(Palette, FadeShiftsEachProductSeparately) {
  // The fade writes its result into brel_palette, which has to exist before the first call.
  brel_video_init();
  ASSERT_NE(brel_palette, nullptr);
  cpalette *a = brel_create_palette(), *b = brel_create_palette();
  for (int i = 0; i < 768; i++) a->rgb[i] = 255, b->rgb[i] = 255;
  b->rgb[0] = 0;
  struct {
    int t;
    int byte0, byte1;
  } cases[] = {{128, 127, 254}, {0, 255, 255}, {-5, 255, 255}, {256, 0, 255}, {999, 0, 255}};
  for (auto &c : cases) {
    brel_fade_palette_moment(a, b, c.t);
    EXPECT_EQ(brel_palette->rgb[0], c.byte0) << "t " << c.t;
    EXPECT_EQ(brel_palette->rgb[1], c.byte1) << "t " << c.t;
  }
  brel_destroy_palette(a);
  brel_destroy_palette(b);
  brel_video_exit();
}

// ---- primitives ------------------------------------------------------------

TEST(Primitives, RectFillAndRunsClampToTheClip) {
  // Coordinates include both ends while the clip excludes its upper one, so a vline from 125 to
  // 400 draws 125, 126 and 127. With the extreme corners the width is 2^32 - 1, too large for 32
  // bits, so ends have to be clamped before anything is subtracted.
  struct {
    const char *name;
    // The lambdas capture nothing and so convert to a plain function pointer, which lets the table
    // hold the calls themselves.
    void (*draw)(cbitmap *);
    point_set want;
  } cases[] = {
      {"rectfill corners swapped and outside", [](cbitmap *b) { brel_rectfill(b, 130, 5, -3, 5, 7); },
       row_span(5, 0, 127)},
      {"rectfill one pixel", [](cbitmap *b) { brel_rectfill(b, 0, 0, 0, 0, 7); }, {{0, 0}}},
      {"hline on row 128 is outside", [](cbitmap *b) { brel_hline(b, 10, 3, 128, 7); }, {}},
      {"hline ends in any order", [](cbitmap *b) { brel_hline(b, 10, 3, 127, 7); }, row_span(127, 3, 10)},
      {"vline clamps", [](cbitmap *b) { brel_vline(b, 2, 125, 400, 7); }, {{2, 125}, {2, 126}, {2, 127}}},
      {"rect with x1 = x2 is one column",
       [](cbitmap *b) { brel_rect(b, 4, 1, 4, 3, 7); },
       {{4, 1}, {4, 2}, {4, 3}}},
      {"rect outline",
       [](cbitmap *b) { brel_rect(b, 3, 3, 1, 1, 7); },
       {{1, 1}, {2, 1}, {3, 1}, {1, 2}, {3, 2}, {1, 3}, {2, 3}, {3, 3}}},
      {"rectfill with extreme corners", [](cbitmap *b) { brel_rectfill(b, INT32_MIN, 0, INT32_MAX, 0, 7); },
       row_span(0, 0, 127)},
      {"putpixel outside", [](cbitmap *b) { brel_putpixel(b, -1, 0, 7), brel_putpixel(b, 0, 128, 7); }, {}},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    // A new bitmap for each case, with its full clip, so pixels from an earlier case cannot count.
    bitmap_ptr b(brel_create_bitmap(128, 128, 8));
    c.draw(b);
    EXPECT_EQ(show(set_pixels(b)), show(c.want));
  }
}

TEST(Primitives, RectLitDrawsFillThenLightThenDarkEdges) {
  bitmap_ptr b(brel_create_bitmap(5, 5, 8));
  brel_rect_lit(b, 0, 0, 3, 3, 1, 2, 3);
  // The second colour fills, the first runs along the left and bottom edges, the third along the
  // top and right. The top left and bottom right corners keep the fill, so the edge runs must stop
  // one pixel short there.
  const char *want[] = {"2333", "1223", "1223", "1112"};
  for (int y = 0; y < 4; y++)
    for (int x = 0; x < 4; x++) EXPECT_EQ(b->rows[y][x], want[y][x] - '0') << x << "," << y;
}

TEST(Primitives, GetPixelReadsOnlyInsideTheClip) {
  bitmap_ptr b(brel_create_bitmap(8, 8, 32));
  brel_putpixel(b, 3, 3, 0xFF102030);
  EXPECT_EQ(brel_getpixel(b, 3, 3), static_cast<int32_t>(0xFF102030u)) << "32-bit words read as signed";
  brel_set_clip(b, 4, 4, 8, 8);
  // The pixel is still stored, but the clip now starts at 4. A result of 0 therefore means either
  // a pixel of 0 or a place outside the clip.
  EXPECT_EQ(brel_getpixel(b, 3, 3), 0);
  EXPECT_EQ(brel_getpixel(nullptr, 0, 0), 0);
  bitmap_ptr c(brel_create_bitmap(8, 8, 8));
  brel_putpixel(c, 1, 1, 0x1FF);
  EXPECT_EQ(brel_getpixel(c, 1, 1), 0xFF) << "colours are truncated to a byte";
}

TEST(Primitives, ScreenAndOtherDepthsDrawNothing) {
  cbitmap *screen = brel_screen;
  brel_hline(screen, 0, 10, 0, 1);
  brel_vline(screen, 0, 0, 10, 1);
  brel_rect(screen, 0, 0, 10, 10, 1);
  brel_rectfill(screen, 0, 0, 10, 10, 1);
  brel_line(screen, 0, 0, 10, 7, 1);
  brel_hline(nullptr, 0, 1, 0, 1);
  brel_put_pixel(nullptr, 0, 0, 1);
  bitmap_ptr b(brel_create_bitmap(4, 4, 16));
  brel_rectfill(b, 0, 0, 3, 3, 0xFFFF);
  brel_line(b, 0, 0, 3, 2, 0xFFFF);
  // 4 x 4 pixels of two bytes make 32 bytes. They are checked one by one because set_pixels reads
  // only 8 and 32 bits.
  for (int i = 0; i < 32; i++) EXPECT_EQ(b->pixels[i], 0);
}

TEST(Line, EndPointsAndClipping) {
  // A line draws one pixel per step along its longer axis and rounds the other. From (0, 0) to (3,
  // 1), y is 1/3 at x 1 and 2/3 at x 2, so the row changes at x 2. The steep case does the same
  // with x and y exchanged.
  struct {
    const char *name;
    int x1, y1, x2, y2;
    brel_clip_rect clip;
    point_set want;
  } cases[] = {
      {"single point", 0, 0, 0, 0, {0, 128, 0, 128}, {{0, 0}}},
      {"shallow line", 0, 0, 3, 1, {0, 128, 0, 128}, {{0, 0}, {1, 0}, {2, 1}, {3, 1}}},
      {"horizontal through the bitmap", -10, 64, 200, 64, {0, 128, 0, 128}, row_span(64, 0, 127)},
      {"both ends left of the clip", 2, 0, 8, 20, {10, 128, 0, 128}, {}},
      {"steep line", 1, 0, 2, 3, {0, 128, 0, 128}, {{1, 0}, {1, 1}, {2, 2}, {2, 3}}},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    bitmap_ptr b(brel_create_bitmap(128, 128, 8));
    brel_set_clip(b, c.clip.x0, c.clip.y0, c.clip.x1, c.clip.y1);
    brel_line(b, c.x1, c.y1, c.x2, c.y2, 1);
    EXPECT_EQ(show(set_pixels(b)), show(c.want));
  }
}

TEST(Line, CrossingAnEdgeEntersAtTheClipBoundary) {
  bitmap_ptr b(brel_create_bitmap(64, 64, 8));
  brel_set_clip(b, 10, 10, 50, 50);
  // With slope 1/2 this line is at y 25 when x reaches 10, and the next one at about y 42 when x
  // is 49. Both are well inside vertically, so only the left and right edges cut them.
  brel_line(b, 0, 20, 30, 35, 1);   // enters through the left edge
  brel_line(b, 30, 40, 70, 45, 2);  // leaves through the right edge
  // The starting values lie outside the clip, so a line that drew nothing fails the checks below.
  int left_min = 64, right_max = -1;
  for (auto &p : set_pixels(b)) {
    if (b->rows[p.second][p.first] == 1) left_min = std::min(left_min, p.first);
    if (b->rows[p.second][p.first] == 2) right_max = std::max(right_max, p.first);
  }
  EXPECT_EQ(left_min, 10);
  // The clip ends at 50 exclusive, which makes 49 the last column drawn.
  EXPECT_EQ(right_max, 49);
}

TEST(Line, RandomLinesStayInsideTheClipAndEnd) {
  // Ends anywhere, extremes included: every drawn pixel lies inside the clip
  // and a line with both ends inside draws both of them.
  std::mt19937 rng(7);
  const int32_t extremes[] = {INT32_MIN, INT32_MIN + 1, -100000, -1, 0, 8, 55, 56, 63, 100000, INT32_MAX};
  // Of three consecutive k one takes an extreme, the others a value from -70 to 129. Since a line
  // uses k, k + 1 and k + 2, at least one of its coordinates is an extreme. Of these only 8 and 55
  // lie inside the clip, so they alone allow a line with both ends inside.
  auto coord = [&](int k) -> int32_t {
    if (k % 3 == 0) return extremes[rng() % 11];
    return static_cast<int32_t>(rng() % 200) - 70;
  };
  for (int k = 0; k < 3000; k++) {
    bitmap_ptr b(brel_create_bitmap(64, 64, 8));
    // The clip leaves a border of 8 pixels within the bitmap, so a pixel drawn slightly outside it
    // lands where set_pixels can find it.
    brel_set_clip(b, 8, 8, 56, 56);
    int32_t x1 = coord(k), y1 = coord(k + 1), x2 = coord(k + 2), y2 = coord(k);
    brel_line(b, x1, y1, x2, y2, 1);
    for (auto &p : set_pixels(b)) {
      ASSERT_TRUE(p.first >= 8 && p.first < 56 && p.second >= 8 && p.second < 56)
          << "line (" << x1 << "," << y1 << ")-(" << x2 << "," << y2 << ") drew " << p.first << ","
          << p.second;
    }
    auto in = [](int32_t v) { return v >= 8 && v < 56; };
    // With both ends inside there is nothing to clip, so the line must reach its exact end points.
    if (in(x1) && in(y1) && in(x2) && in(y2)) {
      EXPECT_EQ(b->rows[y1][x1], 1);
      EXPECT_EQ(b->rows[y2][x2], 1);
    }
  }
}

}  // namespace
