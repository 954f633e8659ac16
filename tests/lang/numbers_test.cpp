// Numerals, number texts, integer views and the message formatter.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "lang/ldo.h"
#include "lang/lobject.h"
#include "lang/lstate.h"
#include "tests/lang/test_support.h"

namespace {

// Raw values are 16.16 fixed point, the number times 65536. 0.1 gives 6553.6 and is cut to 0x1999;
// -0.1 is that result negated, 0xFFFFE667, not a floor. Digits that do not fit are dropped at both
// ends: 65536 wraps to 0, 0x12345 keeps 0x2345, and 0x.12345 loses its fifth fraction digit.
TEST(Numerals, AcceptedWithTheirRawValues) {
  struct {
    const char *text;
    uint32_t raw;
  } cases[] = {
      {"1", 0x10000},          {"0.5", 0x8000},
      {"0.1", 0x1999},  // truncated
      {"-0.1", 0xFFFFE667},    {"32767", 0x7FFF0000},
      {"32768", 0x80000000},   {"65536", 0},
      {"1e3", 1000u << 16},    {" 12 ", 12u << 16},
      {"\t12\n", 12u << 16},   {"0x10", 16u << 16},
      {"0x1.8", 0x18000},      {"0x.12345", 0x1234},
      {"0x12345", 0x23450000}, {"0x8000", 0x80000000},
      {"-0x8000", 0x80000000}, {"0x7fff.ffff", 0x7FFFFFFF},
      {"0X1F", 31u << 16},     {"0b101", 5u << 16},
      {"0b0.1", 0x8000},       {"0b.11", 0xC000},
      {"-0b1", 0xFFFF0000},    {"0x.8", 0x8000},
      {"1.5e2", 150u << 16},
  };
  for (auto &c : cases) {
    // Preset to a raw value that no case expects, so a numeral accepted without storing a result
    // fails even where the expected raw value is 0.
    lua_Number n = 12345;
    ASSERT_EQ(luaO_str2d(c.text, strlen(c.text), &n), 1) << c.text;
    EXPECT_EQ((uint32_t)n, c.raw) << c.text;
  }
}

// Exponents belong to decimal numerals alone: 0x1p4 and 0b1e5 are refused while 1e3 is accepted. A
// prefix, a sign or a point needs at least one digit with it.
TEST(Numerals, Refused) {
  const char *texts[] = {"0x1p4", "0x",   "0x.", "0b",    "12x",  "inf", "nan",   "1 2", "",
                         "  ",    "0b12", "1e",  "0b1e5", "1..2", "-",   "0x1P4", "5n"};
  for (const char *t : texts) {
    lua_Number n;
    EXPECT_EQ(luaO_str2d(t, strlen(t), &n), 0) << "'" << t << "'";
  }
}

TEST(Numerals, LengthMustCoverTheWholeText) {
  lua_Number n;
  EXPECT_EQ(luaO_str2d("12\0 3", 5, &n), 0) << "an embedded zero ends the numeral early";
}

// 0xFFFF is 0.99998, which rounds to 1.0000 and then loses its trailing zeros and point. 0x0800 is
// exactly 0.03125, a tie that goes to the even digit, 0.0312. A tiny negative value rounds to zero
// but keeps its sign.
TEST(NumberText, FourDecimalsAtMost) {
  struct {
    uint32_t raw;
    const char *text;
  } cases[] = {
      {0x10000, "1"},         {0x8000, "0.5"},      {0xFFFF, "1"}, {0x5555, "0.3333"},  {0x2AAAA, "2.6667"},
      {0x1999, "0.1"},        {0x0800, "0.0312"},   {1, "0"},      {0xFFFFFFFF, "-0"},  {0x7FFFFFFF, "32768"},
      {0x80000000, "-32768"}, {0xFFFD8000, "-2.5"}, {0, "0"},      {0x00640000, "100"}, {0xFFFF0000, "-1"},
  };
  for (auto &c : cases) {
    char buf[32];
    int len = kirna_fixed_to_string(buf, (lua_Number)c.raw);
    EXPECT_STREQ(buf, c.text) << std::hex << c.raw;
    EXPECT_EQ(len, (int)strlen(c.text));
  }
}

// Converting to an integer floors, and converting back keeps the low 16 bits: 40000 becomes 40000
// - 65536 = -25536.
TEST(IntegerViews, ShiftBySixteen) {
  EXPECT_EQ(kirna_num2int((lua_Number)0xFFFF8000), -1) << "-0.5 rounds down";
  EXPECT_EQ(kirna_num2int((lua_Number)0x2FFFF), 2);
  EXPECT_EQ(kirna_num2int((lua_Number)0x80000000), -32768);
  EXPECT_EQ(kirna_num2int(kirna_int2num(40000)), -25536) << "only 16 bits survive";
  EXPECT_EQ(kirna_int2num(65536), 0);
}

struct FormatArgs {
  std::string out;
  int status;
};

TEST(Formatter, DirectivesTakeScriptNumbers) {
  TestState s;
  ASSERT_NE(s.L, nullptr);
  lua_State *L = s.L;
  EXPECT_STREQ(luaO_pushfstring(L, "%d", 3 << 16), "3");
  EXPECT_STREQ(luaO_pushfstring(L, "%d", 3), "0") << "a plain 3 is 3/65536";
  EXPECT_STREQ(luaO_pushfstring(L, "%f", 0x18000), "1.5");
  EXPECT_STREQ(luaO_pushfstring(L, "a%sb%c%%", "xy", 'Z'), "axybZ%");
  EXPECT_STREQ(luaO_pushfstring(L, "%s", (const char *)nullptr), "(null)");
  EXPECT_STREQ(luaO_pushfstring(L, "%p", (void *)0x1a2b), "0x1a2b");
  EXPECT_STREQ(luaO_pushfstring(L, "line %d:", 12 << 16), "line 12:");
}

TEST(Formatter, UnknownDirectiveRaises) {
  TestState s;
  lua_State *L = s.L;
  // The protected call catches the raised error and leaves its message on top of the stack, where
  // the next check reads it.
  int status = luaD_rawrunprotected(
      L, [](lua_State *L1, void *) { luaO_pushfstring(L1, "%q", 1); }, nullptr);
  EXPECT_EQ(status, LUA_ERRRUN);
  EXPECT_STREQ(lua_tostring(L, -1), "invalid option '%q' to 'lua_pushfstring'");
}

TEST(Formatter, JoinChargesLongPieces) {
  TestState s;
  std::string hundred(100, 'a'), twenty(20, 'b');
  // The counter is a global that other work also adds to, so it is zeroed just before the measured
  // call and again afterwards. Each piece is divided by 32 separately: 3 + 0, whereas the joined
  // 120 bytes would also give 3.
  cpu_cycles_slice = 0;
  luaO_pushfstring(s.L, "%s%s", hundred.c_str(), twenty.c_str());
  EXPECT_EQ(cpu_cycles_slice, 3) << "100/32 + 20/32 (empty pieces copy nothing)";
  cpu_cycles_slice = 0;
}

TEST(ChunkId, FormsOfSourceNames) {
  char out[LUA_IDSIZE];
  luaO_chunkid(out, "=stdin", LUA_IDSIZE);
  EXPECT_STREQ(out, "stdin");
  luaO_chunkid(out, "@file.lua", LUA_IDSIZE);
  EXPECT_STREQ(out, "file.lua");
  luaO_chunkid(out, "-- kirna header\nrest", LUA_IDSIZE);
  EXPECT_STREQ(out, "[string \"-- kirna header...\"]");
  luaO_chunkid(out, "x = 1", LUA_IDSIZE);
  EXPECT_STREQ(out, "[string \"x = 1\"]");
  // The result is 9 characters of prefix, 45 of text and 5 of ending, 59 in all, which leaves one
  // byte for the terminator.
  std::string longline(50, 'y');
  luaO_chunkid(out, longline.c_str(), LUA_IDSIZE);
  EXPECT_EQ(std::string(out), "[string \"" + std::string(45, 'y') + "...\"]");
  // File names are cut at the front, so the end of the path survives; source text is cut at the
  // back.
  std::string longfile = "@" + std::string(70, 'f') + "end";
  luaO_chunkid(out, longfile.c_str(), LUA_IDSIZE);
  EXPECT_EQ(strlen(out), (size_t)LUA_IDSIZE - 1);
  EXPECT_EQ(std::string(out).substr(0, 3), "...");
  EXPECT_EQ(std::string(out).substr(LUA_IDSIZE - 4), "end");
}

}  // namespace
