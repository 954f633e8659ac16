// Runtime errors with the names of the variables involved, and the debug
// queries (call levels and function information) that error positions and
// tracebacks use.
#include "lang/ldebug.h"

#include <cstring>

#include "lang/hooks.h"
#include "lang/ldo.h"
#include "lang/lfunc.h"
#include "lang/lobject.h"
#include "lang/lopcodes.h"
#include "lang/lstring.h"
#include "lang/ltable.h"
#include "lang/ltm.h"
#include "lang/lvm.h"

// A type error starts from the offending value, finds which upvalue or register of the running
// script function holds it, and searches the bytecode for a name. luaG_runerror then pushes the
// formatted message, and luaG_errormsg passes it to the message handler, if one is set, and
// throws. For queries, lua_getstack stores a call record in a lua_Debug, which lua_getinfo fills
// according to the option letters. Both sides rely on getobjname to name a register.
#define LUA_ENV "_ENV"

// savedpc already points past the instruction being executed, which is why pcRel subtracts one; ci
// must be a script function's record.
static int currentpc(CallInfo *ci) { return pcRel(ci->u.l.savedpc, ci_func(ci)->p); }

int luaG_currentline(CallInfo *ci) {
  Proto *p = ci_func(ci)->p;
  return getfuncline(p, pcRel(ci->u.l.savedpc, p));
}

// Call levels.

int lua_getstack(lua_State *L, int level, lua_Debug *ar) {
  if (level < 0) return 0;
  CallInfo *ci = L->ci;
  // Level 0 is the running function, and base_ci is not a level: with two calls active, level 2
  // steps down to base_ci and the query returns 0.
  for (; level > 0 && ci != &L->base_ci; ci = ci->previous) level--;
  if (level == 0 && ci != &L->base_ci) {
    ar->i_ci = ci;
    return 1;
  }
  return 0;
}

// Naming registers by symbolic execution.

static const char *upvalname(const Proto *p, int uv) {
  TString *s = p->upvalues[uv].name;
  return s == nullptr ? "?" : getstr(s);
}

// A write before jmptarget may be jumped over, so it proves nothing: after a jump to 7, a write at
// 5 gives -1 and one at 7 gives 7.
static int filterpc(int pc, int jmptarget) { return pc < jmptarget ? -1 : pc; }

// The last instruction before lastpc that sets register reg, or -1 when
// none does or when a jump may skip it.
static int findsetreg(const Proto *p, int lastpc, int reg) {
  int setreg = -1;
  int jmptarget = 0;
  for (int pc = 0; pc < lastpc; pc++) {
    Instruction i = luaP_source(p->code[pc]);
    OpCode op = GET_OPCODE(i);
    int a = GETARG_A(i);
    switch (op) {
      case OP_LOADNIL:
        if (a <= reg && reg <= a + GETARG_B(i)) setreg = filterpc(pc, jmptarget);
        break;
      case OP_TFORCALL:
        if (reg >= a + 2) setreg = filterpc(pc, jmptarget);
        break;
      case OP_CALL:
      case OP_TAILCALL:
        // A call may overwrite its function's register and those above it, so older writes there
        // no longer count.
        if (reg >= a) setreg = filterpc(pc, jmptarget);
        break;
      case OP_JMP: {
        int dest = pc + 1 + GETARG_sBx(i);
        // Only forward jumps landing at or before lastpc can skip a write on the way there; the
        // farthest target is kept.
        if (pc < dest && dest <= lastpc && dest > jmptarget) jmptarget = dest;
        break;
      }
      case OP_TEST:
        if (reg == a) setreg = filterpc(pc, jmptarget);
        break;
      default:
        if (testAMode(op) && reg == a) setreg = filterpc(pc, jmptarget);
        break;
    }
  }
  return setreg;
}

static const char *getobjname(const Proto *p, int lastpc, int reg, const char **name);

// The name of a key operand: a string constant, or a register that holds one.
static void kname(const Proto *p, int pc, int c, const char **name) {
  if (ISK(c)) {
    const TValue *kv = &p->k[INDEXK(c)];
    if (ttisstring(kv)) {
      *name = svalue(kv);
      return;
    }
  } else {
    const char *what = getobjname(p, pc, c, name);
    // Of the kinds getobjname returns, only "constant" starts with 'c'. A key held in a local
    // variable gives "?", since the variable's name is not the key.
    if (what && *what == 'c') return;
  }
  *name = "?";
}

