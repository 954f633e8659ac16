// Engine maths.
#include "engine/maths.h"

#include <cmath>
#include <cstdlib>

namespace {

brel_rng main_rng = {0x01234567, 0xDEADBEEF};
brel_rng main_rng_backup = {0x01234567, 0xDEADBEEF};

// cos_val[i] = the nearest integer to 65536 cos(i pi / 8192), i = 0..4096 (a
// quarter wave); atan_val[i] = the nearest integer to 65536 atan(i / 2048) /
// (2 pi), i = 0..2048 (up to one eighth of a turn, 8192).
struct trig_tables {
  int32_t cos_val[4097];
  int32_t atan_val[2049];
  trig_tables() {
    const double pi = 3.14159265358979323846;
    for (int i = 0; i <= 4096; i++)
      cos_val[i] = static_cast<int32_t>(std::lround(65536.0 * std::cos(i * pi / 8192)));
    for (int i = 0; i <= 2048; i++)
      atan_val[i] = static_cast<int32_t>(std::lround(65536.0 * std::atan(i / 2048.0) / (2 * pi)));
    cos_val[4096] = 0;  // cos(pi / 2) rounds to 0 whatever the last bit of pi
  }
};
// Made on first use rather than at start-up: every program that links the
// engine would otherwise pay for them before main, used or not.
const trig_tables &tables() {
  static const trig_tables made;
  return made;
}

// The arctangent of a non-negative 16.16 ratio as an angle 0..16384.
int32_t atan_lookup(uint32_t v) {
  // Ratios up to 1.0 index the table directly: 0x8000 (0.5) gives entry 1024, and 0x10000 gives
  // the last entry, 2048.
  if (v <= 0x10000) {
    uint32_t i = v >> 5;
    return tables().atan_val[i < 2048 ? i : 2048];
  }
  // Above 1.0 the identity atan(v) = quarter turn - atan(1 / v) keeps the index inside the table.
  // 0x20000 (2.0) becomes 0x8000, entry 1024. v cannot be 0 on this path.
  uint64_t w = (uint64_t{1} << 32) / v;  // the reciprocal in 16.16
  uint64_t i = w >> 5;
  return 16384 - tables().atan_val[i < 2048 ? i : 2048];
}

}  // namespace

// 16.16 product: 0x18000 * 0x20000 gives 0x30000 (1.5 * 2 = 3). The shift rounds towards minus
// infinity, and a result too large for 32 bits wraps, where brel_fdiv saturates.
int32_t brel_fmul(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint64_t>((int64_t{a} * b) >> 16));
}

// 16.16 quotient, rounded towards zero and held within +/-0x7FFFFFFF. Division by zero gives the
// limit with the sign of a, and 0 / 0 the positive one.
int32_t brel_fdiv(int32_t a, int32_t b) {
  if (b == 0) return a >= 0 ? 0x7FFFFFFF : -0x7FFFFFFF;
  int64_t q = int64_t{a} * 65536 / b;
  if (q > 0x7FFFFFFF) return 0x7FFFFFFF;
  if (q < -0x7FFFFFFF) return -0x7FFFFFFF;
  return static_cast<int32_t>(q);
}

void brel_rng_seed(brel_rng *rng, uint32_t seed) {
  // Seeds 0 and 0xDEADBEEF therefore start the same sequence.
  if (seed == 0) seed = 0xDEADBEEF;
  rng->low = seed;
  rng->high = seed ^ 0xBEAD29BA;
}

// Both halves of the state change on each call, and the new high is the result. From high 1, low
// 2: h = 0x10000 + 2 = 0x10002, then low = 0x10004. Sums wrap modulo 2^32, and a state of two
// zeros would yield zeros for ever.
uint32_t brel_rng_next(brel_rng *rng) {
  uint32_t h = ((rng->high >> 16) | (rng->high << 16)) + rng->low;  // rotating by 16 swaps the halves
  rng->high = h;
  rng->low = h + rng->low;
  return h;
}

// For n = 0 the generator does not advance; otherwise the result is 0..n-1 and one number is used
// up.
uint32_t brel_rng_random(brel_rng *rng, uint32_t n) { return n == 0 ? 0 : brel_rng_next(rng) % n; }

