// The video layer: placement rules, the software scaler, the front end's
// screen set-up without a window, the frame rate, the mouse mapping and
// cursor picture, and the renderer description in the log.
#include <SDL.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/brel.h"
#include "engine/config.h"
#include "engine/gfx.h"
#include "engine/input.h"
#include "engine/video.h"
#include "tests/temp_folder.h"

namespace {

// A rectangle without area means that no draw_rect is configured, so the placement rules decide.
struct brel_rect no_draw_rect = {0, 0, 0, 0};

// Rectangles are compared as text, so one check covers all four fields and a failure prints both
// sides in full.
std::string str(struct brel_rect r) {
  return std::to_string(r.x) + "," + std::to_string(r.y) + "," + std::to_string(r.w) + "," +
         std::to_string(r.h);
}

// The whole scale is the smaller of the two integer quotients: 1280 / 128 = 10 and 720 / 128 = 5
// give 5, hence 640 x 640 with margins (1280 - 640) / 2 = 320 and (720 - 640) / 2 = 40. It never
// drops below 1, so a 256 x 128 page in a 200 x 100 window gets the negative corner (-28, -14) and
// is cut equally on both sides.
TEST(Placement, DestinationRectangles) {
  const struct {
    const char *why;
    int32_t window_w, window_h, page_w, page_h;
    int pixel_perfect, keep_aspect;
    struct brel_rect draw_rect;
    const char *expect;
  } cases[] = {
      {"whole scale 5, centred", 1280, 720, 128, 128, 1, 1, no_draw_rect, "320,40,640,640"},
      {"aspect fit, height limits", 1280, 720, 128, 128, 0, 1, no_draw_rect, "280,0,720,720"},
      {"aspect fit, width limits", 1280, 720, 256, 64, 0, 1, no_draw_rect, "0,200,1280,320"},
      {"stretched without keep_aspect", 1280, 720, 128, 128, 0, 0, no_draw_rect, "0,0,1280,720"},
      {"fullscreen 1080p, scale 8", 1920, 1080, 128, 128, 1, 1, no_draw_rect, "448,28,1024,1024"},
      {"1024 x 768, scale 6", 1024, 768, 128, 128, 1, 1, no_draw_rect, "128,0,768,768"},
      {"page larger than the window: scale 1, cut", 200, 100, 256, 128, 1, 1, no_draw_rect,
       "-28,-14,256,128"},
      {"draw_rect wins", 1280, 720, 128, 128, 1, 1, {10, 10, 300, 200}, "10,10,300,200"},
      {"draw_rect without area is ignored", 1280, 720, 128, 128, 1, 1, {10, 10, 300, 0}, "320,40,640,640"},
      {"no window area", 0, 720, 128, 128, 1, 1, no_draw_rect, "0,0,0,0"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(str(brel_dest_rect_for(c.window_w, c.window_h, c.page_w, c.page_h, c.pixel_perfect,
                                     c.keep_aspect, c.draw_rect)),
              c.expect)
        << c.why;
}

// A setting of 0 or 1 is final, and -1 lets the rule decide. In fullscreen the page at its whole
// scale must fill 90% of the side that limits it: 136 * 5 = 680 misses 0.9 * 768 = 691.2, while
// 290 * 2 = 580 passes 0.9 * 640 = 576. In a window it is enough that the page fits, so 128 of 200
// rows will do.
TEST(Placement, AutomaticPixelPerfect) {
  const struct {
    const char *why;
    int32_t window_w, window_h, page_w, page_h;
    int windowed, setting, expect;
  } cases[] = {
      {"1080p fullscreen: 1024 of 1080 is over 90%", 1920, 1080, 128, 128, 0, -1, 1},
      {"1366 x 768 fullscreen, 144 x 136: 680 < 691", 1366, 768, 144, 136, 0, -1, 0},
      {"windowed and the page fits", 300, 200, 128, 128, 1, -1, 1},
      {"windowed but the page is wider", 100, 200, 128, 128, 1, -1, 0},
      {"a page 720 wide never", 3000, 3000, 720, 100, 1, -1, 0},
      {"a page 719 wide may", 3000, 3000, 719, 100, 1, -1, 1},
      {"width limits: 580 of 640", 640, 2000, 290, 100, 0, -1, 1},
      {"no window", 0, 0, 128, 128, 1, -1, 0},
      {"setting on", 1366, 768, 144, 136, 0, 1, 1},
      {"setting off", 1920, 1080, 128, 128, 1, 0, 0},
  };
  for (const auto &c : cases)
    EXPECT_EQ(brel_pixel_perfect_for(c.window_w, c.window_h, c.page_w, c.page_h, c.windowed, c.setting),
              c.expect)
        << c.why;
}

// The software scaler on a 2 x 2 page: every destination pixel is the page
// pixel it lands in, the rest black.
TEST(Placement, SoftwareScalerFillsTheRectangleAndClearsTheRest) {
  // The low byte numbers the page pixel and the top byte makes it opaque, so a copied pixel can be
  // told from cleared black, which is 0 in all four bytes.
  const uint32_t page[4] = {0xFF000001, 0xFF000002, 0xFF000003, 0xFF000004};
  const int W = 7, H = 5, pitch = W * 4 + 8;  // padded rows
  // In the cut case the left edge -2 moves to 0 and the width of 6 is kept, as it fits in 7
  // columns, while only 2 of the 4 rows fit below row 3. Each page pixel therefore takes 3 columns
  // and 1 row.
  const struct {
    const char *why;
    struct brel_rect rect;
    std::vector<std::string> rows;
  } cases[] = {
      {"whole scale 2 at (1, 0)", {1, 0, 4, 4}, {".1122..", ".1122..", ".3344..", ".3344..", "......."}},
      {"a rectangle cut by the surface squeezes the page into what shows, evenly",
       {-2, 3, 6, 4},
       {".......", ".......", ".......", "111222.", "333444."}},
      {"no area", {0, 0, 0, 5}, {".......", ".......", ".......", ".......", "......."}},
  };
  for (const auto &c : cases) {
    // The 0xAB filling stands for old picture contents: a pixel the scaler neither draws nor
    // clears keeps it and turns into '?' below.
    std::vector<uint8_t> surface(pitch * H, 0xAB);
    brel_scale_to_surface(page, 2, 2, surface.data(), pitch, W, H, c.rect);
    std::vector<std::string> rows;
    for (int y = 0; y < H; y++) {
      std::string row;
      for (int x = 0; x < W; x++) {
        uint32_t p;
        std::memcpy(&p, &surface[y * pitch + x * 4], 4);
        row += p == 0 ? '.' : (p & 0xFF000000) == 0xFF000000 ? static_cast<char>('0' + (p & 0xFF)) : '?';
      }
      rows.push_back(row);
    }
    EXPECT_EQ(rows, c.rows) << c.why;
  }
}

// At any width each page column shows on its even share of the destination
// columns, in order: w / page_w of them or one more (a 16.16 step that
// truncates gave the first column one more and the last one fewer at 3x).
TEST(Placement, SoftwareScalerGivesEveryPageColumnItsShare) {
  const int32_t PW = 128;
  std::vector<uint32_t> page(PW);
  // The colour carries the column number in its low byte, which has room for all 128 columns, so a
  // destination pixel tells which column it came from.
  for (int32_t i = 0; i < PW; i++) page[i] = 0xFF000000u | uint32_t(i);
  for (int32_t w : {128, 200, 384, 640, 1000, 3840, 8000}) {
    std::vector<uint8_t> surface(size_t(w) * 4);
    brel_scale_to_surface(page.data(), PW, 1, surface.data(), w * 4, w, 1, {0, 0, w, 1});
    std::vector<int32_t> count(PW, 0);
    int32_t previous = 0;
    for (int32_t x = 0; x < w; x++) {
      uint32_t p;
      std::memcpy(&p, &surface[size_t(x) * 4], 4);
      const int32_t c = int32_t(p & 0xFF);
      ASSERT_GE(c, previous) << "width " << w << ", column " << x;
      previous = c;
      count[c]++;
    }
    // The bounds are w / PW rounded down and up. At 384 both are 3, so every column must show
    // exactly 3 times; at 1000 each may show 7 or 8 times. No width here is below 128, so the
    // lower bound is at least 1 and no column may vanish.
    for (int32_t c = 0; c < PW; c++) {
      EXPECT_GE(count[c], w / PW) << "width " << w << ", page column " << c;
      EXPECT_LE(count[c], (w + PW - 1) / PW) << "width " << w << ", page column " << c;
    }
  }
}

// The scaler of changes against the whole scaler: from a surface showing page
// A, presenting page B must leave what the whole scaler makes of B, and every
// pixel that differs between the two pictures must lie in the rectangle
// returned (the part of the window sent again).
TEST(Placement, ChangesScalerLeavesTheWholeScalersPicture) {
  const int32_t PW = 6, PH = 4;
  const struct {
    const char *why;
    int32_t surface_w, surface_h;
    struct brel_rect rect;
    bool tight;  // every page pixel shows: the rectangle is the changed pixels' bounding box
  } places[] = {
      {"whole scale 3, centred", 24, 14, {3, 1, 18, 12}, true},
      {"scale 1", 6, 4, {0, 0, 6, 4}, true},
      {"shrunk: fewer columns and rows than the page", 5, 3, {0, 0, 4, 3}, false},
      {"stretched unevenly", 31, 17, {2, 0, 29, 17}, true},
      {"cut by the surface's left and bottom edges", 20, 10, {-5, 4, 18, 12}, true},
      {"no area", 10, 10, {0, 0, 0, 10}, true},
  };
  const struct {
    const char *why;
    std::vector<int> changed;  // page pixels (y * PW + x) given a new colour
    bool palette;              // every colour changes
  } changes[] = {
      {"nothing", {}, false},
      {"one pixel", {2 * PW + 3}, false},
      {"first and last pixel", {0, PW * PH - 1}, false},
      {"both ends of one row", {PW, 2 * PW - 1}, false},
      {"a column", {1, PW + 1, 2 * PW + 1, 3 * PW + 1}, false},
      {"the colours", {}, true},
  };
  for (const auto &p : places) {
    for (const auto &c : changes) {
      std::vector<uint32_t> a(PW * PH), b;
      // The multiplier gives each page pixel its own opaque colour, so a pixel fetched from the
      // wrong place is noticed.
      for (int i = 0; i < PW * PH; i++) a[i] = 0xFF000000u | uint32_t(i * 0x010203);
      b = a;
      // Flipping one bit guarantees a different colour and leaves the alpha byte alone; the
      // palette case does the same to a blue bit of every pixel.
      for (int i : c.changed) b[i] ^= 0x00800000u;
      if (c.palette)
        for (uint32_t &v : b) v ^= 0x00000080u;
      const int32_t pitch = p.surface_w * 4 + 12;
      // Both surfaces start from the same filling, and the vectors are later compared whole, so
      // the 12 padding bytes of each row have to agree as well.
      std::vector<uint8_t> shows_a(pitch * p.surface_h, 0xAB), wanted(pitch * p.surface_h, 0xAB);
      brel_scale_to_surface(a.data(), PW, PH, shows_a.data(), pitch, p.surface_w, p.surface_h, p.rect);
      brel_scale_to_surface(b.data(), PW, PH, wanted.data(), pitch, p.surface_w, p.surface_h, p.rect);
      std::vector<uint8_t> surface = shows_a;
      // The new page comes first and the page already on show second. The surface must still hold
      // the second one, scaled into the same rectangle, because pixels that did not change may be
      // left as they are.
      const struct brel_rect sent = brel_scale_changes_to_surface(b.data(), a.data(), PW, PH, surface.data(),
                                                                  pitch, p.surface_w, p.surface_h, p.rect);
      const std::string where = std::string(p.why) + ", " + c.why;
      EXPECT_EQ(surface, wanted) << where;
      // The box starts inside out, with x0 at the surface width and x1 at 0, so x0 < x1 holds only
      // once a differing pixel has been found. x1 and y1 lie one past the last such pixel.
      int32_t x0 = p.surface_w, y0 = p.surface_h, x1 = 0, y1 = 0;  // bounding box of the changes
      for (int32_t y = 0; y < p.surface_h; y++)
        for (int32_t x = 0; x < p.surface_w; x++) {
          if (!std::memcmp(&shows_a[y * pitch + x * 4], &wanted[y * pitch + x * 4], 4)) continue;
          x0 = std::min(x0, x);
          y0 = std::min(y0, y);
          x1 = std::max(x1, x + 1);
          y1 = std::max(y1, y + 1);
          EXPECT_TRUE(x >= sent.x && x < sent.x + sent.w && y >= sent.y && y < sent.y + sent.h)
              << where << ": (" << x << ", " << y << ") changed outside " << str(sent);
        }
      struct brel_rect box = {0, 0, 0, 0};
      if (x0 < x1) box = {x0, y0, x1 - x0, y1 - y0};
      // With one changed pixel (3, 2) at scale 3 from (3, 1) the box is 12,7,3,3. A shrunk page
      // may hide a changed pixel, so there the returned rectangle only has to contain the visible
      // changes; if nothing visible changed, it must be empty at every place.
      if (p.tight || x0 >= x1) {
        EXPECT_EQ(str(sent), str(box)) << where;
      }
    }
  }
}

// The rate is 1000 / ms rounded down, so 16 ms gives 62. A pass of 0 ms counts as 1 ms, which
// avoids dividing by zero, and passes longer than a second still report 1 rather than 0.
TEST(FrameRate, RateOfTheLastDrawnPass) {
  const struct {
    int32_t ms, fps;
  } cases[] = {{16, 62}, {17, 58}, {0, 1000}, {1, 1000}, {1000, 1}, {1500, 1}};
  for (const auto &c : cases) EXPECT_EQ(brel_fps_for_frame_ms(c.ms), c.fps) << c.ms << " ms";
  // Before the first drawn pass of a process: asked in a process of its own
  // (the thread-safe style starts this binary anew for it), as the tests
  // before this one in this process may have drawn.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Only the exit status comes back from the child process, so the comparison is folded into 0 or
  // 1 there.
  EXPECT_EXIT(std::exit(brel_get_fps() == 60 ? 0 : 1), ::testing::ExitedWithCode(0), "")
      << "60 before the first drawn pass";
}

// The front end in headless mode: no window is made, but page, window size
// and mode are decided as with one.
class FrontEnd : public ::testing::Test {
 protected:
  // The defaults come first to drop what an earlier test configured; headless is then set before
  // the video layer starts, so that the layer never sees the default value.
  void SetUp() override {
    brel_config_default();
    cconfig.headless = 1;
    brel_state = engine_state{};
    brel_screen_mode = 1;
    // No platform has reported a desktop here, whatever an earlier test's did.
    desktop_w = desktop_h = 0;
    brel_video_init();
  }
  void TearDown() override {
    brel_video_exit();
    brel_config_default();
  }
};

TEST_F(FrontEnd, ConfiguredWindowSizeAndWindowedStart) {
  brel_set_window_size(580, 540);
  cconfig.windowed = 1;
  EXPECT_EQ(brel_set_screen(128, 128, 8, BREL_SCREEN_CONFIGURED), 0);
  ASSERT_NE(brel_back_page, nullptr);
  EXPECT_EQ(brel_back_page->width, 128);
  EXPECT_EQ(brel_back_page->bpp, 8);
  EXPECT_EQ(brel_screen->width, 580);
  EXPECT_EQ(brel_screen->height, 540);
  EXPECT_EQ(brel_screen->bpp, 8);
  EXPECT_EQ(brel_screen->clip_x1, 580);
  EXPECT_EQ(brel_get_windowed(), 1);

  // The marked pixel backs up the pointer check: a page freed and created anew could land at the
  // same address, but would not be expected to keep this value.
  brel_back_page->pixels[5] = 7;
  cbitmap *page = brel_back_page;
  brel_set_screen(128, 128, 8, BREL_SCREEN_CONFIGURED);
  EXPECT_EQ(brel_back_page, page);
  EXPECT_EQ(brel_back_page->pixels[5], 7) << "the same page survives";
  brel_set_screen(128, 128, 32, BREL_SCREEN_CONFIGURED);
  EXPECT_EQ(brel_back_page->bpp, 32) << "another depth replaces it";
}

TEST_F(FrontEnd, SizesFallBackWithoutDesktopOrWithTinyWindow) {
  brel_set_screen(0, 0, 8, 0);
  EXPECT_EQ(brel_back_page->width, 384);
  EXPECT_EQ(brel_back_page->height, 216);
  EXPECT_EQ(brel_screen->width, 384);
  EXPECT_EQ(brel_screen->height, 216);

  // A width of 20 is too small, and the whole configured size is then dropped: the usable height
  // of 600 is not kept, and both sides fall back to 640 x 540.
  brel_set_window_size(20, 600);
  brel_set_screen(128, 128, 8, BREL_SCREEN_FULLSCREEN | BREL_SCREEN_WINDOWED);
  EXPECT_EQ(brel_screen->width, 640);
  EXPECT_EQ(brel_screen->height, 540);
  EXPECT_EQ(brel_get_windowed(), 0) << "fullscreen wins over windowed";
}

TEST_F(FrontEnd, PaletteAndToggleRules) {
  // The palette holds three bytes per entry in the order red, green, blue, so 3 * 200 + 1 is the
  // green of entry 200.
  EXPECT_EQ(brel_palette->rgb[3 * 200 + 1], 200) << "a grey ramp at start";
  // Source and destination are the same palette here, so the call must not clear the destination
  // before it reads the source.
  brel_set_palette(brel_palette);
  EXPECT_EQ(brel_palette->rgb[3 * 200 + 1], 200);
  // A new palette starts out black, which is why entry 200 must read 0 once this one has been set.
  cpalette *other = brel_create_palette();
  other->rgb[3 * 255 + 2] = 9;
  brel_set_palette(other);
  EXPECT_EQ(brel_palette->rgb[3 * 255 + 2], 9);
  EXPECT_EQ(brel_palette->rgb[3 * 200 + 1], 0) << "every entry replaced";
  brel_destroy_palette(other);

  brel_toggle_fullscreen();
  EXPECT_EQ(brel_screen_mode, 1) << "headless: the toggle changes nothing";
}

TEST(Mouse, WindowPositionsMapToPagePixels) {
  // The shown page has 5 window pixels per page pixel. Position 959 is 639 into the rectangle and
  // 639 / 5 rounds down to 127, the last column; 960 already gives 128. Positions outside are not
  // clamped: 300 is 20 to the left and gives -4, so callers can see that the pointer is off the
  // page.
  const struct brel_rect shown = {320, 40, 640, 640};
  const struct {
    int32_t mx, my, x, y;
  } cases[] = {
      {320, 40, 0, 0}, {959, 679, 127, 127}, {960, 680, 128, 128}, {300, 40, -4, 0}, {0, 0, -64, -8}};
  for (const auto &c : cases) {
    // The starting value 99 is no expected result, so an output that was never written fails the
    // check.
    int32_t x = 99, y = 99;
    brel_map_mouse(c.mx, c.my, shown, 128, 128, &x, &y);
    EXPECT_EQ(x, c.x) << c.mx << "," << c.my;
    EXPECT_EQ(y, c.y) << c.mx << "," << c.my;
  }
  int32_t x, y;
  // A rectangle without area would mean dividing by zero, so the position passes through
  // unchanged.
  brel_map_mouse(33, 44, {0, 0, 0, 0}, 128, 128, &x, &y);
  EXPECT_EQ(x, 33) << "no rectangle: window coordinates";
  EXPECT_EQ(y, 44);
}

TEST_F(FrontEnd, CursorPictureIsTheCrosshair) {
  brel_mouse_init();
  ASSERT_NE(brel_mouse_bmp, nullptr);
  EXPECT_EQ(brel_current_mouse_bmp, brel_mouse_bmp);
  // The probes run down the vertical arm in column 16: white ends at 8 and 24, grey core at 10 and
  // 23, thin white line at 12. The value 0 at the centre and off the arms is transparent.
  const struct {
    int x, y;
    uint32_t expect;
  } cases[] = {{16, 16, 0},
               {16, 8, 0xFFFFFFFF},
               {16, 24, 0xFFFFFFFF},
               {16, 10, 0xFFA0A0A0},
               {16, 23, 0xFFA0A0A0},
               {16, 12, 0xFFFFFFFF},
               {0, 0, 0},
               {12, 12, 0}};
  for (const auto &c : cases)
    EXPECT_EQ(static_cast<uint32_t>(brel_getpixel(brel_mouse_bmp, c.x, c.y)), c.expect) << c.x << "," << c.y;
}

TEST(Diagnostics, RendererFlagsAndFormatsInTheLog) {
  FILE *log = temp_file();
  brel_state.log[0] = log;
  SDL_RendererInfo info{};
  info.name = "soft";
  // 14 is 2 + 4 + 8. The first two bits are printed by name and the remaining one as a hexadecimal
  // number, as is the texture format that has no name, so nothing unknown is lost from the log.
  info.flags = 14;
  info.num_texture_formats = 2;
  info.texture_formats[0] = SDL_PIXELFORMAT_ARGB8888;
  info.texture_formats[1] = 0x12345678;
  SDLTest_PrintRenderer(&info);
  // The log pointer is cleared before the file is closed, so the last call of the test meets no
  // log instead of a closed file.
  brel_state.log[0] = nullptr;
  std::rewind(log);
  std::string text;
  for (int ch; (ch = std::fgetc(log)) != EOF;) text += static_cast<char>(ch);
  std::fclose(log);
  EXPECT_EQ(text,
            "  renderer soft:\n"
            "   flags: 0x0000000E (Accelerated | PresentVSync | 0x00000008)\n"
            "   texture formats (2): ARGB8888, 0x12345678\n");
  SDLTest_PrintRenderer(&info);  // no log: nothing, and no failure
}

}  // namespace

// The renderer path under SDL's dummy driver (a software renderer without a
// display): the driver rule makes the window fullscreen at the desktop size,
// and the page arrives at its whole scale through the streaming texture.
class RendererPath : public ::testing::Test {
 protected:
  void SetUp() override {
    // SDL picks its driver when the video subsystem starts, so the variable has to be set before
    // that. The subsystem in turn must be running before brel_video_init, or there would be no
    // desktop size to report. The screen mode starts at 0 so that a test can see the driver rule
    // change it to 1.
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    brel_config_default();
    cconfig.software_blit = 0;
    cconfig.pixel_perfect = 1;
    brel_state = engine_state{};
    brel_screen_mode = 0;
    brel_video_init();
  }
  void TearDown() override {
    brel_video_exit();
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    brel_config_default();
  }
};

TEST_F(RendererPath, PageIsPresentedCentredAtItsWholeScale) {
  ASSERT_GT(desktop_w, 0) << "the dummy driver reports a desktop";
  // The size and the windowed flag are set on purpose to values the driver rule must override.
  brel_set_window_size(580, 540);
  cconfig.windowed = 1;
  ASSERT_EQ(brel_set_screen(128, 128, 8, BREL_SCREEN_CONFIGURED), 0);
  ASSERT_NE(sdl_window, nullptr);
  EXPECT_EQ(brel_screen_mode, 1) << "only X11 has windowed mode";
  int w = 0, h = 0;
  SDL_GetWindowSize(sdl_window, &w, &h);
  EXPECT_EQ(w, desktop_w);
  EXPECT_EQ(h, desktop_h);

  // The palette is edited in place, without brel_set_palette, so the presentation itself has to
  // pick up the new colours.
  brel_palette->rgb[3 * 8] = 255;  // entry 8 of the grey ramp becomes red
  brel_palette->rgb[3 * 8 + 1] = brel_palette->rgb[3 * 8 + 2] = 0;
  brel_back_page->pixels[0] = 8;  // page pixel (0, 0)
  brel_blit_back_page();

  struct brel_rect r;
  get_dest_rect(&r);
  // On a desktop of 1024 x 768, for example, n is min(8, 6) = 6 and the rectangle is
  // 128,0,768,768.
  int n = std::min(w / 128, h / 128);
  EXPECT_EQ(str(r), str({(w - n * 128) / 2, (h - n * 128) / 2, n * 128, n * 128}));
  SDL_Renderer *renderer = SDL_GetRenderer(sdl_window);
  ASSERT_NE(renderer, nullptr);
  uint32_t px[3] = {};
  // The probes are the first and the last pixel of the n x n block of page pixel (0, 0) and the
  // first pixel of the block to its right, so a scale wrong by one pixel shows.
  SDL_Rect probes[3] = {{r.x, r.y, 1, 1}, {r.x + n - 1, r.y + n - 1, 1, 1}, {r.x + n, r.y, 1, 1}};
  for (int i = 0; i < 3; i++)
    ASSERT_EQ(SDL_RenderReadPixels(renderer, &probes[i], SDL_PIXELFORMAT_ARGB8888, &px[i], 4), 0)
        << SDL_GetError();
  EXPECT_EQ(px[0] & 0xFFFFFF, 0xFF0000u);
  EXPECT_EQ(px[1] & 0xFFFFFF, 0xFF0000u) << "the block of page pixel (0, 0) is n x n";
  EXPECT_EQ(px[2] & 0xFFFFFF, 0u) << "page pixel (1, 0) is index 0, black";

  SDL_Window *first = sdl_window;
  brel_toggle_fullscreen();
  EXPECT_EQ(sdl_window, first) << "the first window stays under other drivers";
}

// A run of presentations, each after one change, on either path: the window
// shows every page through the palette of its moment, whatever the one
// before it was. The software path's surface is compared whole with the
// whole scaler's picture; the renderer's at the centre of every page pixel.
void expect_window_follows_every_change(bool software) {
  // The path is chosen before the screen is set up. A window without a renderer means the surface
  // path, and the check below stops the run if the other path was taken, as the steps would
  // otherwise test the wrong one unnoticed.
  cconfig.software_blit = software ? 1 : 0;
  ASSERT_EQ(brel_set_screen(128, 128, 8, 0), 0);
  ASSERT_NE(sdl_window, nullptr);
  ASSERT_EQ(SDL_GetRenderer(sdl_window) == nullptr, software);
  // The steps build on one another: each changes the page or palette left by the one before, so
  // their order matters.
  const struct {
    const char *why;
    void (*change)();
  } steps[] = {
      {"the first picture",
       [] {
         // The pattern uses only indices 0 to 15. The later pixels 200 and 201 are therefore new
         // to the page, while palette entry 5 is in use all over it.
         for (int32_t y = 0; y < 128; y++)
           for (int32_t x = 0; x < 128; x++) brel_back_page->rows[y][x] = uint8_t((x * 7 + y * 3) % 16);
       }},
      {"one pixel", [] { brel_back_page->rows[50][70] = 200; }},
      {"the last pixel", [] { brel_back_page->rows[127][127] = 201; }},
      {"one colour of the palette", [] { brel_palette->rgb[3 * 5 + 1] = 0xEE; }},
      {"nothing", [] {}},
      {"the window is exposed after its picture was lost",
       [] {
         // Spoiling the surface stands for the lost picture. The page has not changed since the
         // last presentation, so only the exposed event can cause the whole picture to be drawn
         // again; sending just the changes would leave the 0x55 bytes on show.
         if (SDL_Surface *surface = SDL_GetWindowSurface(sdl_window); surface && !SDL_GetRenderer(sdl_window))
           std::memset(surface->pixels, 0x55, size_t(surface->pitch) * surface->h);
         SDL_Event exposed{};
         exposed.type = SDL_WINDOWEVENT;
         exposed.window.event = SDL_WINDOWEVENT_EXPOSED;
         exposed.window.windowID = SDL_GetWindowID(sdl_window);
         brel_input_event(&exposed, 0);
       }},
      {"a page of another shape with the same bytes",
       [] {
         // 64 * 256 equals 128 * 128, so the new page holds exactly the same bytes and only its
         // shape differs; comparing bytes alone would find no change. They are copied out first
         // because the page is replaced by the call that follows.
         std::vector<uint8_t> bytes(brel_back_page->pixels, brel_back_page->pixels + 128 * 128);
         ASSERT_EQ(brel_set_screen(64, 256, 8, 0), 0);
         std::memcpy(brel_back_page->pixels, bytes.data(), bytes.size());
       }},
  };
  for (const auto &step : steps) {
    step.change();
    brel_blit_back_page();
    const cbitmap *page = brel_back_page;
    uint32_t colour[256];
    // The table is built after the change, so it holds the palette this presentation had to use.
    // The rectangle is fetched anew too, since the last step alters the scale.
    calculate_emucol(colour, 1);
    struct brel_rect r;
    get_dest_rect(&r);
    int w = 0, h = 0;
    SDL_GetWindowSize(sdl_window, &w, &h);
    if (software) {
      SDL_Surface *surface = SDL_GetWindowSurface(sdl_window);
      ASSERT_NE(surface, nullptr);
      std::vector<uint32_t> page32(size_t(page->width) * page->height);
      for (size_t i = 0; i < page32.size(); i++) page32[i] = colour[page->pixels[i]];
      // The expected picture starts out as zeros and is compared over full rows, so the border
      // around the page has to be black as well.
      std::vector<uint8_t> wanted(size_t(surface->pitch) * surface->h);
      brel_scale_to_surface(page32.data(), page->width, page->height, wanted.data(), surface->pitch,
                            surface->w, surface->h, r);
      EXPECT_EQ(std::memcmp(surface->pixels, wanted.data(), wanted.size()), 0) << step.why;
      continue;
    }
    std::vector<uint32_t> shown(size_t(w) * h);
    ASSERT_EQ(SDL_RenderReadPixels(SDL_GetRenderer(sdl_window), nullptr, SDL_PIXELFORMAT_ARGB8888,
                                   shown.data(), w * 4),
              0)
        << SDL_GetError();
    // The fixture turns pixel_perfect on, so the width divides evenly and n is the side of each
    // page pixel's block. Sampling n / 2 into the block keeps clear of its edges.
    const int32_t n = r.w / page->width;
    ASSERT_GE(n, 1) << step.why;
    int wrong = 0;
    for (int32_t y = 0; y < page->height; y++)
      for (int32_t x = 0; x < page->width; x++) {
        const uint32_t got = shown[size_t(r.y + y * n + n / 2) * w + r.x + x * n + n / 2] & 0xFFFFFF;
        // The counter grows only on a mismatch, and reporting stops after three, so a wholly wrong
        // picture does not print thousands of lines.
        if (got != (colour[page->rows[y][x]] & 0xFFFFFF) && wrong++ < 3)
          ADD_FAILURE() << step.why << ": page pixel (" << x << ", " << y << ") shows " << std::hex << got;
      }
  }
}

TEST_F(RendererPath, WindowFollowsEveryChangeOfPagePaletteAndShape) {
  expect_window_follows_every_change(false);
}

TEST_F(RendererPath, SurfaceFollowsEveryChangeOfPagePaletteAndShape) {
  expect_window_follows_every_change(true);
}

TEST_F(RendererPath, LockedPointerTurnsMotionIntoDeltasWithinTheWindow) {
  ASSERT_EQ(brel_set_screen(128, 128, 8, 0), 0);
  int w = 0, h = 0;
  SDL_GetWindowSize(sdl_window, &w, &h);
  brel_lock_mouse_cursor(1);
  EXPECT_NE(brel_state.mouse_lock, 0);
  int32_t start_x = virtual_mx;
  SDL_Event motion{};
  motion.type = SDL_MOUSEMOTION;
  // While the pointer is locked, motion is measured from the window's centre, so this event means
  // 10 to the right and 100000 up.
  motion.motion.x = w / 2 + 10;
  motion.motion.y = h / 2 - 100000;  // far above: the virtual pointer stops at the edge
  brel_input_pass_begin();
  brel_input_event(&motion, 0);
  EXPECT_EQ(brel_state.mouse_delta.x, 10);
  EXPECT_EQ(brel_state.mouse_delta.y, -100000);
  // The deltas keep their full size, while the virtual pointer is held between 0 and the last
  // pixel of the window on each axis.
  EXPECT_EQ(virtual_mx, std::min(start_x + 10, w - 1));
  EXPECT_EQ(virtual_my, 0);
  int32_t x, y, buttons;
  brel_get_mouse(&x, &y, &buttons);
  struct brel_rect r;
  get_dest_rect(&r);
  int32_t expect_x, expect_y;
  brel_map_mouse(virtual_mx, virtual_my, r, 128, 128, &expect_x, &expect_y);
  EXPECT_EQ(x, expect_x) << "the program sees the virtual pointer";
  EXPECT_EQ(y, expect_y);
  brel_lock_mouse_cursor(0);
  EXPECT_EQ(brel_state.mouse_lock, 0);
}

TEST_F(RendererPath, CursorIsDrawnAroundItsHotSpotAndClipped) {
  ASSERT_EQ(brel_set_screen(128, 128, 8, 0), 0);
  brel_mouse_init();
  brel_set_mouse(5, 5);  // reported as it is while the real pointer stays put
  cbitmap *dst = brel_create_bitmap(40, 40, 32);
  // The background is neither black nor a cursor colour, so untouched pixels can be told from
  // drawn ones.
  brel_rectfill(dst, 0, 0, 39, 39, 0xFF000010);
  brel_draw_mouse_cursor(dst);
  // The hot spot is picture pixel (16, 16) and lies on (5, 5), so a picture pixel lands 11 further
  // left and up: (16, 24) goes to (5, 13) and (16, 11) to (5, 0). Picture rows 0 to 10 would fall
  // above the bitmap.
  const struct {
    int x, y;
    uint32_t expect;
    const char *why;
  } cases[] = {
      {5, 5, 0xFF000010, "the hole at the hot spot"},
      {5, 12, 0xFFA0A0A0, "picture (16, 23): grey core"},
      {5, 13, 0xFFFFFFFF, "picture (16, 24): white arm"},
      {5, 14, 0xFF000010, "below the picture"},
      {5, 0, 0xFFFFFFFF, "picture (16, 11): thin white cross; rows above 0 are clipped"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(static_cast<uint32_t>(brel_getpixel(dst, c.x, c.y)), c.expect) << c.why;
  brel_hide_mouse();
  // The background is painted again because the cursor drawn before would otherwise still be there
  // and look like a failure to hide.
  brel_rectfill(dst, 0, 0, 39, 39, 0xFF000010);
  brel_draw_mouse_cursor(dst);
  EXPECT_EQ(static_cast<uint32_t>(brel_getpixel(dst, 5, 13)), 0xFF000010u) << "hidden";
  brel_show_mouse();
  brel_destroy_bitmap(dst);
  // Once the real pointer moves on both axes the set position lapses, and
  // no later test sees it.
  int32_t fixed_x = 0, fixed_y = 0, x = 0, y = 0;
  // The set position is read before the warp, as it can no longer be asked for afterwards.
  brel_get_mouse(&fixed_x, &fixed_y, nullptr);
  int real_x = 0, real_y = 0;
  SDL_GetMouseState(&real_x, &real_y);
  SDL_WarpMouseInWindow(sdl_window, real_x + 40, real_y + 40);
  brel_get_mouse(&x, &y, nullptr);
  EXPECT_NE(x, fixed_x) << "the set position lapsed";
  EXPECT_NE(y, fixed_y);
}

namespace {

// ---- Functions the player does not call ------------------------------------------

TEST_F(FrontEnd, EmucolTablesAndEightBitRectangles) {
  // Red rises, green falls and blue stays at 9, so swapped channels would show. Entry 200 is red
  // 200, green 55, blue 9, that is C8, 37, 09.
  for (int i = 0; i < 256; i++) {
    brel_palette->rgb[3 * i] = uint8_t(i);
    brel_palette->rgb[3 * i + 1] = uint8_t(255 - i);
    brel_palette->rgb[3 * i + 2] = 9;
  }
  uint32_t table[256];
  calculate_emucol(table, 1);
  EXPECT_EQ(table[0], 0xFF00FF09u);
  EXPECT_EQ(table[200], 0xFFC83709u);
  // Halving rounds down: 200, 55 and 9 become 100, 27 and 4, or 64, 1B, 04. The alpha byte is not
  // divided.
  calculate_emucol(table, 2);
  EXPECT_EQ(table[200], 0xFF641B04u) << "every channel halved";
  calculate_emucol(table, 0);
  EXPECT_EQ(table[200], 0xFFC83709u) << "a divisor below 1 counts as 1";

  cbitmap *src = brel_create_bitmap(4, 3, 8);
  ASSERT_NE(src, nullptr);
  // Each pixel holds ten times its position. With rows of 4, the rectangle from (1, 1) covers
  // positions 5, 6, 9 and 10, hence the indices 50, 60, 90 and 100 expected below.
  for (int i = 0; i < 12; i++) src->pixels[i] = uint8_t(10 * i);
  // A 2 x 2 rectangle from (1, 1) into rows of 3 pixels; the third pixel of
  // each row stays as it was.
  uint32_t out[6];
  std::fill(out, out + 6, 0x12345678u);
  blit_from_8_to_32(src, 1, 1, 2, 2, reinterpret_cast<uint8_t *>(out), 3 * 4);
  calculate_emucol(table, 1);
  const uint32_t expected[6] = {table[50], table[60], 0x12345678u, table[90], table[100], 0x12345678u};
  for (int i = 0; i < 6; i++) EXPECT_EQ(out[i], expected[i]) << i;
  // Rectangles reaching outside the bitmap convert nothing.
  const struct {
    int32_t sx, sy, w, h;
  } outside[] = {{3, 0, 2, 1}, {0, 2, 1, 2}, {-1, 0, 1, 1}, {0, 0, 0, 1}};
  for (const auto &o : outside) {
    std::fill(out, out + 6, 0u);
    blit_from_8_to_32(src, o.sx, o.sy, o.w, o.h, reinterpret_cast<uint8_t *>(out), 12);
    EXPECT_EQ(out[0], 0u) << o.sx << "," << o.sy << " " << o.w << "x" << o.h;
  }
  brel_destroy_bitmap(src);
}

// Three displays: 0 "Built-in" 1920x1080, 1 "HDMI TV" 1280x720 and 640x480,
// 2 "Projector" 1280x720.
const char *display_names[] = {"Built-in", "HDMI TV", "Projector"};
bool display_has_mode(int d, int32_t w, int32_t h) {
  if (d == 0) return w == 1920 && h == 1080;
  if (d == 1) return (w == 1280 && h == 720) || (w == 640 && h == 480);
  return w == 1280 && h == 720;
}

TEST(Displays, ChoiceByNameThenByMode) {
  // With one display the answer is -1 even if ext_display is set. Otherwise a nonzero ext_display
  // is returned as it is, even 5 among 3 displays. Next comes a display whose name contains the
  // text and which has the mode, and failing that the last display with the mode. In the last case
  // only displays 0 and 1 are looked at, so "projector" matches nothing and 1 is chosen for its
  // mode.
  const struct {
    int displays;
    const char *name;
    int32_t w, h;
    int ext_display, expected;
  } cases[] = {
      {1, "hdmi", 1920, 1080, 0, -1},                                   // one display: never
      {1, "hdmi", 1920, 1080, 2, -1},    {3, "hdmi", 1280, 720, 0, 1},  // the name wins over a later display
      {3, "tv", 1280, 720, 0, 1},                                       // names are compared in lower case
      {3, "HDMI", 1280, 720, 0, 2},                                     // the name given is not lowered
      {3, nullptr, 1280, 720, 0, 2},                                    // any: the last display with the mode
      {3, "built", 1280, 720, 0, 2},                                    // the named display lacks the mode
      {3, "hdmi", 800, 600, 0, -1},                                     // no display has the mode
      {3, "hdmi", 800, 600, 5, 5},                                      // the setting wins
      {2, "projector", 1280, 720, 0, 1},
  };
  // The name and mode lookups are passed in as functions, so the choice can be tested with made-up
  // displays.
  for (const auto &c : cases)
    EXPECT_EQ(brel_choose_display_among(
                  c.displays, c.name, c.w, c.h, c.ext_display, [](int d) { return display_names[d]; },
                  display_has_mode),
              c.expected)
        << c.displays << " " << (c.name ? c.name : "(none)") << " " << c.w << "x" << c.h;
}

TEST_F(RendererPath, SecondDisplayWindowCoversItsDisplay) {
  EXPECT_EQ(brel_num_video_displays(), SDL_GetNumVideoDisplays());
  EXPECT_EQ(brel_choose_display("", 1024, 768), -1) << "one display";
  // Display numbers start at 0, so the count itself is the first number out of range.
  EXPECT_EQ(brel_open_display(brel_num_video_displays(), 0, 0), -1) << "no such display";
  EXPECT_EQ(brel_open_display(-1, 0, 0), -1);
  EXPECT_EQ(sdl_window_display, nullptr);
  FILE *log = temp_file();
  brel_state.log[0] = log;
  // A size of 0 x 0 asks for the display's full size, which the bounds below confirm.
  ASSERT_EQ(brel_open_display(0, 0, 0), 0) << SDL_GetError();
  brel_state.log[0] = nullptr;
  ASSERT_NE(sdl_window_display, nullptr);
  SDL_Rect bounds;
  ASSERT_EQ(SDL_GetDisplayBounds(0, &bounds), 0);
  int w = 0, h = 0;
  SDL_GetWindowSize(sdl_window_display, &w, &h);
  EXPECT_EQ(w, bounds.w);
  EXPECT_EQ(h, bounds.h);
  EXPECT_NE(SDL_GetWindowFlags(sdl_window_display) & SDL_WINDOW_BORDERLESS, 0u);
  std::string text;
  std::rewind(log);
  for (int ch; (ch = std::fgetc(log)) != EOF;) text += static_cast<char>(ch);
  std::fclose(log);
  char line[96];
  std::snprintf(line, sizeof line, "brel_open_display: %d %d (%d %d)\n", bounds.w, bounds.h, bounds.x,
                bounds.y);
  // The line is searched for rather than compared with the whole log, so other messages may
  // surround it.
  EXPECT_NE(text.find(line), std::string::npos) << text;
  // A second call replaces the window, at the size asked for.
  ASSERT_EQ(brel_open_display(0, 320, 200), 0);
  SDL_GetWindowSize(sdl_window_display, &w, &h);
  EXPECT_EQ(w, 320);
  EXPECT_EQ(h, 200);
  // TearDown calls this again, so closing the video layer a second time has to be harmless.
  brel_video_exit();
  EXPECT_EQ(sdl_window_display, nullptr) << "closed with the video layer";
}

}  // namespace