static const char *getobjname(const Proto *p, int lastpc, int reg, const char **name) {
  *name = luaF_getlocalname(p, reg + 1, lastpc);
  if (*name) return "local";
  int pc = findsetreg(p, lastpc, reg);
  if (pc == -1) return nullptr;
  Instruction i = luaP_source(p->code[pc]);
  OpCode op = GET_OPCODE(i);
  switch (op) {
    case OP_MOVE: {
      int b = GETARG_B(i);
      // Only a copy from a lower register is followed. The search restarts at pc, so each step
      // goes further back and the recursion ends.
      if (b < GETARG_A(i)) return getobjname(p, pc, b, name);
      break;
    }
    case OP_GETTABUP:
    case OP_GETTABLE: {
      int t = GETARG_B(i);
      const char *vn = (op == OP_GETTABLE) ? luaF_getlocalname(p, t + 1, pc) : upvalname(p, t);
      kname(p, pc, GETARG_C(i), name);
      // An access through a table named _ENV is a global: print gives global 'print', while t.x
      // gives field 'x'.
      return (vn && strcmp(vn, LUA_ENV) == 0) ? "global" : "field";
    }
    case OP_GETUPVAL: *name = upvalname(p, GETARG_B(i)); return "upvalue";
    case OP_LOADK:
    case OP_LOADKX: {
      int b = (op == OP_LOADK) ? GETARG_Bx(i) : GETARG_Ax(luaP_source(p->code[pc + 1]));
      if (ttisstring(&p->k[b])) {
        *name = svalue(&p->k[b]);
        return "constant";
      }
      break;
    }
    case OP_SELF: kname(p, pc, GETARG_C(i), name); return "method";
    default: break;
  }
  return nullptr;
}

// How the function of call record ci was called, seen from its caller.
static const char *getfuncname(lua_State *L, CallInfo *ci, const char **name) {
  const Proto *p = ci_func(ci)->p;
  // ci is the calling record here, and must be a script function's: its current instruction made
  // the call.
  int pc = currentpc(ci);
  Instruction i = luaP_source(p->code[pc]);
  int tm;
  OpCode op = GET_OPCODE(i);
  switch (op) {
    case OP_CALL:
    case OP_TAILCALL: return getobjname(p, pc, GETARG_A(i), name);
    case OP_TFORCALL: *name = "for iterator"; return "for iterator";
    case OP_SELF:
    case OP_GETTABUP:
    case OP_GETTABLE: tm = TM_INDEX; break;
    case OP_SETTABUP:
    case OP_SETTABLE: tm = TM_NEWINDEX; break;
    case OP_EQ: tm = TM_EQ; break;
    case OP_LEN: tm = TM_LEN; break;
    case OP_LT: tm = TM_LT; break;
    case OP_LE: tm = TM_LE; break;
    case OP_CONCAT: tm = TM_CONCAT; break;
    default:
      if (op >= OP_ADD && op <= OP_UNM) {
        tm = op - OP_ADD + TM_ADD;  // the operators and their events share one order
        break;
      }
      return nullptr;
  }
  *name = getstr(G(L)->tmname[tm]);
  return "metamethod";
}

// Function information.

static void funcinfo(lua_Debug *ar, Closure *cl) {
  if (cl == nullptr || cl->c.tt == LUA_TCCL) {
    ar->source = "=[C]";
    ar->linedefined = -1;
    ar->lastlinedefined = -1;
    ar->what = "C";
  } else {
    Proto *p = cl->l.p;
    ar->source = p->source ? getstr(p->source) : "=?";
    ar->linedefined = p->linedefined;
    ar->lastlinedefined = p->lastlinedefined;
    ar->what = (ar->linedefined == 0) ? "main" : "Lua";
  }
  luaO_chunkid(ar->short_src, ar->source, LUA_IDSIZE);
}

static void collectvalidlines(lua_State *L, Closure *f) {
  if (f == nullptr || f->c.tt == LUA_TCCL) {
    setnilvalue(L->top);
    incr_top(L);
    return;
  }
  const Proto *p = f->l.p;
  Table *t = luaH_new(L);
  // The table goes on the stack before it is filled, so that the collector can reach it while
  // insertions allocate.
  sethvalue(L, L->top, t);
  incr_top(L);
  TValue v;
  setbvalue(&v, 1);
  for (int i = 0; i < p->sizelineinfo; i++) luaH_setint(L, t, p->lineinfo[i], &v);
}

static int auxgetinfo(lua_State *L, const char *what, lua_Debug *ar, Closure *f, CallInfo *ci) {
  int status = 1;
  for (; *what; what++) {
    switch (*what) {
      case 'S': funcinfo(ar, f); break;
      case 'l': ar->currentline = (ci && isLua(ci)) ? luaG_currentline(ci) : -1; break;
      case 'u':
        ar->nups = (f == nullptr) ? 0 : f->c.nupvalues;
        if (f == nullptr || f->c.tt == LUA_TCCL) {
          ar->isvararg = 1;
          ar->nparams = 0;
        } else {
          ar->isvararg = f->l.p->is_vararg;
          ar->nparams = f->l.p->numparams;
        }
        break;
      case 't': ar->istailcall = (ci) ? (ci->callstatus & CIST_TAIL) != 0 : 0; break;
      case 'n':
        // A tail call has replaced its caller's record, so the current instruction of the previous
        // record is not the one that made the call.
        if (ci != nullptr && !(ci->callstatus & CIST_TAIL) && ci->previous != nullptr && isLua(ci->previous))
          ar->namewhat = getfuncname(L, ci->previous, &ar->name);
        else ar->namewhat = nullptr;
        if (ar->namewhat == nullptr) {
          ar->namewhat = "";
          ar->name = nullptr;
        }
        break;
      case 'L':
      case 'f': break;  // handled by lua_getinfo
      default: status = 0;
    }
  }
  return status;
}

