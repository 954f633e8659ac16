// The language's number arithmetic: signed 16.16 numbers in raw 32-bit
// words. Bit-exact: carts depend on every result. The language calls these for
// its operators and its constant folding; the console's script API calls them
// for its functions. Cycle charges go through the console hooks
// (lang/hooks.h).
#pragma once
#include <cstdint>

#include "engine/maths.h"

// Inline: the virtual machine's arithmetic runs through them.
inline int32_t kn_fmul(int32_t a, int32_t b) { return (int32_t)(uint32_t)(uint64_t)(((int64_t)a * b) >> 16); }
// Division by zero gives the largest number of a's sign; other quotients
// saturate at -0x7FFFFFFF..0x7FFFFFFF.
inline int32_t kn_fdiv(int32_t a, int32_t b) {
  if (b == 0) return a >= 0 ? 0x7FFFFFFF : (int32_t)0x80000001;
  int64_t q;
  if (b > 0 && (b & (b - 1)) == 0) {
    // A power of two (2, 8, 0.5...): a shift, rounded toward zero as the
    // division is. Boards without a divide instruction call a routine for
    // every other quotient.
    int64_t n = (int64_t)a * 65536;
    q = (n + ((n >> 63) & (b - 1))) >> __builtin_ctz((uint32_t)b);
    if (b >= 0x10000) return (int32_t)q;  // |q| <= |a|: no clamp
  } else if (b >= 0x10000 && (b & 0xFFFF) == 0) {
    return a / (b >> 16);  // exact, no clamp
  } else {
    q = ((int64_t)a * 65536) / b;
  }
  if (q > 0x7FFFFFFF) return 0x7FFFFFFF;
  if (q < -0x7FFFFFFF) return (int32_t)0x80000001;
  return (int32_t)q;
}
// The remainder with the sign of |b| (0..|b|); a when b is zero.
inline int32_t kn_fmod(int32_t a, int32_t b) {
  if (b > 0) {  // the common case, in 32 bits; a power of two keeps the low bits
    if ((b & (b - 1)) == 0) return a & (b - 1);
    int32_t r = a % b;
    return r < 0 ? r + b : r;
  }
  if (b == 0) return a;
  uint32_t m = b < 0 ? (uint32_t)0 - (uint32_t)b : (uint32_t)b;  // -32768 gives 0x80000000
  int64_t r = (int64_t)a % (int64_t)m;
  if (r < 0) r += m;
  return (int32_t)(uint32_t)r;
}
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