void brel_srand(uint32_t seed) { brel_rng_seed(&main_rng, seed); }
uint32_t brel_rand() { return brel_rng_next(&main_rng); }
uint32_t brel_random(uint32_t n) { return brel_rng_random(&main_rng, n); }
// There is one backup slot: a second save overwrites the first, while a restore may be repeated.
void brel_random_save() { main_rng_backup = main_rng; }
void brel_random_restore() { main_rng = main_rng_backup; }

void brel_random_get_seeds(uint32_t *high, uint32_t *low) {
  if (high) *high = main_rng.high;
  if (low) *low = main_rng.low;
}

// Sets the raw state, with none of the mixing or zero replacement of brel_rng_seed, so values from
// brel_random_get_seeds resume the sequence exactly. The record holds low first, hence the swapped
// order.
void brel_random_set_seeds(uint32_t high, uint32_t low) { main_rng = {low, high}; }

int32_t fcos(int32_t angle) {
  // A turn is 65536 units and the table has 16384 steps to a turn, so adding 2 rounds to the
  // nearest step. The second half turn then mirrors onto the first, and the second quarter is the
  // negated first: 0x8000 gives i = 8192, hence -cos_val[0] = -65536.
  int32_t i = static_cast<int32_t>((static_cast<uint32_t>(angle) + 2) & 0xFFFF) >> 2;
  if (i >= 8192) i = 16384 - i;
  return i < 4096 ? tables().cos_val[i] : -tables().cos_val[8192 - i];
}

// A quarter turn is added, so the result is the negated sine: fsin(0x4000) is -65536. This matches
// ftan2, where positive angles turn towards negative y. The unsigned sum wraps without overflow.
int32_t fsin(int32_t angle) { return fcos(static_cast<int32_t>(static_cast<uint32_t>(angle) + 0x4000)); }

// Takes a 16.16 ratio and returns its arctangent as an angle: 0x10000 gives 8192. Negating as
// unsigned keeps the lowest int32_t valid.
int32_t ftan(int32_t t) {
  uint32_t magnitude = t < 0 ? 0u - static_cast<uint32_t>(t) : static_cast<uint32_t>(t);
  int32_t r = atan_lookup(magnitude);
  return t < 0 ? -r : r;
}

// Angle of the vector (x, y) in 0..65535, the inverse of (fcos, fsin) up to rounding. (1, -1)
// gives 8192; (0, 0) gives 16384.
int32_t ftan2(int32_t x, int32_t y) {
  bool negative;
  uint32_t t;
  if (x == 0) {
    t = 0x7FFFFFFF;
    negative = y > 0;
  } else {
    int64_t q = -int64_t{y} * 65536 / x;
    if (q > 0x7FFFFFFF) q = 0x7FFFFFFF;
    if (q < -0x7FFFFFFF) q = -0x7FFFFFFF;
    negative = q < 0;
    t = static_cast<uint32_t>(negative ? -q : q);
  }
  int32_t a = atan_lookup(t);
  if (negative) a = -a;
  // The ratio alone cannot tell opposite directions apart, so a negative x adds half a turn: (-1,
  // -1) gives -8192 + 32768 = 24576.
  if (x < 0) a += 32768;
  return a & 0xFFFF;
}

// Estimates the length without a square root as the larger side plus half the smaller: (300, 400)
// gives 550 where the exact length is 500. Widening first keeps the lowest int32_t valid.
int32_t fdist(int32_t x, int32_t y) {
  int64_t ax = std::llabs(int64_t{x}), ay = std::llabs(int64_t{y});
  int64_t d = ax > ay ? ax + (ay >> 1) : ay + (ax >> 1);
  return d > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int32_t>(d);
}

int32_t brel_mangle_int32(int32_t v) {
  // Two rounds of: the product of two differently flipped copies plus itself
  // shifted down; then one more fold. Arithmetic modulo 2^32.
  const uint32_t flips[2][2] = {{0x5A3C, 0x1F7}, {0x2D9, 0x6B1E}};
  uint32_t u = static_cast<uint32_t>(v);
  for (const auto &f : flips) {
    uint32_t p = (u ^ f[0]) * (u ^ f[1]);
    // The shift is done on the signed value so that the top bit is copied down; the addition is
    // unsigned so that it may wrap.
    u = p + static_cast<uint32_t>(static_cast<int32_t>(p) >> 8);
  }
  u += static_cast<uint32_t>(static_cast<int32_t>(u) >> 8);
  return static_cast<int32_t>(u);
}

