// Calls, stack management, protected execution, error unwinding and
// coroutines. Errors unwind by C++ exception to the innermost protected call
// of the thread; a yield unwinds the same way to its resume.
#pragma once
#include "lang/lobject.h"
#include "lang/lstate.h"
#include "lang/lzio.h"

#define luaD_checkstack(L, n) \
  if (L->stack_last - L->top <= (n)) luaD_growstack(L, n);
#define incr_top(L) { L->top++; luaD_checkstack(L, 0); }

#define savestack(L, p) ((char*)(p) - (char*)L->stack)
#define restorestack(L, n) ((TValue*)((char*)L->stack + (n)))

typedef void (*Pfunc)(lua_State* L, void* ud);

int luaD_protectedparser(lua_State* L, Zio* z, const char* name, const char* mode);
int luaD_pcall(lua_State* L, Pfunc func, void* u, ptrdiff_t oldtop, ptrdiff_t ef);
// Enters the value at `func`: 1 when a host or fast host function ran to
// completion, 0 when a script function's call record was entered and the
// virtual machine must run it.
int luaD_precall(lua_State* L, StkId func, int nresults);
void luaD_call(lua_State* L, StkId func, int nresults, int allowyield);
int luaD_poscall(lua_State* L, StkId firstResult);
void luaD_reallocstack(lua_State* L, int newsize);
void luaD_growstack(lua_State* L, int n);
void luaD_shrinkstack(lua_State* L);
[[noreturn]] void luaD_throw(lua_State* L, int errcode);
int luaD_rawrunprotected(lua_State* L, Pfunc f, void* ud);
void luaD_seterrorobj(lua_State* L, int errcode, StkId oldtop);
