// Screen composition: screen modes and transformations, the screen and
// extended palettes, the stopped bar, the held back page, the palette
// glitch, the TV frame and further displays.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "console/app.h"
#include "console/mem.h"
#include "console/shell_hooks.h"
#include "engine/gfx.h"
#include "engine/pod.h"
#include "engine/video.h"
#include "shell/boot.h"
#include "shell/screen.h"
#include "storage/cart.h"
#include "tests/shell/shell_support.h"

namespace {

constexpr int32_t N = 128;

// A back page of the given size for the test's scope.
struct back_page_scope {
  // The bitmap goes into the global page that brel_main_draw composes into, so only one scope may
  // exist at a time.
  back_page_scope(int32_t w, int32_t h) { brel_back_page = brel_create_bitmap(w, h, 8); }
  ~back_page_scope() {
    brel_destroy_bitmap(brel_back_page);
    brel_back_page = nullptr;
  }
};

// Takes a plain function pointer, so a lambda passed here cannot capture anything. Results are cut
// to one byte per pixel.
void fill(cbitmap *b, int (*value)(int32_t x, int32_t y)) {
  for (int32_t y = 0; y < b->height; y++)
    for (int32_t x = 0; x < b->width; x++) b->rows[y][x] = uint8_t(value(x, y));
}

void poke(int32_t address, int32_t value) { kirna_poke(&pstate, pstate.ram_cart, address, value); }

void run_cart_state() {
  pstate.machine_state = MACHINE_RUNNING;
  pstate.running_is_cart = 1;
}

// Widened to int so that a failed expectation prints a number, not a character. The caller must
// keep x and y inside the bitmap.
int px(const cbitmap *b, int32_t x, int32_t y) { return b->rows[y][x]; }

// One bitmap holds each pixel's x and the other its y, so after the mode is applied the two values
// at a point name the pixel it came from.
TEST(ScreenModes, MoveEveryPixelFromWhereTheModeSays) {
  struct {
    int32_t mode;
    const char *why;
    // Source coordinates for a destination pixel (x, y). Mode 133 at (107, 10) gives sx = 10 and
    // sy = 127 - 107 = 20, so source (10, 20) lands there; mode 5 at x = 100 reads column 27.
    int32_t (*sx)(int32_t x, int32_t y);
    int32_t (*sy)(int32_t x, int32_t y);
  } const cases[] = {
      {0, "no mode", [](int32_t x, int32_t) { return x; }, [](int32_t, int32_t y) { return y; }},
      {1, "left half stretched", [](int32_t x, int32_t) { return x >> 1; },
       [](int32_t, int32_t y) { return y; }},
      {0x41, "bit 6 is ignored", [](int32_t x, int32_t) { return x >> 1; },
       [](int32_t, int32_t y) { return y; }},
      {2, "top half stretched", [](int32_t x, int32_t) { return x; },
       [](int32_t, int32_t y) { return y >> 1; }},
      {3, "top-left quarter", [](int32_t x, int32_t) { return x >> 1; },
       [](int32_t, int32_t y) { return y >> 1; }},
      {4, "no such mode", [](int32_t x, int32_t) { return x; }, [](int32_t, int32_t y) { return y; }},
      {5, "left half mirrored", [](int32_t x, int32_t) { return x < 64 ? x : 127 - x; },
       [](int32_t, int32_t y) { return y; }},
      {6, "top half mirrored", [](int32_t x, int32_t) { return x; },
       [](int32_t, int32_t y) { return y < 64 ? y : 127 - y; }},
      {7, "both mirrored", [](int32_t x, int32_t) { return x < 64 ? x : 127 - x; },
       [](int32_t, int32_t y) { return y < 64 ? y : 127 - y; }},
      {128, "no transformation", [](int32_t x, int32_t) { return x; }, [](int32_t, int32_t y) { return y; }},
      {129, "flipped horizontally", [](int32_t x, int32_t) { return 127 - x; },
       [](int32_t, int32_t y) { return y; }},
      {130, "flipped vertically", [](int32_t x, int32_t) { return x; },
       [](int32_t, int32_t y) { return 127 - y; }},
      {131, "turned by 180", [](int32_t x, int32_t) { return 127 - x; },
       [](int32_t, int32_t y) { return 127 - y; }},
      {134, "turned by 180 too", [](int32_t x, int32_t) { return 127 - x; },
       [](int32_t, int32_t y) { return 127 - y; }},
      {133, "clockwise", [](int32_t, int32_t y) { return y; }, [](int32_t x, int32_t) { return 127 - x; }},
      {0xC5, "clockwise, bit 6 ignored", [](int32_t, int32_t y) { return y; },
       [](int32_t x, int32_t) { return 127 - x; }},
      {135, "counter-clockwise", [](int32_t, int32_t y) { return 127 - y; },
       [](int32_t x, int32_t) { return x; }},
  };
  cbitmap *xs = brel_create_bitmap(N, N, 8);
  cbitmap *ys = brel_create_bitmap(N, N, 8);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.why);
    // apply_draw_mode changes the bitmap in place, so both are filled again for each mode.
    fill(xs, [](int32_t x, int32_t) { return int(x); });
    fill(ys, [](int32_t, int32_t y) { return int(y); });
    apply_draw_mode(xs, c.mode);
    apply_draw_mode(ys, c.mode);
    int wrong = 0;
    for (int32_t y = 0; y < N && wrong < 3; y++)
      for (int32_t x = 0; x < N && wrong < 3; x++)
        if (px(xs, x, y) != c.sx(x, y) || px(ys, x, y) != c.sy(x, y)) {
          ADD_FAILURE() << "mode " << c.mode << " (" << x << ", " << y << ") came from (" << px(xs, x, y)
                        << ", " << px(ys, x, y) << "), expected (" << c.sx(x, y) << ", " << c.sy(x, y) << ")";
          wrong++;
        }
  }
  brel_destroy_bitmap(xs);
  brel_destroy_bitmap(ys);
}

