// The virtual machine and the helpers it shares with the rest of the core:
// conversions, comparisons, indexing with metamethods, arithmetic fallback,
// length and concatenation.
#pragma once
#include "lang/ldo.h"
#include "lang/lobject.h"
#include "lang/ltm.h"

#define tostring(L, o) (ttisstring(o) || (luaV_tostring(L, o)))
#define tonumber(o, n) (ttisnumber(o) || (((o) = luaV_tonumber(o, n)) != nullptr))
#define equalobj(L, o1, o2) (ttisequal(o1, o2) && luaV_equalobj_(L, o1, o2))
#define luaV_rawequalobj(o1, o2) equalobj(nullptr, o1, o2)
#define ttisequal(o1, o2) (rttype(o1) == rttype(o2))

// Equality of two values with the same tag; with L null, raw equality.
int luaV_equalobj_(lua_State *L, const TValue *t1, const TValue *t2);
int luaV_lessthan(lua_State *L, const TValue *l, const TValue *r);
int luaV_lessequal(lua_State *L, const TValue *l, const TValue *r);
const TValue *luaV_tonumber(const TValue *obj, TValue *n);
int luaV_tostring(lua_State *L, StkId obj);
void luaV_gettable(lua_State *L, const TValue *t, TValue *key, StkId val);
void luaV_settable(lua_State *L, const TValue *t, TValue *key, StkId val);
void luaV_finishOp(lua_State *L);
void luaV_execute(lua_State *L);
// Rewrites a complete prototype's code into the execution form (see
// lang/lopcodes.h). Words with no opcode become EXTRAARG, which they ran as.
// Marks the list iterator (KIRNA_ALL_SOURCE in lang/lualib.h).
void luaV_prepare(Proto *p);
// Calls of the list iterator the machine has run in one step, for tests and
// measurements.
extern int64_t luaV_list_steps;

void luaV_concat(lua_State *L, int total);
// Empties the memo of short joins if `g` owns it: before strings may be
// freed.
void luaV_forget_joins(const global_State *g);
void luaV_arith(lua_State *L, StkId ra, const TValue *rb, const TValue *rc, TMS op);
void luaV_objlen(lua_State *L, StkId ra, const TValue *rb);
