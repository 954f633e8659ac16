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
#include "lang/ltm.h"
#include "lang/lundump.h"
#include "lang/lvm.h"

// One protected execution in progress; errors are thrown as a pointer to it.
struct lua_longjmp {
  lua_longjmp *previous;
  volatile int status;
};

void luaD_seterrorobj(lua_State *L, int errcode, StkId oldtop) {
  switch (errcode) {
    case LUA_ERRMEM: setsvalue2s(L, oldtop, G(L)->memerrmsg); break;
    case LUA_ERRERR: setsvalue2s(L, oldtop, G(L)->errerrmsg); break;
    default: setobjs2s(L, oldtop, L->top - 1); break;
  }
  L->top = oldtop + 1;
}

void luaD_throw(lua_State *L, int errcode) {
  if (L->errorJmp != nullptr) {
    L->errorJmp->status = errcode;
    throw L->errorJmp;
  }
  // No handler in this thread: it dies, and the main thread's handler (if
  // any) receives the error.
  global_State *g = G(L);
  L->status = cast_byte(errcode);
  if (g->mainthread->errorJmp != nullptr) {
    setobjs2s(L, g->mainthread->top++, L->top - 1);
    luaD_throw(g->mainthread, errcode);
  }
  if (g->panic) g->panic(L);
  abort();
}

