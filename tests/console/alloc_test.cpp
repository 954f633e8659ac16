// The script allocator: counted sizes by object type, resizes, the soft limit
// that requests a collection and the hard limit that refuses blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "engine/config.h"
#include "engine/mem.h"
#include "lang/hooks.h"
#include "lang/lauxlib.h"
#include "lang/lobject.h"
#include "lang/lstate.h"
#include "lang/lua.h"
#include "lang/lualib.h"
#include "tests/console/machine_support.h"

namespace {

void *alloc_new(size_t type, size_t size) { return kirna_lua_alloc(nullptr, nullptr, type, size); }
void *alloc_resize(void *block, size_t size) { return kirna_lua_alloc(nullptr, block, 1, size); }
void alloc_free(void *block) { kirna_lua_alloc(nullptr, block, 1, 0); }

TEST(ScriptAllocator, CountedSizeByTypeCode) {
  // clang-format off
  const struct {
    size_t type;
    int compiling;
    int32_t counted;  // for a block of 100 bytes
  } cases[] = {
      {0, 0, 100},  {0, 1, 0},  // plain arrays: uncounted while compiling
      {1, 1, 100},  {3, 0, 100}, {4, 1, 100}, {5, 0, 100}, {6, 1, 100},
      {2, 0, 0},    {20, 0, 0},  {38, 0, 0},
      {7, 0, 32},   {8, 0, 32},  {9, 1, 32},  {10, 0, 32}, {19, 0, 32},
  };
  // clang-format on
  for (auto c : cases) {
    fresh_machine m;
    pstate.compiling = c.compiling;
    void *block = alloc_new(c.type, 100);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(kirna_lua_counted_size(block), c.counted) << "type " << c.type << " compiling " << c.compiling;
    EXPECT_EQ(pstate.lua_memory, c.counted) << "type " << c.type;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 8, 0u) << "blocks keep pointer alignment";
    std::memset(block, 0xEE, 100);  // the whole block is usable
    alloc_free(block);
    EXPECT_EQ(pstate.lua_memory, 0) << "type " << c.type;
  }
}

// The language gives each block's size on the 32-bit layout: that size is
// counted, under the same rules by type code, for new blocks and resizes;
// the allocator takes it once, and a caller that gives none has its blocks
// counted at their own size.
TEST(ScriptAllocator, CountsTheLayoutSizeTheLanguageGives) {
  // clang-format off
  const struct {
    size_t type;
    int compiling;
    size_t layout;
    int32_t counted;  // for a block of 100 bytes
  } cases[] = {
      {0, 0, 50, 50}, {4, 0, 84, 84}, {5, 1, 56, 56}, {6, 0, 40, 40},
      {0, 1, 50, 0},  {2, 0, 50, 0},  {20, 0, 50, 0},
      {8, 0, 58, 32}, {10, 0, 50, 32},
      {0, 0, 0, 100},  // none given
  };
  // clang-format on
  for (auto c : cases) {
    fresh_machine m;
    pstate.compiling = c.compiling;
    kirna_layout_size = c.layout;
    void *block = alloc_new(c.type, 100);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(kirna_lua_counted_size(block), c.counted) << "type " << c.type << " layout " << c.layout;
    EXPECT_EQ(kirna_layout_size, 0u) << "taken by the call";
    std::memset(block, 0xEE, 100);
    alloc_free(block);
    EXPECT_EQ(pstate.lua_memory, 0) << "type " << c.type;
  }

  fresh_machine m;
  kirna_layout_size = 320;
  void *vector = alloc_new(0, 640);
  kirna_layout_size = 4000;  // a block beyond the small classes
  vector = alloc_resize(vector, 8000);
  EXPECT_EQ(kirna_lua_counted_size(vector), 4000);
  EXPECT_EQ(pstate.lua_memory, 4000);
  kirna_layout_size = 272;
  vector = alloc_resize(vector, 544);
  EXPECT_EQ(pstate.lua_memory, 272);
  vector = alloc_resize(vector, 600);
  EXPECT_EQ(pstate.lua_memory, 600) << "none given";
  alloc_free(vector);
  EXPECT_EQ(pstate.lua_memory, 0);
}

