// The debug interface's access to the local variables of active functions.
#include "lang/ldebug.h"
#include "lang/lfunc.h"
#include "lang/lobject.h"
#include "lang/lstate.h"

// The slot of local n of a call record and its name, or NULL. Negative n
// name the extra arguments of a vararg script function; a slot without a
// declared name that lies inside the frame is a "(*temporary)".
static const char *findlocal(lua_State *L, CallInfo *ci, int n, StkId *pos) {
  const char *name = nullptr;
  StkId base;
  if (isLua(ci)) {
    const Proto *p = ci_func(ci)->p;
    if (n < 0) {
      // The extra arguments lie between the function and the fixed parameters' copies.
      int extra = cast_int(ci->u.l.base - ci->func) - p->numparams - 1;
      if (-n > extra) return nullptr;
      *pos = ci->func + p->numparams + (-n);
      return "(*vararg)";
    }
    base = ci->u.l.base;
    name = luaF_getlocalname(p, n, pcRel(ci->u.l.savedpc, p));
  } else {
    base = ci->func + 1;
  }
  if (name == nullptr) {
    StkId limit = (ci == L->ci) ? L->top : ci->next->func;
    if (n <= 0 || limit - base < n) return nullptr;
    name = "(*temporary)";
  }
  *pos = base + (n - 1);
  return name;
}

const char *lua_getlocal(lua_State *L, const lua_Debug *ar, int n) {
  if (ar == nullptr) {
    // A function on the top of the stack, not running: its parameters only.
    if (!isLfunction(L->top - 1)) return nullptr;
    return luaF_getlocalname(clLvalue(L->top - 1)->p, n, 0);
  }
  StkId pos = nullptr;
  const char *name = findlocal(L, ar->i_ci, n, &pos);
  if (name) {
    setobj2s(L, L->top, pos);
    L->top++;
  }
  return name;
}

const char *lua_setlocal(lua_State *L, const lua_Debug *ar, int n) {
  StkId pos = nullptr;
  const char *name = findlocal(L, ar->i_ci, n, &pos);
  if (name) setobjs2s(L, pos, L->top - 1);
  L->top--;
  return name;
}
