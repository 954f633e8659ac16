// The host interface, the debug queries and the auxiliary library at their
// edges: integer views, fast functions seen through the interface, runtime
// lines, call-site and global names, positions, tracebacks of deep threads,
// and the text of values.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lang/hooks.h"
#include "lang/lauxlib.h"
#include "lang/lobject.h"
#include "lang/lstate.h"
#include "lang/lualib.h"
#include "lang/lundump.h"
#include "tests/lang/test_support.h"
#include "tools/lang_run.h"

namespace {

int32_t fast_one(lua_State *) { return 1 << 16; }

// Returns the name and namewhat of the function one level out.
int who_called(lua_State *L) {
  lua_Debug ar;
  if (!lua_getstack(L, 1, &ar) || !lua_getinfo(L, "n", &ar)) return 0;
  lua_pushstring(L, ar.name ? ar.name : "(none)");
  lua_pushstring(L, ar.namewhat);
  return 2;
}

int upvalue_kind(lua_State *L) {
  lua_pushinteger(L, lua_type(L, lua_upvalueindex(1)));
  return 1;
}

int raise_boom(lua_State *L) { return luaL_error(L, "boom"); }

// Runs a chunk on the state's main thread: the status, the message in *msg.
int run(lua_State *L, const std::string &src, std::string *msg = nullptr) {
  int status = luaL_loadstring(L, src.c_str());
  if (status == LUA_OK) status = lua_pcall(L, 0, 0, 0);
  if (status != LUA_OK && msg) *msg = lua_tostring(L, -1) ? lua_tostring(L, -1) : "";
  lua_settop(L, 0);
  return status;
}

struct Host : TestState {
  Host() {
    lua_set_cpu_cycles_slice_max(0x7FFFFFFF);
    lua_cpu_prepare_for_resume();
    for (const luaL_Reg *r = kirna_cart_functions; r->name; r++) lua_register(L, r->name, r->func);
    lua_register(L, "who", who_called);
    lua_register(L, "boom", raise_boom);
    lua_register(L, "pcall", luaB_pcall);
    lua_pushcclosure(L, reinterpret_cast<lua_CFunction>(fast_one), LUA_FASTCFUNCTION_MARK);
    lua_setglobal(L, "fast");
  }
  std::string global_string(const char *name) {
    lua_getglobal(L, name);
    std::string s = lua_tostring(L, -1) ? lua_tostring(L, -1) : "(nil)";
    lua_pop(L, 1);
    return s;
  }
};

TEST(HostInterface, IntegerViewsAndKeysShiftBySixteen) {
  Host h;
  lua_State *L = h.L;
  struct {
    int32_t raw;
    lua_Integer integer;
  } numbers[] = {{0x28000, 2}, {-0x8000, -1}, {-0x28000, -3}, {0x7FFFFFFF, 32767}, {INT32_MIN, -32768}};
  for (const auto &n : numbers) {
    lua_pushnumber(L, n.raw);
    int isnum = 0;
    EXPECT_EQ(lua_tointegerx(L, -1, &isnum), n.integer) << n.raw;
    EXPECT_EQ(isnum, 1);
    EXPECT_EQ((lua_Integer)lua_tounsignedx(L, -1, nullptr), n.integer) << n.raw;
    lua_pop(L, 1);
  }
  // rawseti keys and next: script numbers.
  lua_newtable(L);
  lua_pushboolean(L, 1);
  lua_rawseti(L, 1, 3);
  lua_pushnil(L);
  ASSERT_EQ(lua_next(L, 1), 1);
  EXPECT_EQ(lua_tonumber(L, -2), 0x30000);
  lua_settop(L, 1);
  for (int i = 1; i <= 5; i++) {
    lua_pushinteger(L, i * 10);
    lua_rawseti(L, 1, i);
  }
  EXPECT_EQ(lua_rawlen(L, 1), 5u) << "a length, not a script number";
  lua_rawgeti(L, 1, 4);
  EXPECT_EQ(lua_tointeger(L, -1), 40);
  lua_settop(L, 0);
  // The registry keeps the globals table under the script number 2.
  lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
  lua_getfield(L, -1, "fast");
  EXPECT_EQ(lua_type(L, -1), LUA_TFUNCTION);
  lua_settop(L, 0);
}

TEST(HostInterface, FastFunctionsAndBareSlots) {
  Host h;
  lua_State *L = h.L;
  lua_getglobal(L, "fast");
  EXPECT_EQ(lua_type(L, 1), LUA_TFUNCTION);
  EXPECT_EQ(lua_iscfunction(L, 1), 1);
  EXPECT_EQ(lua_tocfunction(L, 1), reinterpret_cast<lua_CFunction>(fast_one));
  EXPECT_EQ(lua_topointer(L, 1), reinterpret_cast<const void *>(fast_one));
  // Called through the interface it gives its one result.
  lua_pushvalue(L, 1);
  lua_call(L, 0, 2);
  EXPECT_EQ(lua_tonumber(L, -2), 1 << 16);
  EXPECT_TRUE(lua_isnil(L, -1));
  lua_settop(L, 0);
  struct {
    int kind;  // 0 string, 1 boolean
    const char *text;
    int32_t value;
  } slots[] = {{0, "0x10", 16 << 16}, {0, "abc", 0}, {0, " 2.5 ", 0x28000}, {1, nullptr, 0}};
  for (const auto &s : slots) {
    if (s.kind == 0) lua_pushstring(L, s.text);
    else lua_pushboolean(L, 1);
    EXPECT_EQ(lua_tonumber_from_tvalue(L->top - 1), s.value) << (s.text ? s.text : "true");
    lua_pop(L, 1);
  }
  // Upvalue indices read as "no value" while a light host function runs.
  lua_pushcclosure(L, upvalue_kind, 0);
  lua_call(L, 0, 1);
  EXPECT_EQ(lua_tointeger(L, -1), LUA_TNONE);
  lua_pushinteger(L, 5);
  lua_pushcclosure(L, upvalue_kind, 1);
  lua_call(L, 0, 1);
  EXPECT_EQ(lua_tointeger(L, -1), LUA_TNUMBER);
  lua_settop(L, 0);
  EXPECT_EQ(lua_gc(L, 12, 0), -1);
  EXPECT_EQ(lua_gc(L, -1, 0), -1);
}

// The line of a runtime error goes to kirna_runtime_line; a function
// without line information stores 0; an error raised while a host function
// runs leaves the last line alone.
TEST(RuntimeLine, ScriptHostAndStrippedFunctions) {
  Host h;
  std::string msg;
  kirna_runtime_line = 0;
  EXPECT_EQ(run(h.L, "local a\n\nlocal b = a.x\n", &msg), LUA_ERRRUN);
  EXPECT_EQ(kirna_runtime_line, 3);
  kirna_runtime_line = 77;
  EXPECT_EQ(run(h.L, "rawset({}, nil, 1)", &msg), LUA_ERRRUN);
  EXPECT_EQ(msg, "table index is nil");
  EXPECT_EQ(kirna_runtime_line, 77);
  // Stripped of its lines by the precompiled form.
  ASSERT_EQ(luaL_loadstring(h.L, "local a\nlocal b = a.x\n"), LUA_OK);
  std::string chunk;
  luaU_dump(
      h.L, clLvalue(h.L->top - 1)->p,
      [](lua_State *, const void *p, size_t n, void *ud) {
        static_cast<std::string *>(ud)->append(static_cast<const char *>(p), n);
        return 0;
      },
      &chunk, 1);
  lua_settop(h.L, 0);
  ASSERT_EQ(luaL_loadbufferx(h.L, chunk.data(), chunk.size(), "=c", nullptr), LUA_OK);
  kirna_runtime_line = 77;
  EXPECT_EQ(lua_pcall(h.L, 0, 0, 0), LUA_ERRRUN);
  EXPECT_EQ(kirna_runtime_line, 0);
  lua_settop(h.L, 0);
}

// Names of functions as the call site gives them, metamethods of the
// inserted operators included.
TEST(CallSiteNames, CallsAndMetamethods) {
  Host h;
  const char *src =
      "local mt = {}\n"
      "for _, e in ipairs({'__peek', '__peek4', '__shl', '__rotr', '__idiv', '__not', '__index', '__len'}) "
      "do\n"
      "  mt[e] = function() local n, w = who() out = out .. n .. '/' .. w .. ' ' return 0 end\n"
      "end\n"
      "out = ''\n"
      "local t = setmetatable({}, mt)\n"
      "local x = @t x = $t x = t << 1 x = t >>< 1 x = t \\ 1 x = ~t x = t.k x = #t\n"
      "local function named() local n, w = who() out = out .. n .. '/' .. w end\n"
      "named()\n";
  lua_register(h.L, "ipairs", luaB_ipairs);
  std::string msg;
  ASSERT_EQ(run(h.L, src, &msg), LUA_OK) << msg;
  EXPECT_EQ(h.global_string("out"),
            "__peek/metamethod __peek4/metamethod __shl/metamethod __rotr/metamethod __idiv/metamethod "
            "__not/metamethod __index/metamethod __len/metamethod named/local");
}

// Argument errors and positions: the chunk id of a program, method calls
// counted without self, bad self, names found in the globals or nowhere.
TEST(Auxiliary, PositionsAndArgumentErrors) {
  Host h;
  std::string header = "-- kirna header\n";
  std::string pos = "[string \"-- kirna header...\"]:";
  struct {
    std::string src;
    std::string msg;
    int line;  // kirna_runtime_line afterwards
  } cases[] = {
      {header + "\n\n\n\n\nboom()\n", pos + "7: boom", 7},
      {header + "next(1)", pos + "2: bad argument #1 to 'next' (table expected, got number)", 2},
      // Lines above 32767 are shown whole, not wrapped to the number range.
      {header + std::string(40000, '\n') + "boom()\n", pos + "40002: boom", 40002},
      {header + "local o = {m = select}\no:m()",
       pos + "3: calling 'm' on bad self (number expected, got table)", 3},
      {header + "local o = {m = setmetatable}\no:m(1)",
       pos + "3: bad argument #1 to 'm' (nil or table expected)", 3},
      {header + "t = {f = rawlen} rawlen = nil local ok, m = pcall(t.f, 1) error(m, 0)",
       "bad argument #1 to 't.f' (table or string expected)", 0},
      {header + "t = nil local f = rawlen rawlen = nil local ok, m = pcall(f, 1) error(m, 0)",
       "bad argument #1 to '?' (table or string expected)", 0},
  };
  lua_register(h.L, "error", luaB_error);
  for (const auto &c : cases) {
    kirna_runtime_line = 0;
    std::string msg;
    EXPECT_EQ(run(h.L, c.src, &msg), LUA_ERRRUN) << c.src;
    EXPECT_EQ(msg, c.msg) << c.src;
    if (c.line) {
      EXPECT_EQ(kirna_runtime_line, c.line) << c.src;
    }
    lua_register(h.L, "rawlen", luaB_rawlen);
  }
}

// A traceback of a thread whose deepest level is 29, started at level 1:
// levels 1 to 10, the cut, then levels 19 to 29.
TEST(Traceback, DepthTwentyNineIsCutAfterLevelTen) {
  LangRun r;
  // Level 0 is trace, levels 1..28 are f (depth 0..27), level 29 the main chunk.
  kirna_lang_run("=t",
                 "local function f(n)\n"
                 "  if n == 0 then printh(trace()) return end\n"
                 "  f(n - 1)\n"
                 "end\n"
                 "f(27)\n",
                 &r);
  ASSERT_EQ(r.status, LUA_OK) << r.error;
  std::vector<std::string> lines;
  for (size_t at = 0; at < r.output.size();) {
    size_t nl = r.output.find('\n', at);
    lines.push_back(r.output.substr(at, nl - at));
    at = nl + 1;
  }
  ASSERT_EQ(lines.size(), 1u + 10 + 1 + 11);
  EXPECT_EQ(lines[0], "stack traceback:");
  EXPECT_EQ(lines[1], "\tt:2: in function 'f'");
  for (int i = 2; i <= 10; i++) EXPECT_EQ(lines[i], "\tt:3: in function 'f'") << i;
  EXPECT_EQ(lines[11], "\t...");
  for (int i = 12; i <= 21; i++) EXPECT_EQ(lines[i], "\tt:3: in function 'f'") << i;
  EXPECT_EQ(lines[22], "\tt:5: in main chunk");
  // One level less (deepest 28) still cuts; at 22 it does not.
  r = LangRun();
  kirna_lang_run("=t", "local function f(n) if n == 0 then printh(trace()) return end f(n - 1) end f(20)",
                 &r);
  EXPECT_EQ(r.output.find("..."), std::string::npos);
}

TEST(Auxiliary, TextOfValues) {
  Host h;
  lua_State *L = h.L;
  lua_getglobal(L, "fast");
  const char *s = luaL_tolstring(L, 1, nullptr);
  char expected[64];
  snprintf(expected, sizeof expected, "function: %p", reinterpret_cast<void *>(fast_one));
  EXPECT_STREQ(s, expected);
  lua_settop(L, 0);
  std::string msg;
  ASSERT_EQ(run(L,
                "t1 = setmetatable({}, {__tostring = function() return 12.5 end})\n"
                "t2 = setmetatable({}, {__tostring = function() return {} end})\n",
                &msg),
            LUA_OK)
      << msg;
  lua_getglobal(L, "t1");
  EXPECT_STREQ(luaL_tolstring(L, -1, nullptr), "12.5");
  lua_settop(L, 0);
  lua_getglobal(L, "t2");
  EXPECT_EQ(luaL_tolstring(L, -1, nullptr), nullptr);
  lua_settop(L, 0);
  lua_pushnumber(L, 0x2C000);
  lua_pushnumber(L, -0x2C000);
  EXPECT_EQ(luaL_optinteger(L, 1, 0), 2);
  EXPECT_EQ(luaL_optinteger(L, 2, 0), -3);
  lua_settop(L, 0);
}

}  // namespace

