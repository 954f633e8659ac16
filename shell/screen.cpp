// Screen composition: once per drawn pass the current display page becomes
// the presentation bitmap `kirna_screen` through the screen palette and the
// extended-palette modes, takes the cart's screen mode and the global
// transformation, and is laid on the engine's back page with the stopped
// bar, the loading indicators, the status bar, the palette glitch, the TV
// frame and the further displays.
//
// The back page is 8-bit: indexes 0..15 and 128..143 are the console's 32
// colours; the TV frame's glow uses 16..79 and 144..207, its corners 255.
// Main thread only.
#include "shell/screen.h"

#include <algorithm>
#include <cstring>

#include "console/app.h"
#include "console/gfx.h"
#include "console/mem.h"
#include "console/run.h"
#include "console/shell_hooks.h"
#include "engine/gfx.h"
#include "engine/pod.h"
#include "engine/text.h"
#include "engine/video.h"
#include "shell/boot.h"
#include "shell/command.h"
#include "shell/keyconfig.h"
#include "shell/menu.h"
#include "shell/vistra_screen.h"
#include "storage/cart.h"

draw_counter boot_draws;

namespace {

constexpr int32_t SIZE = 128;
constexpr int GFX_PALETTE = 1, GFX_LOADING = 212, GFX_DOWNLOAD = 229, GFX_TV_FRAME = 249;
constexpr int32_t GLITCH_MS = 150;
constexpr int TV_CORNER = 255, TV_LEFT_GLOW = 16, TV_RIGHT_GLOW = 144, TV_BANDS = 64;

// The TV frame's copy of the console picture, made on first use.
cbitmap *tv_work = nullptr;
// Where the further displays are composed, so that kirna_screen keeps
// display 0 (a held frame and screenshots show it).
cbitmap *display_work = nullptr;

bool pause_menu_open() { return pstate.paused_menu_state != MENU_CLOSED; }
bool cart_running() { return pstate.machine_state == MACHINE_RUNNING && pstate.running_is_cart; }
bool download_under_way() { return pstate.download_state > DOWNLOAD_IDLE; }

void arm_glitch() {
  if (pstate.extpal_glitch_end == 0) pstate.extpal_glitch_end = kirna_clock() + GLITCH_MS;
}

// Bit y & 7 of 0x5F70 + (y >> 3): row y of the screen uses the secondary palette.
bool row_bit(int32_t y) { return (pstate.ram[0x5F70 + (y >> 3)] >> (y & 7)) & 1; }

// Rows 121..127 in colour 6 under a black line: the console is waiting for a
// button. Drawn into display page 0, so it is part of the console picture.
void draw_stopped_bar() {
  cbitmap *page = pstate.display_page[0];
  if (!page) return;
  brel_rectfill(page, 0, 121, 127, 127, 6);
  brel_hline(page, 0, 127, 120, 0);
  brel_draw_text_ex(page, " stopped. press button to exit", pstate.system_font, 1, 122, BREL_TEXT_COLOUR, 1);
}

void copy_page(const cbitmap *src, cbitmap *dst) {
  for (int32_t y = 0; y < SIZE && y < src->height && y < dst->height; y++)
    std::memcpy(dst->rows[y], src->rows[y], size_t(std::min({SIZE, src->width, dst->width})));
}

// The loading or download indicator at (3, 3), while a cart runs and a cart
// is being fetched or reloaded.
void draw_indicator(cbitmap *page) {
  if (!cart_running() || !(pstate.load_indicator > 0 || pstate.reload_indicator > 140)) return;
  const bool download = download_under_way() || !std::strcmp(app.status_message.text, "download failed");
  const int item =
      download ? GFX_DOWNLOAD + (app.indicator_ticks / 2) % 16 : GFX_LOADING + (app.indicator_ticks / 2) % 3;
  if (const cbitmap *frame = static_cast<cbitmap *>(cpod_get_item(pstate.system_gfx, item, CPOD_BITMAP)))
    brel_draw_sprite(frame, page, 0, 0, 3, 3, std::min(frame->width, 12), std::min(frame->height, 12));
}

// Cells 1..3 of a back page of several 128 x 128 cells (row by row) show
// displays 1..3 of a cart that asks for them; otherwise the cart draws on
// display 0 and the others are kept clear.
void compose_further_displays(cbitmap *page) {
  const bool several = !pstate.running_cart_id[0] && !app.tv_frame && pstate.running_is_cart &&
                       (pstate.ram[0x5F36] & 1) && page->height >= SIZE;
  if (!several) {
    set_draw_display(0);
    for (int32_t d = 1; d < get_number_of_displays() && d < KIRNA_DISPLAYS; d++)
      if (pstate.display_page[d]) brel_clear_bitmap(pstate.display_page[d]);
    return;
  }
  if (!display_work) display_work = brel_create_bitmap(SIZE, SIZE, 8);
  cbitmap *screen = pstate.kirna_screen;
  pstate.kirna_screen = display_work;
  const int32_t columns = page->width / SIZE, rows = page->height / SIZE;
  for (int32_t n = 1; n < KIRNA_DISPLAYS && n < columns * rows; n++) {
    blit_kirna_back_page_to_kirna_screen(n);
    brel_blit(display_work, page, 0, 0, (n % columns) * SIZE, (n / columns) * SIZE, SIZE, SIZE);
  }
  pstate.kirna_screen = screen;
}

// 0xAARRGGBB pixels are stored B, G, R, A.
void pixel_rgb(const cbitmap *b, int32_t x, int32_t y, int32_t rgb[3]) {
  const uint8_t *p = b->rows[y] + 4 * x;
  rgb[0] = p[2];
  rgb[1] = p[1];
  rgb[2] = p[0];
}

// The glow of one side: band i (rows 2i and 2i + 1 of the console picture)
// averages the 64 pixels of that half, brighter ones and those nearer the
// edge weighing more, into palette entry first + i.
void measure_glow(const cbitmap *picture, cpalette *pal, int first, bool right) {
  for (int i = 0; i < TV_BANDS; i++) {
    int32_t sum[3] = {0, 0, 0}, weights = 0;
    for (int32_t y = 2 * i; y <= 2 * i + 1; y++)
      for (int32_t k = 0; k < 64; k++) {
        const uint8_t c = picture->rows[y][right ? SIZE - 1 - k : k];
        const uint8_t *rgb = pal->rgb + 3 * c;
        const int32_t w = rgb[0] + rgb[1] + rgb[2] + (80 - k);
        for (int ch = 0; ch < 3; ch++) sum[ch] += rgb[ch] * w;
        weights += w;
      }
    for (int ch = 0; ch < 3; ch++) pal->rgb[3 * (first + i) + ch] = uint8_t(sum[ch] / weights);
  }
}

// One smoothing pass over 64 entries, in place, ends clamped.
void smooth_glow(cpalette *pal, int first) {
  for (int ch = 0; ch < 3; ch++) {
    uint8_t *c = pal->rgb + 3 * first + ch;
    for (int j = 0; j < TV_BANDS; j++) {
      const int32_t before = c[3 * std::max(j - 1, 0)], after = c[3 * std::min(j + 1, TV_BANDS - 1)];
      c[3 * j] = uint8_t((before + 6 * c[3 * j] + after) >> 3);
    }
  }
}

// The frame picture's edge column tints the glow: entry = edge colour + glow / 5.
void tint_glow(cpalette *pal, int first, const cbitmap *frame, int32_t column) {
  for (int i = 0; i < TV_BANDS; i++) {
    int32_t q[3] = {0, 0, 0};
    if (frame && frame->bpp == 32 && column >= 0 && column < frame->width)
      pixel_rgb(frame, column, frame->height * i / TV_BANDS, q);
    uint8_t *entry = pal->rgb + 3 * (first + i);
    for (int ch = 0; ch < 3; ch++) entry[ch] = uint8_t(q[ch] + entry[ch] / 5);
  }
}

}  // namespace