int luaD_rawrunprotected(lua_State *L, Pfunc f, void *ud) {
  unsigned short oldnCcalls = L->nCcalls;
  lua_longjmp lj;
  lj.status = LUA_OK;
  lj.previous = L->errorJmp;
  L->errorJmp = &lj;
  try {
    f(L, ud);
  } catch (lua_longjmp *e) {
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
static void correct_stack(lua_State *L, uintptr_t oldstack) {
  auto fix = [&](StkId p) -> StkId { return L->stack + ((uintptr_t)p - oldstack) / sizeof(TValue); };
  L->top = fix(L->top);
  for (GCObject *up = L->openupval; up != nullptr; up = up->next) gco2uv(up)->v = fix(gco2uv(up)->v);
  for (CallInfo *ci = L->ci; ci != nullptr; ci = ci->previous) {
    ci->top = fix(ci->top);
    ci->func = fix(ci->func);
    if (isLua(ci)) ci->u.l.base = fix(ci->u.l.base);
  }
}

static void set_stack(lua_State *L, TValue *newstack, int newsize, uintptr_t oldstack) {
  for (int i = L->stacksize; i < newsize; i++) setnilvalue(newstack + i);
  L->stack = newstack;
  L->stacksize = newsize;
  L->stack_last = L->stack + newsize - EXTRA_STACK;
  correct_stack(L, oldstack);
}

#define ERRORSTACKSIZE (LUAI_MAXSTACK + 200)

void luaD_reallocstack(lua_State *L, int newsize) {
  uintptr_t oldstack = (uintptr_t)L->stack;
  TValue *newstack = L->stack;
  luaM_reallocvector(L, newstack, L->stacksize, newsize, TValue);
  set_stack(L, newstack, newsize, oldstack);
}

// Shrinking runs after errors, outside any protection: an allocator that
// refuses even a smaller block leaves the stack as it is.
static void shrink_stack_to(lua_State *L, int newsize) {
  global_State *g = G(L);
  uintptr_t oldstack = (uintptr_t)L->stack;
  size_t oldbytes = (size_t)L->stacksize * sizeof(TValue), newbytes = (size_t)newsize * sizeof(TValue);
  kirna_layout_size = (size_t)newsize * luaM_layout<TValue>::size;
  void *block = g->frealloc(g->ud, L->stack, oldbytes, newbytes);
  if (block == nullptr) return;
  g->GCdebt += (l_mem)newbytes - (l_mem)oldbytes;
  set_stack(L, static_cast<TValue *>(block), newsize, oldstack);
}

void luaD_growstack(lua_State *L, int n) {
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

static int stack_in_use(lua_State *L) {
  StkId lim = L->top;
  for (CallInfo *ci = L->ci; ci != nullptr; ci = ci->previous)
    if (lim < ci->top) lim = ci->top;
  return cast_int(lim - L->stack) + 1;
}

void luaD_shrinkstack(lua_State *L) {
  int inuse = stack_in_use(L);
  int goodsize = inuse + (inuse / 8) + 2 * EXTRA_STACK;
  if (goodsize > LUAI_MAXSTACK) goodsize = LUAI_MAXSTACK;
  if (inuse <= LUAI_MAXSTACK) luaE_freeCI(L);
  if (inuse <= LUAI_MAXSTACK && goodsize < L->stacksize) shrink_stack_to(L, goodsize);
}

int luaD_pcall(lua_State *L, Pfunc func, void *u, ptrdiff_t old_top, ptrdiff_t ef) {
  CallInfo *old_ci = L->ci;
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

// Calls.

#define next_ci(L) (L->ci = (L->ci->next ? L->ci->next : luaE_extendCI(L)))

// Moves the fixed parameters of a vararg function above its actual
// arguments; the new base is the old top.
static StkId adjust_varargs(lua_State *L, Proto *p, int actual) {
  int nfixargs = p->numparams;
  StkId fixed = L->top - actual;
  StkId base = L->top;
  for (int i = 0; i < nfixargs; i++) {
    setobjs2s(L, L->top++, fixed + i);
    setnilvalue(fixed + i);
  }
  return base;
}

// Inserts the "__call" metamethod of the value at func below it.
static StkId try_call_tm(lua_State *L, StkId func) {
  const TValue *tm = luaT_gettmbyobj(L, func, TM_CALL);
  ptrdiff_t funcr = savestack(L, func);
  if (!ttisfunction(tm)) luaG_typeerror(L, func, "call");
  for (StkId p = L->top; p > func; p--) setobjs2s(L, p, p - 1);
  incr_top(L);
  func = restorestack(L, funcr);
  setobj2s(L, func, tm);
  return func;
}

// luaD_precall for the kinds of value it does not take in its own frame:
// script functions with variable arguments, host closures, and values with
// a "__call" metamethod.
[[gnu::noinline]] static int precall_other(lua_State *L, StkId func, int nresults) {
  CallInfo *ci;
  ptrdiff_t funcr = savestack(L, func);
  switch (ttype(func)) {
    case LUA_TCCL: luaD_callhost(L, func, clCvalue(func)->f, nresults); return 1;
    case LUA_TLCL: {  // with variable arguments
      Proto *p = clLvalue(func)->p;
      lua_assert(p->is_vararg);
      int n = cast_int(L->top - func) - 1;  // actual arguments
      luaD_checkstack(L, p->maxstacksize + p->numparams);
      for (; n < p->numparams; n++) setnilvalue(L->top++);  // missing ones
      StkId base = adjust_varargs(L, p, n);
      func = restorestack(L, funcr);
      ci = next_ci(L);
      ci->nresults = cast(short, nresults);
      ci->func = func;
      ci->u.l.base = base;
      ci->top = base + p->maxstacksize;
      ci->u.l.savedpc = p->code;
      ci->u.l.k = p->k;
      ci->callstatus = CIST_LUA;
      L->top = ci->top;
      luaC_checkGC(L);
      return 0;
    }
    default: func = try_call_tm(L, func); return luaD_precall(L, func, nresults);
  }
}

[[gnu::noinline]] static void call_light(lua_State *L, StkId func, int nresults) {
  luaD_callhost(L, func, fvalue(func), nresults);
}

// A fast host function has no call record: the arguments lie just below the
// top, and the result replaces the function.
[[gnu::noinline]] static void call_fast(lua_State *L, StkId func, int nresults) {
  ptrdiff_t funcr = savestack(L, func);
  lua_FastCFunction ff = ffvalue(func);
  L->nargs = cast_int(L->top - func) - 1;
  lua_Number r = ff(L);
  func = restorestack(L, funcr);
  setnvalue(func, r);
  L->top = func + 1;
  // Further wanted results are nil. With a fixed count the top ends just
  // past them, as after any call (the machine resets it anyway).
  if (nresults >= 0) {
    for (int n = 1; n < nresults; n++) setnilvalue(func + n);
    L->top = func + nresults;
  }
}

// The common cases first, each in a light frame: a script function without
// variable arguments, a light host function and a fast one.
int luaD_precall(lua_State *L, StkId func, int nresults) {
  if (ttisLclosure(func)) {
    Proto *p = clLvalue(func)->p;
    if (!p->is_vararg) {
      luaD_enterfixed(L, func, nresults, p);
      return 0;
    }
  } else if (ttislcf(func)) {
    call_light(L, func, nresults);
    return 1;
  } else if (ttisfcf(func)) {
    call_fast(L, func, nresults);
    return 1;
  }
  return precall_other(L, func, nresults);
}

void luaD_enterCcall(lua_State *L) {
  if (++L->nCcalls >= LUAI_MAXCCALLS) {
    if (L->nCcalls == LUAI_MAXCCALLS) luaG_runerror(L, "C stack overflow");
    else if (L->nCcalls >= (LUAI_MAXCCALLS + (LUAI_MAXCCALLS >> 3))) luaD_throw(L, LUA_ERRERR);
  }
}

void luaD_call(lua_State *L, StkId func, int nresults, int allowyield) {
  luaD_enterCcall(L);
  if (!allowyield) L->nny++;
  if (!luaD_precall(L, func, nresults)) luaV_execute(L);
  if (!allowyield) L->nny--;
  L->nCcalls--;
}

// Coroutines.

#define adjustresults(L, nres)                                             \
  {                                                                        \
    if ((nres) == LUA_MULTRET && L->ci->top < L->top) L->ci->top = L->top; \
  }

// Completes the host function of the current call record, which was
// interrupted by a yield inside a call it made with a continuation.
static void finish_host_call(lua_State *L) {
  CallInfo *ci = L->ci;
  if (ci->callstatus & CIST_YPCALL) {
    ci->callstatus &= ~CIST_YPCALL;
    L->errfunc = ci->u.c.old_errfunc;
  }
  adjustresults(L, ci->nresults);
  if (!(ci->callstatus & CIST_STAT)) ci->u.c.status = LUA_YIELD;
  ci->callstatus = cast(unsigned short, (ci->callstatus & ~(CIST_YPCALL | CIST_STAT)) | CIST_YIELDED);
  int n = (*ci->u.c.k)(L);
  if (L->status == LUA_YIELD) return;  // the continuation yielded by returning
  luaD_poscall(L, L->top - n);
}

// Finishes every interrupted call record down to the base one.
static void unroll(lua_State *L, void *ud) {
  (void)ud;
  for (;;) {
    if (L->ci == &L->base_ci || L->status == LUA_YIELD) return;
    if (!isLua(L->ci)) {
      finish_host_call(L);
    } else {
      luaV_finishOp(L);
      luaV_execute(L);
    }
  }
}

// The innermost yieldable protected call of the thread, or null.
static CallInfo *find_pcall(lua_State *L) {
  for (CallInfo *ci = L->ci; ci != nullptr; ci = ci->previous)
    if (ci->callstatus & CIST_YPCALL) return ci;
  return nullptr;
}

// An error inside a coroutine stops at its innermost yieldable protected
// call, whose continuation then runs with the error status.
static int recover(lua_State *L, int status) {
  CallInfo *ci = find_pcall(L);
  if (ci == nullptr) return 0;
  StkId oldtop = restorestack(L, ci->extra);
  luaF_close(L, oldtop);
  luaD_seterrorobj(L, status, oldtop);
  L->ci = ci;
  L->allowhook = ci->u.c.old_allowhook;
  L->nny = 0;
  luaD_shrinkstack(L);
  L->errfunc = ci->u.c.old_errfunc;
  ci->callstatus |= CIST_STAT;
  ci->u.c.status = cast_byte(status);
  return 1;
}

// Refuses a resume: the message replaces the arguments, the thread keeps
// its status.
[[noreturn]] static void resume_error(lua_State *L, const char *msg, StkId firstArg) {
  L->top = firstArg;
  setsvalue2s(L, L->top, luaS_new(L, msg));
  incr_top(L);
  luaD_throw(L, -1);
}

static void resume(lua_State *L, void *ud) {
  int nCcalls = L->nCcalls;
  StkId firstArg = static_cast<StkId>(ud);
  CallInfo *ci = L->ci;
  if (nCcalls >= LUAI_MAXCCALLS) resume_error(L, "C stack overflow", firstArg);
  if (L->status == LUA_OK) {
    if (ci != &L->base_ci) resume_error(L, "cannot resume non-suspended coroutine", firstArg);
    if (!luaD_precall(L, firstArg - 1, LUA_MULTRET)) luaV_execute(L);
  } else if (L->status != LUA_YIELD) {
    resume_error(L, "cannot resume dead coroutine", firstArg);
  } else {
    L->status = LUA_OK;
    if (isLua(ci)) {
      // Stopped by a superyield: the values of this resume are dropped and
      // the interrupted instruction runs again.
      L->top = ci->func + 1;
      ci->func = restorestack(L, ci->extra);
      luaV_execute(L);
    } else {
      ci->func = restorestack(L, ci->extra);
      if (ci->u.c.k != nullptr) {  // a continuation takes the values
        ci->u.c.status = LUA_YIELD;
        ci->callstatus |= CIST_YIELDED;
        int n = (*ci->u.c.k)(L);
        if (L->status == LUA_YIELD) return;  // yielded again by returning
        firstArg = L->top - n;
      }
      luaD_poscall(L, firstArg);  // the yield's results are the resume's values
    }
    unroll(L, nullptr);
  }
}

int lua_resume(lua_State *L, lua_State *from, int nargs) {
  if (L->status == LUA_OK && L->ci != &L->base_ci) {
    // Running or normal (a coroutine resuming itself, say): refused before
    // anything of the running thread's call state is touched.
    L->top -= nargs;
    luaD_checkstack(L, 1);
    setsvalue2s(L, L->top, luaS_newliteral(L, "cannot resume non-suspended coroutine"));
    L->top++;
    return LUA_ERRRUN;
  }
  L->nCcalls = cast(unsigned short, (from) ? from->nCcalls + 1 : 1);
  L->nny = 0;
  L->baseCcalls = L->nCcalls;
  int status = luaD_rawrunprotected(L, resume, L->top - nargs);
  if (status == -1) {
    status = LUA_ERRRUN;
  } else {
    if (status == LUA_OK && L->status == LUA_YIELD) status = LUA_YIELD;  // yielded by returning
    while (status != LUA_OK && status != LUA_YIELD) {
      if (recover(L, status)) {
        status = luaD_rawrunprotected(L, unroll, nullptr);
        if (status == LUA_OK && L->status == LUA_YIELD) status = LUA_YIELD;
      } else {  // the thread dies, its call chain kept for a traceback
        L->status = cast_byte(status);
        luaD_seterrorobj(L, status, L->top);
        L->ci->top = L->top;
        break;
      }
    }
  }
  L->nny = 1;
  L->nCcalls--;
  return status;
}

int lua_yieldk(lua_State *L, int nresults, int ctx, lua_CFunction k) {
  CallInfo *ci = L->ci;
  if (L->nny > 0) {
    if (L != G(L)->mainthread) luaG_runerror(L, "attempt to yield across a C-call boundary");
    else luaG_runerror(L, "attempt to yield from outside a coroutine");
  }
  L->status = LUA_YIELD;
  ci->extra = savestack(L, ci->func);
  if (isLua(ci)) return 0;  // a superyield: the machine completes it
  ci->u.c.k = k;
  if (k != nullptr) ci->u.c.ctx = ctx;
  ci->func = L->top - nresults - 1;  // the yielded values become the results
  // When no nested call lies between the resume and this host function,
  // which a script function called, the yield returns through the machine
  // to the resume instead of unwinding: the host function must return this
  // call's result at once, and the machine returns when it sees the status.
  if (L->nCcalls == L->baseCcalls && ci->previous != nullptr && isLua(ci->previous)) return -1;
  luaD_throw(L, LUA_YIELD);
}

int lua_is_superyielded(lua_State *L) {
  return L->status == LUA_YIELD && isLua(L->ci) && (L->ci->callstatus & CIST_HOOKYIELD) != 0;
}

// Loading a chunk.

struct SParser {
  Zio *z;
  Mbuffer buff;  // the lexer's token buffer
  Dyndata dyd;   // the parser's dynamic lists
  const char *mode;
  const char *name;
};

static void check_mode(lua_State *L, const char *mode, const char *x) {
  if (mode && strchr(mode, x[0]) == nullptr) {
    luaO_pushfstring(L, "attempt to load a %s chunk (mode is '%s')", x, mode);
    luaD_throw(L, LUA_ERRSYNTAX);
  }
}

static void f_parser(lua_State *L, void *ud) {
  SParser *p = static_cast<SParser *>(ud);
  int c = zgetc(p->z);
  Closure *cl;
  if (c == LUA_SIGNATURE[0]) {
    check_mode(L, p->mode, "binary");
    cl = luaU_undump(L, p->z, &p->buff, p->name);
  } else {
    check_mode(L, p->mode, "text");
    cl = luaY_parser(L, p->z, &p->buff, &p->dyd, p->name, c);
  }
  // Fresh upvalues, each closed and holding nil.
  LClosure *lcl = &cl->l;
  for (int i = 0; i < lcl->nupvalues; i++) {
    UpVal *up = luaF_newupval(L);
    lcl->upvals[i] = up;
    luaC_objbarrier(L, lcl, up);
  }
}

int luaD_protectedparser(lua_State *L, Zio *z, const char *name, const char *mode) {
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