TEST(ScriptAllocator, ResizeCountsOnlyBlocksThatCountedBefore) {
  fresh_machine m;
  pstate.compiling = 1;
  void *compiled = alloc_new(0, 40);
  pstate.compiling = 0;
  void *runtime = alloc_new(0, 40);
  void *object = alloc_new(9, 40);
  EXPECT_EQ(pstate.lua_memory, 40 + 32);

  std::memset(compiled, 0x5A, 40);
  compiled = alloc_resize(compiled, 400);
  EXPECT_EQ(static_cast<uint8_t *>(compiled)[39], 0x5A) << "contents kept";
  runtime = alloc_resize(runtime, 400);
  object = alloc_resize(object, 64);
  EXPECT_EQ(kirna_lua_counted_size(compiled), 0);
  EXPECT_EQ(kirna_lua_counted_size(runtime), 400);
  EXPECT_EQ(kirna_lua_counted_size(object), 64);
  EXPECT_EQ(pstate.lua_memory, 400 + 64);

  runtime = alloc_resize(runtime, 10);
  EXPECT_EQ(pstate.lua_memory, 10 + 64);
  alloc_free(compiled);
  alloc_free(runtime);
  alloc_free(object);
  alloc_free(nullptr);
  EXPECT_EQ(pstate.lua_memory, 0);
}

// Small blocks come from per-size lists and large ones straight from the
// engine: a block resized across those sizes keeps the bytes both sizes hold
// and its counted size, and freed blocks reused for new ones start counted
// afresh.
TEST(ScriptAllocator, ResizesAcrossSmallAndLargeSizesKeepContentsAndCounts) {
  fresh_machine m;
  const size_t sizes[] = {1, 8, 9, 24, 200, 1016, 1017, 5000, 3000, 600, 40, 7};
  uint8_t *block = static_cast<uint8_t *>(alloc_new(4, sizes[0]));
  ASSERT_NE(block, nullptr);
  block[0] = 1;
  size_t filled = 1;
  for (size_t size : sizes) {
    block = static_cast<uint8_t *>(alloc_resize(block, size));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(pstate.lua_memory, int32_t(size)) << size;
    const size_t kept = std::min(filled, size);
    for (size_t i = 0; i < kept; i++)
      ASSERT_EQ(block[i], uint8_t(i * 7 + 1)) << "byte " << i << " at size " << size;
    for (size_t i = 0; i < size; i++) block[i] = uint8_t(i * 7 + 1);
    filled = size;
  }
  alloc_free(block);
  EXPECT_EQ(pstate.lua_memory, 0);

  // Freed blocks of every size handed out again: each new one counts by its
  // own type, not by the freed block's.
  std::vector<void *> freed;
  for (size_t size : sizes) freed.push_back(alloc_new(4, size));
  for (void *b : freed) alloc_free(b);
  for (size_t size : sizes) {
    void *b = alloc_new(8, size);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(kirna_lua_counted_size(b), 32);
    std::memset(b, 0xA5, size);
    alloc_free(b);
  }
  EXPECT_EQ(pstate.lua_memory, 0);
}

// While the engine keeps freed blocks alive for inspection, a freed script
// block keeps its contents and is not handed out again.
TEST(ScriptAllocator, DeferredReleaseKeepsFreedBlocksOutOfReuse) {
  fresh_machine m;
  uint8_t *block = static_cast<uint8_t *>(alloc_new(4, 48));
  ASSERT_NE(block, nullptr);
  std::memset(block, 0x3C, 48);
  cconfig.deferred_dealloc = 1;
  alloc_free(block);
  void *next = alloc_new(4, 48);
  cconfig.deferred_dealloc = 0;
  EXPECT_NE(next, static_cast<void *>(block));
  EXPECT_EQ(block[47], 0x3C);
  alloc_free(next);
  brel_free_unpoisoned(block - 8);  // the block the deferred free kept
  EXPECT_EQ(pstate.lua_memory, 0);
}