TEST(Composition, ScreenPaletteKeepsTheExtendedBitAndDropsBitsFourToSix) {
  shell_machine machine;
  fill(pstate.display_page[0], [](int32_t x, int32_t) { return int(x & 15); });
  // With bits 4 to 6 dropped, 0x85 and 0x95 both give 0x85 = 133, and 0x7A gives 0x0A = 10.
  pstate.draw_state.screen_pal[3] = 0x85;
  pstate.draw_state.screen_pal[4] = 0x95;
  pstate.draw_state.screen_pal[5] = 0x7A;
  blit_kirna_back_page_to_kirna_screen(0);
  EXPECT_EQ(px(pstate.kirna_screen, 2, 9), 2);
  EXPECT_EQ(px(pstate.kirna_screen, 3, 9), 133);
  EXPECT_EQ(px(pstate.kirna_screen, 4, 9), 133);
  EXPECT_EQ(px(pstate.kirna_screen, 5, 9), 10);
  EXPECT_EQ(pstate.extpal_glitch_end, 0) << "the plain screen palette arms no glitch here";
}

TEST(Composition, SecondaryPaletteModesChooseByRowBitsAndBands) {
  shell_machine machine;
  // A fixed time makes the glitch's end predictable: armed at 5000, it ends at 5150.
  clock_override clock(5000);
  for (int i = 0; i < 16; i++) poke(0x5F60 + i, 128 + i);
  fill(pstate.display_page[0], [](int32_t x, int32_t) { return int(x & 15); });

  // 0x10: rows whose bit is set use the secondary palette.
  poke(0x5F5F, 0x10);
  // One bit per row, lowest bit first: byte 1 covers rows 8 to 15 and 0x04 is bit 2, hence row 8 +
  // 2.
  poke(0x5F70 + 1, 0x04);  // row 10
  blit_kirna_back_page_to_kirna_screen(0);
  EXPECT_EQ(px(pstate.kirna_screen, 6, 10), 134);
  EXPECT_EQ(px(pstate.kirna_screen, 6, 9), 6);
  EXPECT_EQ(px(pstate.kirna_screen, 6, 11), 6);
  EXPECT_EQ(pstate.extpal_glitch_end, 5150) << "the mode arms the glitch";
  for (int i = 0; i < 16; i++) poke(0x5F70 + i, 0xFF);
  blit_kirna_back_page_to_kirna_screen(0);
  for (int32_t y : {0, 64, 127}) EXPECT_EQ(px(pstate.kirna_screen, 6, y), 134) << "row " << y;

  // 0x3c: colour c becomes a gradient in bands of 8 rows, a row bit moves
  // its row one band on; other colours keep the screen palette.
  fake_now = 9000;
  // The low digit picks the colour, here 3. On row y it becomes entry y / 8 of the secondary
  // palette: row 17 is in band 2 and gives 128 + 2 = 130, row 126 is in band 15 and gives 143.
  poke(0x5F5F, 0x33);
  for (int i = 0; i < 16; i++) poke(0x5F70 + i, 0);
  // Byte 15, bit 7 is row 15 * 8 + 7 = 127. Without the wrap its band would be 16, past the last
  // of the 16 entries.
  poke(0x5F70 + 15, 0x80);  // row 127
  blit_kirna_back_page_to_kirna_screen(0);
  EXPECT_EQ(px(pstate.kirna_screen, 3, 0), 128);
  EXPECT_EQ(px(pstate.kirna_screen, 3, 17), 130);
  EXPECT_EQ(px(pstate.kirna_screen, 3, 126), 143);
  EXPECT_EQ(px(pstate.kirna_screen, 3, 127), 128) << "band 15 + 1 wraps to 0";
  EXPECT_EQ(px(pstate.kirna_screen, 4, 17), 4);
  // The clock now reads 9000, so arming again would have moved the end to 9150.
  EXPECT_EQ(pstate.extpal_glitch_end, 5150) << "armed once, the glitch is not armed again";
}

