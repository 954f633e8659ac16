// Precompiled chunks: round trip, refusals, and a short mutation fuzz of the
// loader (a crafted chunk must load or be refused, never crash).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "lang/lauxlib.h"
#include "lang/lobject.h"
#include "lang/lopcodes.h"
#include "lang/lstate.h"
#include "lang/lundump.h"
#include "lang/lvm.h"
#include "tests/lang/test_support.h"
#include "tests/temp_folder.h"

namespace {

int to_string(lua_State *, const void *p, size_t n, void *ud) {
  static_cast<std::string *>(ud)->append(static_cast<const char *>(p), n);
  return 0;
}

std::string dump(lua_State *L, const char *src, int strip) {
  EXPECT_EQ(luaL_loadstring(L, src), LUA_OK);
  std::string out;
  luaU_dump(L, clLvalue(L->top - 1)->p, to_string, &out, strip);
  lua_pop(L, 1);
  return out;
}

// Loads a chunk; the status, with the message in *msg.
int load(lua_State *L, const std::string &chunk, std::string *msg) {
  int status = luaL_loadbufferx(L, chunk.data(), chunk.size(), "=c", nullptr);
  if (msg) *msg = lua_isstring(L, -1) ? lua_tostring(L, -1) : "";
  lua_pop(L, 1);
  return status;
}

const char *program =
    "local t = {1, 'two', 3.5, true}\n"
    "local function f(a, ...) return a + select('#', ...) end\n"
    "return f(#t, 1, 2), t[2]\n";

TEST(Precompiled, RoundTripRunsTheSameAndStrippedHasNoLines) {
  TestState s;
  lua_register(s.L, "select", [](lua_State *L) -> int {
    lua_pushinteger(L, lua_gettop(L) - 1);
    return 1;
  });
  for (int strip = 0; strip <= 1; strip++) {
    std::string chunk = dump(s.L, program, strip);
    ASSERT_EQ(luaL_loadbufferx(s.L, chunk.data(), chunk.size(), "=c", nullptr), LUA_OK)
        << lua_tostring(s.L, -1);
    Proto *p = clLvalue(s.L->top - 1)->p;
    EXPECT_EQ(p->sizelineinfo == 0, strip == 1);
    ASSERT_EQ(lua_pcall(s.L, 0, 2, 0), LUA_OK) << lua_tostring(s.L, -1);
    EXPECT_EQ(lua_tointeger(s.L, -2), 6);
    EXPECT_STREQ(lua_tostring(s.L, -1), "two");
    lua_pop(s.L, 2);
  }
}

TEST(Precompiled, BadInputsAreRefusedByName) {
  TestState s;
  std::string good = dump(s.L, program, 0);
  // The chunk ends with the main function's upvalue names: one, "_ENV".
  const std::string names("\x01\0\0\0\x05\0\0\0_ENV\0", 13);
  ASSERT_EQ(good.substr(good.size() - names.size()), names);
  const std::string body = good.substr(0, good.size() - names.size());
  struct {
    std::string chunk;
    const char *msg;
  } cases[] = {
      {std::string("\x1bLu", 3), "c: truncated precompiled chunk"},
      {good.substr(0, 4) + "\x51" + good.substr(5), "c: version mismatch in precompiled chunk"},
      {good.substr(0, 10) + "\x08" + good.substr(11), "c: incompatible precompiled chunk"},  // 8-byte numbers
      {good.substr(0, 17) + "\x0b" + good.substr(18), "c: corrupted precompiled chunk"},
      {good.substr(0, good.size() - 3), "c: truncated precompiled chunk"},
      {good.substr(0, 18) + std::string("\xff\xff\xff\xff", 4) + good.substr(22),
       "c: corrupted precompiled chunk"},
      // A name for an upvalue the function does not have.
      {body + std::string("\x02\0\0\0\x05\0\0\0_ENV\0\x05\0\0\0_ENV\0", 22),
       "c: corrupted precompiled chunk"},
  };
  for (const auto &c : cases) {
    std::string msg;
    EXPECT_EQ(load(s.L, c.chunk, &msg), LUA_ERRSYNTAX) << c.msg;
    EXPECT_EQ(msg, c.msg);
  }
  EXPECT_EQ(lua_gettop(s.L), 0);
}

// A chunk of the standard language (8-byte numbers and sizes) is refused as
// incompatible, never run.
TEST(Precompiled, StockCompilerOutputIsIncompatible) {
  if (access("/usr/bin/luac5.2", X_OK) != 0) GTEST_SKIP() << "luac5.2 is not installed";
  const temp_folder dir;
  const std::string src = dir / "stock_chunk.lua", out = dir / "stock_chunk.out";
  FILE *f = fopen(src.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fputs("return 1 + 2\n", f);
  fclose(f);
  ASSERT_EQ(system(("luac5.2 -o '" + out + "' '" + src + "'").c_str()), 0);
  std::string chunk;
  f = fopen(out.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  char buf[512];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) chunk.append(buf, n);
  fclose(f);
  TestState s;
  std::string msg;
  EXPECT_EQ(load(s.L, chunk, &msg), LUA_ERRSYNTAX);
  EXPECT_EQ(msg, "c: incompatible precompiled chunk");
  // A mode without "b" refuses it before reading it.
  EXPECT_EQ(luaL_loadbufferx(s.L, chunk.data(), chunk.size(), "=c", "t"), LUA_ERRSYNTAX);
  EXPECT_STREQ(lua_tostring(s.L, -1), "attempt to load a binary chunk (mode is 't')");
  lua_pop(s.L, 1);
}

TEST(Precompiled, MutatedChunksLoadOrAreRefused) {
  TestState s;
  std::string good = dump(s.L, program, 0);
  // FUZZ_SEED and FUZZ_ROUNDS run a longer or different fuzz by hand.
  std::mt19937 rng(getenv("FUZZ_SEED") ? atoi(getenv("FUZZ_SEED")) : 12345);
  for (int round = 0; round < (getenv("FUZZ_ROUNDS") ? atoi(getenv("FUZZ_ROUNDS")) : 3000); round++) {
    std::string chunk = good;
    int edits = 1 + (int)(rng() % 4);
    for (int e = 0; e < edits; e++) {
      size_t at = 18 + rng() % (chunk.size() - 18);
      switch (rng() % 3) {
        case 0: chunk[at] = (char)rng(); break;
        case 1: chunk[at] = (char)0xff; break;
        case 2: chunk.resize(at); break;
      }
      if (chunk.size() <= 18) break;
    }
    int status = load(s.L, chunk, nullptr);
    EXPECT_TRUE(status == LUA_OK || status == LUA_ERRSYNTAX || status == LUA_ERRMEM) << status;
  }
  EXPECT_FALSE(s.alloc.size_mismatch);
}

// Loading rewrites code into the machine's execution form; dumping writes
// the compiler's words back, so a loaded chunk dumps to the same bytes.
TEST(Precompiled, LoadedCodeDumpsAsTheCompilerWroteIt) {
  TestState s;
  const char *src =
      "local t, s = {}, 'k' t.x = 1 t[s] = s t[2] = t.x + 3 local a = t[2] * 2 - 1\n"
      "if a < 10 and 3 <= a and a ~= 'z' then a = a % 4 \\ 1 & 3 | 8 end return t:y(a), g.h\n";
  std::string first = dump(s.L, src, 0);
  ASSERT_EQ(luaL_loadbufferx(s.L, first.data(), first.size(), "=c", nullptr), LUA_OK);
  std::string second;
  luaU_dump(s.L, clLvalue(s.L->top - 1)->p, to_string, &second, 0);
  EXPECT_EQ(second, first);
}

// A word with an opcode no instruction has ran as a no-op; in the execution
// form it is EXTRAARG, with its other bits kept.
TEST(Precompiled, UnknownOpcodesBecomeExtraArg) {
  TestState s;
  ASSERT_EQ(luaL_loadstring(s.L, "local a = 1"), LUA_OK);
  Proto *p = clLvalue(s.L->top - 1)->p;
  for (Instruction op : {53u, 60u, 63u}) {
    const Instruction word = 0xABCDEF00u | op;
    p->code[0] = word;
    luaV_prepare(p);
    EXPECT_EQ(luaP_source(p->code[0]), (word & ~0x3Fu) | OP_EXTRAARG) << op;
  }
  // The chunk still runs: the no-op, then the return.
  EXPECT_EQ(lua_pcall(s.L, 0, 0, 0), LUA_OK);
}

}  // namespace
