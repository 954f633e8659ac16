// Metamethod events: their order is the operator numbering (event = operator
// number + 6 for the twenty operators).
#pragma once
#include "lang/lobject.h"

// clang-format off
enum TMS {
  TM_INDEX, TM_NEWINDEX, TM_GC, TM_MODE, TM_LEN, TM_EQ,  // cached in Table.flags
  TM_ADD, TM_SUB, TM_MUL, TM_DIV, TM_MOD, TM_POW,
  TM_AND, TM_OR, TM_XOR, TM_SHL, TM_SHR, TM_LSHR, TM_ROTL, TM_ROTR,
  TM_NOT, TM_IDIV, TM_PEEK, TM_PEEK2, TM_PEEK4, TM_UNM,
  TM_LT, TM_LE, TM_CONCAT, TM_CALL,
  TM_N
};
// clang-format on

// Fast test for the cached events of a metatable (absent -> null).
#define gfasttm(g, et, e) \
  ((et) == nullptr ? nullptr : ((et)->flags & (1u << (e))) ? nullptr : luaT_gettm(et, e, (g)->tmname[e]))
#define fasttm(l, et, e) gfasttm(G(l), et, e)

#define ttypename(x) luaT_typenames_[(x) + 1]
#define objtypename(x) ttypename(ttypenv(x))
extern const char *const luaT_typenames_[LUA_TOTALTAGS];

const TValue *luaT_gettm(Table *events, TMS event, TString *ename);
const TValue *luaT_gettmbyobj(lua_State *L, const TValue *o, TMS event);
void luaT_init(lua_State *L);
