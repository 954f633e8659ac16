// Stack management, protected execution and error unwinding.
#include "lang/ldo.h"

#include <cstdlib>
#include <cstring>

#include "lang/ldebug.h"
#include "lang/lfunc.h"
#include "lang/lgc.h"
#include "lang/lmem.h"
#include "lang/lparser.h"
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

// Moves every pointer into the stack from the old block to the new one. The
// old block is gone; only the old addresses' offsets are used.
static void correct_stack(lua_State* L, uintptr_t oldstack) {
  auto fix = [&](StkId p) -> StkId {
    return L->stack + ((uintptr_t)p - oldstack) / sizeof(TValue);
  };
  L->top = fix(L->top);
  for (GCObject* up = L->openupval; up != nullptr; up = up->next) gco2uv(up)->v = fix(gco2uv(up)->v);
  for (CallInfo* ci = L->ci; ci != nullptr; ci = ci->previous) {
    ci->top = fix(ci->top);
    ci->func = fix(ci->func);
    if (isLua(ci)) ci->u.l.base = fix(ci->u.l.base);
  }
}

static void set_stack(lua_State* L, TValue* newstack, int newsize, uintptr_t oldstack) {
  for (int i = L->stacksize; i < newsize; i++) setnilvalue(newstack + i);
  L->stack = newstack;
  L->stacksize = newsize;
  L->stack_last = L->stack + newsize - EXTRA_STACK;
  correct_stack(L, oldstack);
}

#define ERRORSTACKSIZE (LUAI_MAXSTACK + 200)

void luaD_reallocstack(lua_State* L, int newsize) {
  uintptr_t oldstack = (uintptr_t)L->stack;
  TValue* newstack = L->stack;
  luaM_reallocvector(L, newstack, L->stacksize, newsize, TValue);
  set_stack(L, newstack, newsize, oldstack);
}

// Shrinking runs after errors, outside any protection: an allocator that
// refuses even a smaller block leaves the stack as it is.
static void shrink_stack_to(lua_State* L, int newsize) {
  global_State* g = G(L);
  uintptr_t oldstack = (uintptr_t)L->stack;
  size_t oldbytes = (size_t)L->stacksize * sizeof(TValue), newbytes = (size_t)newsize * sizeof(TValue);
  void* block = g->frealloc(g->ud, L->stack, oldbytes, newbytes);
  if (block == nullptr) return;
  g->GCdebt += (l_mem)newbytes - (l_mem)oldbytes;
  set_stack(L, static_cast<TValue*>(block), newsize, oldstack);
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
  if (inuse <= LUAI_MAXSTACK && goodsize < L->stacksize) shrink_stack_to(L, goodsize);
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
// Loading a chunk.

struct SParser {
  Zio* z;
  Mbuffer buff;   // the lexer's token buffer
  Dyndata dyd;    // the parser's dynamic lists
  const char* mode;
  const char* name;
};

static void check_mode(lua_State* L, const char* mode, const char* x) {
  if (mode && strchr(mode, x[0]) == nullptr) {
    luaO_pushfstring(L, "attempt to load a %s chunk (mode is '%s')", x, mode);
    luaD_throw(L, LUA_ERRSYNTAX);
  }
}

static void f_parser(lua_State* L, void* ud) {
  SParser* p = static_cast<SParser*>(ud);
  int c = zgetc(p->z);
  Closure* cl;
  if (c == LUA_SIGNATURE[0]) {
    check_mode(L, p->mode, "binary");
    // Precompiled chunks are read by the chunk loader, not built yet.
    luaO_pushfstring(L, "%s: precompiled chunks are not supported", p->name);
    luaD_throw(L, LUA_ERRSYNTAX);
  }
  check_mode(L, p->mode, "text");
  cl = luaY_parser(L, p->z, &p->buff, &p->dyd, p->name, c);
  // Fresh upvalues, each closed and holding nil.
  LClosure* lcl = &cl->l;
  for (int i = 0; i < lcl->nupvalues; i++) {
    UpVal* up = luaF_newupval(L);
    lcl->upvals[i] = up;
    luaC_objbarrier(L, lcl, up);
  }
}

int luaD_protectedparser(lua_State* L, Zio* z, const char* name, const char* mode) {
  SParser p;
  L->nny++;  // loading cannot yield
  p.z = z;
  p.name = name;
  p.mode = mode;
  p.dyd.actvar.arr = nullptr;
  p.dyd.actvar.size = 0;
  p.dyd.gt.arr = nullptr;
  p.dyd.gt.size = 0;
  p.dyd.label.arr = nullptr;
  p.dyd.label.size = 0;
  luaZ_initbuffer(L, &p.buff);
  int status = luaD_pcall(L, f_parser, &p, savestack(L, L->top), L->errfunc);
  luaZ_freebuffer(L, &p.buff);
  luaM_freearray(L, p.dyd.actvar.arr, (size_t)p.dyd.actvar.size);
  luaM_freearray(L, p.dyd.gt.arr, (size_t)p.dyd.gt.size);
  luaM_freearray(L, p.dyd.label.arr, (size_t)p.dyd.label.size);
  L->nny--;
  return status;
}