// The picture comes from the left half, while the right half chooses the palette: non-zero takes
// the secondary one, zero the screen palette. Colour 7 thus becomes 128 + 7 = 135 on row 10 and
// stays 7 on row 100.
TEST(Composition, SplitPaletteModeWorksWithScreenModeOneOnly) {
  shell_machine machine;
  run_cart_state();
  for (int i = 0; i < 16; i++) poke(0x5F60 + i, 128 + i);
  // Left half colour 7; the right half marks rows 0..63 non-zero.
  fill(pstate.display_page[0], [](int32_t x, int32_t y) { return x < 64 ? 7 : (y < 64 ? 1 : 0); });
  poke(0x5F5F, 0x20);
  pstate.draw_state.screen_mode = 1;
  blit_kirna_back_page_to_kirna_screen(0);
  EXPECT_EQ(px(pstate.kirna_screen, 0, 10), 135);
  EXPECT_EQ(px(pstate.kirna_screen, 127, 10), 135) << "the left half is stretched";
  EXPECT_EQ(px(pstate.kirna_screen, 0, 100), 7);
  EXPECT_EQ(px(pstate.kirna_screen, 127, 100), 7);

  pstate.draw_state.screen_mode = 0;
  blit_kirna_back_page_to_kirna_screen(0);
  EXPECT_EQ(px(pstate.kirna_screen, 0, 10), 7) << "another screen mode converts normally";
  EXPECT_EQ(px(pstate.kirna_screen, 127, 10), 1);
}

TEST(Composition, CartScreenModeThenGlobalTransformation) {
  shell_machine machine;
  fill(pstate.display_page[0], [](int32_t x, int32_t y) { return (x == 10 && y == 20) ? 9 : 0; });
  pstate.draw_state.screen_mode = 3;
  app.transform_screen = 133;
  // Stopped: the cart's mode is not applied, the transformation is.
  blit_kirna_back_page_to_kirna_screen(0);
  // Clockwise sends (x, y) to (127 - y, x), so the lit pixel (10, 20) lands on (107, 10).
  EXPECT_EQ(px(pstate.kirna_screen, 127 - 20, 10), 9);

  // The order of the two steps matters: turned first, the pixel would sit at (107, 10), outside
  // the top-left quarter that mode 3 enlarges, and would vanish.
  run_cart_state();
  blit_kirna_back_page_to_kirna_screen(0);
  // The quarter enlarged: (10, 20) covers (20..21, 40..41), then turned clockwise.
  for (int32_t y : {40, 41})
    for (int32_t x : {20, 21}) EXPECT_EQ(px(pstate.kirna_screen, 127 - y, x), 9) << x << "," << y;
  EXPECT_EQ(px(pstate.kirna_screen, 127 - 20, 10), 0);
}

TEST(Composition, ScreenInTheSpriteSheetWhileTheCartAsksForIt) {
  shell_machine machine;
  run_cart_state();
  fill(pstate.display_page[0], [](int32_t, int32_t) { return 1; });
  fill(pstate.display_page[2], [](int32_t, int32_t) { return 2; });
  fill(pstate.ram_cart->gfx_bitmap, [](int32_t, int32_t) { return 3; });
  blit_kirna_back_page_to_kirna_screen(2);
  EXPECT_EQ(px(pstate.kirna_screen, 5, 5), 2);
  // A zero at this address makes the sprite sheet the picture, even though display 2 is asked for.
  pstate.ram[0x5F55] = 0;
  blit_kirna_back_page_to_kirna_screen(2);
  EXPECT_EQ(px(pstate.kirna_screen, 5, 5), 3);
  // The address still holds zero, so this shows that the setting counts only while running_is_cart
  // is set. The display asked for is ignored as well.
  pstate.running_is_cart = 0;
  blit_kirna_back_page_to_kirna_screen(2);
  EXPECT_EQ(px(pstate.kirna_screen, 5, 5), 1) << "no cart: display 0";
}

