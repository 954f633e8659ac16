// The cart record: what a new cart holds and what destroying one undoes.
#include "storage/cart.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/gfx.h"
#include "storage/hooks.h"
#include "tests/storage/storage_support.h"

namespace {

TEST(CartRecord, NewCartHoldsTheDefaults) {
  kirna_cart *cart = brel_create_kirna_cart();
  ASSERT_NE(cart, nullptr);
  EXPECT_EQ(cart->code[0], 0);
  // The last byte is checked too, since code that fills the array up to there still needs a
  // terminator.
  EXPECT_EQ(cart->code[KIRNA_CODE_CAPACITY - 1], 0);
  ASSERT_NE(cart->gfx_bitmap, nullptr);
  EXPECT_EQ(cart->gfx_bitmap->width, 128);
  EXPECT_EQ(cart->gfx_bitmap->height, 128);
  EXPECT_EQ(cart->gfx_bitmap->bpp, 8);
  // Both pointers name one bitmap, so a new cart draws on its own sprite sheet.
  EXPECT_EQ(cart->current_gfx_bitmap, cart->gfx_bitmap);
  ASSERT_NE(cart->map, nullptr);
  EXPECT_EQ(cart->map->width, 128);
  EXPECT_EQ(cart->map->height, 64);
  EXPECT_EQ(cart->sfx[0].speed, 1);
  // Sfx 0 is the exception with speed 1. ASSERT ends the test at the first bad slot instead of
  // reporting up to 63 of them.
  for (int i = 1; i < KIRNA_SFX; i++) ASSERT_EQ(cart->sfx[i].speed, 16) << i;
  // The channels hold 65 to 68, values past the last sfx number, so an untouched pattern plays no
  // sfx.
  for (const kirna_pattern &p : cart->pattern)
    for (int c = 0; c < 4; c++) ASSERT_EQ(p.channel[c], 65 + c);
  for (uint8_t b : cart->change_mask) ASSERT_EQ(b, 0xFF);
  EXPECT_EQ(cart->label, nullptr);
  EXPECT_EQ(cart->version, 0);
  EXPECT_EQ(cart->legacy_applied, 0);
  for (cundo_stack *stack : cart->undo) EXPECT_NE(stack, nullptr);
  // The OR is 0 just when all three values are 0.
  EXPECT_EQ(cart->sprite_flags[0] | cart->pattern_flags[0] | cart->sfx[5].notes[31].volume, 0);
  brel_destroy_kirna_cart(cart);
}

TEST(CartRecord, DestroyingCallsTheHookBeforeTheMemoryGoes) {
  storage_env env;
  kirna_cart *cart = brel_create_kirna_cart();
  // The lambda captures nothing and reaches the list of destroyed carts as a global. It reads
  // through the pointer while the record still exists.
  storage_hooks.cart_destroyed = [](kirna_cart *c) {
    destroyed_carts.push_back(c);
    // The record is still whole while the hook runs.
    EXPECT_EQ(c->sfx[0].speed, 1);
    EXPECT_NE(c->gfx_bitmap, nullptr);
  };
  brel_destroy_kirna_cart(cart);
  brel_destroy_kirna_cart(nullptr);
  // Compares the pointer's value without following it, as the cart is gone by now. One entry shows
  // that the hook ran once and that the null call added nothing.
  EXPECT_EQ(destroyed_carts, std::vector<kirna_cart *>{cart}) << "once, and not for null";
}

}  // namespace