int lua_getinfo(lua_State *L, const char *what, lua_Debug *ar) {
  CallInfo *ci;
  StkId func;
  if (*what == '>') {
    ci = nullptr;
    func = L->top - 1;
    what++;
    // The function to describe is popped, but func still points at its slot; nothing may be pushed
    // before the 'f' step below reads it.
    L->top--;
  } else {
    ci = ar->i_ci;
    func = ci->func;
  }
  Closure *cl = ttisclosure(func) ? clvalue(func) : nullptr;
  int status = auxgetinfo(L, what, ar, cl, ci);
  if (strchr(what, 'f')) {
    setobjs2s(L, L->top, func);
    incr_top(L);
  }
  if (strchr(what, 'L')) collectvalidlines(L, cl);
  return status;
}

// Runtime errors.

static const char *getupvalname(CallInfo *ci, const TValue *o, const char **name) {
  LClosure *c = ci_func(ci);
  for (int i = 0; i < c->nupvalues; i++) {
    if (c->upvals[i]->v == o) {
      *name = upvalname(c->p, i);
      return "upvalue";
    }
  }
  return nullptr;
}

static bool isinstack(CallInfo *ci, const TValue *o) {
  // o may point outside the stack, so each slot is tested for equality; ordering unrelated
  // pointers has no reliable result in C++.
  for (StkId p = ci->u.l.base; p < ci->top; p++)
    if (o == p) return true;
  return false;
}

void luaG_typeerror(lua_State *L, const TValue *o, const char *op) {
  CallInfo *ci = L->ci;
  const char *name = nullptr;
  const char *kind = nullptr;
  const char *t = objtypename(o);
  if (isLua(ci)) {
    kind = getupvalname(ci, o, &name);
    if (!kind && isinstack(ci, o))
      kind = getobjname(ci_func(ci)->p, currentpc(ci), cast_int(o - ci->u.l.base), &name);
  }
  // Calling an undefined global foo ends as "attempt to call global 'foo' (a nil value)"; when no
  // name is found, the shorter message below is used.
  if (kind) luaG_runerror(L, "attempt to %s %s '%s' (a %s value)", op, kind, name, t);
  luaG_runerror(L, "attempt to %s a %s value", op, t);
}

void luaG_concaterror(lua_State *L, StkId p1, StkId p2) {
  // Strings and numbers can be concatenated, so if p1 is one, p2 is to blame: for "a" .. {} it is
  // the table.
  if (ttisstring(p1) || ttisnumber(p1)) p1 = p2;
  luaG_typeerror(L, p1, "concatenate");
}

void luaG_aritherror(lua_State *L, const TValue *p1, const TValue *p2) {
  TValue temp;
  if (luaV_tonumber(p1, &temp) == nullptr) p2 = p1;  // the first is to blame
  luaG_typeerror(L, p2, "perform arithmetic on");
}

void luaG_ordererror(lua_State *L, const TValue *p1, const TValue *p2) {
  const char *t1 = objtypename(p1);
  const char *t2 = objtypename(p2);
  if (t1 == t2) luaG_runerror(L, "attempt to compare two %s values", t1);
  luaG_runerror(L, "attempt to compare %s with %s", t1, t2);
}

void luaG_errormsg(lua_State *L) {
  if (L->errfunc != 0) {  // a message handler replaces the message
    StkId errfunc = restorestack(L, L->errfunc);
    if (!ttisfunction(errfunc)) luaD_throw(L, LUA_ERRERR);
    // The message moves up one slot and the handler takes its place, forming a call with one
    // argument. The single result stays on top, where luaD_seterrorobj picks it up. An error
    // inside the handler comes back here until the limit in luaD_enterCcall stops it.
    setobjs2s(L, L->top, L->top - 1);
    setobjs2s(L, L->top - 1, errfunc);
    incr_top(L);
    luaD_call(L, L->top - 2, 1, 0);
  }
  luaD_throw(L, LUA_ERRRUN);
}

// Runtime errors carry no position prefix: the line of the script function
// that raised it goes to kirna_runtime_line instead.
void luaG_runerror(lua_State *L, const char *fmt, ...) {
  CallInfo *ci = L->ci;
  va_list argp;
  va_start(argp, fmt);
  luaO_pushvfstring(L, fmt, argp);
  va_end(argp);
  // This must precede luaG_errormsg, which does not return. An error raised while a host function
  // runs leaves the line unchanged.
  if (ci != nullptr && isLua(ci)) kirna_runtime_line = luaG_currentline(ci);
  luaG_errormsg(L);
}
