// Engine maths: fixed point, the random generator, trigonometry, vectors and matrices.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "engine/maths.h"

namespace {

TEST(FixedPoint, MultiplyAndDivide) {
  // Values are 16.16 fixed point: 1.5 x 2 = 3 and -0.5 x 0.5 = -0.25. The last case shows that a
  // product out of range wraps: 0x7FFFFFFF squared, shifted right by 16, is 0x3FFFFFFF0000, whose
  // low 32 bits are -0x10000.
  struct {
    int32_t a, b, product;
  } mul[] = {{0x18000, 0x20000, 0x30000}, {-0x8000, 0x8000, -0x4000}, {0x7FFFFFFF, 0x7FFFFFFF, -0x10000}};
  for (auto &c : mul) EXPECT_EQ(brel_fmul(c.a, c.b), c.product) << c.a << " * " << c.b;

  // Unlike the product, a quotient out of range is held at plus or minus 0x7FFFFFFF: 32767 /
  // (1/256) does not fit. Division by zero takes the sign of the dividend, with 0 / 0 counted as
  // positive. 1 / 3 is 65536 / 3 in raw units, cut to 21845.
  struct {
    int32_t a, b, quotient;
  } div[] = {
      {0x10000, 0, 0x7FFFFFFF},
      {-1, 0, -0x7FFFFFFF},
      {0, 0, 0x7FFFFFFF},
      {0x7FFF0000, 0x100, 0x7FFFFFFF},
      {-0x7FFF0000, 0x100, -0x7FFFFFFF},
      {0x30000, 0x20000, 0x18000},
      {-0x30000, 0x20000, -0x18000},
      {1, 3, 21845},
      {INT32_MIN, -1, 0x7FFFFFFF},
  };
  for (auto &c : div) EXPECT_EQ(brel_fdiv(c.a, c.b), c.quotient) << c.a << " / " << c.b;
}

TEST(Random, SequenceAfterSeedZero) {
  brel_srand(0);
  EXPECT_EQ(brel_random(0), 0u) << "no step";
  uint32_t high, low;
  brel_random_get_seeds(&high, &low);
  EXPECT_EQ(high, 0x60009755u);
  EXPECT_EQ(low, 0xDEADBEEFu);
  // The numbers agree with this step: swap the halves of high (0x97556000), add low to get
  // 0x76031EEF as the new high and the result, then add that to low, giving 0x54B0DDDE. Both sums
  // wrap at 32 bits.
  EXPECT_EQ(brel_rand(), 0x76031EEFu);
  brel_random_get_seeds(&high, &low);
  EXPECT_EQ(high, 0x76031EEFu);
  EXPECT_EQ(low, 0x54B0DDDEu);

  brel_srand(0xDEADBEEF);
  EXPECT_EQ(brel_rand(), 0x76031EEFu) << "seed 0 is seed 0xDEADBEEF";
  brel_srand(5);
  brel_random_get_seeds(&high, &low);
  EXPECT_EQ(low, 5u);
  EXPECT_EQ(high, 5u ^ 0xBEAD29BAu);
}

TEST(Random, ModuloSaveRestoreAndSeparateGenerators) {
  brel_srand(0);
  EXPECT_EQ(brel_random(1000), 0x76031EEFu % 1000);
  // Saved after one step, so the restore has to bring back the middle of a sequence and not just a
  // seed. The reseeding in between makes sure the replayed values come from the saved state.
  brel_random_save();
  uint32_t a = brel_rand(), b = brel_rand();
  brel_srand(1234);
  brel_rand();
  brel_random_restore();
  EXPECT_EQ(brel_rand(), a);
  EXPECT_EQ(brel_rand(), b);

  // A generator of its own (the audio thread's) never moves the main one.
  brel_srand(0);
  brel_rng other;
  brel_rng_seed(&other, 0);
  EXPECT_EQ(brel_rng_next(&other), 0x76031EEFu);
  EXPECT_EQ(brel_rng_random(&other, 0), 0u);
  EXPECT_EQ(brel_rand(), 0x76031EEFu);
  // High comes first, then low. These are the two halves that seed 0 gives, so the sequence starts
  // over.
  brel_random_set_seeds(0x60009755, 0xDEADBEEF);
  EXPECT_EQ(brel_rand(), 0x76031EEFu);
}

TEST(Trig, CosineAndSineValues) {
  // A full turn is 0x10000, and angles outside one turn wrap: -0x4000 equals 0xC000. The sine is
  // negated, so a quarter turn gives -65536, not 65536.
  struct {
    int32_t angle, cos, sin;
  } cases[] = {
      {0, 65536, 0},           {0x4000, 0, -65536}, {0x8000, -65536, 0}, {0xC000, 0, 65536},
      {0x2000, 46341, -46341}, {0x10000, 65536, 0}, {-0x4000, 0, 65536}, {0x6000, -46341, -46341},
  };
  for (auto &c : cases) {
    EXPECT_EQ(fcos(c.angle), c.cos) << "cos " << c.angle;
    EXPECT_EQ(fsin(c.angle), c.sin) << "sin " << c.angle;
  }
}

TEST(Trig, TablesFollowTheirRules) {
  // Every quarter-wave step: the nearest integer to 65536 cos(i pi / 8192).
  const long double pi = 3.14159265358979323846264338327950288L;
  // Each table step is 4 angle units, so i = 4096 is angle 0x4000, the end of the quarter wave,
  // where the cosine reaches 0.
  for (int i = 0; i <= 4096; i++)
    ASSERT_EQ(fcos(i * 4), static_cast<int32_t>(std::llround(65536.0L * std::cos(i * pi / 8192)))) << i;
  EXPECT_EQ(fcos(1), fcos(0)) << "angles round to 1/16384 turn";
  EXPECT_EQ(fcos(2), fcos(4));
  // Ratios up to 1: the nearest integer to 65536 atan(i / 2048) / 2 pi.
  for (int i = 0; i <= 2048; i++)
    ASSERT_EQ(ftan(i << 5), static_cast<int32_t>(std::llround(65536.0L * std::atan(i / 2048.0L) / (2 * pi))))
        << i;
  // The argument is a 16.16 ratio and the result an angle: ratio 1 is an eighth of a turn, 8192.
  EXPECT_EQ(ftan(0x10000), 8192);
  EXPECT_EQ(ftan(-0x10000), -8192);
  EXPECT_EQ(ftan(0x20000), 16384 - ftan(0x8000)) << "above 1 through the reciprocal";
  // INT32_MIN has no positive counterpart in 32 bits, yet it must still give the negative quarter
  // turn.
  EXPECT_EQ(ftan(INT32_MIN), -16384);
}

TEST(Trig, ArctangentOfVectors) {
  // y counts downwards, so (0, -1) is a quarter turn, 16384. Results run from 0 up to a full turn:
  // (1, 1) gives 65536 - 8192 = 57344, not -8192. The zero vector has no direction and is given
  // 16384.
  struct {
    int32_t x, y, angle;
  } cases[] = {
      {1, 0, 0},
      {0, -1, 16384},
      {-1, 0, 32768},
      {0, 1, 49152},
      {0, 0, 16384},
      {1, -1, 8192},
      {-1, -1, 24576},
      {-1, 1, 40960},
      {1, 1, 57344},
      {INT32_MIN, 0, 32768},
      {1, INT32_MIN, 16384},
      {INT32_MAX, INT32_MAX, 57344},
      {0x10000, -0x8000, ftan(0x8000)},
  };
  for (auto &c : cases) EXPECT_EQ(ftan2(c.x, c.y), c.angle) << "(" << c.x << ", " << c.y << ")";
}

TEST(Trig, DistanceEstimateAndMangling) {
  EXPECT_EQ(fdist(3, -4), 5);
  EXPECT_EQ(fdist(-10, 0), 10);
  // The true length, about 1.41 x 2^31, does not fit in an int32_t, so the result stops at the
  // largest value.
  EXPECT_EQ(fdist(INT32_MIN, INT32_MIN), 0x7FFFFFFF);
  EXPECT_NE(brel_mangle_int32(1), brel_mangle_int32(2));
  EXPECT_EQ(brel_mangle_int32(12345), brel_mangle_int32(12345));
}

void expect_vector(const brel_vector &v, float x, float y, float z) {
  EXPECT_NEAR(v.x, x, 1e-5);
  EXPECT_NEAR(v.y, y, 1e-5);
  EXPECT_NEAR(v.z, z, 1e-5);
}

TEST(Vectors, NormalizeAndCross) {
  brel_vector zero = {0, 0, 0}, v = {3, 0, 4};
  // A vector without length cannot be divided by it and becomes (0, 1, 0) instead.
  brel_normalize(&zero);
  expect_vector(zero, 0, 1, 0);
  brel_normalize(&v);
  expect_vector(v, 0.6f, 0, 0.8f);
  brel_vector x = {1, 0, 0}, y = {0, 1, 0}, out;
  brel_cross_product(&x, &y, &out);
  expect_vector(out, 0, 0, 1);
  // If the result were written while the inputs were still being read, x.x would already be 0 when
  // z = x.x * y.y is worked out, and z would be 0 instead of 1.
  brel_cross_product(&x, &y, &x);  // out may be an input
  expect_vector(x, 0, 0, 1);
}

TEST(Matrices, ApplyInverseAndProduct) {
  // A rotation around z by 90 degrees, scaled by 2, moved by (1, 2, 3).
  float m[12];
  brel_vector scale = {2, 2, 2}, rot = {0, 0, static_cast<float>(M_PI / 2)}, pos = {1, 2, 3};
  brel_get_transformation_matrix(m, &scale, &rot, &pos);
  brel_vector p = {1, 0, 0}, q, back;
  brel_apply_matrix(m, &p, &q);
  // Each row is multiplied with p, which gives (0, -2, 0); adding the move (1, 2, 3) makes (1, 0,
  // 3).
  expect_vector(q, 1, 0, 3);  // rows (0, 2, 0), (-2, 0, 0), (0, 0, 2)
  brel_apply_matrix_inverse(m, &q, &back);
  expect_vector(back, 1, 0, 0);

  float id[12];
  brel_get_identity_matrix(id);
  brel_vector r = {4, 5, 6};
  brel_apply_matrix(id, &r, &q);
  expect_vector(q, 4, 5, 6);

  // The product applies a first, then b.
  float a[12], b[12], ab[12];
  brel_vector axis = {0, 0, 5};
  brel_get_vector_rotation_matrix(a, &axis, static_cast<float>(M_PI / 2));
  // The axis is normalized in place, so the caller's (0, 0, 5) has become a unit vector.
  expect_vector(axis, 0, 0, 1);
  // Elements 9 to 11 hold the move, so a now also shifts x by 1, and the product has to carry that
  // shift through b.
  a[9] = 1;
  brel_get_transformation_matrix(b, &scale, &rot, &pos);
  brel_matrix_mul(a, b, ab);
  brel_vector s = {0.5f, -2, 7}, step, both;
  brel_apply_matrix(a, &s, &step);
  // Input and output are the same vector here. a takes s to (-1, -0.5, 7) and b takes that to (0,
  // 4, 17); in the other order the result would be (2, 3, 17).
  brel_apply_matrix(b, &step, &step);
  brel_apply_matrix(ab, &s, &both);
  expect_vector(both, step.x, step.y, step.z);
}

TEST(Matrices, RotationAboutAnAxis) {
  float m[12];
  brel_vector axis = {0, 0, 1}, x = {1, 0, 0}, out;
  brel_get_vector_rotation_matrix(m, &axis, static_cast<float>(M_PI / 2));
  brel_apply_matrix(m, &x, &out);
  // Rows (c, s, 0), (-s, c, 0), (0, 0, 1): (1, 0, 0) goes to (c, -s, 0).
  expect_vector(out, 0, -1, 0);
  // A rotation alone moves nothing, so the three move elements add up to 0.
  EXPECT_FLOAT_EQ(m[9] + m[10] + m[11], 0);
}

}  // namespace