TEST(Draw, StoppedBarShowsOnlyOnTheStoppedConsole) {
  shell_machine machine;
  back_page_scope page(N, N);
  struct {
    int32_t state, special;
    bool bar;
  } const cases[] = {{MACHINE_STOPPED, SPECIAL_NONE, true},
                     {MACHINE_RUNNING, SPECIAL_NONE, false},
                     {MACHINE_BOOTING, SPECIAL_NONE, false},
                     {MACHINE_STOPPED, SPECIAL_CART_BROWSER, false}};
  for (const auto &c : cases) {
    SCOPED_TRACE("state " + std::to_string(c.state) + " special " + std::to_string(c.special));
    // The bar is drawn into this page, so pixels of an earlier case would otherwise count in the
    // next.
    brel_clear_bitmap(pstate.display_page[0]);
    pstate.machine_state = c.state;
    pstate.special_mode = c.special;
    brel_main_draw();
    int sixes = 0, ones = 0;
    // Rows 121 to 127 are 7 * 128 = 896 pixels. With the bar, each must be its background colour 6
    // or its text colour 1; without it, the sum must differ and no 1 may appear.
    for (int32_t y = 121; y < N; y++)
      for (int32_t x = 0; x < N; x++) {
        sixes += px(brel_back_page, x, y) == 6;
        ones += px(brel_back_page, x, y) == 1;
      }
    EXPECT_EQ(sixes + ones == 7 * N, c.bar) << sixes << " + " << ones;
    EXPECT_EQ(ones > 0, c.bar) << "the text";
    EXPECT_EQ(px(pstate.display_page[0], 0, 121) == 6, c.bar) << "drawn into the console picture";
  }
  // The key-configuration screen fills the console picture instead: its
  // title bar on top, and no black line of the stopped bar at row 120.
  brel_clear_bitmap(pstate.display_page[0]);
  pstate.machine_state = MACHINE_STOPPED;
  pstate.special_mode = SPECIAL_KEYCONFIG;
  brel_main_draw();
  EXPECT_EQ(px(pstate.display_page[0], 0, 0), 7);
  EXPECT_EQ(px(pstate.display_page[0], 60, 120), 6);
  pstate.special_mode = SPECIAL_NONE;
}

TEST(Draw, PendingCommandKeepsTheBackPage) {
  shell_machine machine;
  back_page_scope page(N, N);
  // Colour 9 marks the page as untouched: a draw that composes replaces it with colour 0, as the
  // last check shows.
  fill(brel_back_page, [](int32_t, int32_t) { return 9; });
  pstate.pending_command = COMMAND_RUN;
  const int32_t before = boot_draws.draws;
  brel_main_draw();
  EXPECT_EQ(px(brel_back_page, 64, 64), 9);
  EXPECT_EQ(boot_draws.draws, before + 1) << "the draw still counts";
  pstate.pending_command = COMMAND_NONE;
  pstate.machine_state = MACHINE_BOOTING;
  brel_main_draw();
  EXPECT_EQ(px(brel_back_page, 64, 64), 0);
}

TEST(Draw, HeldFrameAndLoadIndicatorKeepThePreviousPicture) {
  shell_machine machine;
  back_page_scope page(N, N);
  run_cart_state();
  fill(pstate.display_page[0], [](int32_t, int32_t) { return 5; });
  brel_main_draw();
  EXPECT_EQ(px(brel_back_page, 64, 64), 5);
  fill(pstate.display_page[0], [](int32_t, int32_t) { return 12; });
  // The display page already holds 12, so a 5 on the back page proves that composition was
  // skipped, not that the picture was unchanged.
  pstate.hold_frame = 1;
  brel_main_draw();
  EXPECT_EQ(px(brel_back_page, 64, 64), 5);
  pstate.hold_frame = 0;
  pstate.load_indicator = 20;
  brel_main_draw();
  EXPECT_EQ(px(brel_back_page, 64, 64), 5);
  // The loading indicator's first frame at (3, 3) over the kept picture.
  const cbitmap *frame = static_cast<cbitmap *>(cpod_get_item(pstate.system_gfx, 212, CPOD_BITMAP));
  ASSERT_NE(frame, nullptr);
  // Zero pixels of the frame count as transparent and are left out of the comparison.
  int differ = 0;
  for (int32_t y = 0; y < 12; y++)
    for (int32_t x = 0; x < 12; x++)
      if (frame->rows[y][x]) differ += px(brel_back_page, 3 + x, 3 + y) != frame->rows[y][x];
  EXPECT_EQ(differ, 0);
  pstate.load_indicator = 0;
  brel_main_draw();
  EXPECT_EQ(px(brel_back_page, 64, 64), 12);
}

