// The language's number arithmetic: signed 16.16 numbers in raw 32-bit
// words. Bit-exact: carts depend on every result. The language calls these for
// its operators and its constant folding; the console's script API calls them
// for its functions. Cycle charges go through the console hooks
// (lang/hooks.h).
#pragma once
#include <cstdint>

#include "engine/maths.h"

int32_t kn_fmul(int32_t a, int32_t b);
int32_t kn_fdiv(int32_t a, int32_t b);
int32_t kn_fmod(int32_t a, int32_t b);
int32_t kn_fpow(int32_t a, int32_t b);  // charges 8 units per root, plus 8
int32_t kn_fsqrt(int32_t a);            // charges 8 units unless a < 0
// The angle of (x, -y) in 1/65536 turns (0..65535): the engine's ftan2.
inline int32_t fatan2(int32_t x, int32_t y) { return ftan2(x, y); }

// Shift and rotate by the integer part of n (rounded down).
int32_t kirna_shl(int32_t a, int32_t n);
int32_t kirna_ashr(int32_t a, int32_t n);
int32_t kirna_lshr(int32_t a, int32_t n);
int32_t kirna_rotl(int32_t a, int32_t n);
int32_t kirna_rotr(int32_t a, int32_t n);

// The console's random generator: the engine's generator step (brel_rng_next)
// on a state of its own, seeded with 32 warm-up steps. Its two state words are
// shown in memory at 0x5F44 (high) and 0x5F48 (low). Main thread only.
extern uint32_t kn_m_high, kn_m_low;
void kirna_srand(uint32_t seed);    // charges 8 units
uint32_t kirna_random(uint32_t n);  // 0..n-1; n = 0 gives 0 without a step
uint32_t kirna_rand();
uint32_t get_rand_seed(int i);  // 0 high word, 1 low word, else 0
void set_rand_seed(int i, uint32_t value);
