#include "tools/lang_run.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "lang/lauxlib.h"
#include "lang/lmem.h"
#include "lang/lualib.h"

// The runner's allocator works as the player's script heap does: a block of
// up to luaM_FreeBlocks::kLimit bytes, prefix included, takes the whole of
// its size class, and freed ones wait in the free lists for reuse; larger
// blocks come from the system. The prefix holds the block's class (0 for a
// block of its own size) and keeps the system allocator's alignment.
constexpr size_t kPrefix = 16;

static uint32_t &class_of(void *base) { return *static_cast<uint32_t *>(base); }

// A block of `bytes` bytes with its class recorded, or null.
static void *new_block(luaM_FreeBlocks *blocks, size_t bytes) {
  uint32_t c = luaM_FreeBlocks::size_class(bytes);
  void *base = nullptr;
  if (c != 0) base = blocks->take(c);
  if (base == nullptr) base = malloc(c != 0 ? c * luaM_FreeBlocks::kStep : bytes);
  if (base != nullptr) class_of(base) = c;
  return base;
}

static void release_block(luaM_FreeBlocks *blocks, void *base) {
  uint32_t c = class_of(base);
  if (c == 0 || !blocks->keep(base, c)) free(base);
}

static void *runner_alloc(void *ud, void *ptr, size_t, size_t nsize) {
  luaM_FreeBlocks *blocks = static_cast<luaM_FreeBlocks *>(ud);
  char *old_base = ptr ? static_cast<char *>(ptr) - kPrefix : nullptr;
  if (nsize == 0) {
    if (old_base) release_block(blocks, old_base);
    return nullptr;
  }
  if (nsize > SIZE_MAX - kPrefix) return nullptr;
  size_t bytes = nsize + kPrefix;
  void *base;
  if (old_base == nullptr) {
    base = new_block(blocks, bytes);
  } else {
    uint32_t c = class_of(old_base);
    uint32_t nc = luaM_FreeBlocks::size_class(bytes);
    if (c != 0 && c == nc) return ptr;  // the class has room
    if (c == 0 && nc == 0) {
      base = realloc(old_base, bytes);
    } else {
      // Between a small class and another class or a block of its own: the
      // bytes both can hold move over (a block of its own is larger than
      // any class).
      base = new_block(blocks, bytes);
      if (base == nullptr) return nullptr;  // the old block stays as it was
      size_t old_bytes = c != 0 ? c * luaM_FreeBlocks::kStep : bytes;
      memcpy(static_cast<char *>(base) + kPrefix, ptr, std::min(old_bytes, bytes) - kPrefix);
      release_block(blocks, old_base);
    }
  }
  return base ? static_cast<char *>(base) + kPrefix : nullptr;
}

// printh(...): its arguments' texts, tab-separated, and a newline.
static int printh(lua_State *L) {
  LangRun *run = static_cast<LangRun *>(lua_touserdata(L, lua_upvalueindex(1)));
  std::string line;
  int n = lua_gettop(L);
  for (int i = 1; i <= n; i++) {
    size_t len;
    const char *s = luaL_tolstring(L, i, &len);
    if (i > 1) line += '\t';
    line.append(s, len);
    lua_pop(L, 1);
  }
  line += '\n';
  if (run->out) fwrite(line.data(), 1, line.size(), run->out);
  else run->output += line;
  return 0;
}

static int is_superyielded(lua_State *L) {
  lua_State *co = lua_tothread(L, 1);
  lua_pushboolean(L, co != nullptr && lua_is_superyielded(co));
  return 1;
}

// The resume wrapper that carts see as coresume: a superyield inside the
// coroutine suspends it and then its resumer; in the next slice the wrapper
// resumes it where it stopped. Whether a coroutine stopped by a superyield is
// asked of that coroutine, so an ordinary yield's values are never lost to a
// superyield that fell elsewhere.
static const char prelude[] =
    "local resume, superyielded = __coresume, __cosuperyielded\n"
    "__cosuperyielded = nil\n"
    "coresume = function(co, ...)\n"
    "  local ok, v = resume(co, ...)\n"
    "  while superyielded(co) do ok, v = resume(co, ...) end\n"
    "  return ok, v\n"
    "end\n";