int brel_main_draw() {
  if (boot_draws.draws == 5) boot_draws.stamp = kirna_clock();
  boot_draws.draws++;
  app.hover_text[0] = 0;
  pstate.draw_time = kirna_clock();
  // The back page keeps the previous picture while a command waits.
  if (pstate.pending_command != COMMAND_NONE) return 0;
  cbitmap *page = brel_back_page;
  if (!page || !pstate.kirna_screen || page->width < SIZE || page->height < SIZE) return 0;
  brel_clear_bitmap(page);

  if (pstate.machine_state == MACHINE_STOPPED) {
    if (pstate.special_mode == SPECIAL_KEYCONFIG) keyconfig_draw(pstate.display_page[0]);
    else if (pstate.special_mode == SPECIAL_CART_BROWSER) vistra_draw(pstate.display_page[0]);
    else draw_stopped_bar();
  }

  if (download_under_way() && pstate.machine_state == MACHINE_RUNNING && !pstate.running_is_cart) {
    if (pstate.display_page[0]) copy_page(pstate.display_page[0], pstate.kirna_screen);
  } else if (!pstate.load_indicator && !pstate.menu_item_fired && !pstate.hold_frame) {
    blit_kirna_back_page_to_kirna_screen(0);
  }
  brel_blit(pstate.kirna_screen, page, 0, 0, 0, 0, SIZE, SIZE);
  if (pause_menu_open() || pstate.menu_item_fired) draw_paused_menu(page);
  draw_indicator(page);
  if (app.gif_frame) brel_blit(page, app.gif_frame, 0, 0, 0, 0, SIZE, SIZE);
  draw_status_message(page);

  const int32_t now = kirna_clock();
  pstate.draw_time = now - pstate.draw_time;
  if (now < pstate.extpal_glitch_end && now >= pstate.extpal_glitch_end - (GLITCH_MS - 1))
    draw_extpal_glitch(page);
  if (app.tv_frame) draw_tv_frame(page);
  compose_further_displays(page);
  if (app.perf_monitor) draw_resource_data(page);
  if (!pause_menu_open()) draw_cpu_spinner(page);
  return 0;
}

