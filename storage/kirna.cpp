// The cart record: construction and destruction.
#include "storage/kirna.h"

#include <cstring>

#include "console/mem.h"
#include "engine/gfx.h"
#include "engine/mem.h"
#include "engine/undo.h"
#include "sound/audio.h"

kirna_cart *pitem[KIRNA_CART_SLOTS];
int32_t pitems;

kirna_cart *brel_create_kirna_cart() {
  kirna_cart *cart = static_cast<kirna_cart *>(brel_calloc(sizeof(kirna_cart)));
  if (!cart) return nullptr;
  cart->code = static_cast<char *>(brel_calloc(KIRNA_CODE_CAPACITY));
  cart->gfx_bitmap = brel_create_bitmap(128, 128, 8);
  cart->map = brel_create_bitmap(128, 64, 8);
  bool made = cart->code && cart->gfx_bitmap && cart->map;
  for (cundo_stack *&stack : cart->undo) {
    stack = brel_create_undo_stack();
    made = made && stack;
  }
  if (!made) {
    brel_destroy_kirna_cart(cart);
    return nullptr;
  }
  cart->current_gfx_bitmap = cart->gfx_bitmap;
  for (int i = 0; i < KIRNA_SFX; i++) cart->sfx[i].speed = i == 0 ? 1 : 16;
  for (kirna_pattern &p : cart->pattern)
    for (int c = 0; c < 4; c++) p.channel[c] = KIRNA_SILENT_CHANNEL + 1 + c;
  std::memset(cart->change_mask, 0xFF, sizeof cart->change_mask);
  return cart;
}

void brel_destroy_kirna_cart(kirna_cart *cart) {
  if (!cart) return;
  // The mixer reads sound effects straight from the record: no channel may
  // hold one of them once the memory goes.
  brel_stop_kirna_song(cart);
  for (kirna_sfx &sfx : cart->sfx) brel_stop_sfx(&sfx);
  if (pstate.ram_cart == cart) {
    pstate.ram_cart = nullptr;
    // Drawing into the sprite sheet (0x5F55 = 0) must not outlive it.
    if (pstate.draw_target == cart->gfx_bitmap) pstate.draw_target = nullptr;
  }
  brel_destroy_bitmap(cart->gfx_bitmap);
  brel_destroy_bitmap(cart->map);
  brel_destroy_bitmap(cart->label);
  brel_free(cart->code);
  for (cundo_stack *stack : cart->undo) brel_destroy_undo_stack(stack);
  brel_free(cart);
}
