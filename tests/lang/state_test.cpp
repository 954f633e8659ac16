// States, memory accounting, strings.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
// GCC announces AddressSanitizer with a macro, Clang through __has_feature. The second test is
// nested because a compiler without __has_feature could not parse its call on the same line. If
// neither applies, the macro stays undefined and counts as 0 in the #if lines below.
#define KIRNA_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KIRNA_TEST_ASAN 1
#endif
#endif
#if KIRNA_TEST_ASAN
#include <sanitizer/asan_interface.h>
#endif

#include "lang/ldo.h"
#include "lang/lfunc.h"
#include "lang/lgc.h"
#include "lang/lmem.h"
#include "lang/lstate.h"
#include "lang/lstring.h"
#include "lang/lualib.h"
#include "tests/lang/test_support.h"
#include "tools/lang_run.h"

namespace {

// The allocator records live blocks and checks the sizes passed back to it, so one open and close
// proves both that nothing is left and that each size given on release matches the one allocated.
TEST(State, OpenAndCloseLeaveNoLiveBlock) {
  CountingAlloc a;
  lua_State *L = lua_newstate(counting_alloc, &a);
  ASSERT_NE(L, nullptr);
  EXPECT_EQ(L->stacksize, 40);
  // Objects of every kind made before closing are freed with the state.
  lua_newtable(L);
  // 100 bytes is over the 40-byte interning limit, so this makes a long string and the next line
  // an interned one; the two kinds are kept in different places and both must be released.
  lua_pushstring(L, std::string(100, 'x').c_str());
  lua_pushstring(L, "short");
  // The thread has a stack of its own, another block that closing the main state has to free.
  lua_State *co = lua_newthread(L);
  lua_pushinteger(co, 1);
  lua_close(L);
  EXPECT_TRUE(a.live.empty()) << a.live.size() << " blocks left";
  EXPECT_FALSE(a.size_mismatch) << "a free or resize named the wrong size";
}

TEST(State, FirstBlockCarriesTheThreadTag) {
  struct Probe {
    // 99 marks that nothing has been recorded yet; the allocator overwrites it once, on its first
    // call. The probe travels through ud because a lambda used as a plain function pointer cannot
    // capture.
    size_t first_osize = 99;
  } probe;
  auto alloc = [](void *ud, void *ptr, size_t osize, size_t nsize) -> void * {
    Probe *p = static_cast<Probe *>(ud);
    if (p->first_osize == 99) p->first_osize = osize;
    if (nsize == 0) {
      free(ptr);
      return nullptr;
    }
    return realloc(ptr, nsize);
  };
  lua_State *L = lua_newstate(alloc, &probe);
  ASSERT_NE(L, nullptr);
  // For a new block, the old-size argument carries the type tag instead of a size, so an allocator
  // must not read it as a size when ptr is null.
  EXPECT_EQ(probe.first_osize, (size_t)LUA_TTHREAD);
  lua_close(L);
}

TEST(State, RefusingAllocatorAtEveryStepGivesNullAndLeaksNothing) {
  // Refuse the n-th allocation for every n until opening succeeds.
  for (long n = 0;; n++) {
    CountingAlloc a;
    a.budget = n;
    lua_State *L = lua_newstate(counting_alloc, &a);
    if (L) {
      lua_close(L);
      // Guards against an empty run: opening must have failed at more than ten different points
      // before it succeeded.
      EXPECT_GT(n, 10);
      EXPECT_TRUE(a.live.empty());
      break;
    }
    EXPECT_TRUE(a.live.empty()) << "after refusing allocation " << n;
    EXPECT_FALSE(a.size_mismatch);
  }
}

TEST(State, MemoryErrorWithCollectorStopped) {
  TestState s;
  lua_State *L = s.L;
  // With the collector stopped, a refused request must go straight to the memory error instead of
  // first trying to collect garbage and ask again.
  G(L)->gcrunning = 0;
  s.alloc.budget = s.alloc.allocations;  // refuse from now on
  // The text must not be interned already, or the existing string would be returned without asking
  // for memory and no error would occur.
  int status = luaD_rawrunprotected(
      L, [](lua_State *L1, void *) { luaS_newlstr(L1, "fresh string", 12); }, nullptr);
  EXPECT_EQ(status, LUA_ERRMEM);
  // Lifts the refusal before s goes out of scope at the end of the test.
  s.alloc.budget = -1;
}

// The state's own byte count and the allocator's must agree both after opening and after a further
// string; a block charged with the wrong size would make them drift apart.
TEST(State, TotalBytesFollowAllocations) {
  TestState s;
  lua_State *L = s.L;
  EXPECT_EQ((size_t)gettotalbytes(G(L)), s.alloc.bytes);
  lua_pushstring(L, std::string(500, 'q').c_str());
  EXPECT_EQ((size_t)gettotalbytes(G(L)), s.alloc.bytes);
}

// 40 bytes is the last interned length: equal texts share one object and can be compared by
// address. From 41 on, each call makes a new object, so equality has to go through luaS_eqstr,
// which looks at the content.
TEST(Strings, FortyBytesInternedFortyOneNot) {
  TestState s;
  lua_State *L = s.L;
  std::string s40(40, 'a'), s41(41, 'a');
  TString *a = luaS_newlstr(L, s40.data(), 40);
  TString *b = luaS_newlstr(L, s40.data(), 40);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a->tt, LUA_TSHRSTR);
  TString *c = luaS_newlstr(L, s41.data(), 41);
  TString *d = luaS_newlstr(L, s41.data(), 41);
  EXPECT_NE(c, d);
  EXPECT_EQ(c->tt, LUA_TLNGSTR);
  EXPECT_TRUE(luaS_eqstr(c, d));
}