TEST(ScriptAllocator, SoftLimitRequestsACollectionWithoutFailing) {
  fresh_machine m;
  pstate.code_overhead = 12 * 1000;
  pstate.lua_memory = KIRNA_MEMORY_SOFT_LIMIT - pstate.code_overhead;
  lua_cpu_prepare_for_resume();
  void *at_limit = alloc_new(4, 16);
  EXPECT_NE(at_limit, nullptr);
  EXPECT_EQ(pstate.section_requested, 0);
  EXPECT_EQ(cpu_superyield, 0);

  void *over = alloc_new(4, 16);  // the sum is now 16 above the limit
  EXPECT_NE(over, nullptr);
  EXPECT_EQ(pstate.section_requested, 1);
  EXPECT_EQ(cpu_superyield, 0x40000000);
  EXPECT_EQ(pstate.host_alloc_failed, 0);
  alloc_free(at_limit);
  alloc_free(over);
  lua_cpu_prepare_for_resume();
}

TEST(ScriptAllocator, HardLimitRefusesNewBlocksAndResizes) {
  fresh_machine m;
  void *held = alloc_new(0, 64);
  pstate.code_overhead = 24;
  pstate.lua_memory = KIRNA_MEMORY_HARD_LIMIT - 24;
  EXPECT_NE(held = alloc_resize(held, 65), nullptr) << "at the limit exactly";
  EXPECT_EQ(pstate.host_alloc_failed, 0);
  EXPECT_EQ(alloc_new(4, 3000), nullptr);
  EXPECT_EQ(pstate.host_alloc_failed, 1);
  ASSERT_EQ(printed_lines.size(), 2u);
  EXPECT_EQ(printed_lines[0], "host allocation error");
  EXPECT_EQ(printed_lines[1], "63mb + 2k\n");
  const int32_t before = pstate.lua_memory;
  EXPECT_EQ(alloc_resize(held, 128), nullptr);
  EXPECT_EQ(pstate.lua_memory, before) << "a refused resize keeps the block's count";
  alloc_free(held);  // frees always work
  EXPECT_EQ(pstate.lua_memory, before - 65);
  lua_cpu_prepare_for_resume();
}

TEST(ScriptAllocator, BlocksBeyondTheEngineAllocatorAreRefused) {
  fresh_machine m;
  EXPECT_EQ(alloc_new(0, size_t(0x40000000)), nullptr);
  void *block = alloc_new(0, 8);
  EXPECT_EQ(alloc_resize(block, ~size_t(0) - 2), nullptr);
  EXPECT_EQ(pstate.lua_memory, 8);
  alloc_free(block);
}

// Wraps the console's allocator to keep the set of live blocks, so that the
// counter can be checked against the blocks' own counted sizes.
struct tracking_alloc {
  std::map<void *, size_t> live;
  int64_t counted_sum() const {
    int64_t sum = 0;
    for (auto &b : live) sum += kirna_lua_counted_size(b.first);
    return sum;
  }
};

void *tracked(void *ud, void *block, size_t old_or_type, size_t size) {
  tracking_alloc *t = static_cast<tracking_alloc *>(ud);
  void *result = kirna_lua_alloc(nullptr, block, old_or_type, size);
  if (size == 0 || result) {
    if (block) t->live.erase(block);
    if (result) t->live[result] = size;
  }
  return result;
}

struct source {
  const char *text;
  bool done;
};
const char *read_source(lua_State *, void *ud, size_t *size) {
  source *s = static_cast<source *>(ud);
  if (s->done) return nullptr;
  s->done = true;
  *size = std::strlen(s->text);
  return s->text;
}

Proto *compile(lua_State *L, const char *text) {
  source s{text, false};
  if (lua_load(L, read_source, &s, "=t", "t") != LUA_OK) return nullptr;
  return clLvalue(L->top - 1)->p;
}