static void register_library(lua_State *L, LangRun *run) {
  for (const luaL_Reg *r = kirna_cart_functions; r->name != nullptr; r++) lua_register(L, r->name, r->func);
  lua_register(L, "pairs", luaB_pairs);
  lua_register(L, "ipairs", luaB_ipairs);
  lua_register(L, "yield", luaB_yield);
  lua_register(L, "pcall", luaB_pcall);
  lua_register(L, "error", luaB_error);
  lua_register(L, "__cosuperyielded", is_superyielded);
  lua_register(L, "__refund_cpu__", lua_cpu_refund);
  lua_pushlightuserdata(L, run);
  lua_pushcclosure(L, printh, 1);
  lua_setglobal(L, "printh");
}

int kirna_lang_run(const char *chunkname, const std::string &text, LangRun *run) {
  luaM_FreeBlocks blocks;
  // The kept blocks go back to the system however the run ends.
  struct Drain {
    luaM_FreeBlocks &blocks;
    ~Drain() { blocks.drain(free); }
  } drain{blocks};
  lua_State *L = lua_newstate(run->alloc ? run->alloc : runner_alloc, run->alloc ? run->alloc_ud : &blocks);
  if (L == nullptr) {
    run->status = LUA_ERRMEM;
    run->error = "not enough memory";
    return run->status;
  }
  if (run->collector != LangRun::kRunning) lua_gc(L, LUA_GCSTOP, 0);
  // The budget words are process-wide: the prelude runs unlimited.
  lua_reset_cpu_cycles();
  lua_set_cpu_cycles_slice_max(0x7FFFFFFF);
  lua_cpu_prepare_for_resume();
  register_library(L, run);
  if (luaL_loadstring(L, prelude) != LUA_OK || lua_pcall(L, 0, 0, 0) != LUA_OK) {
    run->status = LUA_ERRRUN;
    run->error = std::string("prelude: ") + lua_tostring(L, -1);
    lua_close(L);
    return run->status;
  }
  int status = luaL_loadbufferx(L, text.data(), text.size(), chunkname, nullptr);
  if (status != LUA_OK) {
    run->status = status;
    run->error = lua_tostring(L, -1);
    lua_close(L);
    return status;
  }
  lua_State *co = lua_newthread(L);
  lua_pushvalue(L, -2);
  lua_xmove(L, co, 1);
  lua_reset_cpu_cycles();
  if (run->count_instructions) lua_cpu_count_fetches(1);
  for (;;) {
    lua_cpu_prepare_for_slice();
    // The budget test must fire while the slice counter still has room: a
    // slice that never ends would run the counter past 2^31 on a long run.
    constexpr long kLongestSlice = 1L << 30;
    lua_set_cpu_cycles_slice_max(
        int(run->slice > 0 && run->slice < kLongestSlice ? run->slice : kLongestSlice));
    lua_cpu_prepare_for_resume();
    status = lua_resume(co, nullptr, 0);
    run->slices++;
    run->cycles += cpu_cycles_slice;
    if (run->record_slices) run->slice_cycles.push_back(cpu_cycles_slice);
    if (status != LUA_YIELD || run->slices == run->max_slices) break;
    lua_settop(co, 0);  // a yield of the program thread itself: its values go nowhere
    if (run->collector == LangRun::kBetweenSlices) lua_gc(L, LUA_GCSTEP, 100);  // about 100 KiB of work
  }
  if (run->count_instructions) {
    run->instructions = lua_cpu_fetches();
    lua_cpu_count_fetches(0);
  }
  run->status = status;
  if (status != LUA_OK && status != LUA_YIELD) {
    const char *msg = lua_tostring(co, -1);
    run->error = msg ? msg : "(error object is not a string)";
    // The dead thread's frame holds only the error value: room is asked for
    // before the traceback function is pushed onto it.
    if (lua_checkstack(co, 2)) {
      lua_getglobal(co, "__trace");
      if (lua_pcall(co, 0, 1, 0) == LUA_OK && lua_isstring(co, -1)) run->traceback = lua_tostring(co, -1);
    }
  }
  lua_close(L);
  return status;
}