TEST(Strings, TableGrowsAndKeepsEveryString) {
  TestState s;
  lua_State *L = s.L;
  std::vector<TString *> made;
  for (int i = 0; i < 500; i++) made.push_back(luaS_new(L, ("k" + std::to_string(i)).c_str()));
  // 500 strings cannot fit 256 buckets at one each, so the table must have doubled to at least
  // 512. Growing relinks strings into other buckets without moving them, hence the second round
  // has to find the same addresses.
  EXPECT_GE(G(L)->strt.size, 512);
  for (int i = 0; i < 500; i++) EXPECT_EQ(luaS_new(L, ("k" + std::to_string(i)).c_str()), made[i]);
}

TEST(Strings, HashFollowsTheSampledBytes) {
  // h = seed ^ len, then for long texts every step-th byte from the end.
  unsigned h = 7 ^ 3;
  const char *t = "abc";
  // Three bytes are short enough for a step of 1, so each byte counts, the last one first. The
  // starting value is 7 ^ 3 = 4.
  for (int i = 3; i >= 1; i--) h ^= (h << 5) + (h >> 2) + (unsigned char)t[i - 1];
  EXPECT_EQ(luaS_hash(t, 3, 7), h);
  std::string longer(64, 'z');  // step 3
  unsigned g = 0 ^ 64u;
  // The step is length / 32 + 1, here 64 / 32 + 1 = 3. The loop visits i = 64, 61, down to 4,
  // which is 21 bytes. As all bytes are equal, this pins the number of samples and not their
  // positions.
  for (int i = 64; i >= 3; i -= 3) g ^= (g << 5) + (g >> 2) + 'z';
  EXPECT_EQ(luaS_hash(longer.data(), 64, 0), g);
}

