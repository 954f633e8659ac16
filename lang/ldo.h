// Calls, stack management, protected execution, error unwinding and
// coroutines. Errors unwind by C++ exception to the innermost protected call
// of the thread; a yield unwinds the same way to its resume.
#pragma once
#include "lang/lgc.h"
#include "lang/lobject.h"
#include "lang/lstate.h"
#include "lang/lzio.h"

#define luaD_checkstack(L, n) \
  if (L->stack_last - L->top <= (n)) luaD_growstack(L, n);
#define incr_top(L)        \
  {                        \
    L->top++;              \
    luaD_checkstack(L, 0); \
  }

#define savestack(L, p) ((char *)(p) - (char *)L->stack)
#define restorestack(L, n) ((TValue *)((char *)L->stack + (n)))

typedef void (*Pfunc)(lua_State *L, void *ud);

int luaD_protectedparser(lua_State *L, Zio *z, const char *name, const char *mode);
int luaD_pcall(lua_State *L, Pfunc func, void *u, ptrdiff_t oldtop, ptrdiff_t ef);
// Enters the value at `func`: 1 when a host or fast host function ran to
// completion, 0 when a script function's call record was entered and the
// virtual machine must run it.
int luaD_precall(lua_State *L, StkId func, int nresults);
void luaD_call(lua_State *L, StkId func, int nresults, int allowyield);
// Counts one more nested host-level call, raising "C stack overflow" at the
// limit (and an error in error handling past it).
void luaD_enterCcall(lua_State *L);

void luaD_reallocstack(lua_State *L, int newsize);
void luaD_growstack(lua_State *L, int n);
void luaD_shrinkstack(lua_State *L);
[[noreturn]] void luaD_throw(lua_State *L, int errcode);
int luaD_rawrunprotected(lua_State *L, Pfunc f, void *ud);
void luaD_seterrorobj(lua_State *L, int errcode, StkId oldtop);

// Moves the results of the current call record (from firstResult up to the
// top) into place, pads them with nils and leaves the record; returns 0 when
// all results were wanted. Inline: the virtual machine returns through it.
inline int luaD_poscall(lua_State *L, StkId firstResult) {
  CallInfo *ci = L->ci;
  StkId res = ci->func;
  int wanted = ci->nresults;
  L->ci = ci->previous;
  if (wanted == 1) {  // the common case: one value, or nil
    if (firstResult < L->top) {
      setobjs2s(L, res, firstResult);
    } else {
      setnilvalue(res);
    }
    L->top = res + 1;
    return 1 - LUA_MULTRET;
  }
  int i = wanted;
  for (; i != 0 && firstResult < L->top; i--) setobjs2s(L, res++, firstResult++);
  while (i-- > 0) setnilvalue(res++);
  L->top = res;
  return wanted - LUA_MULTRET;
}

// Calls the light host function or host closure f whose value is at func,
// with the arguments above it up to the top, in a call record of its own, and
// moves its results into place. A yield that returned instead of unwinding
// leaves the record for the resume to complete (see lua_yieldk). Inline: the
// virtual machine calls host functions through it.
inline void luaD_callhost(lua_State *L, StkId func, lua_CFunction f, int nresults) {
  ptrdiff_t funcr = savestack(L, func);
  L->nargs = cast_int(L->top - func) - 1;
  luaD_checkstack(L, LUA_MINSTACK);
  CallInfo *ci = L->ci->next ? L->ci->next : luaE_extendCI(L);
  L->ci = ci;
  ci->nresults = cast(short, nresults);
  ci->func = restorestack(L, funcr);
  ci->top = L->top + LUA_MINSTACK;
  ci->callstatus = 0;
  luaC_checkGC(L);
  int n = (*f)(L);
  if (luai_unlikely(L->status == LUA_YIELD)) return;
  luaD_poscall(L, L->top - n);
}

// Enters a script function without variable arguments whose closure is at
// func, with its arguments above it up to the top: missing parameters
// become nil, and a new call record starts at its first instruction. Inline:
// the virtual machine calls script functions through it.
inline void luaD_enterfixed(lua_State *L, StkId func, int nresults, Proto *p) {
  ptrdiff_t funcr = savestack(L, func);
  luaD_checkstack(L, p->maxstacksize + p->numparams);
  func = restorestack(L, funcr);
  StkId base = func + 1;
  for (StkId a = L->top; a < base + p->numparams; a++) setnilvalue(a);  // missing parameters
  CallInfo *ci = L->ci->next ? L->ci->next : luaE_extendCI(L);
  L->ci = ci;
  ci->nresults = cast(short, nresults);
  ci->func = func;
  ci->u.l.base = base;
  ci->top = base + p->maxstacksize;
  ci->u.l.savedpc = p->code;
  ci->u.l.k = p->k;
  ci->callstatus = CIST_LUA;
  L->top = ci->top;
  luaC_checkGC(L);
}
