// Tables keyed by fixed-point numbers, metamethod lookup.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "lang/ldo.h"
#include "lang/lstate.h"
#include "lang/lstring.h"
#include "lang/ltable.h"
#include "lang/ltm.h"
#include "tests/lang/test_support.h"
#include "tools/lang_run.h"

namespace {

// Converts to 16.16. The product must fit 32 bits, so 32768 cannot be written this way; the tests
// use the raw value 0x80000000 for it, which is also -32768.
constexpr int32_t F(double x) { return (int32_t)(x * 65536.0); }

struct TableFixture : ::testing::Test {
  TestState s;
  // Members are initialised in the order they are declared, so s must stay above L.
  lua_State *L = s.L;
  Table *t = nullptr;
  // The stack slot is the table's only reference that the collector can see; the pointer t alone
  // would not keep it alive.
  void SetUp() override {
    t = luaH_new(L);
    sethvalue(L, L->top, t);  // anchored on the stack
    L->top++;
  }
  // luaH_set returns the key's slot, creating the key if it is absent, and the value is then
  // written through that pointer. The pointer must be used at once, since a later insertion may
  // move the slots.
  void setnum(int32_t key, int32_t val) {
    TValue k, v;
    setnvalue(&k, key);
    setnvalue(&v, val);
    setobj(L, luaH_set(L, t, &k), &v);
  }
  // Storing nil empties the slot but does not remove the key's node; the node is reclaimed when
  // the table is next rehashed.
  void setnil(int32_t key) {
    TValue k;
    setnvalue(&k, key);
    setnilvalue(luaH_set(L, t, &k));
  }
  void setstr(const char *key, int32_t val) {
    TValue k, v;
    setsvalue(L, &k, luaS_new(L, key));
    setnvalue(&v, val);
    setobj(L, luaH_set(L, t, &k), &v);
  }
  const TValue *getnum(int32_t key) {
    TValue k;
    setnvalue(&k, key);
    return luaH_get(t, &k);
  }
  // Looks through all nodes instead of following the key's chain, so it reports where a key is
  // stored and not merely that a lookup finds it. Nodes with a nil value are skipped because an
  // emptied node can still show its old key.
  bool in_hash(int32_t key) {
    for (int i = 0; i < sizenode(t); i++) {
      const TValue *k = gkeyv(gnode(t, i));
      if (ttisnumber(k) && nvalue(k) == key && !ttisnil(gval(gnode(t, i)))) return true;
    }
    return false;
  }
  std::vector<int32_t> traversal_keys() {
    std::vector<int32_t> keys;
    // luaH_next replaces the key at k and writes the value just above it, so two stack slots are
    // reserved. A nil key starts the traversal, and the loop ends when no entry follows. Keys that
    // are not numbers are recorded as -1.
    StkId k = L->top;
    setnilvalue(k);
    L->top += 2;
    while (luaH_next(L, t, k)) keys.push_back(ttisnumber(k) ? nvalue(k) : -1);
    L->top -= 2;
    return keys;
  }
};

TEST_F(TableFixture, WholeNumbersOneTo32767AreArrayIndices) {
  luaH_resize(L, t, 4, 4);
  setnum(F(1.0), 10);
  EXPECT_EQ(nvalue(&t->array[0]), 10) << "t[1.0] is array slot 1";
  EXPECT_EQ(nvalue(luaH_getint(t, 1)), 10);
  // None of these may use the array part: zero and negatives lie below its range, the two
  // fractions are no indices, and 5 is past its four slots. With 1 and 5 as the only candidates, a
  // rehash has no reason to widen the array, which takes more than half of the slots in use.
  for (int32_t k : {0, F(-1), F(0.5), F(32767.5), F(5)}) {
    setnum(k, 7);
    EXPECT_TRUE(in_hash(k)) << std::hex << k;
    EXPECT_EQ(nvalue(getnum(k)), 7);
  }
  int i;
  EXPECT_TRUE(kirna_isarrayindex(F(32767), &i));
  EXPECT_EQ(i, 32767);
  EXPECT_FALSE(kirna_isarrayindex(F(-32768), &i));
  EXPECT_FALSE(kirna_isarrayindex(0, &i));
}

// A C integer key is shifted left by 16 into a script number, so integers that differ by a
// multiple of 65536 name the same key.
TEST_F(TableFixture, IntegerKeysWrapAtSixteenBits) {
  TValue v;
  setnvalue(&v, 99);
  luaH_setint(L, t, 65537, &v);  // the key 1 (65537 << 16 wraps)
  EXPECT_EQ(nvalue(getnum(F(1))), 99);
  luaH_setint(L, t, 32768, &v);
  EXPECT_EQ(nvalue(getnum((int32_t)0x80000000)), 99) << "32768 is the key -32768";
}

TEST_F(TableFixture, WrappedIntegersReachTheArrayPartAndNeverDuplicateAKey) {
  // Filling in order grows the array part to 1, 2 and then 4 slots, so all four keys end up there
  // and the hash part holds none of them.
  for (int i = 1; i <= 4; i++) setnum(F(i), F(i));
  ASSERT_EQ(t->sizearray, 4);
  TValue v;
  setnvalue(&v, F(99));
  // The integer has to be reduced to 16 bits before it is compared with the array size. Compared
  // as 65537 it would miss the array and create a second entry for key 1 in the hash part.
  luaH_setint(L, t, 65537, &v);  // the key 1
  EXPECT_EQ(nvalue(&t->array[0]), F(99)) << "stored in array slot 1";
  EXPECT_EQ(nvalue(luaH_getint(t, 65537)), F(99));
  EXPECT_EQ(nvalue(luaH_getint(t, -65535)), F(99)) << "-65535 << 16 is the key 1 too";
  EXPECT_EQ(traversal_keys().size(), 4u) << "no second entry for the key 1";
}

TEST_F(TableFixture, ArrayPartStopsAtTheLargestIndex) {
  luaH_resize(L, t, 40000, 0);
  EXPECT_EQ(t->sizearray, 32767) << "no key reaches a slot beyond 32767";
  TValue v;
  setnvalue(&v, 1);
  // 1 to 32767 fill the array part. The other 233 integers wrap to the keys -32768 to -32536 and
  // go to the hash part, so all 33000 stay distinct.
  for (int i = 1; i <= 33000; i++) luaH_setint(L, t, i, &v);
  EXPECT_EQ(t->sizearray, 32767);
  EXPECT_EQ(nvalue(getnum((int32_t)0x80000000)), 1) << "32768 is the key -32768, in the hash part";
  EXPECT_EQ(traversal_keys().size(), 33000u);
}

TEST_F(TableFixture, ArrayPartNeverShrinksOnRehash) {
  for (int i = 1; i <= 100; i++) setnum(F(i), F(i));
  // Key 65 makes more than half of 128 slots worth using, which takes the array part from 64 to
  // 128.
  ASSERT_EQ(t->sizearray, 128);
  for (int i = 1; i <= 90; i++) setnil(F(i));
  // The strings overflow the hash part several times. Each rehash finds just ten values left in
  // the array part, too few to justify 128 slots, yet the size must hold.
  for (int i = 0; i < 40; i++) setstr(("s" + std::to_string(i)).c_str(), 1);
  EXPECT_EQ(t->sizearray, 128) << "the array part keeps its slots";
  std::vector<int32_t> keys = traversal_keys();
  ASSERT_GE(keys.size(), 10u);
  for (int i = 0; i < 10; i++) EXPECT_EQ(keys[i], F(91 + i)) << "array part first, in index order";
  // The ten numbers that were left plus the 40 strings.
  EXPECT_EQ(keys.size(), 50u);
}

// Growing through rehashes, keys land where they always have: the traversal
// order of a fixed sequence of insertions (keys moving from the hash part into
// the array part, fractions, negatives, whole numbers past the array part)
// is pinned.
TEST_F(TableFixture, RehashesKeepEveryKeysPlace) {
  // Descending insertion puts the first keys into the hash part, since an array part needs more
  // than half of its slots in use; the later rehashes have to move them over.
  for (int i = 20; i >= 1; i--) setnum(F(i), i);
  for (int i = 0; i < 30; i++) {
    setnum(F(-i - 1), i);
    // i + 0.5, next to the negative whole numbers above and the keys from 200 to 287 below: three
    // kinds that stay in the hash part.
    setnum(F(i) + 0x8000, i);
    setnum(F(3 * i + 200), i);
  }
  std::string order;  // each key in halves
  // Dividing the raw key by 32768 prints twice its value, so 0.5 shows as 1 and 20 as 40, and the
  // fractions need no decimals.
  for (int32_t k : traversal_keys()) order += std::to_string(k / 32768) + " ";
  // Twenty whole numbers are more than half of 32, so the array part has 32 slots, 12 of them
  // empty and skipped by the traversal.
  EXPECT_EQ(t->sizearray, 32);
  EXPECT_EQ(order,
            "2 4 6 8 10 12 14 16 18 20 22 24 26 28 30 32 34 36 38 40 508 1 -2 574 3 448 -4 5 -6 7 -8 9 454 "
            "-10 11 -12 13 -14 15 460 -16 17 -18 400 -20 21 466 -22 23 -24 25 -26 27 472 -28 29 -30 31 -32 "
            "33 478 -34 35 -36 37 -38 39 484 -40 41 -42 424 -44 45 490 -46 47 532 -48 -60 430 43 -50 544 51 "
            "496 -52 49 53 562 -54 55 436 556 -56 550 57 502 -58 538 59 526 568 418 442 520 514 412 19 406 ");
}

// A resize takes the keys its array part now covers out of the hash part.
TEST_F(TableFixture, AResizeMovesKeysIntoTheArrayPart) {
  // Without array slots the whole numbers must go into the hash part, and its 8 nodes hold the
  // five keys without a rehash.
  luaH_resize(L, t, 0, 8);
  for (int i = 1; i <= 4; i++) setnum(F(i), F(i));
  setnum(F(1.5), 5);
  ASSERT_EQ(t->sizearray, 0);
  luaH_resize(L, t, 4, 8);
  EXPECT_EQ(sizenode(t), 8);
  for (int i = 1; i <= 4; i++) {
    // A copy left behind in the hash part would be visited a second time by a traversal and would
    // keep an outdated value.
    EXPECT_FALSE(in_hash(F(i))) << i;
    EXPECT_EQ(nvalue(&t->array[i - 1]), F(i));
  }
  EXPECT_EQ(nvalue(getnum(F(1.5))), 5);
}

// The lowest number has no positive counterpart in 32 bits, so a hash that takes the magnitude
// must still give a valid node for it. Both keys belong at node 0, so the second one stored has to
// be chained to another node, and both must still be found.
TEST_F(TableFixture, MostNegativeNumberAndZeroShareMainPosition) {
  luaH_resize(L, t, 0, 8);
  TValue a, b;
  setnvalue(&a, (int32_t)0x80000000);
  setnvalue(&b, 0);
  EXPECT_EQ(luaH_mainposition(t, &a), luaH_mainposition(t, &b));
  EXPECT_EQ(luaH_mainposition(t, &a), gnode(t, 0));
  setnum((int32_t)0x80000000, 1);
  setnum(0, 2);
  EXPECT_EQ(nvalue(getnum((int32_t)0x80000000)), 1);
  EXPECT_EQ(nvalue(getnum(0)), 2);
}

TEST_F(TableFixture, BorderByBisectionAndUnboundSearch) {
  luaH_resize(L, t, 10, 0);
  for (int i = 1; i <= 10; i++) setnum(F(i), 1);
  EXPECT_EQ(luaH_getn(t), 10);
  // With the last array slot empty the border is found by bisection between 0 and 10: slots 5, 7,
  // 8 and 9 hold values, so it settles on 9.
  setnil(F(10));
  EXPECT_EQ(luaH_getn(t), 9);
  setnum(F(10), 1);
  for (int i = 11; i <= 20; i++) setnum(F(i), 1);  // some land in the hash part
  EXPECT_EQ(luaH_getn(t), 20);
  Table *empty = luaH_new(L);
  EXPECT_EQ(luaH_getn(empty), 0);
}

TEST_F(TableFixture, BorderOfATableHoldingEveryWholeNumberEnds) {
  // Every key from -32768 to 32767: the unbound search never meets a nil.
  for (int i = -32768; i <= 32767; i++) setnum(F(i), 1);
  // Returning at all is part of the check. Integers past 32767 wrap to negative keys, which are
  // present too, so a search that doubles its probe until it meets nil needs its own end. The
  // result is only bounded from below, as no nil follows 32767 to make it a border.
  int n = luaH_getn(t);
  EXPECT_GE(n, 32767);
}

TEST_F(TableFixture, NextVisitsEveryKeyOnceAndRejectsUnknownKeys) {
  std::set<int32_t> want;
  for (int i = -5; i <= 20; i++) {
    setnum(F(i) / 2, 1);  // halves: fractions, negatives, indices
    want.insert(F(i) / 2);
  }
  std::vector<int32_t> keys = traversal_keys();
  EXPECT_EQ(std::set<int32_t>(keys.begin(), keys.end()), want);
  // The set comparison alone would hide a key visited twice; equal counts rule that out.
  EXPECT_EQ(keys.size(), want.size());
  StkId k = L->top;
  // 1000 was never inserted, so the traversal has no place to continue from and must raise an
  // error, not quietly end. The two slots again hold the key and room for the value.
  setnvalue(k, F(1000));
  L->top += 2;
  int status = luaD_rawrunprotected(
      L, [](lua_State *L1, void *ud) { luaH_next(L1, static_cast<Table *>(ud), L1->top - 2); }, t);
  EXPECT_EQ(status, LUA_ERRRUN);
  EXPECT_STREQ(svalue(L->top - 1), "invalid key to 'next'");
}

TEST_F(TableFixture, NilKeyIsRefused) {
  TValue nil;
  setnilvalue(&nil);
  struct Arg {
    // Both pointers travel in one struct because the protected call passes a single argument and
    // its lambda cannot capture.
    Table *t;
    TValue *k;
  } arg{t, &nil};
  int status = luaD_rawrunprotected(
      L,
      [](lua_State *L1, void *ud) { luaH_newkey(L1, static_cast<Arg *>(ud)->t, static_cast<Arg *>(ud)->k); },
      &arg);
  EXPECT_EQ(status, LUA_ERRRUN);
  EXPECT_STREQ(svalue(L->top - 1), "table index is nil");
}

// Covers both booleans, a long string, a light pointer, a light C function and the table itself,
// each of which needs its own way of hashing and comparing. The values 1 to 6 tell the keys apart
// if two of them were confused.
TEST_F(TableFixture, KeysOfEveryKind) {
  TValue keys[6];
  setbvalue(&keys[0], 1);
  setbvalue(&keys[1], 0);
  setsvalue(L, &keys[2], luaS_new(L, std::string(60, 'L').c_str()));  // long string
  setpvalue(&keys[3], (void *)&keys);
  setffvalue(&keys[4], [](lua_State *) -> int32_t { return 0; });
  sethvalue(L, &keys[5], t);
  for (int i = 0; i < 6; i++) {
    TValue v;
    setnvalue(&v, F(i + 1));
    setobj(L, luaH_set(L, t, &keys[i]), &v);
  }
  // A separate object with the same 60 characters: being over 40 bytes it is not interned, so an
  // address comparison would miss it.
  TValue other_long;
  setsvalue(L, &other_long, luaS_new(L, std::string(60, 'L').c_str()));
  EXPECT_EQ(nvalue(luaH_get(t, &other_long)), F(3)) << "long strings compare by content";
  for (int i = 0; i < 6; i++) EXPECT_EQ(nvalue(luaH_get(t, &keys[i])), F(i + 1)) << i;
}

TEST_F(TableFixture, MetamethodLookupCachesAbsenceOfFirstSixEvents) {
  Table *mt = luaH_new(L);
  // Anchored like t, since the new metatable is not referenced by anything until it is attached
  // further down.
  sethvalue(L, L->top, mt);
  L->top++;
  TValue k, v;
  setsvalue(L, &k, luaS_new(L, "__and"));
  setnvalue(&v, 5);
  setobj(L, luaH_set(L, mt, &k), &v);
  t->metatable = mt;
  TValue obj;
  sethvalue(L, &obj, t);
  EXPECT_EQ(nvalue(luaT_gettmbyobj(L, &obj, TM_AND)), 5);
  EXPECT_TRUE(ttisnil(luaT_gettmbyobj(L, &obj, TM_NOT)));
  // An absent event is null from fasttm but a nil value from luaT_gettmbyobj, so callers of the
  // two must test differently. This lookup also sets the event's bit in the table's flags, which
  // lets later lookups skip the search.
  EXPECT_EQ(fasttm(L, mt, TM_INDEX), nullptr);
  EXPECT_TRUE(mt->flags & (1u << TM_INDEX)) << "absence remembered";
  TValue num;
  setnvalue(&num, 1);
  EXPECT_TRUE(ttisnil(luaT_gettmbyobj(L, &num, TM_ADD))) << "numbers have no metamethods";
}

// Metamethod events seen from scripts: the first operand's handler, else the
// second's; the one-operand operators pass their dummy second operand.
TEST(MetamethodEvents, OperandOrderAndTheOneOperandOperators) {
  struct {
    const char *program;
    const char *output;  // or the error message
  } cases[] = {
      {"local t = setmetatable({}, {__and = function(a, b) return type(a) .. ',' .. type(b) end})\n"
       "printh(t & 1, 1 & t)",
       "table,number\tnumber,table"},
      {"local t = setmetatable({}, {__unm = function(a, b) return rawequal(a, b) end})\nprinth(-t)", "true"},
      {"local t = setmetatable({}, {__unm = function(a, b) return 1 end})\nlocal x = ~t",
       "attempt to perform arithmetic on local 't' (a table value)"},
      {"local t = setmetatable({}, {__peek2 = function(a, b) return b end})\nprinth(%t)", "0"},
      {"local t = setmetatable({}, {__peek4 = function(a, b) return 'p4' end, __rotr = function() return "
       "'rr' end,\n"
       "  __lshr = function() return 'ls' end, __xor = function() return 'xo' end})\n"
       "printh($t, t >>< 1, 1 >>> t, t ^^ t)",
       "p4\trr\tls\txo"},
      {"local x = ('x'):len()", "attempt to index constant 'x' (a string value)"},
  };
  for (const auto &c : cases) {
    LangRun run;
    kirna_lang_run("=t", c.program, &run);
    std::string got = run.status == LUA_OK ? run.output : run.error;
    // printh ends its line with a newline that the expected texts leave out. Error messages have
    // none, so only successful output is trimmed.
    if (run.status == LUA_OK && !got.empty()) got.pop_back();  // the newline
    EXPECT_EQ(got, c.output) << c.program;
  }
}

// A constructor whose last item brings no values stores nothing: an empty
// table gets no array part, and the values before it keep their places.
TEST(TableConstructors, ItemsThatBringNoValuesStoreNothing) {
  struct {
    const char *program;
    const char *output;
  } cases[] = {
      {"local t = {...} printh(#t, next(t))", "0\tnil"},
      {"local function none() end local t = {none()} printh(#t, next(t))", "0\tnil"},
      {"local function none() end local t = {1, 2, none()} printh(#t, t[1], t[2])", "2\t1\t2"},
  };
  for (const auto &c : cases) {
    LangRun run;
    kirna_lang_run("=t", c.program, &run);
    ASSERT_EQ(run.status, LUA_OK) << c.program << ": " << run.error;
    EXPECT_EQ(run.output, std::string(c.output) + "\n") << c.program;
  }
}

}  // namespace