void brel_normalize(brel_vector *v) {
  float length = std::sqrt(v->x * v->x + v->y * v->y + v->z * v->z);
  // A zero vector has no direction and becomes the y axis, which avoids dividing by zero.
  if (length == 0) {
    *v = {0, 1, 0};
    return;
  }
  float r = 1 / length;
  v->x *= r;
  v->y *= r;
  v->z *= r;
}

void brel_cross_product(const brel_vector *a, const brel_vector *b, brel_vector *out) {
  brel_vector c = {a->y * b->z - a->z * b->y, a->z * b->x - a->x * b->z, a->x * b->y - a->y * b->x};
  *out = c;
}

// Matrices hold a 3x3 part by rows in m[0..8] and the translation in m[9..11]. The result is built
// apart, so out may be v.
void brel_apply_matrix(const float *m, const brel_vector *v, brel_vector *out) {
  brel_vector r = {m[0] * v->x + m[1] * v->y + m[2] * v->z + m[9],
                   m[3] * v->x + m[4] * v->y + m[5] * v->z + m[10],
                   m[6] * v->x + m[7] * v->y + m[8] * v->z + m[11]};
  *out = r;
}

// Removes the translation, then multiplies by the transpose over the squared length of the first
// column. This inverts only a rotation with one nonzero scale common to all axes.
void brel_apply_matrix_inverse(const float *m, const brel_vector *v, brel_vector *out) {
  float s = 1 / (m[0] * m[0] + m[3] * m[3] + m[6] * m[6]);
  float dx = v->x - m[9], dy = v->y - m[10], dz = v->z - m[11];
  brel_vector r = {s * (m[0] * dx + m[3] * dy + m[6] * dz), s * (m[1] * dx + m[4] * dy + m[7] * dz),
                   s * (m[2] * dx + m[5] * dy + m[8] * dz)};
  *out = r;
}

// The product applies a first, then b. out may be either input, since r is copied only at the end.
void brel_matrix_mul(const float *a, const float *b, float *out) {
  float r[12];
  for (int row = 0; row < 3; row++) {
    for (int c = 0; c < 3; c++) {
      float sum = 0;
      for (int k = 0; k < 3; k++) sum += b[3 * row + k] * a[3 * k + c];
      r[3 * row + c] = sum;
    }
    float t = b[9 + row];
    for (int k = 0; k < 3; k++) t += b[3 * row + k] * a[9 + k];
    r[9 + row] = t;
  }
  for (int i = 0; i < 12; i++) out[i] = r[i];
}

void brel_get_identity_matrix(float *m) {
  for (int i = 0; i < 12; i++) m[i] = 0;
  m[0] = m[4] = m[8] = 1;
}

void brel_get_transformation_matrix(float *m, const brel_vector *scale, const brel_vector *rot,
                                    const brel_vector *pos) {
  float s1 = std::sin(rot->x), c1 = std::cos(rot->x);
  float s2 = std::sin(rot->y), c2 = std::cos(rot->y);
  float s3 = std::sin(rot->z), c3 = std::cos(rot->z);
  const float rows[9] = {c2 * c3,
                         c2 * s3,
                         -s2,
                         s1 * s2 * c3 - c1 * s3,
                         c1 * c3 + s1 * s2 * s3,
                         s1 * c2,
                         s1 * s3 + c1 * s2 * c3,
                         c1 * s2 * s3 - s1 * c3,
                         c1 * c2};
  const float k[3] = {scale->x, scale->y, scale->z};
  // Scaling the columns makes the scale act before the rotation. The rotation goes about z, then
  // y, then x: a quarter turn of rot->z takes (1, 0, 0) to (0, -1, 0).
  for (int i = 0; i < 9; i++) m[i] = rows[i] * k[i % 3];
  m[9] = pos->x;
  m[10] = pos->y;
  m[11] = pos->z;
}

void brel_get_vector_rotation_matrix(float *m, brel_vector *axis, float angle) {
  // Normalizes the caller's axis in place; a zero axis becomes the y axis.
  brel_normalize(axis);
  const float x = axis->x, y = axis->y, z = axis->z;
  const float c = std::cos(angle), s = std::sin(angle), t = 1 - c;
  const float r[12] = {c + t * x * x,
                       t * x * y + s * z,
                       t * x * z - s * y,
                       t * x * y - s * z,
                       c + t * y * y,
                       t * y * z + s * x,
                       t * x * z + s * y,
                       t * y * z - s * x,
                       c + t * z * z,
                       0,
                       0,
                       0};
  for (int i = 0; i < 12; i++) m[i] = r[i];
}
