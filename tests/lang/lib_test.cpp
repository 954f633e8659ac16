// The functions carts reach (base, coroutine, table functions, trace), the
// auxiliary library's edges, the collector, and precompiled chunks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "lang/hooks.h"
#include "lang/lauxlib.h"
#include "lang/lgc.h"
#include "lang/lstate.h"
#include "lang/lualib.h"
#include "tests/lang/test_support.h"
#include "tools/lang_run.h"

namespace {

// Compiles and runs src under the chunk name "=t", so error messages start with "t:" and the line
// number. What was printed before a failure is kept, with "error: ..." added after it, so one
// string comparison checks the output, the message and their order.
std::string run(const std::string &src) {
  LangRun r;
  kirna_lang_run("=t", src, &r);
  return r.status == LUA_OK ? r.output : r.output + "error: " + r.error + "\n";
}

// Each case is a whole program with its exact output. Several check how a failing function is
// named in the message: by its global name, or as 'lib.f' once the global is gone and only the
// table field leads to it.
TEST(BaseFunctions, EdgesOfEachFunction) {
  struct {
    const char *src;
    const char *out;
  } cases[] = {
      {"printh(select('#'), select('#', nil, nil), select(-1, 'a', 'b'), select(2.7, 'a', 'b', 'c'))",
       "0\t2\tb\tb\tc\n"},
      {"printh(select(5, 'a', 'b'))", "\n"},
      {"select(0, 'a')", "error: t:1: bad argument #1 to 'select' (index out of range)\n"},
      {"printh(rawlen('abc'), rawlen({1, 2}))", "3\t2\n"},
      {"rawlen(1)", "error: t:1: bad argument #1 to 'rawlen' (table or string expected)\n"},
      {"local n = 0 for i, v in ipairs({1, 2, nil, 4}) do n = n + i end printh(n)", "3\n"},
      {"local t = {1, 2, 3} t.x = 1 local k = {} for key in next, t do k[#k + 1] = key end printh(k[1], "
       "k[2], k[3], k[4])",
       "1\t2\t3\tx\n"},
      {"printh(assert(1, 2, 3))", "1\t2\t3\n"},
      {"assert(false)", "error: t:1: assertion failed!\n"},
      {"assert(nil, 'm')", "error: t:1: m\n"},
      {"assert(false, 12)", "error: t:1: 12\n"},
      {"assert(false, {})", "error: t:1: bad argument #2 to 'assert' (string expected, got table)\n"},
      {"local t = setmetatable({}, {__metatable = 'no'}) printh(getmetatable(t)) setmetatable(t, {})",
       "no\nerror: t:1: cannot change a protected metatable\n"},
      {"setmetatable({})", "error: t:1: bad argument #2 to 'setmetatable' (nil or table expected)\n"},
      {"printh(type(printh), type(nil), type(cocreate(print or type)))", "function\tnil\tthread\n"},
      {"local t = {} function t.f(x) select(0) end t.f()",
       "error: t:1: bad argument #1 to 'select' (index out of range)\n"},
      {"local o = {} function o:m(x) return rawlen(x) end o:m(1)",
       "error: t:1: bad argument #1 to 'rawlen' (table or string expected)\n"},
      {"lib = {f = rawlen} rawlen = nil printh(pcall(lib.f, 1))",
       "false\tbad argument #1 to 'lib.f' (table or string expected)\n"},
      {"printh(pcall(cocreate(rawlen) and rawlen, 1))",
       "false\tbad argument #1 to 'rawlen' (table or string expected)\n"},
  };
  for (const auto &c : cases) EXPECT_EQ(run(c.src), c.out) << c.src;
}

// assert hands its message to the console before it raises.
TEST(BaseFunctions, AssertHandsItsMessageToTheConsole) {
  // handed is what the console should receive, which can differ from the raised text: with no
  // second argument it is an empty string, while an explicit nil or a table gives "(null)".
  struct {
    const char *src;
    const char *handed;
    const char *out;
  } cases[] = {
      {"assert(false)", "", "error: t:1: assertion failed!\n"},
      {"assert(nil, 'm')", "m", "error: t:1: m\n"},
      {"assert(false, 12)", "12", "error: t:1: 12\n"},
      {"assert(false, nil)", "(null)", "error: t:1: assertion failed!\n"},
      {"assert(false, {})", "(null)",
       "error: t:1: bad argument #2 to 'assert' (string expected, got table)\n"},
  };
  for (const auto &c : cases) {
    // The variable is global and keeps its value between runs. Resetting it to a text no case
    // expects makes an assert that hands nothing over fail the check, instead of passing on the
    // previous case's message.
    test_assert_message = "untouched";
    EXPECT_EQ(run(c.src), c.out) << c.src;
    EXPECT_EQ(test_assert_message, c.handed) << c.src;
  }
  // An assert that succeeds returns its arguments and must leave the console message alone.
  test_assert_message = "untouched";
  EXPECT_EQ(run("printh(assert(1, 2, 3))"), "1\t2\t3\n");
  EXPECT_EQ(test_assert_message, "untouched");
}

// The library set: the language functions carts get, by name, and nothing
// else; the standard libraries are never opened.
TEST(LibrarySet, CartsGetTheListedFunctionsOnly) {
  const char *names[] = {
      "next",     "setmetatable", "getmetatable", "rawequal",   "rawlen",   "rawget",       "rawset",
      "assert",   "select",       "__pairs__",    "__ipairs__", "tostring", "__tostring__", "__type",
      "__select", "type",         "cocreate",     "costatus",   "coresume", "__coresume",   "add",
      "del",      "deli",         "count",        "pack",       "unpack",   "trace",        "__trace"};
  size_t n = 0;
  for (const luaL_Reg *r = kirna_cart_functions; r->name; r++, n++) {
    // The table and names are walked in step, so the order counts as well as the set. A table with
    // extra entries stops here, before names[n] would be read past its end; one with too few is
    // caught by the count after the loop.
    ASSERT_LT(n, sizeof names / sizeof names[0]);
    EXPECT_STREQ(r->name, names[n]);
  }
  EXPECT_EQ(n, sizeof names / sizeof names[0]);
  // luaL_openlibs only makes sure of the preload table.
  TestState s;
  luaL_openlibs(s.L);
  lua_rawgeti(s.L, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
  // A nil key asks lua_next for the first entry. On an empty table it returns 0 and pops the key,
  // leaving just the globals table on the stack.
  lua_pushnil(s.L);
  EXPECT_EQ(lua_next(s.L, -2), 0) << "no global defined";
  lua_getfield(s.L, LUA_REGISTRYINDEX, "_PRELOAD");
  EXPECT_TRUE(lua_istable(s.L, -1));
  lua_settop(s.L, 0);
  EXPECT_EQ(
      run("printh(string, table, math, coroutine, os, io, package, bit32, debug, require, _G, _VERSION)"),
      "nil\tnil\tnil\tnil\tnil\tnil\tnil\tnil\tnil\tnil\tnil\tnil\n");
  EXPECT_EQ(run("local s = 'abc' local n = s:len()"), "error: attempt to index local 's' (a string value)\n")
      << "strings have no metatable";
}

TEST(CoroutineFunctions, StatusFromEveryPlace) {
  // The outer coroutine is "suspended" before its first resume, "running" when it asks about
  // itself, "normal" while the inner one it resumed asks about it, and "dead" once its body has
  // returned. Resuming it again gives false and a message instead of raising, while costatus(1)
  // does raise.
  EXPECT_EQ(run("local main\n"
                "local co\n"
                "co = cocreate(function() printh(costatus(co)) local inner = cocreate(function() "
                "printh(costatus(co)) end) coresume(inner) end)\n"
                "printh(costatus(co)) coresume(co) printh(costatus(co))\n"
                "printh(coresume(co))\n"
                "costatus(1)\n"),
            "suspended\nrunning\nnormal\ndead\nfalse\tcorolib: cannot resume dead coroutine\n"
            "error: t:6: bad argument #1 to 'costatus' (coroutine expected)\n");
}

// Checks results together with the cost charged for them. In add(t, 9, 1.5) the position rounds
// down to 1, two elements move up and 2 units are charged; deli(t, 1) on three elements moves two
// down and also costs 2. A failed argument check costs nothing in these cases.
TEST(TableFunctions, ResultsAndCharges) {
  struct {
    const char *src;
    const char *out;
    int units;  // spend_cpu units charged by the library
  } cases[] = {
      {"local t = {} printh(add(t, 5), t[1])", "5\t5\n", 0},
      {"printh(select('#', add({})), select('#', add(nil, 5)))", "0\t0\n", 0},
      {"local t = {1, 2} add(t, 9, 3) printh(t[3])", "9\n", 0},
      {"local t = {1, 2} add(t, 9, 1.5) printh(t[1], t[2], t[3])", "9\t1\t2\n", 2},
      {"add({1}, 2, 3)", "error: t:1: bad argument #3 to 'add' (position out of bounds)\n", 0},
      {"add({1}, 2, 'x')", "error: t:1: bad argument #3 to 'add' (position out of bounds)\n", 0},
      {"printh(deli({}))", "\n", 0},
      {"local t = {1, 2, 3} printh(deli(t, nil), #t)", "nil\t3\n", 0},
      {"local t = {1, 2, 3} printh(deli(t, 1), t[1], t[2], t[3])", "1\t2\t3\tnil\n", 2},
      {"local t = {1, 2, 1} printh(del(t, 1), t[1], t[2], #t)", "1\t2\t1\t2\n", 3},
      {"local t = {1, 2} printh(del(t, 7), #t)", "nil\t2\n", 2},
      {"printh(del(nil, 1))", "\n", 0},
      {"printh(count({1, 2, 2}), count({1, 2, 2}, 2), count({}, 1))", "3\t2\t0\n", 3},
      {"local t = pack() printh(t.n)", "0\n", 0},
      {"printh(unpack({}, 3, 2))", "\n", 0},
      {"printh(unpack({1, 2, 3}))", "1\t2\t3\n", 6},
      {"unpack(nil)", "error: t:1: bad argument #1 to 'unpack' (table expected, got nil)\n", 0},
  };
  for (const auto &c : cases) {
    // The counter is global and adds up over a whole program, so it starts from zero for each
    // case. The expected number is the total of all library calls in the case: the three count
    // calls together make 3.
    test_spent_units = 0;
    EXPECT_EQ(run(c.src), c.out) << c.src;
    EXPECT_EQ(test_spent_units, c.units) << c.src;
  }
}

TEST(Traceback, DeepThreadIsCutAndLinesAreWhole) {
  // The recursive call is a statement and not a return, so it is no tail call and each f keeps its
  // own frame: n from 26 down to 0 gives 27 of them.
  std::string out =
      run("local function f(n) if n == 0 then printh(trace()) return end f(n - 1) end\n"
          "f(26)\n");
  // Levels: trace's caller f at level 1 .. 27 f frames + main chunk = level 28.
  std::vector<std::string> lines;
  size_t at = 0;
  // Splitting relies on the output ending in a newline, which printh and the error text of run
  // both supply. Without it find would return npos, and npos + 1 wraps to 0, starting the loop
  // over.
  while (at < out.size()) {
    size_t nl = out.find('\n', at);
    lines.push_back(out.substr(at, nl - at));
    at = nl + 1;
  }
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "stack traceback:");
  EXPECT_EQ(lines[1], "\tt:1: in function 'f'");
  int dots = 0;
  // Counts the cut marks, since a deep stack must be shortened in one place only. With the header
  // in lines[0], level k is in lines[k] up to level 10, which puts the mark in lines[11].
  for (const auto &l : lines) dots += l == "\t...";
  EXPECT_EQ(dots, 1);
  EXPECT_EQ(lines[11], "\t...") << "levels 1 to 10, then the cut";
  EXPECT_EQ(lines.back(), "\tt:2: in main chunk");
  EXPECT_EQ(run("printh(trace('x'))"), "x\nstack traceback:\n\tt:1: in main chunk\n");
  // A message that is neither a string nor nil comes back unchanged, as the same table, with no
  // traceback made.
  EXPECT_EQ(run("local t = {} printh(trace(t) == t)"), "true\n");
  // Level 0 is trace itself, so it appears as a C function here; the calls above without a level
  // start at their caller.
  EXPECT_EQ(run("printh(trace(nil, 0))"),
            "stack traceback:\n\t[C]: in function 'trace'\n\tt:1: in main chunk\n");
  // For another thread the listing starts at that thread's own innermost call, the yield it is
  // suspended in, and not at its Lua function.
  EXPECT_EQ(run("local co = cocreate(function() yield() end) coresume(co) printh(trace(co))"),
            "stack traceback:\n\t[C]: in function 'yield'\n\tt:1: in function <t:1>\n");
  // Lines past 32767 (a program of 65,536 characters reaches them) are
  // written whole: as script numbers they would wrap negative, and the
  // runner's report would drop the entries.
  EXPECT_EQ(run(std::string(39999, '\n') +
                "local co = cocreate(function()\nyield() end)\ncoresume(co) printh(trace(co))\n"),
            "stack traceback:\n\t[C]: in function 'yield'\n\tt:40001: in function <t:40000>\n");
}

TEST(Auxiliary, IntegerArgumentsRoundDown) {
  TestState s;
  // Numbers are 16.16 fixed point, so 2.75 is passed as 2.75 * 65536 = 180224. The negative value
  // tells rounding down from cutting off: -2.75 must give -3, where cutting off would give -2.
  lua_pushnumber(s.L, -(int32_t)(2.75 * 65536));
  lua_pushnumber(s.L, (int32_t)(2.75 * 65536));
  EXPECT_EQ(luaL_optinteger(s.L, 1, 0), -3);
  EXPECT_EQ(luaL_optinteger(s.L, 2, 0), 2);
  // Index 3 is still empty here, so the default is returned. This has to come before the string is
  // pushed, which then takes that index.
  EXPECT_EQ(luaL_optinteger(s.L, 3, 7), 7);
  int isnum;
  lua_pushliteral(s.L, "1.5");
  EXPECT_EQ(lua_tointegerx(s.L, 3, &isnum), 1);
  lua_newtable(s.L);
  EXPECT_EQ(lua_tointegerx(s.L, 4, &isnum), 0);
  EXPECT_EQ(isnum, 0);
  lua_pushinteger(s.L, 40000);
  // Only 16 bits of the integer part are kept, so 40000 wraps to 40000 - 65536 = -25536.
  EXPECT_EQ(lua_tointeger(s.L, 5), -25536);
}

// Collector.

struct CappedAlloc {
  // used is the sum of the sizes of the live blocks and cap the most it may reach. cap has no
  // default and must be set before the first allocation.
  size_t used = 0, cap;
};
// A lua_Alloc that refuses to let the live total pass the cap, so a test can run a state out of
// memory at a chosen size.
void *capped_alloc(void *ud, void *ptr, size_t osize, size_t nsize) {
  CappedAlloc *a = static_cast<CappedAlloc *>(ud);
  // For a new block Lua passes a type tag in osize and not a size, so it must not enter the count.
  size_t old = ptr ? osize : 0;
  if (nsize == 0) {
    free(ptr);
    a->used -= old;
    return nullptr;
  }
  // Tests the total as it would be after the change. A refusal leaves the old block and the count
  // as they were, which Lua needs to carry on after a failed growth. Shrinking passes this test as
  // long as used is within the cap, and Lua relies on shrinking not to fail.
  if (a->used - old + nsize > a->cap) return nullptr;
  void *p = realloc(ptr, nsize);
  if (p) a->used = a->used - old + nsize;
  return p;
}

// Every 1000th of 20000 tables is kept, so 20 survive and the rest is garbage. The same program
// runs twice under the same cap, with collections between slices and with none; the second run
// proves that the load really exceeds 2 MiB.
TEST(Collector, AProgramThatAllocatesFarMoreThanItKeepsFitsIn2MiB) {
  const char *program =
      "local keep = {}\n"
      "for i = 1, 20000 do\n"
      "  local t = {i, i + 1, 'x' .. i, {i}}\n"
      "  if i % 1000 == 0 then keep[#keep + 1] = t end\n"
      "end\n"
      "printh(#keep)\n";
  CappedAlloc a;
  a.cap = 2 << 20;
  LangRun r;
  r.alloc = capped_alloc;
  r.alloc_ud = &a;
  r.slice = 20000;
  r.collector = LangRun::kBetweenSlices;
  kirna_lang_run("=t", program, &r);
  EXPECT_EQ(r.status, LUA_OK) << r.error;
  EXPECT_EQ(r.output, "20\n");
  // Collections happen between slices here, so the program must be split into several for the test
  // to mean anything.
  EXPECT_GT(r.slices, 5);
  // The second run gets its own allocator, so that its count starts at zero.
  CappedAlloc b;
  b.cap = 2 << 20;
  LangRun off;
  off.alloc = capped_alloc;
  off.alloc_ud = &b;
  off.slice = 20000;
  off.collector = LangRun::kOff;
  kirna_lang_run("=t", program, &off);
  EXPECT_EQ(off.status, LUA_ERRMEM) << "without collections the same program runs out";
  EXPECT_EQ(off.error, "not enough memory");
}

// With the collector running but its cycle far off, an allocation that
// fails triggers an emergency collection and is tried again; the program
// finishes within the cap. Stopped, the same program runs out. Generational
// mode survives the same load.
TEST(Collector, EmergencyCollectionWhenAnAllocationFails) {
  const char *program =
      "local keep = {}\n"
      "for i = 1, 30000 do\n"
      "  local t = {i, 'y' .. i, {}}\n"
      "  if i % 3000 == 0 then keep[#keep + 1] = t end\n"
      "end\n"
      "return #keep\n";
  for (int mode : {0, 1, 2}) {  // incremental, stopped, generational
    CappedAlloc a;
    a.cap = 1 << 20;
    lua_State *L = lua_newstate(capped_alloc, &a);
    ASSERT_NE(L, nullptr);
    // The program runs under a plain lua_pcall, with no runner to resume it after a slice, so the
    // budget is set to the largest 32-bit value.
    lua_set_cpu_cycles_slice_max(0x7FFFFFFF);
    lua_cpu_prepare_for_resume();
    lua_gc(L, LUA_GCSETPAUSE, 100000);  // the next ordinary cycle only at 1000 times the live heap
    // The pause is used when a cycle ends and the next one is scheduled, so a full collection is
    // needed to put the new value into effect. It also has to come before the stop and the change
    // of mode below.
    lua_gc(L, LUA_GCCOLLECT, 0);
    if (mode == 1) lua_gc(L, LUA_GCSTOP, 0);
    if (mode == 2) lua_gc(L, LUA_GCGEN, 0);
    ASSERT_EQ(luaL_loadstring(L, program), LUA_OK);
    int status = lua_pcall(L, 0, 1, 0);
    if (mode == 1) {
      EXPECT_EQ(status, LUA_ERRMEM);
    } else {
      EXPECT_EQ(status, LUA_OK) << mode << ": " << lua_tostring(L, -1);
      EXPECT_EQ(lua_tointeger(L, -1), 10);
    }
    EXPECT_LE(a.used, a.cap);
    lua_close(L);
    // Closing the state must bring the count back to exactly zero: each block is freed, and with
    // the size it was allocated with.
    EXPECT_EQ(a.used, 0u);
  }
}

// Lets a script force a full collection at a chosen point; it returns no values.
int collect(lua_State *L) {
  lua_gc(L, LUA_GCCOLLECT, 0);
  return 0;
}

// In wk the entry with the unreferenced key goes and the one for kept stays, giving n = 1. In wv
// the unreferenced table goes, while kept and the string stay, giving m = 2, because strings count
// as values and are not removed from weak tables.
TEST(Collector, WeakTablesLoseEntriesAndFinalizersNeverRun) {
  TestState s;
  // The script uses just these three functions, so they are registered by hand as globals.
  lua_register(s.L, "collect", collect);
  lua_register(s.L, "setmetatable", luaB_setmetatable);
  lua_register(s.L, "pairs", luaB_pairs);
  const char *src =
      "local wk = setmetatable({}, {__mode = 'k'})\n"
      "local wv = setmetatable({}, {__mode = 'v'})\n"
      "local kept = {}\n"
      "wk[{}] = 1 wk[kept] = 2 wv[1] = {} wv[2] = kept wv.s = 'strings stay'\n"
      "ran = false\n"
      "setmetatable({}, {__gc = function() ran = true end})\n"
      "collect()\n"
      "local n = 0 for k, v in pairs(wk) do n = n + 1 end\n"
      "local m = 0 for k, v in pairs(wv) do m = m + 1 end\n"
      "return n, m, ran\n";
  ASSERT_EQ(luaL_loadstring(s.L, src), LUA_OK);
  ASSERT_EQ(lua_pcall(s.L, 0, 3, 0), LUA_OK) << lua_tostring(s.L, -1);
  EXPECT_EQ(lua_tointeger(s.L, 1), 1);
  EXPECT_EQ(lua_tointeger(s.L, 2), 2);
  EXPECT_FALSE(lua_toboolean(s.L, 3));
  lua_settop(s.L, 0);
  // The separated object is freed by the second full collection.
  size_t before = s.alloc.live.size();
  lua_gc(s.L, LUA_GCCOLLECT, 0);
  lua_gc(s.L, LUA_GCCOLLECT, 0);
  EXPECT_LT(s.alloc.live.size(), before);
  lua_getglobal(s.L, "ran");
  EXPECT_FALSE(lua_toboolean(s.L, -1));
  EXPECT_FALSE(s.alloc.size_mismatch);
}

// The lua_gc options as the runner drives them.
TEST(Collector, OptionsOfLuaGc) {
  TestState s;
  lua_State *L = s.L;
  EXPECT_EQ(lua_gc(L, LUA_GCISRUNNING, 0), 1);
  EXPECT_EQ(lua_gc(L, LUA_GCSTOP, 0), 0);
  EXPECT_EQ(lua_gc(L, LUA_GCISRUNNING, 0), 0);
  // The kilobytes and the remaining bytes together must equal the allocator's own count exactly,
  // so a block the state miscounts shows up here.
  EXPECT_EQ((size_t)lua_gc(L, LUA_GCCOUNT, 0) * 1024 + lua_gc(L, LUA_GCCOUNTB, 0), s.alloc.bytes);
  // Setting a parameter returns its previous value: the first call reads the initial 200, and the
  // second reads back 150 while restoring 200.
  EXPECT_EQ(lua_gc(L, LUA_GCSETPAUSE, 150), 200);
  EXPECT_EQ(lua_gc(L, LUA_GCSETPAUSE, 200), 150);
  EXPECT_EQ(lua_gc(L, LUA_GCSETSTEPMUL, 300), 200);
  EXPECT_EQ(lua_gc(L, LUA_GCSETMAJORINC, 100), 200);
  // Garbage, then steps while stopped until a cycle ends: it is freed.
  for (int i = 0; i < 200; i++) {
    lua_createtable(L, 4, 4);
    lua_pop(L, 1);
  }
  // Taken once the 200 tables are unreachable but still allocated, since the collector was stopped
  // above. Each owns at least one block, so the count must fall by 200 or more.
  size_t before = s.alloc.live.size();
  int steps = 0;
  while (lua_gc(L, LUA_GCSTEP, 0) == 0 && steps < 10000) steps++;
  // A step returns 1 when it finishes a cycle. The first loop may finish one that was already
  // under way; the second runs another from its start, after all the garbage was made. The limits
  // on steps turn a cycle that never ends into a failure instead of a hang.
  EXPECT_LT(steps, 10000);
  while (lua_gc(L, LUA_GCSTEP, 0) == 0 && steps < 20000) steps++;
  EXPECT_LE(s.alloc.live.size(), before - 200);
  EXPECT_EQ(lua_gc(L, LUA_GCISRUNNING, 0), 0) << "steps do not restart it";
  EXPECT_EQ(lua_gc(L, LUA_GCRESTART, 0), 0);
  EXPECT_EQ(lua_gc(L, LUA_GCISRUNNING, 0), 1);
  // A full collection follows each change of mode, so both the generational and the incremental
  // collector do a whole cycle.
  EXPECT_EQ(lua_gc(L, LUA_GCGEN, 0), 0);
  EXPECT_EQ(lua_gc(L, LUA_GCCOLLECT, 0), 0);
  EXPECT_EQ(lua_gc(L, LUA_GCINC, 0), 0);
  EXPECT_EQ(lua_gc(L, LUA_GCCOLLECT, 0), 0);
  EXPECT_EQ(lua_gc(L, 12, 0), -1);
  EXPECT_FALSE(s.alloc.size_mismatch);
}

TEST(Collector, StoppedCollectorOnlyMovesTheDebt) {
  TestState s;
  lua_gc(s.L, LUA_GCSTOP, 0);
  // A positive debt means a collection step is due, so setting it directly makes luaC_step act at
  // once. Stopped, it must just set the debt to -GCSTEPSIZE, which puts off the next call until
  // that much more is allocated.
  G(s.L)->GCdebt = 5000;
  luaC_step(s.L);
  EXPECT_EQ(G(s.L)->GCdebt, -(l_mem)GCSTEPSIZE);
  // The phase is recorded before the explicit step; a change of phase afterwards is the proof that
  // real work was done.
  int state = G(s.L)->gcstate;
  lua_gc(s.L, LUA_GCSTEP, 0);
  EXPECT_NE(G(s.L)->gcstate, state) << "an explicit step works while stopped";
  EXPECT_EQ(lua_gc(s.L, 12, 0), -1);
}

}  // namespace
