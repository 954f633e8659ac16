// The console's drawing glue: draw target, sprite source and clipping.
#include "console/gfx.h"

#include "console/mem.h"
#include "engine/gfx.h"
#include "storage/kirna.h"

void update_gfx_clipping() {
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
  pstate.draw_target = pstate.ram[0x5F55] ? page : sheet;
  update_gfx_clipping();
}
