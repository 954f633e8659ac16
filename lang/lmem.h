// The memory layer: every allocation, resize and free of a state goes
// through luaM_realloc_, which calls the state's allocator and keeps the
// collector's account.
#pragma once
#include <cstdint>

#include "lang/hooks.h"
#include "lang/llimits.h"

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

// Each allocation names its element type t, or gives its size on the 32-bit
// layout (luaM_layout) beside its host size: the allocator counts that one.
#define luaM_reallocv(L, b, on, n, e, le)                                  \
  ((cast(size_t, (n) + 1) > MAX_SIZET / (e)) ? (luaM_toobig(L), (void *)0) \
                                             : luaM_realloc_(L, (b), (on) * (e), (n) * (e), (n) * (le)))
#define luaM_reallocvchar(L, b, on, n) cast(char *, luaM_realloc_(L, (b), (on), (n), (n)))

#define luaM_freemem(L, b, s) luaM_free_(L, (b), (s))
#define luaM_free(L, b) luaM_free_(L, (b), sizeof(*(b)))
#define luaM_freearray(L, b, n) luaM_free_(L, (b), (n) * sizeof((b)[0]))

#define luaM_new(L, t) cast(t *, luaM_realloc_(L, nullptr, 0, sizeof(t), luaM_layout<t>::size))
#define luaM_newvector(L, n, t) cast(t *, luaM_reallocv(L, nullptr, 0, n, sizeof(t), luaM_layout<t>::size))
#define luaM_newobject(L, tag, s, ls) luaM_newobject_(L, (tag), (s), (ls))

#define luaM_growvector(L, v, nelems, vsize, t, limit, e) \
  if ((nelems) + 1 > (vsize))                             \
  ((v) = cast(t *, luaM_growaux_(L, v, &(vsize), sizeof(t), luaM_layout<t>::size, limit, e)))

#define luaM_reallocvector(L, v, oldn, n, t) \
  ((v) = cast(t *, luaM_reallocv(L, v, oldn, n, sizeof(t), luaM_layout<t>::size)))

[[noreturn]] void luaM_toobig(lua_State *L);
// A new block (block null), a resize or a free (size 0) of `size` host
// bytes, `layout` bytes on the 32-bit layout.
void *luaM_realloc_(lua_State *L, void *block, size_t oldsize, size_t size, size_t layout);
// luaM_realloc_ to size 0, which never fails.
void luaM_free_(lua_State *L, void *block, size_t oldsize);
// luaM_realloc_ of a new block for an object of type `tag`.
void *luaM_newobject_(lua_State *L, int tag, size_t size, size_t layout);
void *luaM_growaux_(lua_State *L, void *block, int *size, size_t size_elem, size_t layout_elem, int limit,
                    const char *what);

// Freed small blocks that a script heap's allocator (the player's, the bare
// runner's) keeps for reuse: one list per size class of kStep bytes up to
// kLimit bytes, at most kKept bytes in all the lists. Short-lived strings and
// tables then skip the system allocator. The allocator records each block's
// class itself. Under AddressSanitizer a kept block stays poisoned (all but
// its first word, the list's link) until it is handed out again, so a use
// after free is still reported.
struct luaM_FreeBlocks {
  static constexpr uint32_t kStep = 16;
  static constexpr uint32_t kLimit = 1024;
  static constexpr uint32_t kKept = 2 * 1024 * 1024;
  void *lists[kLimit / kStep + 1] = {};
  uint32_t kept = 0;  // bytes in the lists

  // The class of a block of `bytes` bytes, each class kStep bytes larger;
  // 0 above kLimit.
  static uint32_t size_class(size_t bytes) {
    return bytes <= kLimit ? (uint32_t)((bytes + kStep - 1) / kStep) : 0;
  }
  // A kept block of class c (1 or more), or null. A kept block's first word
  // links it to the next one of its class.
  void *take(uint32_t c) {
    void *block = lists[c];
    if (block == nullptr) return nullptr;
    lists[c] = *static_cast<void **>(block);
#if KIRNA_ASAN
    ASAN_UNPOISON_MEMORY_REGION(block, c * kStep);
#endif
    kept -= c * kStep;
    return block;
  }
  // Keeps a block of class c (1 or more); false when the lists are full and
  // the caller must release it.
  bool keep(void *block, uint32_t c) {
    if (kept + c * kStep > kKept) return false;
    *static_cast<void **>(block) = lists[c];
    lists[c] = block;
    kept += c * kStep;
#if KIRNA_ASAN
    // All but the link: the leak checker follows the chain of kept blocks
    // only through memory that is not poisoned.
    ASAN_POISON_MEMORY_REGION(static_cast<void **>(block) + 1, c * kStep - sizeof(void *));
#endif
    return true;
  }
  // Hands every kept block to release and empties the lists.
  void drain(void (*release)(void *));
};
