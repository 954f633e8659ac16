// The memory layer.
#include "lang/lmem.h"

#include <cstdio>

#include "lang/ldebug.h"
#include "lang/ldo.h"
#include "lang/lgc.h"
#include "lang/lstate.h"

#define MINSIZEARRAY 4

size_t kirna_layout_size = 0;

void *luaM_growaux_(lua_State *L, void *block, int *size, size_t size_elems, size_t layout_elems, int limit,
                    const char *what) {
  int newsize;
  if (*size >= limit / 2) {
    if (*size >= limit) {
      // The limit may exceed what a script number holds, so it is written
      // as an integer of its own.
      char buf[16];
      snprintf(buf, sizeof buf, "%d", limit);
      luaG_runerror(L, "too many %s (limit is %s)", what, buf);
    }
    newsize = limit;
  } else {
    newsize = *size * 2;
    if (newsize < MINSIZEARRAY) newsize = MINSIZEARRAY;
  }
  void *newblock = luaM_reallocv(L, block, *size, newsize, size_elems, layout_elems);
  *size = newsize;
  return newblock;
}

void luaM_toobig(lua_State *L) { luaG_runerror(L, "memory allocation error: block too big"); }

// The allocator's call for a block of nsize bytes, layout bytes on the 32-bit
// layout (both 0 for a free).
static inline void *call_allocator(global_State *g, void *block, size_t osize, size_t nsize, size_t layout) {
  lua_assert(layout <= nsize && 2 * nsize <= 5 * layout);
  kirna_layout_size = layout;
  return g->frealloc(g->ud, block, osize, nsize);
}

// An allocation of nsize bytes (above 0) that failed once: one emergency
// collection and one more try, else the memory error. Out of line, so that
// the common path keeps a short frame.
[[gnu::noinline]] static void *realloc_after_collecting(lua_State *L, void *block, size_t osize, size_t nsize,
                                                        size_t layout) {
  global_State *g = G(L);
  void *newblock = nullptr;
  if (g->gcrunning) {
    luaC_fullgc(L, 1);
    newblock = call_allocator(g, block, osize, nsize, layout);
  }
  if (newblock == nullptr) luaD_throw(L, LUA_ERRMEM);
  g->GCdebt += (l_mem)nsize - (l_mem)(block ? osize : 0);
  return newblock;
}

void *luaM_realloc_(lua_State *L, void *block, size_t osize, size_t nsize, size_t layout) {
  global_State *g = G(L);
  void *newblock = call_allocator(g, block, osize, nsize, layout);
  if (newblock == nullptr && nsize > 0) return realloc_after_collecting(L, block, osize, nsize, layout);
  g->GCdebt += (l_mem)nsize - (l_mem)(block ? osize : 0);
  return newblock;
}

void luaM_free_(lua_State *L, void *block, size_t osize) {
  global_State *g = G(L);
  // The account first: the call is then the last thing done.
  if (block) g->GCdebt -= (l_mem)osize;
  g->frealloc(g->ud, block, osize, 0);
}

void *luaM_newobject_(lua_State *L, int tag, size_t size, size_t layout) {
  global_State *g = G(L);
  void *block = call_allocator(g, nullptr, (size_t)tag, size, layout);
  if (block == nullptr && size > 0) return realloc_after_collecting(L, nullptr, (size_t)tag, size, layout);
  g->GCdebt += (l_mem)size;
  return block;
}

void luaM_FreeBlocks::drain(void (*release)(void *)) {
  for (uint32_t c = 1; c < sizeof lists / sizeof lists[0]; c++) {
    while (void *block = take(c)) release(block);
  }
}