TEST(Glitch, ShowsForThe150MsAfterItIsArmed) {
  shell_machine machine;
  back_page_scope page(N, N);
  clock_override clock(20000);
  pstate.machine_state = MACHINE_BOOTING;
  // A picture whose rows all differ from their neighbours' shifts.
  fill(pstate.display_page[0], [](int32_t x, int32_t) { return int(x % 7 + 1); });
  activate_extpal_glitch();
  EXPECT_EQ(pstate.extpal_glitch_end, 20150);
  // The interval is open at both ends: nothing shows at the arming time itself nor at 20150, but
  // the glitch shows one millisecond inside each.
  struct {
    int32_t now;
    bool shows;
  } const cases[] = {{20000, false}, {20001, true}, {20149, true}, {20150, false}, {30000, false}};
  for (const auto &c : cases) {
    fake_now = c.now;
    brel_main_draw();
    // The presentation bitmap does not get the glitch and serves as the reference. Row 2 is
    // shifted left but not scrambled, so column 0 takes the 2 of column 1 in place of its own 1.
    EXPECT_EQ(px(brel_back_page, 0, 2) != px(pstate.kirna_screen, 0, 2), c.shows) << "at " << c.now;
  }
  // The clock stands at 30000 here, so a second arming would have given 30150.
  activate_extpal_glitch();
  EXPECT_EQ(pstate.extpal_glitch_end, 20150) << "it plays once per boot";
  boot_init();
  EXPECT_EQ(pstate.extpal_glitch_end, 0);
}

TEST(Glitch, ShiftsAndScramblesEvenRows) {
  cbitmap *b = brel_create_bitmap(N, N, 8);
  auto original = [](int32_t x, int32_t y) { return int((x * 3 + y) % 16); };
  fill(b, original);
  draw_extpal_glitch(b);
  int toggled = 0;
  for (int32_t y = 0; y < N; y++)
    for (int32_t x = 0; x < N; x++) {
      const int got = px(b, x, y);
      const int next = x < N - 1 ? original(x + 1, y) : original(0, y);
      // Scrambling is allowed only on rows divisible by 4, in the first two columns of each group
      // of 8: 32 * 32 = 1024 candidates. It is checked against the shifted pixel, so a shifted 5
      // may become 133. A candidate that was merely shifted passes too, which is why the changed
      // ones are counted.
      if (y % 2 == 1) {
        ASSERT_EQ(got, original(x, y)) << "odd rows stay (" << x << ", " << y << ")";
      } else if (y % 4 == 2 || x % 8 > 1 || x == N - 1) {
        ASSERT_EQ(got, next) << "shifted left with wrap-around (" << x << ", " << y << ")";
      } else if (got != next) {
        // Scrambled: black becomes colour 1, others toggle the extended bit.
        ASSERT_EQ(got, (next & 15) == 0 ? 1 : next ^ 0x80) << "(" << x << ", " << y << ")";
        toggled++;
      }
    }
  EXPECT_GT(toggled, 100);
  brel_destroy_bitmap(b);
}