TEST(ScriptAllocator, CounterEqualsTheCountedSizesOfLiveBlocks) {
  fresh_machine m;
  tracking_alloc t;
  lua_State *L = lua_newstate(tracked, &t);
  ASSERT_NE(L, nullptr);
  EXPECT_EQ(pstate.lua_memory, t.counted_sum());

  pstate.compiling = 1;
  Proto *compiled = compile(L,
                            "local t = {} for i = 1, 10 do t[i] = i * 2 end\n"
                            "function f(a, b) return a .. b .. 'x' end\n");
  pstate.compiling = 0;
  ASSERT_NE(compiled, nullptr);
  // Arrays the compiler made are uncounted; the prototype object counts 32.
  EXPECT_EQ(kirna_lua_counted_size(compiled->code), 0);
  EXPECT_EQ(kirna_lua_counted_size(compiled), 32);

  Proto *runtime = compile(L, "return 1 + 2\n");
  ASSERT_NE(runtime, nullptr);
  EXPECT_EQ(kirna_lua_counted_size(runtime->code), int32_t(runtime->sizecode * sizeof(Instruction)));

  lua_createtable(L, 100, 20);
  for (int i = 0; i < 50; i++) {
    std::string s = "value " + std::to_string(i) + std::string(size_t(i), 'z');
    lua_pushstring(L, s.c_str());
    lua_rawseti(L, -2, i + 1);
  }
  EXPECT_EQ(pstate.lua_memory, t.counted_sum());
  EXPECT_GT(pstate.lua_memory, 100 * 8);

  lua_close(L);
  EXPECT_TRUE(t.live.empty());
  EXPECT_EQ(pstate.lua_memory, 0);
}

TEST(ScriptAllocator, CounterEqualsCountedSizesAfterAScriptRun) {
  fresh_machine m;
  tracking_alloc t;
  lua_State *L = lua_newstate(tracked, &t);
  ASSERT_NE(L, nullptr);
  lua_pushcclosure(L, luaB_yield, 0);
  lua_setglobal(L, "yield");
  for (const luaL_Reg *f = kirna_cart_functions; f->name; f++) {
    lua_pushcclosure(L, f->func, 0);
    lua_setglobal(L, f->name);
  }
  // Compiled as the runner does: arrays of the compiler uncounted.
  pstate.compiling = 1;
  ASSERT_EQ(luaL_loadstring(L, R"(
    local t, words = {}, {}
    for i = 1, 300 do
      t[i] = {x = i, y = i * 2, name = "item" .. i}
      local w = "w" .. i
      for k = 1, i % 40 do w = w .. "z" end
      add(words, w)
    end
    for i = 1, 100 do del(words, words[1]) end
    local function counter(n)
      local c = 0
      return function() c = c + n return c end
    end
    local fs = {}
    for i = 1, 50 do fs[i] = counter(i) fs[i]() end
    local co = cocreate(function(a)
      local acc = {}
      for i = 1, 20 do acc[i] = a .. i a = yield(#acc) end
      return acc
    end)
    for i = 1, 21 do coresume(co, "s" .. i) end
    keep = {t, words, fs, co}
  )"),
            LUA_OK);
  pstate.compiling = 0;
  const int status = lua_pcall(L, 0, 0, 0);
  EXPECT_EQ(status, LUA_OK) << lua_tostring(L, -1);
  EXPECT_EQ(pstate.lua_memory, t.counted_sum());
  EXPECT_GT(pstate.lua_memory, 300 * 32);

  const int32_t before = pstate.lua_memory;
  lua_pushnil(L);
  lua_setglobal(L, "keep");
  lua_gc(L, LUA_GCCOLLECT, 0);
  EXPECT_EQ(pstate.lua_memory, t.counted_sum());
  EXPECT_LT(pstate.lua_memory, before / 4) << "the collection gave the blocks back";

  lua_close(L);
  EXPECT_TRUE(t.live.empty());
  EXPECT_EQ(pstate.lua_memory, 0);
}

}  // namespace
