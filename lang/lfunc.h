// Prototypes, closures and upvalues.
#pragma once
#include "lang/lobject.h"

// The struct already holds one element, hence n - 1. The collector recomputes this size from
// nupvalues when it frees a closure, so that count must not change after creation.
#define sizeCclosure(n) (cast(int, sizeof(CClosure)) + cast(int, sizeof(TValue) * ((n)-1)))
#define sizeLclosure(n) (cast(int, sizeof(LClosure)) + cast(int, sizeof(TValue *) * ((n)-1)))
// Their sizes on the 32-bit layout.
#define layoutCclosure(n) \
  (luaM_layout<CClosure>::size - luaM_layout<TValue>::size + luaM_layout<TValue>::size * cast(size_t, n))
#define layoutLclosure(n) \
  (luaM_layout<LClosure>::size - luaM_layout<UpVal *>::size + luaM_layout<UpVal *>::size * cast(size_t, n))

Proto *luaF_newproto(lua_State *L);
Closure *luaF_newCclosure(lua_State *L, int nelems);
Closure *luaF_newLclosure(lua_State *L, int nelems);
UpVal *luaF_newupval(lua_State *L);
// Returns the open upvalue already at that level if there is one, so closures over one variable
// share it.
UpVal *luaF_findupval(lua_State *L, StkId level);
void luaF_close(lua_State *L, StkId level);
void luaF_freeproto(lua_State *L, Proto *f);
void luaF_freeupval(lua_State *L, UpVal *uv);
const char *luaF_getlocalname(const Proto *func, int local_number, int pc);
