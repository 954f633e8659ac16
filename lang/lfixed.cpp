// Fixed-point arithmetic, shifts, rotates and the console's random generator.
#include "lang/lfixed.h"

#include "lang/hooks.h"

namespace {

// Raw-word helpers: all wrapping is done on unsigned words so that it is
// defined behaviour.
inline int32_t shl32(int32_t a, int k) { return (int32_t)((uint32_t)a << k); }
inline int32_t lshr32(int32_t a, int k) { return (int32_t)((uint32_t)a >> k); }

// Clamps a 64-bit quotient to the saturated range -0x7FFFFFFF..0x7FFFFFFF.
inline int32_t clamp_q(int64_t q) {
  if (q > 0x7FFFFFFF) return 0x7FFFFFFF;
  if (q < -0x7FFFFFFF) return (int32_t)0x80000001;
  return (int32_t)q;
}

// floor(sqrt(v)) digit by digit.
uint64_t isqrt64(uint64_t v) {
  uint64_t res = 0, bit = (uint64_t)1 << 62;
  while (bit > v) bit >>= 2;
  // res holds the root digits found so far, scaled to the current bit, and v what is left of the
  // operand. With v = 0 the loop is skipped.
  while (bit != 0) {
    if (v >= res + bit) {
      v -= res + bit;
      res = (res >> 1) + bit;
    } else {
      res >>= 1;
    }
    bit >>= 2;
  }
  return res;
}

inline uint32_t rotl32(uint32_t x, int k) {
  k &= 31;
  return k ? (x << k) | (x >> (32 - k)) : x;
}

}  // namespace

int32_t kn_fsqrt(int32_t a) {
  if (a < 0) return 0;
  lua_console.spend_cpu(8);
  // The root needs 16 more fraction bits: 4.0 is raw 0x40000, which shifted is 2^34, whose root
  // 0x20000 is 2.0.
  return (int32_t)isqrt64((uint64_t)a << 16);
}

int32_t kn_fpow(int32_t a, int32_t b) {
  if (b == 0) return 0x10000;
  if (b < 0) {
    // A negative power inverts the base first. Raw 1 would give 2^32 and is clamped to 0x7FFFFFFF;
    // zero is caught before the division.
    if (a >= 0x10000 && (a & 0xFFFF) == 0) a = 0x10000 / (a >> 16);
    else if (a == 0) a = 0x7FFFFFFF;
    else a = clamp_q(((int64_t)1 << 32) / a);
    b = (int32_t)(0u - (uint32_t)b);  // -(-32768) stays -32768: its bits still read as 0x8000 integer part
  }
  uint32_t ib = (uint32_t)b >> 16, fb = (uint32_t)b & 0xFFFF;
  int32_t r = 0x10000, base = a;
  while (ib) {
    if (ib & 1) r = kn_fmul(base, r);
    ib >>= 1;
    if (ib) base = kn_fmul(base, base);
  }
  if (fb) {
    int32_t root = a;
    // Another root is taken for each lower exponent bit. For 16^0.75, fb is 0xC000: the roots 4
    // and 2 are both multiplied in, giving 8. Clearing used bits ends the loop after the lowest
    // set one.
    for (uint32_t bit = 0x8000; fb; bit >>= 1) {
      root = root < 0 ? 0 : kn_fsqrt(root);
      if (fb & bit) {
        r = kn_fmul(r, root);
        fb &= ~bit;
      }
    }
  }
  lua_console.spend_cpu(8);
  return r;
}

int32_t kirna_shl(int32_t a, int32_t n) {
  // The shift rounds down, so n = -0.5 gives k = -1 and moves a right by one place.
  int32_t k = n >> 16;
  if (k >= 0) return k <= 31 ? shl32(a, k) : 0;
  return -k <= 31 ? lshr32(a, -k) : 0;
}

int32_t kirna_lshr(int32_t a, int32_t n) {
  int32_t k = n >> 16;
  if (k >= 0) return k <= 31 ? lshr32(a, k) : 0;
  return -k <= 31 ? shl32(a, -k) : 0;
}

int32_t kirna_ashr(int32_t a, int32_t n) {
  int32_t k = n >> 16;
  // Past 31 places only the sign remains: 0 or -1.
  if (k >= 0) return k <= 31 ? a >> k : a >> 31;
  return -k <= 31 ? shl32(a, -k) : 0;
}

int32_t kirna_rotl(int32_t a, int32_t n) { return (int32_t)rotl32((uint32_t)a, (n >> 16) & 31); }

int32_t kirna_rotr(int32_t a, int32_t n) {
  // A right turn by k is a left turn by 32 - k, masked so that k = 0 stays 0.
  return (int32_t)rotl32((uint32_t)a, (32 - ((n >> 16) & 31)) & 31);
}

// Random generator.
uint32_t kn_m_high = 0xDEADBEEF, kn_m_low = 0x01234567;

static uint32_t rand_step() {
  brel_rng rng = {kn_m_low, kn_m_high};
  const uint32_t out = brel_rng_next(&rng);
  kn_m_low = rng.low;
  kn_m_high = rng.high;
  return out;
}

uint32_t kirna_rand() { return rand_step(); }

uint32_t kirna_random(uint32_t n) {
  if (n == 0) return 0;
  return rand_step() % n;
}

void kirna_srand(uint32_t seed) {
  brel_rng rng;
  brel_rng_seed(&rng, seed);
  // The warm-up runs on a local state, so the shared words change only once it is done.
  for (int i = 0; i < 32; i++) brel_rng_next(&rng);
  kn_m_low = rng.low;
  kn_m_high = rng.high;
  lua_console.spend_cpu(8);
}

uint32_t get_rand_seed(int i) { return i == 0 ? kn_m_high : i == 1 ? kn_m_low : 0; }

void set_rand_seed(int i, uint32_t value) {
  if (i == 0) kn_m_high = value;
  else if (i == 1) kn_m_low = value;
}
