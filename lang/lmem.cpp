// The memory layer.
#include "lang/lmem.h"

#include <cstdio>

#if defined(__SANITIZE_ADDRESS__)
#define KIRNA_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KIRNA_ASAN 1
#endif
#endif
#if KIRNA_ASAN
#include <sanitizer/asan_interface.h>
#endif

#include "lang/ldebug.h"
#include "lang/ldo.h"
#include "lang/lgc.h"
#include "lang/lstate.h"

#define MINSIZEARRAY 4

void *luaM_growaux_(lua_State *L, void *block, int *size, size_t size_elems, int limit, const char *what) {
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
  void *newblock = luaM_reallocv(L, block, *size, newsize, size_elems);
  *size = newsize;
  return newblock;
}

void luaM_toobig(lua_State *L) { luaG_runerror(L, "memory allocation error: block too big"); }

void *luaM_realloc_(lua_State *L, void *block, size_t osize, size_t nsize) {
  global_State *g = G(L);
  size_t realosize = block ? osize : 0;
  void *newblock = g->frealloc(g->ud, block, osize, nsize);
  if (newblock == nullptr && nsize > 0) {
    if (g->gcrunning) {
      luaC_fullgc(L, 1);  // emergency collection, then one more try
      newblock = g->frealloc(g->ud, block, osize, nsize);
    }
    if (newblock == nullptr) luaD_throw(L, LUA_ERRMEM);
  }
  g->GCdebt += (l_mem)nsize - (l_mem)realosize;
  return newblock;
}

// A kept block's first word links it to the next one of its class.
struct FreeLink {
  void *next;
};

void *luaM_FreeBlocks::take(uint32_t c) {
  void *block = lists[c];
  if (block == nullptr) return nullptr;
  lists[c] = static_cast<FreeLink *>(block)->next;
#if KIRNA_ASAN
  ASAN_UNPOISON_MEMORY_REGION(block, c * kStep);
#endif
  kept -= c * kStep;
  return block;
}

bool luaM_FreeBlocks::keep(void *block, uint32_t c) {
  if (kept + c * kStep > kKept) return false;
  static_cast<FreeLink *>(block)->next = lists[c];
  lists[c] = block;
  kept += c * kStep;
#if KIRNA_ASAN
  // All but the link: the leak checker follows the chain of kept blocks
  // only through memory that is not poisoned.
  ASAN_POISON_MEMORY_REGION(static_cast<FreeLink *>(block) + 1, c * kStep - sizeof(FreeLink));
#endif
  return true;
}

void luaM_FreeBlocks::drain(void (*release)(void *)) {
  for (uint32_t c = 1; c < sizeof lists / sizeof lists[0]; c++) {
    while (void *block = take(c)) release(block);
  }
}
