// The cart image's ROM layout, 0x0000-0x42FF: which field of a kirna_cart
// each byte is. The memory map shows a machine's cart through it, and the
// cart readers, writers and the cart hash fill and read carts byte by byte
// through it.
//
//   0x0000-0x1FFF  sprite sheet, two pixels a byte (low nibble left); the
//                  bytes 0x1000-0x1FFF are also map rows 32-63
//   0x2000-0x2FFF  map rows 0-31, one cell a byte
//   0x3000-0x30FF  sprite flags
//   0x3100-0x31FF  64 patterns: four channel bytes, sfx id in bits 0-6 and
//                  the pattern's flag bit (byte c: flag bit c) in bit 7
//   0x3200-0x42FF  64 sfx of 68 bytes: 32 notes of two bytes, then filter
//                  and editor-mode byte, speed, loop start, loop end
//
// Main thread only; the sfx and pattern bytes are read by the mixer, so
// callers that touch them while sound may play hold the audio lock.
#pragma once

#include <cstdint>

struct kirna_cart;

// Addresses are taken modulo 0x10000 and values keep their low 8 bits.
// Addresses from 0x4300 on are no cart bytes: a write there does nothing and
// a read gives 0. The sprite half reads and writes cart->current_gfx_bitmap;
// a cart without that bitmap or without its map reads 0 there and drops
// writes.
void cart_poke(kirna_cart *cart, int32_t address, int32_t value);
int32_t cart_peek(const kirna_cart *cart, int32_t address);

// The two copies of the shared half (sprite rows 64-127 = map rows 32-63).
// Packs the cart's sprite rows 64-127 into its map rows 32-63.
void sync_shared_gfx_to_map(kirna_cart *cart);
// Unpacks the cart's map rows 32-63 into its sprite rows 64-127.
void sync_shared_map_to_gfx(kirna_cart *cart);