void shell_blit_back_page(int32_t display) {
  cbitmap *out = pstate.kirna_screen;
  if (!out || out->width < SIZE || out->height < SIZE) return;
  display = std::clamp(display, 0, KIRNA_DISPLAYS - 1);
  const cbitmap *source = pstate.display_page[0];
  if (pstate.running_is_cart) {
    source = pstate.display_page[display];
    if (pstate.ram[0x5F55] == 0 && pstate.ram_cart) source = pstate.ram_cart->gfx_bitmap;
  }
  if (!source || source->width < SIZE || source->height < SIZE) return;

  int32_t screen[16], second[16];
  for (int i = 0; i < 16; i++) {
    screen[i] = pstate.draw_state.screen_pal[i] & 0x8F;
    second[i] = kirna_peek(&pstate, pstate.ram_cart, 0x5F60 + i) & 0x8F;
  }
  const int32_t mode = pstate.ram[0x5F5F];
  const bool split =
      mode == 0x20 && pstate.draw_state.screen_mode == 1 && pstate.machine_state == MACHINE_RUNNING;
  if (mode == 0x10 || split || (mode >= 0x30 && mode <= 0x3F)) arm_glitch();

  for (int32_t y = 0; y < SIZE; y++) {
    const uint8_t *src = source->rows[y];
    uint8_t *dst = out->rows[y];
    if (mode == 0x10) {
      const int32_t *pal = row_bit(y) ? second : screen;
      for (int32_t x = 0; x < SIZE; x++) dst[x] = uint8_t(pal[src[x] & 15]);
    } else if (split) {
      // The right half chooses the palette of the left half, which the
      // screen mode then stretches over the whole screen.
      for (int32_t x = 0; x < SIZE / 2; x++)
        dst[x] = uint8_t((src[x + SIZE / 2] ? second : screen)[src[x] & 15]);
    } else if (mode >= 0x30 && mode <= 0x3F) {
      // Colour c shows a vertical gradient through the secondary palette in
      // bands of 8 rows; a row bit moves its row one band on.
      const int32_t c = mode - 0x30;
      const int32_t gradient = second[row_bit(y) ? ((y >> 3) + 1) & 15 : y >> 3];
      for (int32_t x = 0; x < SIZE; x++)
        dst[x] = uint8_t((src[x] & 15) == c ? gradient : screen[src[x] & 15]);
    } else {
      for (int32_t x = 0; x < SIZE; x++) dst[x] = uint8_t(screen[src[x] & 15]);
    }
  }
  if (cart_running()) apply_draw_mode(out, pstate.draw_state.screen_mode);
  if (app.transform_screen >= 128) apply_draw_mode(out, app.transform_screen);
}

