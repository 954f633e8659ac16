// all() and the list iterator it hands out: the machine recognises the
// iterator by its code and runs a call of it from a generic for in one step
// when nothing in the code could stop the slice, run a metamethod or grow
// anything. Counting fetches takes that step away (every fetch then takes the
// budget test's slow path), so a program run both ways shows whether the step
// gives exactly what the code gives.
#include <gtest/gtest.h>

#include <string>

#include "lang/lauxlib.h"
#include "lang/lobject.h"
#include "lang/lualib.h"
#include "lang/lvm.h"
#include "tools/lang_run.h"

namespace {

const char all_prelude[] =
    "local _refund_cpu_=__refund_cpu__ local function _empty() end " KIRNA_ALL_SOURCE "\n";

// Whether the function all() hands out, compiled from `source` (which
// defines all), is marked as the list iterator.
bool iterator_marked(const std::string &source) {
  lua_State *L = luaL_newstate();
  lua_register(L, "__refund_cpu__", lua_cpu_refund);
  bool marked = false;
  if (luaL_loadstring(L, source.c_str()) == LUA_OK && lua_pcall(L, 0, 0, 0) == LUA_OK) {
    lua_getglobal(L, "all");
    lua_newtable(L);
    lua_pushinteger(L, 1);
    lua_rawseti(L, -2, 1);
    if (lua_pcall(L, 1, 1, 0) == LUA_OK && lua_type(L, -1) == LUA_TFUNCTION) {
      const LClosure *it = static_cast<const LClosure *>(lua_topointer(L, -1));
      marked = it->p->list_iterator != 0;
    }
  }
  lua_close(L);
  return marked;
}

TEST(ListIterator, OnlyTheExactCodeIsMarked) {
  const std::string base = std::string("local _refund_cpu_=__refund_cpu__ local function _empty() end ");
  EXPECT_TRUE(iterator_marked(all_prelude));
  // The same function with one constant, one operator or one upvalue apart.
  std::string all = KIRNA_ALL_SOURCE;
  struct {
    const char *from, *to;
  } edits[] = {{"_refund_cpu_(-17)", "_refund_cpu_(-16)"},
               {"local j=i+1", "local j=i+2"},
               {"i<=n do", "i<n do"},
               {"if j<1 then", "if j<0 then"},
               {"if i<1 then", "if i<0 then"},
               {"li=v _refund_cpu_", "li=list[i] _refund_cpu_"}};
  for (const auto &e : edits) {
    std::string changed = all;
    size_t at = changed.find(e.from);
    ASSERT_NE(at, std::string::npos) << e.from;
    changed.replace(at, std::string(e.from).size(), e.to);
    EXPECT_FALSE(iterator_marked(base + changed)) << e.to;
  }
}

// Lists with holes, deletions, replacements and growth during the loop, an
// __index and an __len on the list, elements with and without __eq, two
// loop variables, a thread of its own, a long run of holes and a length the
// comparison refuses.
const char program[] =
    "local function name(v) if type(v)=='table' then return v.n end return tostring(v) end\n"
    "local function show(label, t, each)\n"
    "  local s=''\n"
    "  for v in all(t) do s=s..name(v)..',' if each then each(t, v) end end\n"
    "  printh(label, s)\n"
    "end\n"
    "show('numbers', {1,2,3,4.5,-7,32767})\n"
    "show('strings', {'a','bb','a','a long string well past forty bytes in length'})\n"
    "local a,b,c={n='a'},{n='b'},{n='c'}\n"
    "show('tables', {a,b,c,a,false,true})\n"
    "show('holes', {1,nil,3,nil,nil,6})\n"
    "show('nil', nil) show('empty', {})\n"
    "show('delete current', {1,2,3,4,5}, function(t,v) del(t,v) end)\n"
    "show('delete next', {1,2,3,4,5}, function(t,v) if v==2 then del(t,3) end end)\n"
    "show('replace', {1,2,3}, function(t,v) if v==1 then t[1]=10 t[2]=20 end end)\n"
    "show('grow', {1,2}, function(t,v) if v<10 then add(t,v+10) end end)\n"
    "show('clear', {1,2,3,4}, function(t,v) t[2]=nil t[3]=nil end)\n"
    "show('index', setmetatable({1,nil,3}, {__index=function(t,k) if k<=3 then return 'i'..k end end}))\n"
    "local eqmt={__eq=function(x,y) printh('eq', x.n, y.n) return x.n==y.n end}\n"
    "local e1,e2,e3=setmetatable({n='x'},eqmt),setmetatable({n='x'},eqmt),setmetatable({n='y'},eqmt)\n"
    "show('eq', {e1,e2,e3}, function(t,v) if v==e1 then del(t,e1) end end)\n"
    "local plain={}\n"
    "local p1,p2,p3=setmetatable({n='p'},plain),setmetatable({n='q'},plain),setmetatable({n='r'},plain)\n"
    "show('classes', {p1,p2,p3}, function(t,v) del(t,v) end)\n"
    "for v,w in all({7,8}) do printh('two', v, w) end\n"
    "local co=cocreate(function() show('thread', {1,2,3}) end) coresume(co)\n"
    "local long=setmetatable({1}, {__len=function() return 3000 end}) long[3000]=2\n"
    "for r=1,3 do show('long', long) end\n"
    "printh(pcall(function() for v in all(setmetatable({1,nil,3},{__len=function() return 'x' end})) do end "
    "end))\n"
    "local sum=0 for r=1,200 do for v in all({1,2,3,nil,5}) do sum=sum+v end end printh('sum', sum)\n";

// A loop of 61 variables in registers past 130 locals: each step leaves
// every variable past the first nil (the iterator's own registers among them).
std::string wide_loop() {
  std::string src = "local function wide() local q0";
  for (int i = 1; i < 130; i++) src += ",q" + std::to_string(i);
  src += "=0 for v";
  for (int i = 1; i <= 60; i++) src += ",w" + std::to_string(i);
  return src + " in all({7,8}) do printh('wide', v, w1, w2, w60) end end wide()\n";
}

TEST(ListIterator, OneStepGivesWhatTheCodeGivesUnderEveryBudget) {
  const std::string text = std::string(all_prelude) + program + wide_loop();
  for (int refunds : {1, 0}) {
    lua_set_cpu_refund_allowed(refunds);
    for (long slice : {0L, 50L, 997L, 139810L}) {
      for (auto collector : {LangRun::kRunning, LangRun::kBetweenSlices}) {
        SCOPED_TRACE("refunds " + std::to_string(refunds) + " slice " + std::to_string(slice));
        LangRun stepped, coded;
        stepped.slice = coded.slice = slice;
        stepped.collector = coded.collector = collector;
        stepped.record_slices = coded.record_slices = true;
        coded.count_instructions = true;
        const int64_t steps_before = luaV_list_steps;
        kirna_lang_run("=t", text, &stepped);
        const int64_t steps = luaV_list_steps - steps_before;
        kirna_lang_run("=t", text, &coded);
        EXPECT_EQ(luaV_list_steps - steps_before, steps) << "counting fetches never takes the step";
        EXPECT_GT(steps, slice == 50 ? 50 : 1000) << "the step is taken";
        EXPECT_EQ(stepped.error, "");
        EXPECT_EQ(stepped.output, coded.output);
        EXPECT_EQ(stepped.slices, coded.slices);
        EXPECT_EQ(stepped.slice_cycles, coded.slice_cycles);
        EXPECT_NE(stepped.output.find("numbers\t1,2,3,4.5,-7,32767,\n"), std::string::npos);
        EXPECT_NE(stepped.output.find("index\t1,i2,3,\n"), std::string::npos);
        EXPECT_NE(stepped.output.find("delete current\t1,2,3,4,5,\n"), std::string::npos);
        EXPECT_NE(stepped.output.find("grow\t1,2,11,12,\n"), std::string::npos);
        EXPECT_NE(stepped.output.find("two\t7\tnil\n"), std::string::npos);
        EXPECT_NE(stepped.output.find("long\t1,2,\n"), std::string::npos);
        EXPECT_NE(stepped.output.find("sum\t2200\n"), std::string::npos);
        EXPECT_NE(stepped.output.find("wide\t7\tnil\tnil\tnil\nwide\t8\tnil\tnil\tnil\n"), std::string::npos);
      }
    }
  }
  lua_set_cpu_refund_allowed(1);
}

// Lists at the largest length a table's array part holds, 32767, and one
// short of it: past 32767 the index wraps to -32768, and the loop must end
// there rather than walk back up to the first element. Full lists, a list
// with a hole, the current element deleted, the last element removed, a
// list grown to the limit during the loop (add past it reaches the key
// -32768, the wrapped 32768), a key -32768 beside a full list, a length of
// 32767 from "__len" over a short list (the skip loop wraps), and over a
// full list with a key -32768 whose last element goes during the loop (the
// skip loop wraps onto a value).
const char limit_program[] =
    "local function run(label, t, each)\n"
    "  local c,last,first=0,nil,nil\n"
    "  for v in all(t) do\n"
    "    c=c+1 last=v if c==1 then first=v end\n"
    "    if c~=1 and v==first then printh(label, 'again') return end\n"
    "    if each then each(t, v) end\n"
    "  end\n"
    "  printh(label, c, last)\n"
    "end\n"
    "local function list(n) local t={} for i=1,n do t[i]=i end return t end\n"
    "run('32766', list(32766)) run('32767', list(32767))\n"
    "local holed=list(32767) holed[5]=nil run('hole', holed)\n"
    "run('delete current', list(32767), function(t,v) if v==30000 then del(t,v) end end)\n"
    "run('delete last', list(32767), function(t,v) if v==2 then t[32767]=nil end end)\n"
    "run('grow', {1}, function(t,v) add(t,v+1) end)\n"
    "local past=list(32767) add(past, 'past') printh('past', #past, past[-32768])\n"
    "run('past', past)\n"
    "run('len', setmetatable({1,2}, {__len=function() return 32767 end}))\n"
    "run('len 32766', setmetatable({1,2}, {__len=function() return 32766 end}))\n"
    "setmetatable(past, {__len=function() return 32767 end})\n"
    "run('len past', past, function(t,v) if v==2 then t[32767]=nil end end)\n";

TEST(ListIterator, EndsOncePastTheLengthAtTheLargestLists) {
  for (long slice : {50000L, 139810L}) {
    SCOPED_TRACE("slice " + std::to_string(slice));
    LangRun stepped, coded;
    stepped.slice = coded.slice = slice;
    // A loop that never ends stops the run instead of holding the test (the
    // program takes 42 slices of 139810 cycles).
    stepped.max_slices = coded.max_slices = 400;
    coded.count_instructions = true;
    const int64_t steps_before = luaV_list_steps;
    kirna_lang_run("=t", std::string(all_prelude) + limit_program, &stepped);
    EXPECT_GT(luaV_list_steps - steps_before, 32767 * 6) << "the step is taken";
    kirna_lang_run("=t", std::string(all_prelude) + limit_program, &coded);
    for (const LangRun *run : {&stepped, &coded}) {
      EXPECT_EQ(run->status, LUA_OK) << run->error;
      EXPECT_EQ(run->output,
                "32766\t32766\t32766\n"
                "32767\t32767\t32767\n"
                "hole\t32766\t32767\n"
                "delete current\t32767\t32767\n"
                "delete last\t32766\t32766\n"
                "grow\t32767\t32767\n"
                "past\t-32768\tpast\n"
                "past\t32767\t32767\n"
                "len\t2\t2\n"
                "len 32766\t2\t2\n"
                "len past\t32766\t32766\n");
    }
    EXPECT_EQ(stepped.slices, coded.slices);
    EXPECT_EQ(stepped.cycles, coded.cycles);
  }
}

}  // namespace