// The extra field holds a reserved word's position counted from 1, so that 0 can mean an ordinary
// name such as print. Adding or reordering reserved words shifts these numbers.
TEST(Strings, ReservedWordsAndEventsAreNumberedAndFixed) {
  TestState s;
  lua_State *L = s.L;
  EXPECT_EQ(luaS_new(L, "and")->extra, 1);
  EXPECT_EQ(luaS_new(L, "while")->extra, 22);
  EXPECT_EQ(luaS_new(L, "goto")->extra, 10);
  EXPECT_EQ(luaS_new(L, "print")->extra, 0);
  EXPECT_STREQ(getstr(G(L)->tmname[TM_PEEK2]), "__peek2");
  EXPECT_STREQ(getstr(G(L)->tmname[TM_CALL]), "__call");
  // The fixed bit keeps the collector from freeing event names, which the state refers to by
  // pointer for its whole life.
  EXPECT_TRUE(testbit(G(L)->tmname[TM_INDEX]->marked, FIXEDBIT));
}

// The free lists hand a kept block back to the next request of its class
// only, stop keeping at their byte limit, and (under AddressSanitizer) keep a
// block poisoned behind its link while it waits.
TEST(Memory, FreeBlocksReuseByClassUpToTheirLimit) {
  // Sizes round up to steps of 16 bytes: 1 to 16 are class 1, and 17 starts class 2. Class 0 is
  // kept for sizes over kLimit, which the lists do not handle.
  EXPECT_EQ(luaM_FreeBlocks::size_class(1), 1u);
  EXPECT_EQ(luaM_FreeBlocks::size_class(16), 1u);
  EXPECT_EQ(luaM_FreeBlocks::size_class(17), 2u);
  EXPECT_EQ(luaM_FreeBlocks::size_class(luaM_FreeBlocks::kLimit),
            luaM_FreeBlocks::kLimit / luaM_FreeBlocks::kStep);
  EXPECT_EQ(luaM_FreeBlocks::size_class(luaM_FreeBlocks::kLimit + 1), 0u);

  luaM_FreeBlocks blocks;
  // The block must have the full size of its class, two steps here, because keep treats the whole
  // class size as its own: a link at the start and poisoned bytes up to the end.
  void *a = malloc(2 * luaM_FreeBlocks::kStep);
  ASSERT_TRUE(blocks.keep(a, 2));
#if KIRNA_TEST_ASAN
  // The first pointer-sized bytes hold the link to the next free block, so poisoning starts right
  // after them; the two checks look at both ends of the poisoned range.
  EXPECT_TRUE(__asan_address_is_poisoned(static_cast<char *>(a) + sizeof(void *)));
  EXPECT_TRUE(__asan_address_is_poisoned(static_cast<char *>(a) + 2 * luaM_FreeBlocks::kStep - 1));
#endif
  // Neither a smaller nor a larger class may give out this block. A larger one would waste space,
  // and a smaller one would hand out too few bytes.
  EXPECT_EQ(blocks.take(1), nullptr);
  EXPECT_EQ(blocks.take(3), nullptr);
  EXPECT_EQ(blocks.take(2), a);
#if KIRNA_TEST_ASAN
  // Taking a block must lift the poison, or its new owner's first write past the link would be
  // reported.
  EXPECT_FALSE(__asan_address_is_poisoned(static_cast<char *>(a) + sizeof(void *)));
#endif
  EXPECT_EQ(blocks.take(2), nullptr);
  EXPECT_EQ(blocks.kept, 0u);

  // Filled with the largest class up to the limit, then refused.
  const uint32_t c = luaM_FreeBlocks::kLimit / luaM_FreeBlocks::kStep;
  uint32_t n = 0;
  for (;;) {
    void *b = malloc(luaM_FreeBlocks::kLimit);
    // A refused block still belongs to the caller, which has to free it; an accepted one belongs
    // to the lists until it is taken or drained.
    if (!blocks.keep(b, c)) {
      free(b);
      break;
    }
    n++;
  }
  // Each accepted block counts with kLimit bytes, so the number kept is the byte limit divided by
  // that size, and the next one is refused.
  EXPECT_EQ(n, luaM_FreeBlocks::kKept / luaM_FreeBlocks::kLimit);
  EXPECT_EQ(blocks.kept, luaM_FreeBlocks::kKept);
  // This block was taken back earlier and is no longer in the lists, so draining them would not
  // free it.
  free(a);
  blocks.drain(free);
  EXPECT_EQ(blocks.kept, 0u);
  EXPECT_EQ(blocks.take(c), nullptr);
}