void apply_draw_mode(cbitmap *b, int32_t mode) {
  if (!b || b->width < SIZE || b->height < SIZE || b->bpp != 8) return;
  const int32_t m = mode & ~0x40;
  uint8_t **row = b->rows;
  if (m == 1 || m == 3)
    for (int32_t y = 0; y < SIZE; y++)
      for (int32_t x = SIZE - 2; x >= 0; x -= 2) {
        row[y][x + 1] = row[y][(x + 1) >> 1];
        row[y][x] = row[y][x >> 1];
      }
  if (m == 2 || m == 3)
    for (int32_t y = SIZE - 1; y >= 0; y--) std::memcpy(row[y], row[y >> 1], SIZE);
  if (m == 5 || m == 7)
    for (int32_t y = 0; y < SIZE; y++)
      for (int32_t x = 0; x < SIZE / 2; x++) row[y][SIZE - 1 - x] = row[y][x];
  if (m == 6 || m == 7)
    for (int32_t y = 0; y < SIZE / 2; y++) std::memcpy(row[SIZE - 1 - y], row[y], SIZE);
  if (m == 130 || m == 131 || m == 134)
    for (int32_t y = 0; y < SIZE / 2; y++) std::swap_ranges(row[y], row[y] + SIZE, row[SIZE - 1 - y]);
  if (m == 129 || m == 131 || m == 134)
    for (int32_t y = 0; y < SIZE; y++) std::reverse(row[y], row[y] + SIZE);
  if (m == 133 || m == 135) {
    uint8_t old[SIZE][SIZE];
    for (int32_t y = 0; y < SIZE; y++) std::memcpy(old[y], row[y], SIZE);
    for (int32_t y = 0; y < SIZE; y++)
      for (int32_t x = 0; x < SIZE; x++)
        row[y][x] = m == 135 ? old[x][SIZE - 1 - y]   // counter-clockwise: new (x, y) = old (127 - y, x)
                             : old[SIZE - 1 - x][y];  // clockwise: new (x, y) = old (y, 127 - x)
  }
}

void shell_activate_extpal_glitch() { arm_glitch(); }

void draw_extpal_glitch(cbitmap *b) {
  if (!b || b->width < SIZE || b->height < SIZE || b->bpp != 8) return;
  const int32_t s = kirna_clock() / 4000 + 101;
  for (int32_t y = 0; y < SIZE; y += 2) {
    uint8_t *row = b->rows[y];
    const uint8_t first = row[0];
    if (y % 4 == 2) {
      std::memmove(row, row + 1, SIZE - 1);
    } else {
      for (int32_t x = 0; x < SIZE - 1; x++) {
        const uint8_t v = row[x + 1];
        const int32_t h = int32_t(uint32_t(x + 1103) * uint32_t(y + 1001) * 101u * uint32_t(s));
        const bool hit = (x % 8 == 0 || x % 8 == 1) && h % 19 != 0;
        row[x] = hit ? ((v & 15) == 0 ? 1 : uint8_t(v ^ 0x80)) : v;
      }
    }
    row[SIZE - 1] = first;
  }
}

void free_screen_work() {
  brel_destroy_bitmap(tv_work);
  brel_destroy_bitmap(display_work);
  tv_work = display_work = nullptr;
}

void draw_tv_frame(cbitmap *p) {
  if (!p || p->bpp != 8 || p->width < SIZE || p->height < SIZE) return;
  cpalette *pal = static_cast<cpalette *>(cpod_get_item(pstate.system_gfx, GFX_PALETTE, CPOD_PALETTE));
  if (!pal) return;
  if (!tv_work) tv_work = brel_create_bitmap(SIZE, SIZE, 8);
  if (!tv_work) return;
  const int32_t w = p->width, h = p->height;
  brel_blit(p, tv_work, 0, 0, 0, 0, SIZE, SIZE);
  brel_clear_bitmap(p);
  brel_blit(tv_work, p, 0, 0, (w - SIZE) / 2, (h - SIZE) / 2, SIZE, SIZE);

  uint8_t *corner = pal->rgb + 3 * TV_CORNER;
  corner[0] = 73;
  corner[1] = 51;
  corner[2] = 59;
  measure_glow(tv_work, pal, TV_LEFT_GLOW, false);
  measure_glow(tv_work, pal, TV_RIGHT_GLOW, true);
  for (int pass = 0; pass < 256; pass++) smooth_glow(pal, pass % 2 ? TV_RIGHT_GLOW : TV_LEFT_GLOW);
  const cbitmap *frame = static_cast<cbitmap *>(cpod_get_item(pstate.system_gfx, GFX_TV_FRAME, CPOD_BITMAP));
  tint_glow(pal, TV_LEFT_GLOW, frame, 1);
  tint_glow(pal, TV_RIGHT_GLOW, frame, frame ? frame->width - 2 : -1);
  brel_set_palette(pal);

  for (int32_t y = 0; y < h; y++) {
    const int32_t band = y * TV_BANDS / h;
    for (int32_t x = 0; x < 3; x++) {
      p->rows[y][x] = uint8_t(TV_LEFT_GLOW + band);
      p->rows[y][w - 1 - x] = uint8_t(TV_RIGHT_GLOW + band);
    }
  }
  p->rows[0][0] = p->rows[0][w - 1] = p->rows[h - 1][0] = p->rows[h - 1][w - 1] = TV_CORNER;
}

int32_t shell_shows_tv_frame() { return app.tv_frame ? 1 : 0; }

// The player has no command line or splash picture of its own to draw.
void draw_command_string() {}
void draw_splash_screen() {}