// On a 144 by 136 page the 128 by 128 picture has margins of (144 - 128) / 2 = 8 and (136 - 128) /
// 2 = 4, so it fills columns 8 to 135 and rows 4 to 131.
TEST(TvFrame, CentresThePictureWithGlowBarsTintedByTheFrame) {
  shell_machine machine;
  back_page_scope page(144, 136);
  cpalette *pal = static_cast<cpalette *>(cpod_get_item(pstate.system_gfx, 1, CPOD_PALETTE));
  const cbitmap *frame = static_cast<cbitmap *>(cpod_get_item(pstate.system_gfx, 249, CPOD_BITMAP));
  ASSERT_NE(pal, nullptr);
  ASSERT_NE(frame, nullptr);
  // Drawing the frame rewrites entries of this palette, and its pod is shared by the tests of this
  // process, so the copy is put back at the end.
  const cpalette saved = *pal;
  app.tv_frame = 1;
  pstate.machine_state = MACHINE_BOOTING;
  fill(pstate.display_page[0], [](int32_t, int32_t) { return 8; });
  brel_main_draw();

  for (int32_t y : {0, 135}) {
    EXPECT_EQ(px(brel_back_page, 0, y), 255);
    EXPECT_EQ(px(brel_back_page, 143, y), 255);
  }
  // Each bar is 3 columns wide, with 64 palette entries from 16 (left) or 144 (right) spread over
  // the height: row 67 gives 67 * 64 / 136 = 31, thus entries 47 and 175.
  for (int32_t y : {1, 67, 134}) {
    for (int32_t x = 0; x < 3; x++) {
      EXPECT_EQ(px(brel_back_page, x, y), 16 + y * 64 / 136) << x << "," << y;
      EXPECT_EQ(px(brel_back_page, 143 - x, y), 144 + y * 64 / 136) << x << "," << y;
    }
  }
  EXPECT_EQ(pal->rgb[3 * 255], 73);
  EXPECT_EQ(pal->rgb[3 * 255 + 1], 51);
  EXPECT_EQ(pal->rgb[3 * 255 + 2], 59);
  // A picture of one colour glows in that colour on both sides, whatever the
  // smoothing: entry = frame edge colour + colour / 5.
  for (int i : {0, 40, 63}) {
    // The frame has 4 bytes per pixel with its colour channels in the opposite order to the
    // palette's, hence 2 - ch. Samples come from the second column from either side, on the row at
    // i / 64 of the height.
    const uint8_t *left_edge = frame->rows[frame->height * i / 64] + 4 * 1;
    const uint8_t *right_edge = frame->rows[frame->height * i / 64] + 4 * (frame->width - 2);
    for (int ch = 0; ch < 3; ch++) {
      const int colour = saved.rgb[3 * 8 + ch] / 5;
      EXPECT_EQ(pal->rgb[3 * (16 + i) + ch], uint8_t(left_edge[2 - ch] + colour)) << "left band " << i;
      EXPECT_EQ(pal->rgb[3 * (144 + i) + ch], uint8_t(right_edge[2 - ch] + colour)) << "right band " << i;
    }
  }

  pstate.display_page[0]->rows[0][0] = 7;
  brel_main_draw();
  EXPECT_EQ(px(brel_back_page, 8, 4), 7) << "console picture at (8, 4)";
  EXPECT_EQ(px(brel_back_page, 9, 4), 8);
  EXPECT_EQ(px(brel_back_page, 135, 131), 8);
  EXPECT_EQ(px(brel_back_page, 136, 131), 0) << "right of the picture";
  EXPECT_EQ(px(brel_back_page, 50, 3), 0) << "above the picture";
  *pal = saved;
  app.tv_frame = 0;
}

// The page holds 2 by 2 cells, with displays 0 and 1 on top and 2 and 3 below. Each display is
// filled with its number plus 1, so a cell's colour names its display.
TEST(Displays, FurtherCellsShowTheirDisplaysWhileTheCartAsks) {
  shell_machine machine;
  back_page_scope page(2 * N, 2 * N);
  run_cart_state();
  for (int d = 0; d < 4; d++) std::memset(pstate.display_page[d]->pixels, d + 1, size_t(N * N));
  pstate.ram[0x5F36] = 1;
  brel_main_draw();
  EXPECT_EQ(px(brel_back_page, 5, 5), 1);
  EXPECT_EQ(px(brel_back_page, N + 5, 5), 2);
  EXPECT_EQ(px(brel_back_page, 5, N + 5), 3);
  EXPECT_EQ(px(brel_back_page, N + 5, N + 5), 4);
  EXPECT_EQ(px(pstate.kirna_screen, 5, 5), 1) << "the presentation bitmap keeps display 0";

  // Turning the setting off also wipes displays 1 to 3, which still held 2 to 4 after the first
  // draw.
  pstate.ram[0x5F36] = 0;
  brel_main_draw();
  EXPECT_EQ(px(brel_back_page, N + 5, 5), 0);
  for (int d = 1; d < 4; d++) EXPECT_EQ(px(pstate.display_page[d], 5, 5), 0) << "display " << d << " cleared";
  EXPECT_EQ(pstate.current_display, 0);
}

}  // namespace