// Every block the language asks for, through every path that allocates
// (compiling source and loading binary chunks, tables, strings and the
// string table, closures of both kinds, threads, call records, a stack that
// grows and shrinks after an error, userdata), comes with its size on the
// 32-bit layout, which the allocator takes and clears. Only the state's own
// first block, which every allocator counts by its tag, comes without.
struct LayoutRequest {
  bool resize;
  size_t tag_or_old;  // a new block's type tag, a resized block's old size
  size_t host;
  size_t layout;
};
// Clearing the global size after logging is what makes the check work: a later request that
// forgets to set it is logged with 0 instead of the previous request's value. Frees are not logged
// and leave the global alone.
void *layout_logging_alloc(void *ud, void *ptr, size_t osize, size_t nsize) {
  auto *log = static_cast<std::vector<LayoutRequest> *>(ud);
  if (nsize == 0) {
    free(ptr);
    return nullptr;
  }
  log->push_back({ptr != nullptr, osize, nsize, kirna_layout_size});
  kirna_layout_size = 0;
  return realloc(ptr, nsize);
}
// Only the closure's size matters to the test, which creates it with two upvalues but does not
// call it.
int return_upvalues(lua_State *L) {
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_pushvalue(L, lua_upvalueindex(2));
  return 2;
}
int append_chunk(lua_State *, const void *p, size_t size, void *ud) {
  static_cast<std::string *>(ud)->append(static_cast<const char *>(p), size);
  // Zero tells lua_dump to go on; any other value would stop the dump.
  return 0;
}
// Hands over the whole string as one piece. It keeps no position, so another call would return the
// same bytes again; it suits a loader that stops once it has read one complete binary chunk.
const char *whole_string(lua_State *, void *ud, size_t *size) {
  auto *s = static_cast<std::string *>(ud);
  *size = s->size();
  return s->empty() ? nullptr : s->data();
}

