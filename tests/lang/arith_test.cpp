// The console arithmetic (bit-exact) and the language's arithmetic dispatch.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "lang/lfixed.h"
#include "lang/lobject.h"
#include "tests/lang/test_support.h"

namespace {

// Builds a 16.16 fixed-point number: F(1.5) is 0x18000. The cast drops what lies below 1/65536,
// and x must stay within -32768 to just under 32768 to fit.
constexpr int32_t F(double x) { return (int32_t)(x * 65536.0); }
// For results given as bits. Patterns from 0x80000000 up do not fit int32_t, so written bare in
// the braced tables they would not compile.
constexpr int32_t R(uint32_t raw) { return (int32_t)raw; }

struct Case2 {
  const char *name;
  int32_t (*fn)(int32_t, int32_t);
  int32_t a, b, want;
};

TEST(ConsoleArith, EdgeListOfEveryFunction) {
  // Operands and results are raw 16.16 bits. In the first row 0x7FFFFFFF * 0x20000 >> 16 is
  // 0xFFFFFFFE, kept as it is. The modulus rows show a remainder that is never negative: -32768 is
  // -10923 * 3 + 1, hence 1. In the last power row 92681 and 77935 are the square root and fourth
  // root of 2 times 65536, rounded down.
  const Case2 cases[] = {
      {"mul wraps, no saturation", kn_fmul, R(0x7FFFFFFF), F(2), R(0xFFFFFFFE)},
      {"mul negative", kn_fmul, F(-1.5), F(2), F(-3)},
      {"div 1/0", kn_fdiv, F(1), 0, R(0x7FFFFFFF)},
      {"div -1/0", kn_fdiv, F(-1), 0, R(0x80000001)},
      {"div 0/0", kn_fdiv, 0, 0, R(0x7FFFFFFF)},
      {"div -32768/1 exact", kn_fdiv, R(0x80000000), F(1), R(0x80000000)},
      {"div -32768/-1 clamps", kn_fdiv, R(0x80000000), F(-1), R(0x7FFFFFFF)},
      {"div raw 1 / 2 truncates", kn_fdiv, 1, F(2), 0},
      {"div raw -1 / 2 truncates", kn_fdiv, -1, F(2), 0},
      {"div by fraction", kn_fdiv, F(1), F(0.5), F(2)},
      {"div whole divisor truncates toward zero", kn_fdiv, F(-7), F(2), F(-3.5)},
      {"mod -1 % 3", kn_fmod, F(-1), F(3), F(2)},
      {"mod 5.5 % -2", kn_fmod, F(5.5), F(-2), F(1.5)},
      {"mod by 0 gives a", kn_fmod, F(7), 0, F(7)},
      {"mod -32768 % 3", kn_fmod, R(0x80000000), F(3), F(1)},
      {"mod divisor -32768 is modulus 32768", kn_fmod, F(-1), R(0x80000000), F(32767)},
      {"pow 2^3", kn_fpow, F(2), F(3), F(8)},
      {"pow 2^-1", kn_fpow, F(2), F(-1), F(0.5)},
      {"pow 0^-1", kn_fpow, 0, F(-1), R(0x7FFFFFFF)},
      {"pow negative base, fraction", kn_fpow, F(-8), F(0.5), 0},
      {"pow x^0", kn_fpow, F(-123.25), 0, F(1)},
      {"pow 4^0.5", kn_fpow, F(4), F(0.5), F(2)},
      {"pow 2^0.75 = sqrt2 * sqrt(sqrt2), rounded down", kn_fpow, F(2), F(0.75),
       kn_fmul(kn_fmul(0x10000, 92681), 77935)},
      {"shl by 32", kirna_shl, F(1), F(32), 0},
      {"shl by -1", kirna_shl, F(1), F(-1), F(0.5)},
      {"shl ignores fraction of count", kirna_shl, F(1), F(1.9), F(2)},
      {"shl by -32", kirna_shl, F(1), F(-32), 0},
      {"ashr by 40 sign-fills", kirna_ashr, F(-1), F(40), -1},
      {"ashr by -1 shifts left", kirna_ashr, F(1), F(-1), F(2)},
      {"lshr -1 by 1", kirna_lshr, F(-1), F(1), F(32767.5)},
      {"lshr by -2", kirna_lshr, F(1), F(-2), F(4)},
      {"rotl by 33 is rotl by 1", kirna_rotl, R(0x80000001), F(33), R(0x00000003)},
      {"rotr by 1", kirna_rotr, R(0x00000003), F(1), R(0x80000001)},
      {"rotl negative count uses low five bits", kirna_rotl, R(0x00000001), F(-1), R(0x80000000)},
  };
  // EXPECT lets the later rows run after a failure, and the row's name tells which one failed.
  for (const Case2 &c : cases) EXPECT_EQ(c.fn(c.a, c.b), c.want) << c.name;
}

// Division and modulus over every positive power-of-two divisor (whole and
// fraction), their neighbours, negative, odd and random divisors, against the
// quotient and remainder worked out in 64 bits: the quotient of a * 65536 by
// b rounded toward zero (saturated at +-0x7FFFFFFF unless b is a whole
// positive number), the remainder in 0..|b|.
TEST(ConsoleArith, DivisionAndModulusAgreeWithWideArithmetic) {
  auto want_div = [](int32_t a, int32_t b) -> int32_t {
    // The product needs 64 bits. C++ division already rounds toward zero, so raw -1 by F(2) gives
    // 0, not -1.
    int64_t q = (int64_t)a * 65536 / b;
    // A whole positive b is at least 0x10000, so the quotient is never larger in size than a and
    // always fits. Clamping here would turn -32768 / 1 from 0x80000000 into 0x80000001.
    if (b > 0 && (b & 0xFFFF) == 0) return (int32_t)q;
    return (int32_t)std::max<int64_t>(-0x7FFFFFFF, std::min<int64_t>(0x7FFFFFFF, q));
  };
  auto want_mod = [](int32_t a, int32_t b) -> int32_t {
    // Widened before the sign change, since 0x80000000 has no positive counterpart in 32 bits.
    int64_t m = b < 0 ? -(int64_t)b : b;
    // C++ % takes the sign of the dividend, so m is added and the remainder taken again: for raw a
    // = -1 and m = 3, -1 + 3 = 2.
    return (int32_t)(uint32_t)(((int64_t)a % m + m) % m);
  };
  std::vector<int32_t> divisors;
  // Shifts below 16 give fractions and those from 16 up whole numbers. Stopping at 30 keeps p, p +
  // 1 and -p inside int32_t.
  for (int j = 0; j < 31; j++) {
    int32_t p = (int32_t)(1u << j);
    for (int32_t d : {p, p + 1, p - 1, -p, R(3u << j)}) {
      // p - 1 is 0 when j is 0, and the reference lambdas would divide by it.
      if (d != 0) divisors.push_back(d);
    }
  }
  divisors.push_back(R(0x80000000));
  std::vector<int32_t> dividends = {R(0x80000000), R(0x80000001), -65537, -65536, -1, 0, 1, 65535, 65536};
  dividends.push_back(R(0x7FFFFFFF));
  // A fixed start value makes each run test the same pairs, so a failure can be repeated.
  uint32_t x = 12345;
  for (int n = 0; n < 200; n++) {
    x = x * 1103515245u + 12345u;
    dividends.push_back((int32_t)x);
    // The changing shift spreads the sizes from full 32-bit values down to a few bits; the next
    // line adds the negatives.
    dividends.push_back((int32_t)(x >> (n % 31)));
    dividends.push_back(-(int32_t)(x >> (n % 31)));
  }
  for (int n = 0; n < 100; n++) {
    x = x * 1103515245u + 12345u;
    // The low bit keeps the divisor odd and so never zero.
    divisors.push_back((int32_t)(x >> (n % 31)) | 1);
  }
  for (int32_t a : dividends) {
    for (int32_t b : divisors) {
      // ASSERT stops at the first mismatch; 610 dividends by 255 divisors could otherwise flood
      // the log.
      ASSERT_EQ(kn_fdiv(a, b), want_div(a, b)) << a << " / " << b;
      ASSERT_EQ(kn_fmod(a, b), want_mod(a, b)) << a << " % " << b;
    }
  }
}

TEST(ConsoleArith, PowAndSqrtCharges) {
  // The counter is shared and only adds up, so it is cleared before each measurement. The second
  // power needs no clearing because x^0 left it at 0.
  test_spent_units = 0;
  kn_fpow(F(3), 0);
  EXPECT_EQ(test_spent_units, 0) << "x^0 costs nothing";
  kn_fpow(F(3), F(2));
  EXPECT_EQ(test_spent_units, 8) << "integer exponent: final step only";
  test_spent_units = 0;
  kn_fpow(F(2), F(0.75));
  // 0.75 is 1/2 + 1/4, so two square roots at 8 units each and 8 for the final step make 24.
  EXPECT_EQ(test_spent_units, 8 + 2 * 8) << "two roots and the final step";
  test_spent_units = 0;
  EXPECT_EQ(kn_fsqrt(F(2)), 92681);  // 1.41420 rounded down
  EXPECT_EQ(test_spent_units, 8);
  test_spent_units = 0;
  EXPECT_EQ(kn_fsqrt(F(-4)), 0);
  EXPECT_EQ(test_spent_units, 0) << "negative square root is free";
}

TEST(ConsoleRandom, SequencesForFixedSeeds) {
  // Both state words are set by hand, so these two draws do not depend on kirna_srand or on tests
  // run earlier.
  kn_m_high = 0xDEADBEEF;
  kn_m_low = 0x01234567;
  EXPECT_EQ(kirna_rand(), 0xC0132414u) << "unseeded state";
  EXPECT_EQ(kirna_rand(), 0xE54B298Eu);
  kirna_srand(1);
  const uint32_t want1[] = {0x15, 0x10, 0x1a, 0x16, 0x22, 0x5a};
  for (uint32_t w : want1) EXPECT_EQ(kirna_random(100), w);
  // The state after exactly six draws; another draw above would change both words. Index 2 lies
  // past the two words and reads 0.
  EXPECT_EQ(get_rand_seed(0), 0xF1ACD252u);
  EXPECT_EQ(get_rand_seed(1), 0x4CCB5ED4u);
  EXPECT_EQ(get_rand_seed(2), 0u);
  kirna_srand(12345);
  EXPECT_EQ(kirna_rand(), 0xDCF1057Cu);
  EXPECT_EQ(kirna_rand(), 0x8FC7265Cu);

  // The state is saved because a returned 0 alone would not show whether the generator had moved.
  uint32_t h = kn_m_high, l = kn_m_low;
  EXPECT_EQ(kirna_random(0), 0u);
  EXPECT_TRUE(kn_m_high == h && kn_m_low == l) << "random(0) takes no step";

  kirna_srand(0);
  h = kn_m_high;
  l = kn_m_low;
  kirna_srand(0xDEADBEEF);
  EXPECT_TRUE(kn_m_high == h && kn_m_low == l) << "seed 0 stands for 0xDEADBEEF";
  // Index 1 is the low word.
  set_rand_seed(1, 7);
  EXPECT_EQ(kn_m_low, 7u);
}

TEST(LuaOArith, EveryOperator) {
  // Operators 16, 17 and 18 read one, two and four bytes from address 5, lowest byte first: 0xAB,
  // 0x80AB and 0x020180AB. The top bit of 0x80 makes the two-byte read negative: 32939 - 65536 =
  // -32597.
  test_memory[5] = 0xAB;
  test_memory[6] = 0x80;
  test_memory[7] = 0x01;
  test_memory[8] = 0x02;
  struct {
    // The operator number passed to luaO_arith. Rows for one-operand operators carry 0 in b.
    int op;
    int32_t a, b, want;
  } cases[] = {
      {0, F(32767), F(1), F(-32768)},       // wraps
      {1, F(-32768), F(1), R(0x7FFF0000)},  // wraps
      {2, F(1.5), F(-2), F(-3)},
      {3, F(7), F(2), F(3.5)},
      {4, F(-7), F(2), F(1)},
      {5, F(3), F(2), F(9)},
      {6, R(0x00FF00FF), R(0x0F0F0F0F), R(0x000F000F)},
      {7, R(0x00FF0000), R(0x0000FF00), R(0x00FFFF00)},
      {8, R(0xFFFF0000), R(0x0F0F0000), R(0xF0F00000)},
      {9, F(1), F(4), F(16)},
      {10, F(-8), F(1), F(-4)},
      {11, F(-1), F(16), R(0x0000FFFF)},
      {12, R(0x80000000), F(1), 1},
      {13, 1, F(1), R(0x80000000)},
      {14, F(5), 0, R(~0x50000u)},
      {15, F(-7), F(2), F(-4)},  // rounds toward minus infinity
      {15, F(1), 0, F(32767)},   // saturated, fraction cleared
      {16, F(5), 0, F(0xAB)},
      {17, F(5), 0, F(-32597)},  // 0x80AB reads as signed
      {18, F(5), 0, R(0x020180AB)},
      {19, F(-32768), 0, F(-32768)},
      {20, F(1), F(1), 0},  // unknown operator
  };
  for (auto &c : cases) EXPECT_EQ(luaO_arith(c.op, c.a, c.b), c.want) << "operator " << c.op;
}

}  // namespace
