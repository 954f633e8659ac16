// Stack management, protected execution and error unwinding.
#include "lang/ldo.h"

#include <cstdlib>

#include "lang/ldebug.h"
#include "lang/lfunc.h"
#include "lang/lgc.h"
#include "lang/lmem.h"
#include "lang/lstring.h"

// One protected execution in progress; errors are thrown as a pointer to it.
struct lua_longjmp {
  lua_longjmp* previous;
  volatile int status;
};

void luaD_seterrorobj(lua_State* L, int errcode, StkId oldtop) {
  switch (errcode) {
    case LUA_ERRMEM: setsvalue2s(L, oldtop, G(L)->memerrmsg); break;
    case LUA_ERRERR: setsvalue2s(L, oldtop, luaS_newliteral(L, "error in error handling")); break;
    default: setobjs2s(L, oldtop, L->top - 1); break;
  }
  L->top = oldtop + 1;
}

void luaD_throw(lua_State* L, int errcode) {
  if (L->errorJmp != nullptr) {
    L->errorJmp->status = errcode;
    throw L->errorJmp;
  }
  // No handler in this thread: it dies, and the main thread's handler (if
  // any) receives the error.
  global_State* g = G(L);
  L->status = cast_byte(errcode);
  if (g->mainthread->errorJmp != nullptr) {
    setobjs2s(L, g->mainthread->top++, L->top - 1);
    luaD_throw(g->mainthread, errcode);
  }
  if (g->panic) g->panic(L);
  abort();
}

int luaD_rawrunprotected(lua_State* L, Pfunc f, void* ud) {
  unsigned short oldnCcalls = L->nCcalls;
  lua_longjmp lj;
  lj.status = LUA_OK;
  lj.previous = L->errorJmp;
  L->errorJmp = &lj;
  try {
    f(L, ud);
  } catch (lua_longjmp* e) {
    if (e != &lj) {  // belongs to an outer protected call of this thread
      L->errorJmp = lj.previous;
      L->nCcalls = oldnCcalls;
      throw;
    }
    if (lj.status == LUA_OK) lj.status = -1;
  }
  L->errorJmp = lj.previous;
  L->nCcalls = oldnCcalls;
  return lj.status;
}

// Stack.

static void correct_stack(lua_State* L, TValue* oldstack) {
  auto fix = [&](StkId p) -> StkId { return L->stack + (p - oldstack); };
  L->top = fix(L->top);
  for (GCObject* up = L->openupval; up != nullptr; up = up->next) gco2uv(up)->v = fix(gco2uv(up)->v);
  for (CallInfo* ci = L->ci; ci != nullptr; ci = ci->previous) {
    ci->top = fix(ci->top);
    ci->func = fix(ci->func);
    if (isLua(ci)) ci->u.l.base = fix(ci->u.l.base);
  }
}

#define ERRORSTACKSIZE (LUAI_MAXSTACK + 200)

void luaD_reallocstack(lua_State* L, int newsize) {
  // Keep a copy of the old stack's address as a number: the old block is
  // gone after the reallocation, only the offsets matter.
  TValue* oldstack = L->stack;
  int lim = L->stacksize;
  TValue* newstack = luaM_newvector(L, newsize, TValue);
  int keep = lim < newsize ? lim : newsize;
  for (int i = 0; i < keep; i++) newstack[i] = oldstack[i];
  for (int i = keep; i < newsize; i++) setnilvalue(newstack + i);
  L->stack = newstack;
  L->stacksize = newsize;
  L->stack_last = L->stack + newsize - EXTRA_STACK;
  correct_stack(L, oldstack);
  luaM_freearray(L, oldstack, (size_t)lim);
}

void luaD_growstack(lua_State* L, int n) {
  int size = L->stacksize;
  if (size > LUAI_MAXSTACK) luaD_throw(L, LUA_ERRERR);  // already handling an overflow
  int needed = cast_int(L->top - L->stack) + n + EXTRA_STACK;
  int newsize = 2 * size;
  if (newsize > LUAI_MAXSTACK) newsize = LUAI_MAXSTACK;
  if (newsize < needed) newsize = needed;
  if (newsize > LUAI_MAXSTACK) {
    luaD_reallocstack(L, ERRORSTACKSIZE);
    luaG_runerror(L, "stack overflow");
  }
  luaD_reallocstack(L, newsize);
}

static int stack_in_use(lua_State* L) {
  StkId lim = L->top;
  for (CallInfo* ci = L->ci; ci != nullptr; ci = ci->previous)
    if (lim < ci->top) lim = ci->top;
  return cast_int(lim - L->stack) + 1;
}

void luaD_shrinkstack(lua_State* L) {
  int inuse = stack_in_use(L);
  int goodsize = inuse + (inuse / 8) + 2 * EXTRA_STACK;
  if (goodsize > LUAI_MAXSTACK) goodsize = LUAI_MAXSTACK;
  if (inuse <= LUAI_MAXSTACK) luaE_freeCI(L);
  if (inuse <= LUAI_MAXSTACK && goodsize < L->stacksize) luaD_reallocstack(L, goodsize);
}

int luaD_pcall(lua_State* L, Pfunc func, void* u, ptrdiff_t old_top, ptrdiff_t ef) {
  CallInfo* old_ci = L->ci;
  lu_byte old_allowhooks = L->allowhook;
  unsigned short old_nny = L->nny;
  ptrdiff_t old_errfunc = L->errfunc;
  L->errfunc = ef;
  int status = luaD_rawrunprotected(L, func, u);
  if (status != LUA_OK) {
    StkId oldtop = restorestack(L, old_top);
    luaF_close(L, oldtop);
    luaD_seterrorobj(L, status, oldtop);
    L->ci = old_ci;
    L->allowhook = old_allowhooks;
    L->nny = old_nny;
    luaD_shrinkstack(L);
  }
  L->errfunc = old_errfunc;
  return status;
}
