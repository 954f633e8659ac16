// Engine maths: 16.16 fixed point, the pseudo-random generator, fixed-point
// trigonometry on 16-bit turn angles, and single-precision vectors and 3 x 4
// matrices.
#pragma once

#include <cstdint>

// ---- Fixed point (16.16) ---------------------------------------------------

// The middle 32 bits of the 64-bit product.
int32_t brel_fmul(int32_t a, int32_t b);
// (a << 16) / b truncated toward zero and clamped to +-0x7FFFFFFF; b = 0 gives
// 0x7FFFFFFF for a >= 0 and -0x7FFFFFFF otherwise.
int32_t brel_fdiv(int32_t a, int32_t b);

// ---- Random generator ------------------------------------------------------
// Two state words; one step: h = rotate(high, 16) + low, high := h,
// low := h + low (all modulo 2^32), output h.

struct brel_rng {
  uint32_t low, high;
};
// Seeds a generator: low := seed, high := seed ^ 0xBEAD29BA; seed 0 gives the
// state of seed 0xDEADBEEF. No warm-up steps.
void brel_rng_seed(brel_rng *rng, uint32_t seed);
uint32_t brel_rng_next(brel_rng *rng);
// 0 for n = 0 (no step); otherwise one step's output modulo n.
uint32_t brel_rng_random(brel_rng *rng, uint32_t n);

// The process's generator, for the main thread. A thread that needs random
// numbers of its own (the mixer on the audio thread) keeps its own brel_rng,
// so the main thread's sequence never depends on the other thread's timing.
// Initial state low 0x01234567, high 0xDEADBEEF; engine start-up seeds it with 0.
void brel_srand(uint32_t seed);
// One step's output.
uint32_t brel_rand();
// 0 for n = 0 (no step); otherwise one step's output modulo n (unsigned).
uint32_t brel_random(uint32_t n);
// One backup slot of the two state words (initially the start state).
void brel_random_save();
void brel_random_restore();
void brel_random_get_seeds(uint32_t *high, uint32_t *low);
void brel_random_set_seeds(uint32_t high, uint32_t low);

// ---- Trigonometry (one turn = 65536; only the low 16 bits of an angle count)

// 16.16 cosine from a quarter-wave table of 4097 entries (1/16384 turn steps).
int32_t fcos(int32_t angle);
// fcos(angle + 0x4000): the negated sine, so fsin(0x4000) = -65536.
int32_t fsin(int32_t angle);
// The angle (0..65535) of the vector (x, -y); (0, 0) gives 16384.
int32_t ftan2(int32_t x, int32_t y);
// The arctangent of a 16.16 ratio as an angle in -16384..16384.
int32_t ftan(int32_t t);
// max(|x|, |y|) + min(|x|, |y|) / 2: a fast distance estimate.
int32_t fdist(int32_t x, int32_t y);
// An integer hash of v.
int32_t brel_mangle_int32(int32_t v);

// ---- Vectors and matrices --------------------------------------------------
// A matrix is 12 floats: the 3 x 3 part in rows (m[0..2], m[3..5], m[6..8])
// and the translation m[9..11].

struct brel_vector {
  float x, y, z;
};

// Divides v by its length; a zero vector becomes (0, 1, 0).
void brel_normalize(brel_vector *v);
void brel_cross_product(const brel_vector *a, const brel_vector *b, brel_vector *out);
// out = m v + translation.
void brel_apply_matrix(const float *m, const brel_vector *v, brel_vector *out);
// The inverse of brel_apply_matrix for a rotation times one uniform scale.
void brel_apply_matrix_inverse(const float *m, const brel_vector *v, brel_vector *out);
// The matrix that applies a first and then b.
void brel_matrix_mul(const float *a, const float *b, float *out);
void brel_get_identity_matrix(float *m);
// Rotation by rot.x, rot.y, rot.z (radians) with column k scaled by scale's
// component k, and translation pos.
void brel_get_transformation_matrix(float *m, const brel_vector *scale, const brel_vector *rot,
                                    const brel_vector *pos);
// Rotation by angle (radians) around axis, which is normalised in place.
void brel_get_vector_rotation_matrix(float *m, brel_vector *axis, float angle);