TEST(Memory, EveryBlockComesWithItsSizeOnThe32BitLayout) {
  std::vector<LayoutRequest> log;
  lua_State *L = lua_newstate(layout_logging_alloc, &log);
  ASSERT_NE(L, nullptr);
  // The list ends with an entry whose name is null. The functions become globals because the
  // program below calls cocreate and coresume.
  for (const luaL_Reg *f = kirna_cart_functions; f->name; f++) {
    lua_pushcclosure(L, f->func, 0);
    lua_setglobal(L, f->name);
  }
  lua_pushcclosure(L, luaB_yield, 0);
  lua_setglobal(L, "yield");
  const char *program = R"(
    local t = {}
    for i = 1, 300 do t[i] = {i, x = i, name = "key" .. i, f = function() return i end} end
    local s = "" for i = 1, 60 do s = s .. "y" end
    local function deep(n) if n > 0 then return deep(n - 1) + 1 end return 0 end
    deep(150)
    local co = cocreate(function(a) for i = 1, 3 do a = yield(a .. i) end end)
    coresume(co, "c") coresume(co, "d")
    return function(n) local function fail(k) if k > 0 then return fail(k - 1) + 1 end return nil + 1 end
      return fail(n) end
  )";
  ASSERT_EQ(luaL_loadstring(L, program), LUA_OK);
  std::string binary;
  ASSERT_EQ(lua_dump(L, append_chunk, &binary), 0);
  // The dump left the compiled function on the stack, and the loaded copy goes on top of it. The
  // copy is the one that runs, so the objects built by loading a binary chunk are used as well.
  // Running it returns the inner function that the next call uses.
  ASSERT_EQ(lua_load(L, whole_string, &binary, "=binary", "b"), LUA_OK) << lua_tostring(L, -1);
  ASSERT_EQ(lua_pcall(L, 0, 1, 0), LUA_OK) << lua_tostring(L, -1);
  lua_pushinteger(L, 200);
  EXPECT_EQ(lua_pcall(L, 1, 0, 0), LUA_ERRRUN);  // the stack grew for the recursion, then shrinks
  lua_settop(L, 0);

  // Marks where the log stands, so that the lookup below considers the blocks made from here on
  // and not equal-sized ones from the program.
  const size_t calls_before = log.size();
  lua_pushinteger(L, 1);
  lua_pushinteger(L, 2);
  lua_pushcclosure(L, return_upvalues, 2);
  lua_newuserdata(L, 10);
  // A new thread brings its own stack of 40 slots, and extending its call list by hand adds
  // exactly one call record.
  luaE_extendCI(lua_newthread(L));
  // The sizes of the kinds of block that the carts' memory figures do not
  // show, by the 32-bit layout.
  const struct {
    const char *what;
    size_t tag;
    size_t host;
    size_t layout;
  } kinds[] = {
      {"host closure of two upvalues", LUA_TFUNCTION, (size_t)sizeCclosure(2), 16 + 2 * 8},
      {"userdata of 10 bytes", LUA_TUSERDATA, sizeof(Udata) + 10, 24 + 10},
      {"new thread's stack", 0, 40 * sizeof(TValue), 40 * 8},
      {"call record", 0, sizeof(CallInfo), 40},
  };
  for (const auto &k : kinds) {
    // Without this flag a kind that no request matched would pass, since there would be nothing to
    // compare.
    bool seen = false;
    for (size_t i = calls_before; i < log.size(); i++)
      if (!log[i].resize && log[i].tag_or_old == k.tag && log[i].host == k.host) {
        seen = true;
        EXPECT_EQ(log[i].layout, k.layout) << k.what;
      }
    EXPECT_TRUE(seen) << k.what;
  }
  lua_close(L);

  ASSERT_GT(log.size(), 1000u);
  EXPECT_EQ(log[0].tag_or_old, (size_t)LUA_TTHREAD);
  int growths = 0, shrinks = 0;
  for (size_t i = 1; i < log.size(); i++) {
    const LayoutRequest &r = log[i];
    // For a resize the shared field holds the old size, so comparing it with the new one tells
    // growth from shrinking. For a new block it is a tag, which is why resize is tested first.
    growths += r.resize && r.host > r.tag_or_old;
    shrinks += r.resize && r.host < r.tag_or_old;
    ASSERT_NE(r.layout, 0u) << "request " << i << ": " << (r.resize ? "resize from " : "tag ") << r.tag_or_old
                            << " to " << r.host << " bytes";
    EXPECT_LE(r.layout, r.host) << "request " << i;
    // The host block may be at most 2.5 times the layout size: 640 host bytes need at least 256.
    // This catches a layout size that is set but far too small, for example one element's size
    // given for a whole array.
    EXPECT_LE(2 * r.host, 5 * r.layout) << "request " << i << ": a host block of " << r.host;
  }
  EXPECT_GT(growths, 10);
  EXPECT_GT(shrinks, 0);
}

TEST(Memory, GrowthLimitMessageShowsTheLimitAsAWholeNumber) {
  TestState s;
  lua_State *L = s.L;
  struct Grow {
    int limit;
  };
  // The formatter's %d takes 16.16 numbers, whose whole part ends at 32767. The first limit just
  // fits; 67108863 does not and would wrap if it were shifted into one, so the message has to be
  // built another way.
  for (int limit : {32767, 67108863}) {
    Grow g{limit};
    int status = luaD_rawrunprotected(
        L,
        [](lua_State *L1, void *ud) {
          int lim = static_cast<Grow *>(ud)->limit;
          int size = lim;  // already at the limit
          // The size equals the limit, so the error is raised before the null block is touched.
          luaM_growaux_(L1, nullptr, &size, 1, 1, lim, "gotos");
        },
        &g);
    EXPECT_EQ(status, LUA_ERRRUN);
    EXPECT_EQ(std::string(lua_tostring(L, -1)), "too many gotos (limit is " + std::to_string(limit) + ")");
    // Removes the message so that the next round starts from the same stack height.
    lua_pop(L, 1);
  }
}

