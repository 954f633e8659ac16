// Console drawing: draw targets and clipping, the pixel rule (pattern,
// secondary colour, masks), the shape rasterisers and the sprite and map
// blits, checked pixel by pixel in the draw target.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <utility>
#include <vector>

#include "console/gfx.h"
#include "console/map.h"
#include "engine/gfx.h"
#include "engine/video.h"
#include "tests/console/draw_support.h"
#include "tests/console/machine_support.h"

namespace {

using point = std::pair<int, int>;

// Looked up on every call, because a poke to 0x5F55 or a new display changes draw_target; a stored
// pointer could name the old target.
cbitmap *screen() { return pstate.draw_target; }
draw_state &ds() { return pstate.draw_state; }
// Goes through kirna_poke and not straight into memory, so that a register write also takes
// effect, such as the switch of draw target.
void poke(int32_t a, int32_t v) { kirna_poke(&pstate, pstate.ram_cart, a, v); }

// Every pixel of the screen that differs from `background`.
std::set<point> drawn(uint8_t background = 0) {
  std::set<point> s;
  for (int y = 0; y < 128; y++)
    for (int x = 0; x < 128; x++)
      if (pixel(screen(), x, y) != background) s.insert({x, y});
  return s;
}

void fill(cbitmap *bmp, uint8_t v) { brel_rectfill(bmp, 0, 0, bmp->width - 1, bmp->height - 1, v); }

// x1 and y1 are exclusive, as 128 is the full width. The registers alone change nothing in the
// bitmap; update_gfx_clipping carries them, clamped, into the target's own clip fields.
void set_clip(int x0, int y0, int x1, int y1) {
  ds().clip_rect[0] = x0;
  ds().clip_rect[1] = y0;
  ds().clip_rect[2] = x1;
  ds().clip_rect[3] = y1;
  update_gfx_clipping();
}

// Sprite n of the sheet filled with one colour.
void paint_sprite(int n, uint8_t colour) {
  brel_rectfill(pstate.ram_cart->gfx_bitmap, (n % 16) * 8, (n / 16) * 8, (n % 16) * 8 + 7, (n / 16) * 8 + 7,
                colour);
}

// ---- Draw targets and clipping ------------------------------------------

TEST(DrawState, DisplayRegistersSelectTargetAndSource) {
  fresh_machine m;
  cbitmap *sheet = m.cart()->gfx_bitmap;
  poke(0x5F55, 0x01);  // any non-zero value selects the display page
  EXPECT_EQ(pstate.draw_target, pstate.display_page[0]);
  poke(0x5F55, 0x00);
  EXPECT_EQ(pstate.draw_target, sheet) << "0x5F55 = 0 draws into the sprite sheet";
  poke(0x5F54, 0x61);
  EXPECT_EQ(m.cart()->current_gfx_bitmap, sheet) << "only 0x60 selects the page as sprite source";
  poke(0x5F54, 0x60);
  EXPECT_EQ(m.cart()->current_gfx_bitmap, pstate.display_page[0]);

  // Both registers now select the display, so set_draw_display has to move the target and the
  // sprite source together.
  poke(0x5F55, 0x60);
  // The display number is held to 0-3: 7 becomes 3, and -2 below becomes 0.
  set_draw_display(7);
  EXPECT_EQ(pstate.current_display, 3);
  EXPECT_EQ(pstate.draw_target, pstate.display_page[3]);
  EXPECT_EQ(m.cart()->current_gfx_bitmap, pstate.display_page[3]);
  set_draw_display(-2);
  EXPECT_EQ(pstate.current_display, 0);
  EXPECT_EQ(pstate.draw_target, pstate.display_page[0]);
}

TEST(DrawState, NumberOfDisplaysFollowsTheBackPage) {
  fresh_machine m;
  // brel_back_page is an engine global, so the real page is put aside here and restored at the end
  // for the tests that follow.
  cbitmap *kept = brel_back_page;
  brel_back_page = nullptr;
  EXPECT_EQ(get_number_of_displays(), 1);
  // Width, height and expected count. 512 x 512 has room for 16 pages of 128 x 128 but counts as
  // 4, and 100 x 300 is too narrow for even one but still counts as 1.
  const int sizes[][3] = {{128, 128, 1}, {256, 128, 2}, {256, 256, 4}, {512, 512, 4}, {100, 300, 1}};
  for (const auto &s : sizes) {
    brel_back_page = brel_create_bitmap(s[0], s[1], 8);
    EXPECT_EQ(get_number_of_displays(), s[2]) << s[0] << "x" << s[1];
    brel_destroy_bitmap(brel_back_page);
  }
  brel_back_page = kept;
}

TEST(DrawState, ClipRegistersClampAndAnInvertedClipDrawsNothing) {
  fresh_machine m;
  set_clip(0, 0, 200, 200);
  EXPECT_EQ(screen()->clip_x1, 128);
  EXPECT_EQ(screen()->clip_y1, 128);
  // The return value is the number of pixels written, here the whole clip and not the larger
  // rectangle asked for.
  EXPECT_EQ(draw_rectfill(screen(), -50, -50, 300, 300, 7), 128 * 128);
  fresh_machine m2;
  // Left edge 20 lies right of the right edge 10, so no column can be inside, although the rows 10
  // to 29 are valid.
  set_clip(20, 10, 10, 30);
  EXPECT_EQ(draw_hline(screen(), 0, 127, 15, 7), 0);
  // draw_line promises no exact 0 when nothing shows, so the check accepts a negative result too.
  EXPECT_LE(draw_line(screen(), 0, 0, 127, 127, 7), 0);
  draw_filloval(screen(), 0, 0, 127, 127, 7);
  draw_oval(screen(), 0, 0, 127, 127, 7);
  EXPECT_TRUE(drawn().empty());
}

TEST(DrawState, BitmapConversions) {
  fresh_machine m;
  uint8_t rgb[768] = {};
  auto set_rgb = [&rgb](int i, int r, int g, int b) {
    rgb[3 * i] = uint8_t(r);
    rgb[3 * i + 1] = uint8_t(g);
    rgb[3 * i + 2] = uint8_t(b);
  };
  set_rgb(1, 10, 20, 30);
  set_rgb(2, 100, 0, 0);
  // Colour 130 is near colour 2 in red, which sets up the tie and the screen palette case below.
  set_rgb(130, 120, 0, 0);

  cbitmap *small = brel_create_bitmap(64, 64, 8), *big32 = brel_create_bitmap(128, 128, 32);
  // A marker value that shows whether the refused conversion wrote anything.
  big32->pixels[0] = 77;
  kirna_convert_bitmap(small, big32, rgb);
  EXPECT_EQ(big32->pixels[0], 77) << "bitmaps of different sizes: nothing happens";

  cbitmap *a8 = brel_create_bitmap(2, 1, 8), *a32 = brel_create_bitmap(2, 1, 32);
  a8->pixels[0] = 0;
  a8->pixels[1] = 1;
  kirna_convert_bitmap(a8, a32, rgb);
  // A 32-bit pixel takes four bytes with alpha last, so byte 3 is the alpha of pixel 0 and bytes 4
  // to 7 belong to pixel 1.
  EXPECT_EQ(a32->pixels[3], 0) << "index 0 gets alpha 0";
  EXPECT_EQ(a32->pixels[7], 0xFF);
  EXPECT_EQ(a32->pixels[4] + 256 * a32->pixels[5] + 65536 * a32->pixels[6], 30 + 256 * 20 + 65536 * 10)
      << "B, G, R bytes of colour 1";

  // Red 110 lies 10 away from colour 2 (100) and from colour 130 (120): the
  // first candidate wins.
  a32->pixels[2] = 110;
  a32->pixels[1] = a32->pixels[0] = 0;
  kirna_convert_bitmap(a32, a8, rgb);
  EXPECT_EQ(a8->pixels[0], 2);
  // Pixel 1 still holds the exact bytes of colour 1 from the first conversion, so it comes back as
  // 1.
  EXPECT_EQ(a8->pixels[1], 1);

  // Through the screen palette: index 3 shows colour 130.
  ds().screen_pal[3] = 130;
  // Red 119 is 1 away from colour 130 and 19 from colour 2. The result is 3, the index that shows
  // 130, and not 130 itself.
  a32->pixels[2] = 119;
  kirna_convert_bitmap_to_screen_pal(a32, a8, rgb);
  EXPECT_EQ(a8->pixels[0], 3);
  for (cbitmap *b : {small, big32, a8, a32}) brel_destroy_bitmap(b);
}

TEST(DrawState, TintedRectangle) {
  fresh_machine m;
  fill(screen(), 7);
  // Every pixel has rank 15, so every S_k below 16 is 0: T = 2 and 7 -> 1.
  draw_tinted_rect_adaptive(screen(), 0, 0, 9, 9, 1);
  EXPECT_EQ(pixel(screen(), 5, 5), 1);
  EXPECT_EQ(pixel(screen(), 10, 5), 7) << "the rectangle is inclusive and nothing past it changes";

  fresh_machine m2;
  // Four columns of colour 0 and eight of colour 6, one on each side of the split between 5 and 6.
  for (int x = 0; x < 12; x++)
    for (int y = 0; y < 4; y++) pixel(screen(), x, y) = uint8_t(x < 4 ? 0 : 6);
  draw_tinted_rect_adaptive(screen(), 0, 0, 11, 3, 0);
  EXPECT_EQ(picture(screen(), 0, 0, 12, 1), "....11111111") << "mode 0: 0-5 -> 0, 6-15 -> 1";

  fresh_machine m3;
  for (int x = 0; x < 16; x++) pixel(screen(), x, 0) = uint8_t(x);
  draw_tinted_rect_adaptive(screen(), 0, 0, 15, 0, 1);
  // 16 pixels, one per rank: t = 10, S_T = T, so T = 10 and ranks 10-15
  // (colours 6, 7, 9, 10, 14, 15) become 1.
  EXPECT_EQ(picture(screen(), 0, 0, 16, 1), "......11.11...11");
}

// ---- The pixel rule ---------------------------------------------------------

TEST(PixelRule, PatternSecondaryColourAndTransparency) {
  fresh_machine m;
  ds().fill_pattern = 0x5A5A;  // rows 0101 1010 0101 1010
  // The low nibble of 0x21 is the primary colour 1 and the high nibble the secondary colour 2. Row
  // 0 of the pattern is 0101, which gives 1212.
  draw_rectfill(screen(), 0, 0, 7, 3, 0x21);
  EXPECT_EQ(picture(screen(), 0, 0, 8, 4), "12121212/21212121/12121212/21212121")
      << "pattern bit 1 takes the secondary colour (high nibble)";

  fresh_machine m2;
  fill(screen(), 9);
  ds().fill_pattern = 0x15A5A;
  draw_rectfill(screen(), 0, 0, 7, 3, 0x21);
  EXPECT_EQ(picture(screen(), 0, 0, 8, 4), "19191919/91919191/19191919/91919191")
      << "with bit 16 only the pattern-0 pixels are written, in the primary colour";
  // Other routes under the same pattern. Column 10 has x & 3 = 2, where the rows read 0, 1, 0, 1,
  // so every second pixel is skipped; the diagonal meets a 0 in each row and is drawn in full.
  draw_vline(screen(), 10, 0, 3, 0x21);
  draw_line(screen(), 20, 0, 23, 3, 0x21);
  // putpixel takes the pattern as an argument and does not read it from the draw state.
  putpixel(screen(), 30, 0, 0x21, ds().fill_pattern);
  putpixel(screen(), 31, 0, 0x21, ds().fill_pattern);
  EXPECT_EQ(picture(screen(), 10, 0, 1, 4), "1/9/1/9");
  EXPECT_EQ(picture(screen(), 20, 0, 4, 4), "1999/9199/9919/9991");
  EXPECT_EQ(picture(screen(), 30, 0, 2, 1), "19");
}

TEST(PixelRule, PatternIsAnchoredToTheTarget) {
  fresh_machine m;
  fill(screen(), 9);
  ds().fill_pattern = 0x8000;  // top-left pixel of every 4x4 cell
  // The rectangle starts at (1, 1), yet colour 7 appears at x 4 and 8 in row 4. A pattern counted
  // from the rectangle's corner would have put it at (1, 1).
  draw_rectfill(screen(), 1, 1, 9, 9, 0x70);
  EXPECT_EQ(picture(screen(), 0, 0, 9, 5), "999999999/9......../9......../9......../9...7...7");
}

TEST(PixelRule, BitplaneMasks) {
  struct mask_case {
    const char *name;
    int plane_byte, old, colour, expected;
  };
  // The low nibble of the byte is the write mask and the high nibble the read mask. The result is
  // (colour & read & write) | (old & ~write): for 0xE3 that is (7 & 14 & 3) | (12 & 12) = 2 | 12 =
  // 14.
  const mask_case cases[] = {
      {"default masks write the colour", 0xFF, 12, 7, 7},
      {"write mask 3 keeps bits 2-3 of the old pixel", 0xF3, 12, 7, 12 | 3},
      {"read mask 14 drops bit 0 of the colour", 0xEF, 12, 7, 6},
      {"both", 0xE3, 12, 7, 14},
      {"write mask 0 changes nothing", 0xF0, 9, 7, 9},
  };
  for (const mask_case &c : cases) {
    fresh_machine m;
    poke(0x5F5E, c.plane_byte);
    fill(screen(), uint8_t(c.old));
    // Three routes must agree: the span fills x 0-3, putpixel writes x 4 and a one-point line
    // writes x 5.
    draw_rectfill(screen(), 0, 0, 3, 0, c.colour);
    putpixel(screen(), 4, 0, c.colour, 0);
    draw_line(screen(), 5, 0, 5, 0, c.colour);
    for (int x = 0; x <= 5; x++) EXPECT_EQ(pixel(screen(), x, 0), c.expected) << c.name << " at x " << x;
  }
}

// The span writer packs four pixels a word: every start and end alignment,
// pattern and mask combination must give what the rule gives pixel by pixel.
TEST(PixelRule, SpansMatchThePerPixelRule) {
  const int32_t patterns[] = {0, 0x5A5A, 0x1234, 0x1F0F0};
  const int planes[] = {0xFF, 0xF3, 0x7F};
  for (int32_t pattern : patterns)
    for (int plane : planes)
      for (int x0 = 0; x0 < 8; x0++)
        for (int x1 = x0; x1 < x0 + 14; x1++) {
          fresh_machine m;
          poke(0x5F5E, plane);
          ds().fill_pattern = pattern;
          // 7 is odd, so x * 7 & 15 runs through all 16 colours in 16 pixels; a pixel wrongly kept
          // or shifted is likely to show.
          for (int x = 0; x < 32; x++) pixel(screen(), x, 2) = uint8_t(x * 7 & 15);
          // The ends are given right to left on purpose, so the exchange of the ends is checked
          // along with the pixel count.
          EXPECT_EQ(draw_hline(screen(), x1, x0, 2, 0x6B), x1 - x0 + 1);
          for (int x = 0; x < 32; x++) {
            const int old = x * 7 & 15;
            int want = old;
            if (x >= x0 && x <= x1) {
              // Row 2 uses the third nibble from the top, bits 7 to 4. With 0x1234 that nibble is
              // 3, or 0011, so x & 3 = 2 reads bit 15 - 8 - 2 = 5, which is set.
              const int bit = (pattern >> (15 - 2 * 4 - (x & 3))) & 1;
              if (!(bit && (pattern & 0x10000))) {
                // Secondary 6 or primary 0xB from the colour 0x6B. A set bit together with bit 16
                // never gets here, so want stays the old pixel.
                const int c = bit ? 6 : 0xB, wm = plane & 15, rm = plane >> 4;
                want = ((c & rm & wm) | (old & ~wm)) & 15;
              }
            }
            ASSERT_EQ(pixel(screen(), x, 2), want)
                << "pattern " << std::hex << pattern << " plane " << plane << std::dec << " span " << x0
                << ".." << x1 << " at x " << x;
          }
        }
}

// Every shape drawn pixel by pixel reads the pattern as the spans do: pixel
// (x, y) takes bit x & 3 of row y & 3, rows from the top nibble down and the
// leftmost pixel a nibble's high bit. Patterns that are not symmetric show a
// read with x and y exchanged, or a row read from the wrong end. Each shape
// is drawn once without a pattern to learn which pixels it covers, then with
// the pattern: a covered pixel is the secondary colour 2 where the pattern's
// bit is set (nothing with bit 16) and the primary 1 elsewhere.
TEST(PixelRule, AsymmetricPatternsInEveryShapeDrawnPixelByPixel) {
  struct pattern_case {
    int32_t pattern;
    const char *cell;  // the pattern's 4 x 4 cell, '#' for a set bit
  };
  const pattern_case patterns[] = {
      {0x000F, "..../..../..../####"},
      {0x8CEF, "#.../##../###./####"},
      {0x1000F, "..../..../..../####"},
      {0x18CEF, "#.../##../###./####"},
  };
  struct shape_case {
    const char *name;
    void (*draw)(int32_t pattern);  // with the pattern bits 0..16 as given
  };
  const shape_case shapes[] = {
      {"pset",
       [](int32_t pattern) {
         for (int y = 0; y < 12; y++)
           for (int x = 0; x < 16; x++) putpixel(screen(), x, y, 0x21, pattern);
       }},
      {"vertical lines",
       [](int32_t pattern) {
         ds().fill_pattern = pattern;
         for (int x = 0; x < 16; x++) draw_vline(screen(), x, 0, 11, 0x21);
       }},
      {"lines of every slope",
       [](int32_t pattern) {
         ds().fill_pattern = pattern;
         for (int k = 0; k < 12; k++) {
           draw_line(screen(), 0, k, 15, 11 - k, 0x21);
           draw_line(screen(), k, 0, 15 - k, 11, 0x21);
         }
       }},
      {"oval outlines",
       [](int32_t pattern) {
         ds().fill_pattern = pattern;
         for (int k = 0; k < 5; k++) draw_oval(screen(), k, k, 15 - k, 11 - k, 0x21);
       }},
      {"sprites in pattern mode",
       [](int32_t pattern) {
         // Bit 17 makes sprites follow the pattern. Sheet colour 5 then takes its two colours from
         // second_pal[5], so 0x21 gives the same 1 and 2 as the other shapes.
         ds().fill_pattern = pattern | 0x20000;
         ds().second_pal[5] = 0x21;
         kirna_draw_sprite_pal(pstate.ram_cart->gfx_bitmap, screen(), 8, 0, 0, 0, 16, 12, ds().draw_pal);
       }},
      {"textured lines in pattern mode",
       [](int32_t pattern) {
         ds().fill_pattern = pattern | 0x20000;
         ds().second_pal[5] = 0x21;
         // Map cell (0, 0) holds sprite 1, which is colour 5 throughout. With map steps of 0 every
         // pixel reads the same spot, so only the pattern can change the colour.
         map_putpixel(0, 0, 1);
         for (int y = 0; y < 12; y++) draw_tline(screen(), 0, y << 16, 15 << 16, y << 16, 0, 0, 0, 0, 0);
       }},
  };
  for (const shape_case &shape : shapes)
    for (const pattern_case &p : patterns) {
      // Repaints the background and the sheet on each call, because the plain and the patterned
      // run each start from a new machine.
      auto draw = [&](int32_t pattern) {
        fill(screen(), 9);
        // Sprites 1, 2, 17 and 18 (sheet x 8..23, y 0..15): colour 5.
        brel_rectfill(pstate.ram_cart->gfx_bitmap, 8, 0, 23, 15, 5);
        shape.draw(pattern);
      };
      fresh_machine plain;
      draw(0);
      std::vector<point> covered;
      for (int y = 0; y < 12; y++)
        for (int x = 0; x < 16; x++)
          if (pixel(screen(), x, y) != 9) covered.push_back({x, y});
      // A shape that drew next to nothing would match its expected picture without proving
      // anything.
      ASSERT_GT(covered.size(), 20u) << shape.name;
      // Starts as the plain picture, so pixels the shape does not cover keep the background 9.
      std::string want = picture(screen(), 0, 0, 16, 12);  // rows of 16 and a '/'
      for (const point &c : covered) {
        // A cell row takes 5 characters with its '/', so pixel (5, 1) reads character 1 * 5 + 1 =
        // 6.
        const bool set = p.cell[(c.second & 3) * 5 + (c.first & 3)] == '#';
        // A picture row takes 17 characters with its '/', so pixel (5, 1) is at 1 * 17 + 5 = 22.
        // With bit 16 a set bit leaves the background 9.
        want[size_t(c.second * 17 + c.first)] = set ? (p.pattern & 0x10000 ? '9' : '2') : '1';
      }
      fresh_machine patterned;
      draw(p.pattern);
      EXPECT_EQ(picture(screen(), 0, 0, 16, 12), want)
          << shape.name << ", pattern 0x" << std::hex << p.pattern << " (" << p.cell << ")";
    }
}

// ---- Lines --------------------------------------------------------------------

TEST(Lines, EndPointsAndClipRanges) {
  struct line_case {
    const char *name;
    int x0, y0, x1, y1;
    int result;
    std::vector<point> pixels;
  };
  std::vector<point> row10, steep;
  for (int x = 0; x < 128; x++) row10.push_back({x, 10});
  // Ten steps for 3 columns give 3 * 65536 / 10 = 19660 a row, starting in the pixel's middle at
  // 32768. Row 1 reaches 52428, still column 0, and row 2 reaches 72088, column 1.
  for (int i = 0; i <= 10; i++) steep.push_back({(32768 + i * 19660) >> 16, i});
  const line_case cases[] = {
      {"a point", 5, 5, 5, 5, 1, {{5, 5}}},
      {"wholly left of the clip", -10, 3, -2, 50, 0, {}},
      {"wholly below", 3, 130, 90, 200, 0, {}},
      {"a long horizontal line clipped on both sides", -100, 10, 200, 10, 128, row10},
      {"a steep line steps x by 19660/65536", 0, 0, 3, 10, 11, steep},
      {"the same line given bottom first", 3, 10, 0, 0, 11, steep},
  };
  for (const line_case &c : cases) {
    fresh_machine m;
    // The result is the number of pixels drawn after clipping, so a line wholly outside gives 0.
    EXPECT_EQ(draw_line(screen(), c.x0, c.y0, c.x1, c.y1, 7), c.result) << c.name;
    EXPECT_EQ(drawn(), std::set<point>(c.pixels.begin(), c.pixels.end())) << c.name;
  }
}

// The analytic step range: a clipped line draws a run of the steps of the
// whole line, never a pixel outside the clip, and drops at most the one step
// that lands exactly on a clip edge at each end.
TEST(Lines, AnalyticClippingAgreesWithTheWholeLine) {
  // A fixed seed makes the test repeat the same lines, so a failure can be reproduced.
  std::mt19937 rng(7);
  // Ends reach past all sides of the 128-pixel screen. Clip edges may come out equal, which gives
  // an empty clip.
  std::uniform_int_distribution<int> coord(-60, 190), clip(0, 128);
  for (int k = 0; k < 1500; k++) {
    fresh_machine m;
    int cx0 = clip(rng), cx1 = clip(rng), cy0 = clip(rng), cy1 = clip(rng);
    if (cx0 > cx1) std::swap(cx0, cx1);
    if (cy0 > cy1) std::swap(cy0, cy1);
    set_clip(cx0, cy0, cx1, cy1);
    const int x0 = coord(rng), y0 = coord(rng), x1 = coord(rng), y1 = coord(rng);
    const int result = draw_line(screen(), x0, y0, x1, y1, 7);

    // The whole line's steps, from the end with the smaller y.
    int64_t xa = x0, ya = y0, xb = x1, yb = y1;
    // Only a smaller second y swaps the ends; a horizontal line keeps the direction it was given.
    // After this dy is never negative.
    if (yb < ya) std::swap(xa, xb), std::swap(ya, yb);
    const int64_t dx = xb - xa, dy = yb - ya, n = std::max(dx < 0 ? -dx : dx, dy);
    // The division drops the fraction, so the error grows along the line and depends on the end it
    // starts from. A single point has n = 0 and takes steps of 0.
    const int64_t sx = n ? dx * 65536 / n : 0, sy = n ? dy * 65536 / n : 0;
    std::set<point> visible;
    for (int64_t i = 0; i <= n; i++) {
      // The half pixel 32768 is added before the shift. 64-bit values are needed because
      // coordinate times 65536 is summed with up to n steps.
      const int x = int((xa * 65536 + 32768 + i * sx) >> 16), y = int((ya * 65536 + 32768 + i * sy) >> 16);
      if (x >= cx0 && x < cx1 && y >= cy0 && y < cy1) visible.insert({x, y});
    }
    const std::set<point> got = drawn();
    for (const point &p : got)
      ASSERT_TRUE(visible.count(p)) << "line " << x0 << "," << y0 << " " << x1 << "," << y1 << " clip " << cx0
                                    << "," << cy0 << "," << cx1 << "," << cy1 << ": stray pixel " << p.first
                                    << "," << p.second;
    // The loop above has shown that got is a subset of visible, so this unsigned subtraction
    // cannot wrap.
    ASSERT_LE(visible.size() - got.size(), 2u) << "line " << x0 << "," << y0 << " " << x1 << "," << y1;
    // With nothing visible the result may be 0 or less, so the count is compared only when pixels
    // were drawn.
    if (!got.empty()) {
      ASSERT_EQ(size_t(result), got.size());
    }
  }
}

// ---- Ovals --------------------------------------------------------------------

// Mirror symmetry of a picture around the box's centre lines.
bool symmetric(const std::set<point> &s, int sum_x, int sum_y) {
  // sum_x is left plus right edge, which works for both parities: in a box from 10 to 21 the sum
  // is 31 and 15 mirrors to 16. An empty set counts as symmetric.
  for (const point &p : s)
    if (!s.count({sum_x - p.first, p.second}) || !s.count({p.first, sum_y - p.second})) return false;
  return true;
}

TEST(Ovals, ParityBoxes) {
  {
    fresh_machine m;
    // Corners are inclusive: columns 0-1 and rows 0-9 make 2 x 10 = 20 pixels, so a box this
    // narrow has no gap between its two sides.
    EXPECT_EQ(draw_oval(screen(), 0, 0, 1, 9, 7), 20) << "w = 1: ten two-pixel spans";
    EXPECT_EQ(drawn().size(), 20u);
  }
  {
    fresh_machine m;
    draw_oval(screen(), 10, 10, 20, 20, 7);
    const std::set<point> s = drawn();
    // The middle of each side must touch the box; symmetry alone would also accept an oval that is
    // too small.
    EXPECT_TRUE(s.count({15, 10}) && s.count({15, 20}) && s.count({10, 15}) && s.count({20, 15}));
    EXPECT_TRUE(symmetric(s, 30, 30)) << "odd box: mirrored around pixel 15";
    for (const point &p : s) EXPECT_TRUE(p.first >= 10 && p.first <= 20 && p.second >= 10 && p.second <= 20);
  }
  {
    fresh_machine m;
    draw_oval(screen(), 10, 10, 21, 21, 7);
    const std::set<point> s = drawn();
    EXPECT_TRUE(symmetric(s, 31, 31)) << "even box: mirrored around the pixel pair 15/16";
    int lo = 999, hi = -1;
    for (const point &p : s) lo = std::min(lo, p.first), hi = std::max(hi, p.first);
    // The box from 10 to 21 is 12 columns wide, and the outline has to reach both outer ones.
    EXPECT_EQ(hi - lo + 1, 12);
  }
  for (int size : {2, 3, 4, 7, 8, 15, 30}) {
    fresh_machine m;
    draw_filloval(screen(), 40, 40, 40 + size, 40 + size / 2, 7);
    const std::set<point> s = drawn();
    // The box runs from 40 to 40 + size, so the edges add up to 80 + size; the height uses size /
    // 2 in the same way.
    EXPECT_TRUE(symmetric(s, 80 + size, 80 + size / 2)) << "filled box of width " << size + 1;
    fresh_machine m2;
    draw_oval(screen(), 40, 40, 40 + size, 40 + size / 2, 7);
    EXPECT_TRUE(symmetric(drawn(), 80 + size, 80 + size / 2)) << "outline box of width " << size + 1;
  }
}

TEST(Ovals, FilledOvalCoversItsOutline) {
  // w and h are offsets between inclusive corners, so the boxes are one pixel larger than the
  // numbers and both parities occur.
  for (int w : {2, 5, 10, 11, 40, 63})
    for (int h : {2, 3, 9, 20, 64}) {
      fresh_machine m;
      draw_oval(screen(), 20, 20, 20 + w, 20 + h, 7);
      const std::set<point> outline = drawn();
      // Drawn over the outline in another colour: an outline pixel the fill misses keeps 7 and
      // fails below.
      draw_filloval(screen(), 20, 20, 20 + w, 20 + h, 8);
      for (const point &p : outline)
        ASSERT_EQ(pixel(screen(), p.first, p.second), 8)
            << w << "x" << h << " at " << p.first << "," << p.second;
    }
}

TEST(Ovals, HugeOvalsEarlyOutAndOffClipOvals) {
  fresh_machine m;
  // The box is centred on the screen with a radius of about 1064, while the screen corners lie
  // only about 90 from the centre.
  EXPECT_EQ(draw_oval(screen(), -1000, -1000, 1127, 1127, 7), 0)
      << "the clip lies inside: no outline point shows";
  EXPECT_TRUE(drawn().empty());
  EXPECT_EQ(draw_filloval(screen(), -1000, -1000, 1127, 1127, 7), 128 * 128) << "filled: one rectangle fill";
  EXPECT_EQ(drawn().size(), 128u * 128u);
  fresh_machine m2;
  EXPECT_EQ(draw_oval(screen(), 200, 10, 260, 40, 7), 0);
  // The bottom edge is row -1, one row above the clip.
  EXPECT_EQ(draw_filloval(screen(), 10, -90, 40, -1, 7), 0);
  // Corners from the API's full range stay inside the arithmetic.
  EXPECT_GE(draw_oval(screen(), -32768 - 32767, -32768, 32767 + 32767, 32767, 7), 0);
}

// ---- Textured lines -----------------------------------------------------------

TEST(TexturedLines, TileZeroLayersAndWrapping) {
  fresh_machine m;
  // Sprite n gets colour n + 5, so a picture of tiles 1 to 4 reads 6789 and tile 0 would show as
  // 5.
  for (int n = 0; n <= 4; n++) paint_sprite(n, uint8_t(n + 5));
  // Row 0 of the map: tiles 1, 2, 3, 4.
  for (int x = 0; x < 4; x++) map_putpixel(x, 0, x + 1);
  m.cart()->sprite_flags[2] = 1;

  // Coordinates are 16.16 fixed point. A map step of 0x10000 moves one whole cell per pixel, so
  // four pixels show four tiles; layer 0 applies no flag filter.
  EXPECT_EQ(draw_tline(screen(), 0, 0, 3 << 16, 0, 0, 0, 0x10000, 0, 0), 4);
  EXPECT_EQ(picture(screen(), 0, 0, 4, 1), "6789");
  EXPECT_EQ(draw_tline(screen(), 0, 1 << 16, 3 << 16, 1 << 16, 0, 0, 0x10000, 0, 1), 4);
  EXPECT_EQ(picture(screen(), 0, 1, 4, 1), ".7..") << "layer 1: only tile 2 has flag bit 0";

  poke(0x5F38, 2);  // map x wraps at 2 cells
  draw_tline(screen(), 0, 2 << 16, 3 << 16, 2 << 16, 0, 0, 0x10000, 0, 0);
  EXPECT_EQ(picture(screen(), 0, 2, 4, 1), "6767");
  // 0 turns the wrap off again; the calls below need all four cells.
  poke(0x5F38, 0);

  map_putpixel(1, 0, 0);
  draw_tline(screen(), 0, 3 << 16, 3 << 16, 3 << 16, 0, 0, 0x10000, 0, 0);
  EXPECT_EQ(picture(screen(), 0, 3, 4, 1), "6.89") << "tile 0 is skipped";
  // The tile 0 in cell 1 is now drawn and its colour 5 shows where the gap was.
  poke(0x5F36, 8);
  draw_tline(screen(), 0, 4 << 16, 3 << 16, 4 << 16, 0, 0, 0x10000, 0, 0);
  EXPECT_EQ(picture(screen(), 0, 4, 4, 1), "6589") << "0x5F36 bit 3 draws tile 0";
}

TEST(TexturedLines, SheetPixelsPaletteAndDirection) {
  fresh_machine m;
  // Sprite 1 holds its column number in every row.
  for (int x = 0; x < 8; x++) brel_vline(m.cart()->gfx_bitmap, 8 + x, 0, 7, uint32_t(x));
  map_putpixel(0, 0, 1);
  // 1/8 cell per pixel walks the sprite's columns; colour 0 is transparent.
  EXPECT_EQ(draw_tline(screen(), 0, 0, 7 << 16, 0, 0, 0, 0x2000, 0, 0), 8);
  EXPECT_EQ(picture(screen(), 0, 0, 8, 1), ".1234567");
  // Bit 4 of a palette entry hides the colour, so colour 3 leaves a gap. 0x0B lacks that bit and
  // turns colour 4 into b.
  ds().draw_pal[3] = 0x1C;
  ds().draw_pal[4] = 0x0B;
  draw_tline(screen(), 0, 1 << 16, 7 << 16, 1 << 16, 0, 0, 0x2000, 0, 0);
  EXPECT_EQ(picture(screen(), 0, 1, 8, 1), ".12.b567") << "the draw palette maps and hides colours";
  // A line given bottom end first keeps each end's map position.
  fresh_machine m2;
  for (int y = 0; y < 8; y++) brel_hline(m2.cart()->gfx_bitmap, 8, 15, y, uint32_t(y + 1));
  map_putpixel(0, 0, 1);
  // Map row 0 belongs to the first end given, y = 7, and each pixel upwards moves one sprite row.
  // If the ends are exchanged for drawing, the map walk has to be reversed too, or the column
  // would read 1 to 8.
  draw_tline(screen(), 5 << 16, 7 << 16, 5 << 16, 0, 0, 0, 0, 0x2000, 0);
  EXPECT_EQ(picture(screen(), 5, 0, 1, 8), "8/7/6/5/4/3/2/1");
}

// ---- Sprite blits -----------------------------------------------------------

struct scratch_bitmap {
  // Owned by this struct and destroyed with it. The default fill 16 lies outside the 16 colours
  // and marks pixels a blit has not reached; picture shows them as '+'.
  cbitmap *bmp;
  scratch_bitmap(int w, int h, uint8_t v = 16) : bmp(brel_create_bitmap(w, h, 8)) { fill(bmp, v); }
  ~scratch_bitmap() { brel_destroy_bitmap(bmp); }
};

TEST(SpriteBlits, PaletteTransparencyAndUnreachedPixels) {
  fresh_machine m;
  cbitmap *sheet = m.cart()->gfx_bitmap;
  for (int x = 0; x < 8; x++) brel_vline(sheet, x, 0, 7, uint32_t(x));
  fill(screen(), 9);
  ds().draw_pal[3] = 0x13;  // palt(3, true)
  ds().draw_pal[5] = 0x0C;  // pal(5, 12)
  scratch_bitmap s(10, 8);
  // The first of two stages: the palette is applied on the way into the scratch bitmap, and
  // kirna_draw_sprite below then puts the result on the screen. Only 8 of the 10 columns are
  // copied.
  kirna_blit(sheet, s.bmp, 0, 0, 0, 0, 8, 8, 0, 0, ds().draw_pal);
  kirna_draw_sprite(s.bmp, screen(), 0, 0, 0, 0, 10, 8);
  EXPECT_EQ(picture(screen(), 0, 0, 10, 1), "91294c6799")
      << "colour 0 and palt colour 3 transparent; columns 8-9 never reached (16)";
}

TEST(SpriteBlits, FlipsMirrorTheClippedRectangle) {
  fresh_machine m;
  cbitmap *sheet = m.cart()->gfx_bitmap;
  // The last sprite column of the sheet gets colours 1 to 8, so column 124 holds 5 and column 127
  // holds 8.
  for (int x = 120; x < 128; x++) brel_vline(sheet, x, 0, 7, uint32_t(x - 119));
  scratch_bitmap s(8, 8);
  // Eight columns from 124 would end at 131, so only four exist. The flip works on those four and
  // the result stays at the left of the destination.
  kirna_blit(sheet, s.bmp, 124, 0, 0, 0, 8, 8, 1, 0, ds().draw_pal);
  EXPECT_EQ(picture(s.bmp, 0, 0, 8, 1), "8765++++") << "sheet columns 127..124, then unreached";
  for (int y = 0; y < 8; y++) brel_hline(sheet, 0, 7, 100 + y, uint32_t(y + 1));
  scratch_bitmap v(1, 8);
  kirna_blit(sheet, v.bmp, 0, 100, 0, 0, 1, 8, 0, 1, ds().draw_pal);
  EXPECT_EQ(picture(v.bmp, 0, 0, 1, 8), "8/7/6/5/4/3/2/1");
}

TEST(SpriteBlits, TrimmedAtTheClipWithoutShifting) {
  fresh_machine m;
  scratch_bitmap s(8, 8);
  for (int y = 0; y < 8; y++) brel_hline(s.bmp, 0, 7, y, uint32_t(y + 1));
  // The sprite covers rows 6 to 13 and the clip starts at 10, so four rows are lost. The first one
  // shown has to be source row 4, colour 5, and not row 0.
  set_clip(0, 10, 128, 128);
  kirna_draw_sprite(s.bmp, screen(), 0, 0, 4, 6, 8, 8);
  EXPECT_EQ(picture(screen(), 4, 9, 1, 6), "./5/6/7/8/.");
}

TEST(SpriteBlits, StretchSteps) {
  fresh_machine m;
  scratch_bitmap small(2, 2);
  pixel(small.bmp, 0, 0) = 1, pixel(small.bmp, 1, 0) = 2, pixel(small.bmp, 0, 1) = 3,
                      pixel(small.bmp, 1, 1) = 4;
  kirna_stretch_blit(small.bmp, screen(), 0, 0, 4, 4);
  EXPECT_EQ(picture(screen(), 0, 0, 4, 4), "1122/1122/3344/3344") << "steps 32768 from 16384: 2x2 blocks";

  scratch_bitmap big(16, 16);
  for (int y = 0; y < 16; y++)
    for (int x = 0; x < 16; x++) pixel(big.bmp, x, y) = uint8_t(x == 0 ? 0 : (x + y) & 15);
  // 16 to 8 pixels is a step of 2 that begins half a step in, so source positions are 1, 3, 5 and
  // so on: output (0, 0) reads (1, 1), colour 2.
  kirna_stretch_blit(big.bmp, screen(), 10, 10, 8, 8);
  for (int j = 0; j < 8; j++)
    for (int i = 0; i < 8; i++)
      ASSERT_EQ(pixel(screen(), 10 + i, 10 + j), (2 * i + 1 + 2 * j + 1) & 15)
          << "odd source columns and rows";

  // Off the top-left: the source position moves with the clipped part.
  fresh_machine m2;
  // Two of the four output columns and rows fall off the screen. What remains belongs to source
  // pixel (1, 1), so only colour 4 shows.
  kirna_stretch_blit(small.bmp, screen(), -2, -2, 4, 4);
  EXPECT_EQ(picture(screen(), 0, 0, 3, 3), "44./44./...");
  // Larger than the source both ways, odd sizes: every pixel is a source pixel.
  fresh_machine m3;
  // The step across is 2 * 65536 / 7 = 18724 from 9362. Output column 3 reaches 65534, just short
  // of source column 1, so the split is four to three; row 1 stops at 65535 in the same way.
  kirna_stretch_blit(small.bmp, screen(), 0, 0, 7, 3);
  EXPECT_EQ(picture(screen(), 0, 0, 7, 3), "1111222/1111222/3333444");
}

TEST(SpriteBlits, PatternAppliesToSpritesWithBit17) {
  fresh_machine m;
  scratch_bitmap s(4, 1);
  for (int x = 0; x < 4; x++) pixel(s.bmp, x, 0) = uint8_t(6 + x);
  // Bit 17 applies the pattern to sprites and all 16 pattern bits are set, so every pixel takes
  // the secondary colour from the high nibble.
  ds().fill_pattern = 0x2FFFF;
  kirna_draw_sprite(s.bmp, screen(), 0, 0, 0, 0, 4, 1);
  // High nibbles of second_pal[6..9] = D6 67 48 49.
  EXPECT_EQ(picture(screen(), 0, 0, 4, 1), "d644");
  ds().fill_pattern = 0x20000;
  kirna_draw_sprite(s.bmp, screen(), 0, 0, 0, 1, 4, 1);
  EXPECT_EQ(picture(screen(), 0, 1, 4, 1), "6789") << "pattern bit 0: the low nibbles";
  ds().fill_pattern = 0x3FFFF;
  kirna_draw_sprite(s.bmp, screen(), 0, 0, 0, 2, 4, 1);
  EXPECT_EQ(picture(screen(), 0, 2, 4, 1), "....") << "bit 16 too: nothing";
  ds().fill_pattern = 0xFFFF;
  kirna_draw_sprite(s.bmp, screen(), 0, 0, 0, 3, 4, 1);
  EXPECT_EQ(picture(screen(), 0, 3, 4, 1), "6789") << "without bit 17 sprites ignore the pattern";
}

TEST(SpriteBlits, MapTilesDrawStraightThroughThePalette) {
  fresh_machine m;
  // Sprite 17 is colour 0 apart from its top row, set to 4 on the next line. Colour 0 is
  // transparent, so row 1 keeps the background.
  paint_sprite(17, 0);
  brel_hline(m.cart()->gfx_bitmap, 8, 15, 8, 4);
  fill(screen(), 9);
  ds().draw_pal[4] = 0x0E;
  // Eight columns from x = -3 end at x = 4, so five are visible and x 5 keeps the background 9.
  kirna_draw_sprite_pal(m.cart()->gfx_bitmap, screen(), 8, 8, -3, 0, 8, 8, ds().draw_pal);
  EXPECT_EQ(picture(screen(), 0, 0, 6, 2), "eeeee9/999999");
}

}  // namespace
