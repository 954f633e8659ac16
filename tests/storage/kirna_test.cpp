// The cart record: what a new cart holds and what destroying one undoes.
#include "storage/kirna.h"

#include <gtest/gtest.h>

#include <cstring>

#include "console/mem.h"
#include "engine/gfx.h"

namespace {

TEST(CartRecord, NewCartHoldsTheDefaults) {
  kirna_cart *cart = brel_create_kirna_cart();
  ASSERT_NE(cart, nullptr);
  EXPECT_EQ(cart->code[0], 0);
  // Checking the last byte as well as the first shows that the buffer is terminated even at its
  // full capacity.
  EXPECT_EQ(cart->code[KIRNA_CODE_CAPACITY - 1], 0);
  ASSERT_NE(cart->gfx_bitmap, nullptr);
  EXPECT_EQ(cart->gfx_bitmap->width, 128);
  EXPECT_EQ(cart->gfx_bitmap->height, 128);
  EXPECT_EQ(cart->gfx_bitmap->bpp, 8);
  // Both pointers must name the same bitmap, not two equal ones.
  EXPECT_EQ(cart->current_gfx_bitmap, cart->gfx_bitmap);
  ASSERT_NE(cart->map, nullptr);
  EXPECT_EQ(cart->map->width, 128);
  EXPECT_EQ(cart->map->height, 64);
  // Sound 0 has its own default speed, so the loop below starts at 1.
  EXPECT_EQ(cart->sfx[0].speed, 1);
  for (int i = 1; i < KIRNA_SFX; i++) ASSERT_EQ(cart->sfx[i].speed, 16) << i;
  for (const kirna_pattern &p : cart->pattern)
    for (int c = 0; c < 4; c++) ASSERT_EQ(p.channel[c], 65 + c);
  for (uint8_t b : cart->change_mask) ASSERT_EQ(b, 0xFF);
  EXPECT_EQ(cart->label, nullptr);
  EXPECT_EQ(cart->version, 0);
  EXPECT_EQ(cart->legacy_applied, 0);
  for (cundo_stack *stack : cart->undo) EXPECT_NE(stack, nullptr);
  // The OR is zero only if all three sampled fields are zero.
  EXPECT_EQ(cart->sprite_flags[0] | cart->pattern_flags[0] | cart->sfx[5].notes[31].volume, 0);
  brel_destroy_kirna_cart(cart);
}

TEST(CartRecord, DestroyingTheRamCartLeavesNoPointerToIt) {
  kirna_cart *cart = brel_create_kirna_cart();
  pstate.ram_cart = cart;
  // The target points at a bitmap belonging to the cart, so it would dangle if destruction left it
  // set.
  pstate.draw_target = cart->gfx_bitmap;  // drawing into the sprite sheet
  brel_destroy_kirna_cart(cart);
  EXPECT_EQ(pstate.ram_cart, nullptr);
  EXPECT_EQ(pstate.draw_target, nullptr);
  brel_destroy_kirna_cart(nullptr);
}

// Destruction has to compare pointers: clearing the global unconditionally would drop a cart still
// in use.
TEST(CartRecord, DestroyingAnotherCartLeavesTheRamCart) {
  kirna_cart *ram = brel_create_kirna_cart(), *other = brel_create_kirna_cart();
  other->label = brel_create_bitmap(128, 128, 8);
  pstate.ram_cart = ram;
  brel_destroy_kirna_cart(other);
  EXPECT_EQ(pstate.ram_cart, ram);
  brel_destroy_kirna_cart(ram);
  // The global state outlives this test, so it is zeroed for whichever test runs next in the
  // process.
  std::memset(&pstate, 0, sizeof pstate);
}

}  // namespace