TEST(Memory, VectorGrowthDoublesThenStopsAtTheLimit) {
  TestState s;
  lua_State *L = s.L;
  int size = 0;
  int *v = nullptr;
  v = (int *)luaM_growaux_(L, v, &size, sizeof(int), sizeof(int), 100, "x");
  // Doubling 0 would stay at 0, so the first growth jumps to a minimum of 4 elements; after that
  // the size doubles to 8.
  EXPECT_EQ(size, 4);
  size_t old = (size_t)size;
  v = (int *)luaM_growaux_(L, v, &size, sizeof(int), sizeof(int), 100, "x");
  EXPECT_EQ(size, 8);
  old = (size_t)size;
  // 60 is past half of 100. Doubling would give 120, so the size is set to the limit instead; one
  // more growth from there would raise the error.
  int big = 60;
  int *w = (int *)luaM_growaux_(L, nullptr, &big, sizeof(int), sizeof(int), 100, "x");
  EXPECT_EQ(big, 100) << "past half the limit the new size is the limit";
  // The element count must be the one last allocated, 8 here, because the memory accounting
  // subtracts exactly what it is told.
  luaM_freearray(L, v, old);
  luaM_freearray(L, w, (size_t)big);
}

// Closing a state whose threads still hold open upvalues frees them without
// touching the values they point at, which may be freed before the thread.
// The sanitizer build catches any read of a freed block here.
TEST(State, ClosingFreesThreadsLeftWithOpenUpvalues) {
  struct Case {
    const char *why;
    const char *program;
    int status;
  };
  // In all three programs f captures t while the function that owns t has not returned, so the
  // upvalue still points into that thread's stack. Filling keep allocates many objects, which
  // gives the collector work while the thread is in that condition. The last case ends with LUA_OK
  // because coresume catches the coroutine's error.
  const Case cases[] = {
      {"the program's own thread dies in an error",
       "local keep = {} local t = {1} local f = function() return t end "
       "for i = 1, 100 do keep[i] = {i} end local g = {} nosuchfunction(g, f)",
       LUA_ERRRUN},
      {"a coroutine is left suspended",
       "local keep = {} local co = cocreate(function() local t = {1} local f = function() return t end "
       "yield() end) "
       "coresume(co) for i = 1, 100 do keep[i] = {i} end",
       LUA_OK},
      {"a coroutine dies in an error",
       "local keep = {} local co = cocreate(function() local t = {1} local f = function() return t end "
       "error('x') end) "
       "coresume(co) for i = 1, 100 do keep[i] = {i} end",
       LUA_OK},
  };
  // The collector's mode changes what is still alive, and in what order it is freed, when the
  // state closes. With it off, all objects remain until closing.
  const LangRun::Collector collectors[] = {LangRun::kRunning, LangRun::kBetweenSlices, LangRun::kOff};
  for (const Case &c : cases) {
    for (LangRun::Collector collector : collectors) {
      CountingAlloc a;
      LangRun run;
      run.alloc = counting_alloc;
      run.alloc_ud = &a;
      run.collector = collector;
      // Only the mode that collects between slices needs the program cut into slices; 0 goes with
      // the other two.
      run.slice = collector == LangRun::kBetweenSlices ? 500 : 0;
      // The run opens and closes its own state, so by the time it returns the allocator must hold
      // no live block, whether or not the program failed.
      kirna_lang_run("=t", c.program, &run);
      EXPECT_EQ(run.status, c.status) << c.why << ": " << run.error;
      EXPECT_TRUE(a.live.empty()) << c.why << " (collector " << collector << "): " << a.live.size()
                                  << " blocks left";
      EXPECT_FALSE(a.size_mismatch) << c.why;
    }
  }
}

}  // namespace