// The language's own console hooks, as a program without a console (the
// kirna-lang tool, the benchmarks) runs with them: peeks read 0 whatever
// memory holds, charges go to the slice's cycle counter at two cycles a unit
// (at least one unit, nothing for a negative count), every line is in tab 0,
// and an assert's message goes nowhere.
TEST(ConsoleHooks, DefaultsStandForAMachineWithoutAConsole) {
  const lua_console_hooks doubles = lua_console;
  lua_console = default_console_hooks;
  test_memory[1] = test_memory[2] = test_memory[3] = 0x7F;
  test_spent_units = 0;
  {
    Host h;
    ASSERT_EQ(run(h.L, "a = @1 + %2 + $3"), LUA_OK);
    EXPECT_EQ(h.global_string("a"), "0");
    test_assert_message = "untouched";
    EXPECT_EQ(run(h.L, "assert(false, 'gone')"), LUA_ERRRUN);
    EXPECT_EQ(test_assert_message, "untouched");
  }
  const struct { int32_t units, cycles; } charges[] = {{5, 10}, {1, 2}, {0, 2}, {-1, 0}};
  for (const auto &c : charges) {
    const int before = lua_get_cpu_cycles();
    lua_console.spend_cpu(c.units);
    EXPECT_EQ(lua_get_cpu_cycles() - before, c.cycles) << c.units << " units";
  }
  EXPECT_EQ(test_spent_units, 0) << "the test double was not called";
  int tab = 9;
  EXPECT_EQ(lua_console.find_tab_line(40001, &tab), 40001);
  EXPECT_EQ(tab, 0);
  EXPECT_EQ(lua_console.find_tab_line(7, nullptr), 7);
  lua_console = doubles;
  test_memory[1] = test_memory[2] = test_memory[3] = 0;
}
