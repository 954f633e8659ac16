// Runtime errors.
#include "lang/ldebug.h"

#include "lang/hooks.h"
#include "lang/ldo.h"
#include "lang/lobject.h"

int luaG_currentline(CallInfo* ci) {
  Proto* p = ci_func(ci)->p;
  return getfuncline(p, pcRel(ci->u.l.savedpc, p));
}

void luaG_errormsg(lua_State* L) {
  // A message handler, when installed, must be a function; calling it is
  // the call machinery's work.
  if (L->errfunc != 0) {
    StkId errfunc = restorestack(L, L->errfunc);
    if (!ttisfunction(errfunc)) luaD_throw(L, LUA_ERRERR);
  }
  luaD_throw(L, LUA_ERRRUN);
}

// Runtime errors carry no position prefix: the line of the script function
// that raised it goes to kirna_runtime_line instead.
void luaG_runerror(lua_State* L, const char* fmt, ...) {
  CallInfo* ci = L->ci;
  va_list argp;
  va_start(argp, fmt);
  luaO_pushvfstring(L, fmt, argp);
  va_end(argp);
  if (ci != nullptr && isLua(ci)) kirna_runtime_line = luaG_currentline(ci);
  luaG_errormsg(L);
}
