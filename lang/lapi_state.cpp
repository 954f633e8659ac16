// Host-interface calls on the state as a whole: replacing its allocator, and
// printing the array part of a table for debugging.
#include <cstdio>

#include "lang/lobject.h"
#include "lang/lstate.h"

void lua_setallocf(lua_State *L, lua_Alloc f, void *ud) {
  G(L)->ud = ud;
  G(L)->frealloc = f;
}

void print_table_state(lua_State *L, int idx) {
  lua_pushvalue(L, idx);
  const TValue *o = L->top - 1;
  if (ttistable(o)) {
    const Table *t = hvalue(o);
    for (int i = 0; i < t->sizearray; i++)
      std::printf("  table el %d: %s\n", i, ttisnil(&t->array[i]) ? "-" : "!nill");
  }
  lua_pop(L, 1);
}
