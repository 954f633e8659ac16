// Sprites, stencils, stretching, blending, the opaque blit and the pre-blit scale.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "engine/config.h"
#include "engine/gfx.h"
#include "engine/video.h"

namespace {

// Owns one bitmap for the length of a scope, so a test that stops at a failed ASSERT still
// destroys it. The conversion operator lets it be passed straight to the drawing functions. Give
// each bitmap a single owner, because every bitmap_ptr destroys what it points to.
struct bitmap_ptr {
  cbitmap *b;
  explicit bitmap_ptr(cbitmap *bmp) : b(bmp) {}
  ~bitmap_ptr() { brel_destroy_bitmap(b); }
  cbitmap *operator->() const { return b; }
  operator cbitmap *() const { return b; }
};

// The rows are byte pointers, so the cast makes x count pixels of four bytes. Use it on 32-bit
// bitmaps only. The reference serves for both reading and writing.
uint32_t &px32(cbitmap *b, int x, int y) { return reinterpret_cast<uint32_t *>(b->rows[y])[x]; }

// An 8-bit row picture from a string of digits.
cbitmap *row_picture(const char *digits) {
  // The width is the length of the string, and the digit '0' becomes index 0, the transparent one.
  // The caller must destroy the result.
  int n = 0;
  while (digits[n]) n++;
  cbitmap *b = brel_create_bitmap(n, 1, 8);
  for (int i = 0; i < n; i++) b->rows[0][i] = static_cast<uint8_t>(digits[i] - '0');
  return b;
}

// The reverse of row_picture. It reads one byte per pixel, so it suits 8-bit bitmaps with indices
// 0 to 9.
std::string row_text(const cbitmap *b, int y = 0) {
  std::string s;
  for (int x = 0; x < b->width; x++) s += static_cast<char>('0' + b->rows[y][x]);
  return s;
}

TEST(Sprite, TransparentCopySkipsZeroAndObeysTheClip) {
  bitmap_ptr src(row_picture("1203456789"));
  bitmap_ptr dst(brel_create_bitmap(16, 1, 8));
  for (int x = 0; x < 16; x++) dst->rows[0][x] = 9;
  // 16 and 1 are the bitmap's own size, so only the left edge cuts. The sprite covers x = 4 to 13,
  // and its columns 6 to 9, "6789", land at 10 to 13.
  brel_set_clip(dst, 10, 0, 16, 1);
  brel_draw_sprite(src, dst, 0, 0, 4, 0, 10, 1);
  EXPECT_EQ(row_text(dst), "9999999999678999") << "the first six source columns fall left of the clip";
  brel_reset_clip(dst);
  brel_draw_sprite(src, dst, 0, 0, 0, 0, 10, 1);
  EXPECT_EQ(row_text(dst), "1293456789678999") << "index 0 keeps the destination";
}

TEST(Sprite, CopyOntoItselfGoesPixelByPixelFromTheLeft) {
  // Source and destination overlap: each pixel is copied in turn, left to
  // right, so a copy one column to the right repeats the first set pixel.
  struct {
    int sx, dx;
    const char *want;
  } cases[] = {{0, 1, "1111111111111111111111111111111199"}, {1, 0, "2234567899123456789912345678999999"}};
  // In the first case the zero at index 2 is overwritten with 1 before it is read, so the 1
  // spreads over 32 pixels. In the second, each pixel is read before it is overwritten, and a zero
  // keeps what was there: index 1 stays 2.
  for (auto &c : cases) {
    bitmap_ptr row(row_picture("1203456789012345678901234567890999"));
    brel_draw_sprite(row, row, c.sx, 0, c.dx, 0, 31, 1);
    EXPECT_EQ(row_text(row), c.want) << "from " << c.sx << " to " << c.dx;
  }
}

TEST(Sprite, DepthsMustMatch) {
  bitmap_ptr a(row_picture("111")), b(brel_create_bitmap(3, 1, 32));
  brel_draw_sprite(a, b, 0, 0, 0, 0, 3, 1);
  brel_draw_sprite(b, a, 0, 0, 0, 0, 3, 1);
  brel_draw_sprite_h(a, b, 0, 0, 0, 0, 3, 1);
  EXPECT_EQ(px32(b, 0, 0), 0u);
  EXPECT_EQ(row_text(a), "111");
  // A null bitmap on either side must simply return; reaching the end of the test is the check.
  brel_draw_sprite(nullptr, a, 0, 0, 0, 0, 3, 1);
  brel_draw_sprite(a, nullptr, 0, 0, 0, 0, 3, 1);
}

// The expected values fit weights of alpha and 255 - alpha out of 255. For half red over blue, red
// is 255 * 128 / 255 = 0x80 and blue is 255 * 127 / 255 = 0x7F. The destination's alpha byte stays
// as it was.
TEST(Sprite, BlendValues) {
  struct {
    const char *name;
    uint32_t dst, src, want;
  } cases[] = {
      {"half red over opaque blue", 0xFF0000FF, 0x80FF0000, 0xFF80007F},
      {"alpha 0 leaves the destination", 0x400000FF, 0x00FF0000, 0x400000FF},
      {"alpha 255 takes the colour, keeps the alpha", 0x400000FF, 0xFF123456, 0x40123456},
      {"blend into transparent black", 0x00000000, 0x80FFFFFF, 0x00808080},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    bitmap_ptr s(brel_create_bitmap(1, 1, 32)), d(brel_create_bitmap(1, 1, 32));
    px32(s, 0, 0) = c.src;
    px32(d, 0, 0) = c.dst;
    brel_draw_sprite(s, d, 0, 0, 0, 0, 1, 1);
    EXPECT_EQ(px32(d, 0, 0), c.want);
  }
  // The destination comes first and the source second. The third argument is the weight: the
  // source's own alpha byte, FF here, would have given full red.
  EXPECT_EQ(brel_blend32(0xFF0000FF, 0xFFFF0000, 128), 0x0080007Fu) << "the result's alpha byte is 0";
}

TEST(Sprite, StencilWritesColourAndMirrors) {
  bitmap_ptr glyph(row_picture("10000"));
  struct {
    int flags;
    const char *want;
  } cases[] = {{0, "0070000000"}, {1, "0000007000"}};
  // The set pixel is column 0 of a glyph five wide drawn at x = 2. Unmirrored it lands at x = 2,
  // mirrored at 2 + 4 = 6.
  for (auto &c : cases) {
    bitmap_ptr dst(brel_create_bitmap(10, 1, 8));
    brel_draw_sprite_col(glyph, dst, 0, 0, 2, 0, 5, 1, 7, c.flags);
    EXPECT_EQ(row_text(dst), c.want) << "flags " << c.flags;
  }
  bitmap_ptr dst32(brel_create_bitmap(10, 1, 32));
  brel_draw_sprite_col(glyph, dst32, 0, 0, 2, 0, 5, 1, 0x80ABCDEF, 1);
  EXPECT_EQ(px32(dst32, 6, 0), 0x80ABCDEFu) << "a 32-bit destination takes the whole value";

  // Mirrored and clipped on the left: the stored columns that land inside.
  bitmap_ptr src(row_picture("12345"));
  bitmap_ptr dst(brel_create_bitmap(6, 1, 8));
  // The picture covers x = -2 to 2, so its last three columns, "321", fall inside. All are set,
  // hence three pixels of colour 9.
  brel_draw_sprite_col(src, dst, 0, 0, -2, 0, 5, 1, 9, 1);  // mirrored picture 54321, from x = -2
  brel_draw_sprite_col(nullptr, dst, 0, 0, 0, 0, 5, 1, 9, 0);
  EXPECT_EQ(row_text(dst), "999000");
}

TEST(Sprite, MirroredPaletteAndShadowCopies) {
  bitmap_ptr src(row_picture("1230"));
  uint8_t map[256];
  for (int i = 0; i < 256; i++) map[i] = static_cast<uint8_t>(i + 4);

  bitmap_ptr mirrored(row_picture("999999"));
  brel_draw_sprite_h(src, mirrored, 0, 0, 1, 0, 4, 1);
  EXPECT_EQ(row_text(mirrored), "993219") << "mirrored picture 0321 at x = 1, zero skipped";
  bitmap_ptr part(row_picture("000000"));
  brel_draw_sprite_h(src, part, 1, 0, 0, 0, 2, 1);  // mirrored columns 1..2 = "32"
  EXPECT_EQ(row_text(part), "320000");

  bitmap_ptr mapped(row_picture("111111"));
  // The map is applied to the source index here: 1, 2, 3 become 5, 6, 7, and the zero is skipped.
  brel_draw_sprite_pal(src, mapped, 0, 0, 0, 0, 4, 1, map);
  EXPECT_EQ(row_text(mapped), "567111");

  bitmap_ptr shadow(row_picture("111111"));
  // Here the source only selects pixels, and the map is applied to the destination: 1 becomes 5
  // wherever the source is not zero.
  brel_draw_sprite_shadow(src, shadow, 0, 0, 2, 0, 4, 1, map);
  EXPECT_EQ(row_text(shadow), "115551");
}

// The picks at uneven widths are fixed by this table: at width 3 the left column gets the extra
// pixel, and at width 1 the second column is taken, not the first.
TEST(Stretch, ColumnPicksAndRefusals) {
  bitmap_ptr src(row_picture("12"));
  struct {
    int dw;
    const char *want;
  } cases[] = {{4, "1122"}, {3, "112"}, {2, "12"}, {1, "2"}, {-8, ""}};
  for (auto &c : cases) {
    bitmap_ptr dst(brel_create_bitmap(6, 1, 8));
    brel_stretch_blit(src, dst, 0, 0, c.dw, 1, 0);
    std::string got = row_text(dst);
    EXPECT_EQ(got.substr(0, c.dw > 0 ? c.dw : 0), c.want) << "dw " << c.dw;
    // Nothing may be written right of the stretched width. For a negative width the search starts
    // at 0, so the whole row must still be zero.
    EXPECT_EQ(got.find_first_not_of('0', c.dw > 0 ? c.dw : 0), std::string::npos) << "dw " << c.dw;
  }
  // Own size with flags 0 is a plain copy (zeros copied); flags 1 keeps them transparent.
  bitmap_ptr holes(row_picture("1020"));
  bitmap_ptr plain(row_picture("9999")), transparent(row_picture("9999"));
  brel_stretch_blit(holes, plain, 0, 0, 4, 1, 0);
  brel_stretch_blit(holes, transparent, 0, 0, 4, 1, 1);
  EXPECT_EQ(row_text(plain), "1020");
  EXPECT_EQ(row_text(transparent), "1929");
  bitmap_ptr wide(brel_create_bitmap(8, 1, 8));
  brel_stretch_blit(holes, wide, 0, 0, 8, 1, 1);
  EXPECT_EQ(row_text(wide), "11002200");
  bitmap_ptr other(brel_create_bitmap(8, 1, 32));
  brel_stretch_blit(holes, other, 0, 0, 8, 1, 0);
  EXPECT_EQ(px32(other, 0, 0), 0u) << "depths differ";
}

TEST(Stretch, ClippedTopLeftPicksTheSamePixelsAsUnclipped) {
  // A 7 x 5 picture of distinct values stretched to 23 x 17 at (-6, -4): the
  // part inside the bitmap equals the same region of an unclipped stretch.
  bitmap_ptr src(brel_create_bitmap(7, 5, 8));
  // The values run from 1 to 35, so a wrong row or column shows up, and none equals the 0 of an
  // untouched pixel.
  for (int y = 0; y < 5; y++)
    for (int x = 0; x < 7; x++) src->rows[y][x] = static_cast<uint8_t>(1 + y * 7 + x);
  bitmap_ptr whole(brel_create_bitmap(23, 17, 8)), clipped(brel_create_bitmap(12, 10, 8));
  brel_stretch_blit(src, whole, 0, 0, 23, 17, 0);
  brel_set_clip(clipped, 2, 1, 12, 10);
  brel_stretch_blit(src, clipped, -6, -4, 23, 17, 0);
  for (int y = 0; y < 10; y++)
    for (int x = 0; x < 12; x++) {
      // Pixel (0, 0) of the clipped bitmap is (6, 4) of the full stretch. Sampling must therefore
      // count from the picture's own corner, not restart at the clip edge: (2, 1) must equal (8,
      // 5).
      int want = (x >= 2 && y >= 1) ? whole->rows[y + 4][x + 6] : 0;
      ASSERT_EQ(clipped->rows[y][x], want) << x << "," << y;
    }
}

TEST(Stretch, ThirtyTwoBitTransparentBlends) {
  bitmap_ptr src(brel_create_bitmap(2, 1, 32)), dst(brel_create_bitmap(4, 1, 32));
  px32(src, 0, 0) = 0x00FF0000;
  px32(src, 1, 0) = 0x80FF0000;
  for (int x = 0; x < 4; x++) px32(dst, x, 0) = 0xFF0000FF;
  brel_stretch_blit(src, dst, 0, 0, 4, 1, 1);
  EXPECT_EQ(px32(dst, 0, 0), 0xFF0000FFu);
  EXPECT_EQ(px32(dst, 3, 0), 0xFF80007Fu);
}

TEST(Blit, CopiesAndRefusals) {
  brel_video_init();
  bitmap_ptr src8(row_picture("0123")), dst8(row_picture("9999")), dst32(brel_create_bitmap(4, 1, 32));
  brel_blit(src8, dst8, 1, 0, 0, 0, 3, 1);
  EXPECT_EQ(row_text(dst8), "1239");
  brel_blit(src8, dst32, 0, 0, 0, 0, 4, 1);
  EXPECT_EQ(px32(dst32, 0, 0), 0xFF000000u) << "index 0 becomes opaque on a plain copy";
  EXPECT_EQ(px32(dst32, 3, 0), 0xFF030303u) << "through brel_palette (a grey ramp at start)";

  // The same bitmap goes through all the refused copies, so one comparison at the end catches a
  // write by any of them.
  bitmap_ptr back(row_picture("5555"));
  brel_blit(dst32, back, 0, 0, 0, 0, 4, 1);
  brel_blit(brel_screen, back, 0, 0, 0, 0, 4, 1);
  brel_blit(src8, back, 4, 0, 0, 0, 4, 1);  // source start outside
  brel_blit(src8, back, 0, 0, 0, 0, 4, 0);  // no rows
  EXPECT_EQ(row_text(back), "5555");
  brel_video_exit();
}

struct scale_case {
  const char *name;
  // In the rows below, a preblit of 0 asks for the automatic factor and a positive one fixes it. A
  // pixel_perfect of -1 leaves the factor alone, while 1 forces it to 1.
  int window_w, window_h, preblit, pixel_perfect, software, framebuffer;
  int want;
};

// The automatic factor is 3 when the 128-pixel page is smaller than a third of the window on
// either side, else 2 when smaller than half, else 1. For 200 x 400, 400 / 3 = 133 is enough.
TEST(PreblitScale, AutomaticAndFixedFactors) {
  engine_config saved = cconfig;
  brel_back_page = brel_create_bitmap(128, 128, 8);
  const scale_case cases[] = {
      {"580 x 540 window: 128 < 193", 580, 540, 0, -1, 0, 0, 3},
      {"300 x 300 window: 128 < 150", 300, 300, 0, -1, 0, 0, 2},
      {"200 x 200 window", 200, 200, 0, -1, 0, 0, 1},
      {"one side decides", 200, 400, 0, -1, 0, 0, 3},
      {"fixed factor", 200, 200, 5, -1, 0, 0, 5},
      {"factor above 8 is cut", 200, 200, 12, -1, 0, 0, 8},
      {"pixel-perfect forces 1", 580, 540, 5, 1, 0, 0, 1},
      {"software presentation forces 1", 580, 540, 5, -1, 1, 0, 1},
      {"framebuffer mode forces 1", 580, 540, 0, -1, 0, 1, 1},
  };
  for (const scale_case &c : cases) {
    brel_screen_actual.width = c.window_w;
    brel_screen_actual.height = c.window_h;
    cconfig.preblit_scale = c.preblit;
    cconfig.pixel_perfect = c.pixel_perfect;
    cconfig.software_blit = c.software;
    cconfig.framebuffer = c.framebuffer;
    EXPECT_EQ(brel_get_preblit_scale(), c.want) << c.name;
  }
  // Software presentation turns pixel-perfect on even where the setting says 0.
  cconfig.software_blit = 1;
  cconfig.pixel_perfect = 0;
  EXPECT_EQ(brel_get_pixel_perfect(), 1);
  cconfig.software_blit = 0;
  EXPECT_EQ(brel_get_pixel_perfect(), 0);
  // The page is a global, so it is cleared after being destroyed; otherwise later tests would find
  // a dangling pointer.
  brel_destroy_bitmap(brel_back_page);
  brel_back_page = nullptr;
  cconfig = saved;
}

TEST(PreblitScale, PresentationKeepsTheScaledPageWhileItFits) {
  engine_config saved = cconfig;
  brel_video_init();
  brel_back_page = brel_create_bitmap(128, 128, 8);
  brel_back_page->rows[5][7] = 6;
  brel_screen_actual = {};
  // The screen was just zeroed, so the clip's far edges are set along with the size; otherwise the
  // clip would be empty.
  brel_screen_actual.width = brel_screen_actual.clip_x1 = 580;
  brel_screen_actual.height = brel_screen_actual.clip_y1 = 540;
  brel_screen_actual.bpp = 8;
  // Any of these modes would force the factor to 1 and hide the fixed factors set below.
  cconfig.pixel_perfect = -1;
  cconfig.software_blit = cconfig.framebuffer = 0;

  cconfig.preblit_scale = 2;
  brel_blit_back_page();
  // Kept to compare addresses after the second presentation, which must not allocate a new page.
  cbitmap *first = fattened_back_page;
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->width, 256);
  EXPECT_EQ(first->height, 256);
  EXPECT_EQ(first->rows[11][15], 6) << "pixel (7, 5) becomes a 2 x 2 block";
  EXPECT_EQ(first->rows[10][14], 6);
  EXPECT_EQ(first->rows[12][16], 0);
  brel_blit_back_page();
  EXPECT_EQ(fattened_back_page, first) << "same size: reused";

  cconfig.preblit_scale = 3;
  brel_blit_back_page();
  ASSERT_NE(fattened_back_page, nullptr);
  EXPECT_EQ(fattened_back_page->width, 384);
  // At factor 3, pixel (7, 5) fills x = 21 to 23 and y = 15 to 17, and this is the block's last
  // corner. The address is not compared with the first page's, since a new allocation may reuse
  // it.
  EXPECT_EQ(fattened_back_page->rows[17][23], 6);

  brel_destroy_bitmap(fattened_back_page);
  fattened_back_page = nullptr;
  brel_screen_actual = {};
  brel_video_exit();
  cconfig = saved;
}

}  // namespace
