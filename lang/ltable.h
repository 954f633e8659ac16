// Tables with an array part for the whole-number keys 1..32767 and a hash
// part for every other key. The array part never shrinks.
#pragma once
#include "lang/lobject.h"

#define gnode(t, i) (&(t)->node[i])
#define gkey(n) (&(n)->i_key)
#define gval(n) (&(n)->i_val)
#define gnext(n) ((n)->i_key.nk.next)
// The key of a node read as a value slot (same layout as TValue's head).
#define gkeyv(n) (static_cast<const TValue *>(&(n)->i_key.tvk))
#define gkeyvw(n) (&(n)->i_key.tvk)

#define invalidateTMcache(t) ((t)->flags = 0)

// Whole numbers 1..32767 (raw 0x10000..0x7FFF0000 with no fraction bits).
inline bool kirna_isarrayindex(lua_Number v, int *i) {
  if ((v & 0xFFFF) == 0 && v >= 0x10000) {  // v <= 0x7FFF0000 follows
    *i = v >> 16;
    return true;
  }
  return false;
}

const TValue *luaH_getint(Table *t, int key);
void luaH_setint(lua_State *L, Table *t, int key, TValue *value);
// The value of a short-string key (interned: compared by address). Inline:
// the virtual machine's field and global reads run through it.
inline const TValue *luaH_getstr(Table *t, TString *key) {
  Node *n = gnode(t, lmod(key->hash, sizenode(t)));
  for (;;) {
    const TValue *k = gkeyv(n);
    if (ttisshrstring(k) && rawtsvalue(k) == key) return gval(n);
    if (gnext(n) == 0) return luaO_nilobject;
    n += gnext(n);
  }
}
const TValue *luaH_get(Table *t, const TValue *key);
TValue *luaH_newkey(lua_State *L, Table *t, const TValue *key);
TValue *luaH_set(lua_State *L, Table *t, const TValue *key);
Table *luaH_new(lua_State *L);
void luaH_resize(lua_State *L, Table *t, int nasize, int nhsize);
void luaH_resizearray(lua_State *L, Table *t, int nasize);
void luaH_free(lua_State *L, Table *t);
int luaH_next(lua_State *L, Table *t, StkId key);
int luaH_getn(Table *t);
Node *luaH_mainposition(const Table *t, const TValue *key);
int luaH_isdummy(Node *n);
