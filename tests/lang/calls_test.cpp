// Calls through the host interface: fast host functions, argument counts,
// the cycle budget and the superyield, coroutine refusals and limits.
#include <gtest/gtest.h>

#include <string>

#include "lang/hooks.h"
#include "lang/lauxlib.h"
#include "lang/lstate.h"
#include "lang/lualib.h"
#include "tests/lang/test_support.h"
#include "tools/lang_run.h"

namespace {

int32_t seen_nargs = -1;
int32_t fast_sum(lua_State *L) {
  seen_nargs = lua_nargs(L);
  int32_t s = 0;
  for (int i = 0; i < seen_nargs; i++) s += lua_tonumber_from_tvalue(lua_fastarg(L, i));
  return s;
}
int32_t fast_fail(lua_State *L) { luaL_fasterror(L, "fast %s", "failure"); }

int host_nargs(lua_State *L) {
  int before = L ? lua_nargs(L) : 0;
  lua_pushinteger(L, before);
  return 1;
}

// A host function that calls its argument back without a continuation.
int call_back(lua_State *L) {
  lua_pushvalue(L, 1);
  lua_call(L, 0, 1);
  return 1;
}

int superyield_now(lua_State *) {
  lua_cpu_superyield();
  return 0;
}

struct Script {
  TestState s;
  lua_State *co = nullptr;
  Script() {
    lua_gc(s.L, LUA_GCSTOP, 0);
    for (const luaL_Reg *r = kirna_cart_functions; r->name; r++) lua_register(s.L, r->name, r->func);
    lua_register(s.L, "yield", luaB_yield);
    lua_register(s.L, "pcall", luaB_pcall);
    lua_register(s.L, "nargs", host_nargs);
    lua_register(s.L, "callback", call_back);
    lua_register(s.L, "flip", superyield_now);
    lua_pushcclosure(s.L, reinterpret_cast<lua_CFunction>(fast_sum), LUA_FASTCFUNCTION_MARK);
    lua_setglobal(s.L, "ff");
    lua_pushcclosure(s.L, reinterpret_cast<lua_CFunction>(fast_fail), LUA_FASTCFUNCTION_MARK);
    lua_setglobal(s.L, "fail");
    lua_reset_cpu_cycles();
    lua_set_cpu_cycles_slice_max(0x7FFFFFFF);
    lua_cpu_prepare_for_resume();
  }
  // Loads a program into a new thread; false with the message on failure.
  bool load(const std::string &src) {
    if (luaL_loadbuffer(s.L, src.data(), src.size(), "=t") != LUA_OK) return false;
    co = lua_newthread(s.L);
    lua_pushvalue(s.L, -2);
    lua_xmove(s.L, co, 1);
    return true;
  }
  int slice(int budget) {
    lua_cpu_prepare_for_slice();
    lua_set_cpu_cycles_slice_max(budget);
    lua_cpu_prepare_for_resume();
    return lua_resume(co, nullptr, 0);
  }
  int32_t global_number(const char *name) {
    lua_getglobal(s.L, name);
    int32_t n = lua_tonumber(s.L, -1);
    lua_pop(s.L, 1);
    return n;
  }
  std::string error() { return lua_tostring(co, -1); }
};

// Runs program unlimited, then under every slice budget from lo to hi: each
// run ends normally, spans more than one slice and prints what the
// unlimited run printed.
void expect_same_output_under_budgets(const char *program, long lo, long hi) {
  LangRun reference;
  kirna_lang_run("=t", program, &reference);
  ASSERT_EQ(reference.status, LUA_OK) << reference.error;
  for (long slice = lo; slice <= hi; slice++) {
    LangRun run;
    run.slice = slice;
    kirna_lang_run("=t", program, &run);
    ASSERT_EQ(run.status, LUA_OK) << "slice " << slice << ": " << run.error;
    ASSERT_EQ(run.output, reference.output) << "slice " << slice;
    ASSERT_GT(run.slices, 1) << "slice " << slice;
  }
}

TEST(FastFunctions, ArgumentsResultsAndEquality) {
  Script sc;
  ASSERT_TRUE(
      sc.load("r1 = ff(1, 2, 3)\n"
              "n1 = nargs(4, 5)\n"
              "local a, b = ff(7)\n"
              "r2 = a\n"
              "r3 = (b == nil) and 1 or 0\n"
              "ff(1)\n"
              "r4 = (type(ff) == 'function' and ff == ff and ff ~= fail) and 1 or 0\n"
              "r5 = select('#', ff())\n"));
  ASSERT_EQ(sc.slice(0x7FFFFFFF), LUA_OK) << sc.error();
  EXPECT_EQ(sc.global_number("r1"), 6 << 16);
  EXPECT_EQ(sc.global_number("n1"), 2 << 16) << "nargs of an ordinary host function";
  EXPECT_EQ(sc.global_number("r2"), 7 << 16);
  EXPECT_EQ(sc.global_number("r3"), 1 << 16) << "a second wanted result is nil";
  EXPECT_EQ(sc.global_number("r4"), 1 << 16);
  EXPECT_EQ(sc.global_number("r5"), 1 << 16) << "exactly one result";
  EXPECT_EQ(seen_nargs, 0);
}

TEST(FastFunctions, PushingOneCreatesNoObject) {
  TestState s;
  size_t blocks = s.alloc.live.size();
  lua_pushcclosure(s.L, reinterpret_cast<lua_CFunction>(fast_sum), LUA_FASTCFUNCTION_MARK);
  EXPECT_EQ(lua_gettop(s.L), 1);
  EXPECT_EQ(s.alloc.live.size(), blocks);
  EXPECT_EQ(lua_type(s.L, 1), LUA_TFUNCTION);
  EXPECT_TRUE(lua_iscfunction(s.L, 1));
}

TEST(FastFunctions, ErrorsArePositionedAtTheCallingScriptFunction) {
  Script sc;
  kirna_runtime_line = 0;
  ASSERT_TRUE(sc.load("local x = 1\nlocal function f()\n  return fail(1)\nend\nf()\n"));
  ASSERT_EQ(sc.slice(0x7FFFFFFF), LUA_ERRRUN);
  EXPECT_EQ(sc.error(), "t:3: fast failure");
  EXPECT_EQ(kirna_runtime_line, 3);
  // A fast function has no call record: a traceback never shows it.
  ASSERT_TRUE(lua_checkstack(sc.co, 2));
  lua_getglobal(sc.co, "__trace");
  ASSERT_EQ(lua_pcall(sc.co, 0, 1, 0), LUA_OK);
  EXPECT_EQ(std::string(lua_tostring(sc.co, -1)),
            "stack traceback:\n\tt:3: in function 'f'\n\tt:5: in main chunk");
}

// The budget test fires at the first fetch whose counter exceeds the budget;
// the resume runs that instruction first.
TEST(Budget, YieldsAtTheFirstFetchAboveTheBudget) {
  Script sc;
  ASSERT_TRUE(sc.load("local a = 0 while true do a = a + 1 end"));
  ASSERT_EQ(sc.slice(100), LUA_YIELD);
  EXPECT_GT(cpu_cycles_slice, 100);
  EXPECT_LE(cpu_cycles_slice, 102);
  EXPECT_EQ(lua_gettop(sc.co), 0) << "a superyield hands over no values";
  EXPECT_TRUE(lua_is_superyielded(sc.co));
  EXPECT_EQ(lua_get_cpu_superyielded_coresume(), 1);
  int32_t before = cpu_cycles_slice;
  // Resuming without a new slice: exactly one instruction, then a yield.
  lua_cpu_prepare_for_resume();
  ASSERT_EQ(lua_resume(sc.co, nullptr, 0), LUA_YIELD);
  int32_t one = cpu_cycles_slice - before;
  EXPECT_TRUE(one == 1 || one == 2) << one;
  ASSERT_EQ(sc.slice(100), LUA_YIELD);
  EXPECT_GT(cpu_cycles_slice, 100);
}

TEST(Budget, ForcedYieldStopsAtTheNextFetchUnlessTheCounterIsNegative) {
  Script sc;
  ASSERT_TRUE(sc.load("n = 0 while true do n = n + 1 if n == 3 then flip() end end"));
  ASSERT_EQ(sc.slice(139810), LUA_YIELD);
  EXPECT_EQ(sc.global_number("n"), 3 << 16);
  EXPECT_LT(cpu_cycles_slice, 100);
  // After prepare_for_resume the program runs on until its budget.
  ASSERT_EQ(sc.slice(1000), LUA_YIELD);
  EXPECT_GT(cpu_cycles_slice, 1000);
  // A refund below zero keeps a forced yield pending until the counter is
  // back at zero.
  Script neg;
  ASSERT_TRUE(neg.load("n = 0 flip() while n < 100 do n = n + 1 end"));
  lua_cpu_prepare_for_slice();
  lua_set_cpu_cycles_slice_max(139810);
  lua_cpu_prepare_for_resume();
  lua_add_cpu_cycles(-50);
  ASSERT_EQ(lua_resume(neg.co, nullptr, 0), LUA_YIELD);
  EXPECT_GE(cpu_cycles_slice, 0);
  EXPECT_LE(cpu_cycles_slice, 2);
}

TEST(Budget, FrameCyclesAddUpAcrossSlices) {
  lua_reset_cpu_cycles();
  lua_add_cpu_cycles(500);
  lua_cpu_prepare_for_slice();
  lua_add_cpu_cycles(20);
  EXPECT_EQ(lua_get_cpu_cycles(), 520);
  lua_reset_cpu_cycles();
}

TEST(Budget, SuperyieldInsideAScriptMetamethodResumesInsideIt) {
  Script sc;
  ASSERT_TRUE(
      sc.load("local mt = {__rotl = function(a, b) local s = 0 for i = 1, 50 do s = s + i end return s end}\n"
              "local t = setmetatable({}, mt)\n"
              "r = t <<> 1\n"));
  int slices = 0, status;
  while ((status = sc.slice(20)) == LUA_YIELD) slices++;
  ASSERT_EQ(status, LUA_OK) << sc.error();
  EXPECT_GT(slices, 3);
  EXPECT_EQ(sc.global_number("r"), 1275 << 16);
}

TEST(Budget, SuperyieldWhereTheThreadCannotYieldIsAnError) {
  Script sc;
  ASSERT_TRUE(sc.load("callback(function() local s = 0 for i = 1, 1000 do s = s + i end end)"));
  ASSERT_EQ(sc.slice(100), LUA_ERRRUN);
  EXPECT_EQ(sc.error(), "attempt to yield across a C-call boundary");
  EXPECT_EQ(lua_get_cpu_superyielded_coresume(), 1);
  // The main thread never yields. (A forced yield fires only under a budget
  // below 0x40000000.)
  TestState s;
  lua_cpu_prepare_for_slice();
  lua_set_cpu_cycles_slice_max(139810);
  lua_cpu_prepare_for_resume();
  lua_register(s.L, "flip", superyield_now);
  ASSERT_EQ(luaL_loadstring(s.L, "flip() local a = 1"), LUA_OK);
  ASSERT_EQ(lua_pcall(s.L, 0, 0, 0), LUA_ERRRUN);
  EXPECT_STREQ(lua_tostring(s.L, -1), "attempt to yield from outside a coroutine");
  lua_cpu_prepare_for_resume();
}

TEST(Coroutines, RefusedResumesAndLimits) {
  LangRun run;
  kirna_lang_run("=t",
                 "local co = cocreate(function() return 1 end)\n"
                 "coresume(co)\n"
                 "printh(coresume(co))\n"
                 "local function nest(n)\n"
                 "  if n == 0 then return 'bottom' end\n"
                 "  local c = cocreate(nest)\n"
                 "  local ok, v = coresume(c, n - 1)\n"
                 "  return v\n"
                 "end\n"
                 "printh(nest(250))\n"
                 "printh(pcall(cocreate, nil))\n",
                 &run);
  EXPECT_EQ(run.output,
            "false\tcorolib: cannot resume dead coroutine\n"
            "C stack overflow\n"
            "false\tbad argument #1 to 'cocreate' (function expected, got nil)\n")
      << run.error;
}

// What a superyield inside a coroutine looks like through the bare resume:
// true alone and "suspended"; the resumer stops at its own next fetch; the
// next resume continues the coroutine where it stopped. A body that is a
// fast function gives its one result and ends.
TEST(Coroutines, SuperyieldShowsAsAnEmptyYieldAndFastBodiesEndAtOnce) {
  Script sc;
  ASSERT_TRUE(
      sc.load("local co = cocreate(function(a) flip() return a + 1 end)\n"
              "local r = pack(__coresume(co, 4))\n"
              "n1 = r.n s1 = costatus(co)\n"
              "local ok, v = __coresume(co)\n"
              "r2 = v s2 = costatus(co)\n"
              "local f = cocreate(ff)\n"
              "local ok3, v3 = __coresume(f, 1, 2)\n"
              "r3 = v3 s3 = costatus(f)\n"));
  lua_set_cpu_superyielded_coresume(0);
  ASSERT_EQ(sc.slice(139810), LUA_YIELD) << "the resumer stops too";
  EXPECT_EQ(lua_get_cpu_superyielded_coresume(), 1);
  ASSERT_EQ(sc.slice(139810), LUA_OK) << sc.error();
  EXPECT_EQ(sc.global_number("n1"), 1 << 16) << "true alone";
  lua_getglobal(sc.s.L, "s1");
  EXPECT_STREQ(lua_tostring(sc.s.L, -1), "suspended");
  lua_getglobal(sc.s.L, "s2");
  EXPECT_STREQ(lua_tostring(sc.s.L, -1), "dead");
  lua_getglobal(sc.s.L, "s3");
  EXPECT_STREQ(lua_tostring(sc.s.L, -1), "dead");
  lua_pop(sc.s.L, 3);
  EXPECT_EQ(sc.global_number("r2"), 5 << 16);
  EXPECT_EQ(sc.global_number("r3"), 3 << 16);
}

// A resume whose values the coroutine's stack cannot take moves nothing.
TEST(Coroutines, TooManyArgumentsToResume) {
  TestState s;
  lua_State *L = s.L;
  lua_State *co = lua_newthread(L);
  lua_pushcclosure(co, luaB_type, 0);
  const int held = 600000, sent = 500000;
  ASSERT_TRUE(lua_checkstack(co, held));
  for (int i = 0; i < held; i++) lua_pushnil(co);
  lua_pushcclosure(L, luaB_coresume, 0);
  lua_pushvalue(L, 1);
  ASSERT_TRUE(lua_checkstack(L, sent));
  for (int i = 0; i < sent; i++) lua_pushnil(L);
  ASSERT_EQ(lua_pcall(L, 1 + sent, LUA_MULTRET, 0), LUA_OK);
  ASSERT_EQ(lua_gettop(L), 3);
  EXPECT_FALSE(lua_toboolean(L, 2));
  EXPECT_STREQ(lua_tostring(L, 3), "corolib: too many arguments to resume");
  EXPECT_EQ(lua_gettop(co), 1 + held) << "nothing moved";
}

TEST(Coroutines, ResetCallStateAfterAFailedResume) {
  Script sc;
  ASSERT_TRUE(sc.load("local t = nil\nlocal x = t.y\n"));
  ASSERT_EQ(sc.slice(0x7FFFFFFF), LUA_ERRRUN);
  StkId top = sc.co->top;
  lua_reset_call_state_kirna(sc.co);
  EXPECT_EQ(lua_status(sc.co), LUA_OK);
  EXPECT_EQ(sc.co->top, top) << "the stack is left alone";
  lua_Debug ar;
  EXPECT_EQ(lua_getstack(sc.co, 0, &ar), 0) << "back at the base call record";
}

// A coroutine's results never depend on where slices end: an ordinary
// yield right before a slice boundary, nested coroutines, and superyields
// inside coroutines, for every budget in a range.
TEST(Coroutines, ResultsDoNotDependOnWhereSlicesEnd) {
  const char *program =
      "local function gen(n, tag)\n"
      "  return cocreate(function()\n"
      "    for i = 1, n do\n"
      "      local inner = cocreate(function(a) yield(a * 2) return a * 3 end)\n"
      "      local _, x = coresume(inner, i)\n"
      "      local _, y = coresume(inner)\n"
      "      yield(tag .. (x + y))\n"
      "    end\n"
      "    return 'end'\n"
      "  end)\n"
      "end\n"
      "local a, b = gen(4, 'a'), gen(3, 'b')\n"
      "for i = 1, 5 do printh(coresume(a)) printh(coresume(b)) end\n";
  expect_same_output_under_budgets(program, 5, 160);
}

// Every instruction that can be interrupted inside a script metamethod
// completes alike wherever the slice ends: the metamethods spin long
// enough for small budgets to stop them inside.
TEST(Budget, InterruptedInstructionsCompleteAlikeUnderEveryBudget) {
  const char *program =
      "local function spin(n) local s = 0 for i = 1, n do s = s + i end return s end\n"
      "local mt = {}\n"
      "mt.__index = function(t, k) spin(5) return k .. '?' end\n"
      "mt.__newindex = function(t, k, v) spin(5) rawset(t, k, v * 2) end\n"
      "mt.__add = function(a, b) spin(5) return 100 end\n"
      "mt.__unm = function(a) spin(5) return -7 end\n"
      "mt.__len = function(a) spin(5) return 42 end\n"
      "mt.__concat = function(a, b) spin(5) return 'cat' end\n"
      "mt.__lt = function(a, b) spin(5) return rawget(a, 'v') < rawget(b, 'v') end\n"
      "mt.__eq = function(a, b) spin(5) return true end\n"
      "mt.__call = function(self, x) spin(5) return x + 1 end\n"
      "mt.__and = function(a, b) spin(5) return 3 end\n"
      "mt.__rotl = function(a, b) spin(5) return 9 end\n"
      "local a = setmetatable({v = 1}, mt)\n"
      "local b = setmetatable({v = 2}, mt)\n"
      "for round = 1, 3 do\n"
      "  a.w = round\n"
      "  printh(a.x, a + 1, -a, #a, 'x' .. a .. 'y', 'p' .. 'q' .. a, a(round))\n"
      "  printh(a < b, b < a, a <= b, b <= a, a == b, a ~= b, rawget(a, 'w'))\n"
      "  printh(a & 1, a <<> 2)\n"
      "  if a < b then printh('lt') end\n"
      "  if not (b <= a) then printh('le') end\n"
      "end\n";
  expect_same_output_under_budgets(program, 3, 150);
}

}  // namespace
