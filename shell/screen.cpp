// A plain composition of the console screen: the display page through the
// screen palette into the presentation bitmap, then onto the back page with
// the status bar. The screen modes, extended palettes, pause menu,
// indicators, palette glitch, TV frame and further displays come with the
// full screen composition.
#include <cstring>

#include "console/app.h"
#include "console/mem.h"
#include "console/shell_hooks.h"
#include "engine/app.h"
#include "engine/gfx.h"
#include "engine/sdl2.h"
#include "engine/video.h"
#include "shell/kirna.h"
#include "storage/kirna.h"

int brel_main_draw() {
  app.hover_text[0] = 0;
  pstate.draw_time = brel_get_time();
  // The back page keeps the previous picture while a command waits.
  if (pstate.pending_command) return 0;
  if (!brel_back_page || !pstate.kirna_screen) return 0;
  brel_clear_bitmap(brel_back_page);
  if (!pstate.load_indicator && !pstate.menu_item_fired && !pstate.hold_frame) blit_kirna_back_page_to_kirna_screen(0);
  brel_blit(pstate.kirna_screen, brel_back_page, 0, 0, 0, 0, 128, 128);
  if (app.gif_frame) brel_blit(brel_back_page, app.gif_frame, 0, 0, 0, 0, 128, 128);
  draw_status_message(brel_back_page);
  pstate.draw_time = brel_get_time() - pstate.draw_time;
  return 0;
}

void blit_kirna_back_page_to_kirna_screen(int32_t display) {
  cbitmap *out = pstate.kirna_screen;
  if (!out) return;
  display = display < 0 ? 0 : display >= KIRNA_DISPLAYS ? KIRNA_DISPLAYS - 1 : display;
  const cbitmap *source = pstate.display_page[0];
  if (pstate.running_is_cart) {
    source = pstate.display_page[display];
    if (pstate.ram[0x5F55] == 0 && pstate.ram_cart) source = pstate.ram_cart->gfx_bitmap;
  }
  if (!source) return;
  const int32_t *pal = pstate.draw_state.screen_pal;
  for (int32_t y = 0; y < 128 && y < source->height && y < out->height; y++) {
    const uint8_t *src = source->rows[y];
    uint8_t *dst = out->rows[y];
    for (int32_t x = 0; x < 128 && x < source->width && x < out->width; x++) dst[x] = uint8_t(pal[src[x] & 15] & 0x8F);
  }
}

int32_t kirna_shows_tv_frame() { return app.tv_frame ? 1 : 0; }

void activate_extpal_glitch() {}
