// The host interface: stack access, pushes, conversions and raw table access.
#include <cstring>

#include "lang/ldebug.h"
#include "lang/ldo.h"
#include "lang/lfunc.h"
#include "lang/lgc.h"
#include "lang/lmem.h"
#include "lang/lstate.h"
#include "lang/lstring.h"
#include "lang/ltable.h"
#include "lang/lundump.h"
#include "lang/lvm.h"

// The "no value" slot for indices that name nothing.
#define NONVALIDVALUE cast(TValue *, luaO_nilobject)
// Compares addresses, not types: a stack slot that holds nil is still valid, and only the shared
// luaO_nilobject stands for an index that names nothing.
#define isvalid(o) ((o) != luaO_nilobject)
#define ispseudo(i) ((i) <= LUA_REGISTRYINDEX)
// A push stays within the room the running function was given.
#define api_incr_top(L) (L->top++, api_check(L, L->top <= L->ci->top))
// The running function holds at least n values.
#define api_checknelems(L, n) api_check(L, (n) < (L->top - L->ci->func))

// Turns an API index into a slot address: positive counts from func, negative from top, and the
// rest are pseudo-indices. With three arguments top is func + 4, so 3 and -1 both give func + 3,
// while 4 gives the no-value slot. The address points into the stack, so it goes stale as soon as
// the stack is reallocated.
static TValue *index2addr(lua_State *L, int idx) {
  CallInfo *ci = L->ci;
  if (idx > 0) {
    TValue *o = ci->func + idx;
    api_check(L, idx <= ci->top - (ci->func + 1));
    return o >= L->top ? NONVALIDVALUE : o;
  }
  if (!ispseudo(idx)) {
    api_check(L, idx != 0 && -idx <= L->top - (ci->func + 1));
    return L->top + idx;
  }
  if (idx == LUA_REGISTRYINDEX) return &G(L)->l_registry;
  // Upvalues of the running host closure.
  idx = LUA_REGISTRYINDEX - idx;
  if (!ttisCclosure(ci->func)) return NONVALIDVALUE;  // light and fast host functions have none
  CClosure *func = clCvalue(ci->func);
  // LUA_REGISTRYINDEX - 2 arrives here as idx 2 and reads upvalue[1]; a number past nupvalues is
  // answered with the no-value slot, not an error.
  return idx <= func->nupvalues ? &func->upvalue[idx - 1] : NONVALIDVALUE;
}

lua_Alloc lua_getallocf(lua_State *L, void **ud) {
  if (ud) *ud = G(L)->ud;
  return G(L)->frealloc;
}

int lua_absindex(lua_State *L, int idx) {
  // With three values on the stack top - func is 4, so -1 becomes 3. Pseudo-indices do not depend
  // on top and pass through unchanged.
  return (idx > 0 || ispseudo(idx)) ? idx : cast_int(L->top - L->ci->func) + idx;
}

int lua_gettop(lua_State *L) { return cast_int(L->top - (L->ci->func + 1)); }

// Sets the height of the running function's stack. Growing fills the new slots with nil, because
// slots above top hold leftovers of earlier calls. A negative idx is relative to the top: -1
// changes nothing, -2 drops one value.
void lua_settop(lua_State *L, int idx) {
  StkId func = L->ci->func;
  if (idx >= 0) {
    api_check(L, idx <= L->stack_last - (func + 1));
    while (L->top < (func + 1) + idx) setnilvalue(L->top++);
    L->top = (func + 1) + idx;
  } else {
    api_check(L, -(idx + 1) <= (L->top - (func + 1)));
    L->top += idx + 1;
  }
}

void lua_remove(lua_State *L, int idx) {
  StkId p = index2addr(L, idx);
  while (++p < L->top) setobjs2s(L, p - 1, p);
  L->top--;
}

// Shifts the values from p up by one and then puts the old top value at p. The slot at L->top
// serves as scratch: for a b c inserted at 1, the loop leaves a a b with c at top, and the last
// copy gives c a b.
void lua_insert(lua_State *L, int idx) {
  StkId p = index2addr(L, idx);
  for (StkId q = L->top; q > p; q--) setobjs2s(L, q, q - 1);
  setobjs2s(L, p, L->top);
}

// Shared by lua_replace and lua_copy. An index below LUA_REGISTRYINDEX is an upvalue of the
// running closure, which is a heap object the collector may have marked already, so that store
// needs a barrier.
static void move_to(lua_State *L, TValue *fr, int idx) {
  TValue *to = index2addr(L, idx);
  setobj(L, to, fr);
  if (idx < LUA_REGISTRYINDEX) luaC_barrier(L, clCvalue(L->ci->func), fr);
}

void lua_replace(lua_State *L, int idx) {
  api_checknelems(L, 1);
  // The copy comes before the pop because a negative idx counts from the present top: with a b c,
  // replacing -2 overwrites b and leaves a c.
  move_to(L, L->top - 1, idx);
  L->top--;
}

void lua_copy(lua_State *L, int from, int to) { move_to(L, index2addr(L, from), to); }

void lua_pushvalue(lua_State *L, int idx) {
  setobj2s(L, L->top, index2addr(L, idx));
  api_incr_top(L);
}

// Makes room for size more values and reports failure as 0 instead of raising. Slot addresses
// taken before the call may be stale after it, since growing can move the stack.
int lua_checkstack(lua_State *L, int size) {
  int res;
  CallInfo *ci = L->ci;
  if (L->stack_last - L->top > size) {
    res = 1;
  } else {
    // EXTRA_STACK is counted as used so that the reserve above stack_last survives a growth close
    // to LUAI_MAXSTACK. The growth itself runs protected, because running out of memory there
    // raises an error, which here becomes 0.
    int inuse = cast_int(L->top - L->stack) + EXTRA_STACK;
    if (inuse > LUAI_MAXSTACK - size) res = 0;
    else
      res = luaD_rawrunprotected(
                L, [](lua_State *L1, void *ud) { luaD_growstack(L1, *static_cast<int *>(ud)); }, &size) ==
            LUA_OK;
  }
  // Raising ci->top tells the push checks and index2addr that the running function now owns the
  // added room.
  if (res && ci->top < L->top + size) ci->top = L->top + size;
  return res;
}

void lua_xmove(lua_State *from, lua_State *to, int n) {
  if (from == to) return;
  api_checknelems(from, n);
  api_check(from, G(from) == G(to));
  api_check(from, to->ci->top - to->top >= n);
  // Lowering top first makes from->top + i address the moved values from the lowest up, so they
  // arrive in the same order. The receiving stack is not grown here; it must already have room for
  // n.
  from->top -= n;
  for (int i = 0; i < n; i++) setobj2s(to, to->top++, from->top + i);
}

// Access.

int lua_type(lua_State *L, int idx) {
  StkId o = index2addr(L, idx);
  // Tells an index that names nothing (LUA_TNONE) from a slot that holds nil. ttypenv drops the
  // variant bits, so all kinds of function report one type.
  return isvalid(o) ? ttypenv(o) : LUA_TNONE;
}

const char *lua_typename(lua_State *L, int t) {
  (void)L;
  return ttypename(t);
}

int lua_iscfunction(lua_State *L, int idx) {
  StkId o = index2addr(L, idx);
  return ttislcf(o) || ttisfcf(o) || ttisCclosure(o);
}

int lua_isnumber(lua_State *L, int idx) {
  TValue n;
  const TValue *o = index2addr(L, idx);
  // A string that reads as a number counts too; the conversion goes to the local n and the stack
  // slot keeps its string.
  return tonumber(o, &n);
}

int lua_isstring(lua_State *L, int idx) {
  int t = lua_type(L, idx);
  return t == LUA_TSTRING || t == LUA_TNUMBER;
}

int lua_isuserdata(lua_State *L, int idx) {
  const TValue *o = index2addr(L, idx);
  return ttisuserdata(o) || ttislightuserdata(o);
}

int lua_rawequal(lua_State *L, int index1, int index2) {
  StkId o1 = index2addr(L, index1);
  StkId o2 = index2addr(L, index2);
  // An index that names nothing equals nothing, not even another such index.
  return isvalid(o1) && isvalid(o2) && luaV_rawequalobj(o1, o2);
}

lua_Number lua_tonumberx(lua_State *L, int idx, int *isnum) {
  TValue n;
  const TValue *o = index2addr(L, idx);
  // For a string, tonumber converts into n and points o at it, which is why the result is read
  // through o afterwards. A failed conversion returns 0, so only isnum tells it from a real zero.
  if (tonumber(o, &n)) {
    if (isnum) *isnum = 1;
    return nvalue(o);
  }
  if (isnum) *isnum = 0;
  return 0;
}

// lua_tonumberx out of line: its conversion of a string needs a frame that
// lua_tointegerx's number case does without.
[[gnu::noinline]] static lua_Number converted_number(lua_State *L, int idx, int *isnum) {
  return lua_tonumberx(L, idx, isnum);
}

lua_Integer lua_tointegerx(lua_State *L, int idx, int *isnum) {
  const TValue *o = index2addr(L, idx);
  if (ttisnumber(o)) {
    if (isnum) *isnum = 1;
    return kirna_num2int(nvalue(o));
  }
  return kirna_num2int(converted_number(L, idx, isnum));
}

lua_Unsigned lua_tounsignedx(lua_State *L, int idx, int *isnum) {
  // Converts through the signed integer, so a negative number wraps: -1 becomes the largest
  // lua_Unsigned.
  return (lua_Unsigned)kirna_num2int(lua_tonumberx(L, idx, isnum));
}

// Reads a slot directly, without an index or a state. Strings are parsed, and whatever is not a
// number or a numeric string gives 0 with no sign of failure.
int32_t lua_tonumber_from_tvalue(const TValue *o) {
  if (ttisnumber(o)) return nvalue(o);
  lua_Number n;
  if (ttisstring(o) && luaO_str2d(svalue(o), tsvalue(o)->len, &n)) return n;
  return 0;
}

int32_t lua_nargs(lua_State *L) { return L->nargs; }
// Arguments of a fast call are the top nargs slots and i counts from 0: with two arguments, 0 is
// top - 2 and 1 is top - 1. Pushing moves top and so shifts what i means; i is not checked against
// nargs.
const TValue *lua_fastarg(lua_State *L, int i) { return L->top - L->nargs + i; }
int lua_slottype(const TValue *o) { return ttypenv(o); }

// An index that names nothing reads as false, since the no-value slot is a nil.
int lua_toboolean(lua_State *L, int idx) { return !l_isfalse(index2addr(L, idx)); }

// Converts a number in place, so the stack slot itself becomes a string. Calling this on a key
// during a lua_next traversal would therefore change the key that the next step looks up.
const char *lua_tolstring(lua_State *L, int idx, size_t *len) {
  StkId o = index2addr(L, idx);
  if (!ttisstring(o)) {
    if (!luaV_tostring(L, o)) {
      if (len) *len = 0;
      return nullptr;
    }
    // The conversion may have allocated a string; it already sits in its stack slot, so a
    // collection here cannot free it.
    luaC_checkGC(L);
    o = index2addr(L, idx);  // the collector may have moved the stack
  }
  if (len) *len = tsvalue(o)->len;
  return svalue(o);
}

// Takes no metamethod and converts nothing: a number gives 0 even though lua_isstring accepts it.
size_t lua_rawlen(lua_State *L, int idx) {
  StkId o = index2addr(L, idx);
  switch (ttypenv(o)) {
    case LUA_TSTRING: return tsvalue(o)->len;
    case LUA_TUSERDATA: return uvalue(o)->len;
    case LUA_TTABLE: return (size_t)luaH_getn(hvalue(o));
    default: return 0;
  }
}

lua_CFunction lua_tocfunction(lua_State *L, int idx) {
  StkId o = index2addr(L, idx);
  if (ttislcf(o)) return fvalue(o);
  // The cast only carries the address: a fast function has another signature and must be cast back
  // to lua_FastCFunction before it is called.
  if (ttisfcf(o)) return reinterpret_cast<lua_CFunction>(ffvalue(o));
  if (ttisCclosure(o)) return clCvalue(o)->f;
  return nullptr;
}

void *lua_touserdata(lua_State *L, int idx) {
  StkId o = index2addr(L, idx);
  switch (ttypenv(o)) {
    case LUA_TUSERDATA: return getudatamem(rawuvalue(o));
    case LUA_TLIGHTUSERDATA: return pvalue(o);
    default: return nullptr;
  }
}

lua_State *lua_tothread(lua_State *L, int idx) {
  StkId o = index2addr(L, idx);
  return ttisthread(o) ? thvalue(o) : nullptr;
}

const void *lua_topointer(lua_State *L, int idx) {
  StkId o = index2addr(L, idx);
  // Uses ttype with its variant bits, because each kind of function keeps its pointer in a
  // different field. The result serves as an identity; strings, numbers and other plain values
  // give null.
  switch (ttype(o)) {
    case LUA_TTABLE: return hvalue(o);
    case LUA_TLCL: return clLvalue(o);
    case LUA_TCCL: return clCvalue(o);
    case LUA_TLCF: return reinterpret_cast<const void *>(fvalue(o));
    case LUA_TFCF: return reinterpret_cast<const void *>(ffvalue(o));
    case LUA_TTHREAD: return thvalue(o);
    case LUA_TUSERDATA:
    case LUA_TLIGHTUSERDATA: return lua_touserdata(L, idx);
    default: return nullptr;
  }
}

// Pushes.

void lua_pushnil(lua_State *L) {
  setnilvalue(L->top);
  api_incr_top(L);
}

void lua_pushnumber(lua_State *L, lua_Number n) {
  setnvalue(L->top, n);
  api_incr_top(L);
}

void lua_pushinteger(lua_State *L, lua_Integer n) {
  setnvalue(L->top, kirna_int2num(n));
  api_incr_top(L);
}

void lua_pushunsigned(lua_State *L, lua_Unsigned u) {
  setnvalue(L->top, kirna_int2num((lua_Integer)u));
  api_incr_top(L);
}

const char *lua_pushlstring(lua_State *L, const char *s, size_t len) {
  // The collector runs before the string is made: afterwards the new string would be held only by
  // ts until it is stored on the stack, and a collection could free it.
  luaC_checkGC(L);
  TString *ts = luaS_newlstr(L, s, len);
  setsvalue2s(L, L->top, ts);
  api_incr_top(L);
  return getstr(ts);
}

const char *lua_pushstring(lua_State *L, const char *s) {
  if (s == nullptr) {
    lua_pushnil(L);
    return nullptr;
  }
  return lua_pushlstring(L, s, strlen(s));
}

const char *lua_pushvfstring(lua_State *L, const char *fmt, va_list argp) {
  luaC_checkGC(L);
  return luaO_pushvfstring(L, fmt, argp);
}

const char *lua_pushfstring(lua_State *L, const char *fmt, ...) {
  luaC_checkGC(L);
  va_list argp;
  va_start(argp, fmt);
  const char *ret = luaO_pushvfstring(L, fmt, argp);
  va_end(argp);
  return ret;
}

// n = LUA_FASTCFUNCTION_MARK: a fast host function (no object, nothing
// popped); n = 0: a light host function; n > 0: a closure over the top n.
void lua_pushcclosure(lua_State *L, lua_CFunction fn, int n) {
  if (n == LUA_FASTCFUNCTION_MARK) {
    setffvalue(L->top, reinterpret_cast<lua_FastCFunction>(fn));
  } else if (n == 0) {
    setfvalue(L->top, fn);
  } else {
    api_checknelems(L, n);
    api_check(L, n <= MAXUPVAL);
    // As with strings, the collection step must come before the closure exists. The n values are
    // still on the stack at this point, so they stay reachable.
    luaC_checkGC(L);
    Closure *cl = luaF_newCclosure(L, n);
    cl->c.f = fn;
    // The popped slots are copied from the last down and the closure then takes the place of the
    // first. For n = 2, upvalue[1] comes from top + 1 and upvalue[0] from top, and the stack ends
    // one value shorter.
    L->top -= n;
    while (n--) setobj2n(L, &cl->c.upvalue[n], L->top + n);
    setclCvalue(L, L->top, &cl->c);
  }
  api_incr_top(L);
}

void lua_pushboolean(lua_State *L, int b) {
  setbvalue(L->top, (b != 0));
  api_incr_top(L);
}

void lua_pushlightuserdata(lua_State *L, void *p) {
  setpvalue(L->top, p);
  api_incr_top(L);
}

int lua_pushthread(lua_State *L) {
  setthvalue(L, L->top, L);
  api_incr_top(L);
  return G(L)->mainthread == L;
}

// Raw table access.

void lua_rawget(lua_State *L, int idx) {
  api_checknelems(L, 1);
  StkId t = index2addr(L, idx);
  setobj2s(L, L->top - 1, luaH_get(hvalue(t), L->top - 1));
}

void lua_rawgeti(lua_State *L, int idx, int n) {
  StkId t = index2addr(L, idx);
  setobj2s(L, L->top, luaH_getint(hvalue(t), n));
  api_incr_top(L);
}

// Pushes elements i to e, both included, and a missing element becomes nil. The caller must pass i
// <= e, because the slow loop ends only on n == e. Room is checked against the whole stack, not
// ci->top.
void lua_rawgetrange(lua_State *L, int idx, int i, int e) {
  Table *h = hvalue(index2addr(L, idx));
  api_check(L, e - i < L->stack_last - L->top);
  StkId top = L->top;
  // When the whole range lies in the array part it is copied straight across: i = 2, e = 4 with
  // sizearray 4 reads array[1] to array[3].
  if (i >= 1 && e <= h->sizearray) {
    for (const TValue *v = &h->array[i - 1], *last = &h->array[e - 1]; v <= last; v++) setobj2s(L, top++, v);
  } else {
    for (int n = i;; n++) {
      setobj2s(L, top++, luaH_getint(h, n));
      if (n == e) break;
    }
  }
  L->top = top;
}

void lua_createtable(lua_State *L, int narray, int nrec) {
  luaC_checkGC(L);
  Table *t = luaH_new(L);
  sethvalue(L, L->top, t);
  api_incr_top(L);
  // The table goes on the stack before the resize, which allocates and may start a collection or
  // raise an error.
  if (narray > 0 || nrec > 0) luaH_resize(L, t, narray, nrec);
}

int lua_getmetatable(lua_State *L, int objindex) {
  const TValue *obj = index2addr(L, objindex);
  Table *mt;
  switch (ttypenv(obj)) {
    case LUA_TTABLE: mt = hvalue(obj)->metatable; break;
    case LUA_TUSERDATA: mt = uvalue(obj)->metatable; break;
    // Types other than tables and full userdata share one metatable per type, kept in the global
    // state.
    default: mt = G(L)->mt[ttypenv(obj)]; break;
  }
  if (mt == nullptr) return 0;
  sethvalue(L, L->top, mt);
  api_incr_top(L);
  return 1;
}

void lua_rawset(lua_State *L, int idx) {
  api_checknelems(L, 2);
  StkId t = index2addr(L, idx);
  // The key is at top - 2 and the value at top - 1; luaH_set finds or creates the slot that is
  // then filled.
  setobj2t(L, luaH_set(L, hvalue(t), L->top - 2), L->top - 1);
  // Tables cache which metamethods they lack. The key just written may be a metamethod name, so
  // those cached absences have to be dropped.
  invalidateTMcache(hvalue(t));
  luaC_barrierback(L, gcvalue(t), L->top - 1);
  L->top -= 2;
}

void lua_rawseti(lua_State *L, int idx, int n) {
  api_checknelems(L, 1);
  StkId t = index2addr(L, idx);
  // An integer key cannot be a metamethod name, so the cache of absences stays as it is; the
  // barrier is still needed for the value.
  luaH_setint(L, hvalue(t), n, L->top - 1);
  luaC_barrierback(L, gcvalue(t), L->top - 1);
  L->top--;
}

// Only a metatable with "__gc" can move its object to the finalizer list;
// the test of the table's cached absences comes first, in line.
static inline void check_finalizer(lua_State *L, GCObject *o, Table *mt) {
  if (gfasttm(G(L), mt, TM_GC) != nullptr) luaC_checkfinalizer(L, o, mt);
}

int lua_setmetatable(lua_State *L, int objindex) {
  TValue *obj = index2addr(L, objindex);
  api_checknelems(L, 1);
  api_check(L, ttisnil(L->top - 1) || ttistable(L->top - 1));
  Table *mt = ttisnil(L->top - 1) ? nullptr : hvalue(L->top - 1);
  switch (ttypenv(obj)) {
    case LUA_TTABLE:
      hvalue(obj)->metatable = mt;
      if (mt) {
        // A table is put back for the collector to visit again, while a userdata below uses the
        // forward barrier, which marks the metatable at once.
        luaC_objbarrierback(L, gcvalue(obj), mt);
        check_finalizer(L, gcvalue(obj), mt);
      }
      break;
    case LUA_TUSERDATA:
      uvalue(obj)->metatable = mt;
      if (mt) {
        luaC_objbarrier(L, rawuvalue(obj), mt);
        check_finalizer(L, gcvalue(obj), mt);
      }
      break;
    // Changes the metatable for every value of this type, not just the one at objindex.
    default: G(L)->mt[ttypenv(obj)] = mt; break;
  }
  L->top--;
  return 1;
}

// The key on top is replaced by the next key and its value is pushed, so the stack grows by one.
// At the end the key is popped and 0 returned. A nil key starts the traversal.
int lua_next(lua_State *L, int idx) {
  api_checknelems(L, 1);
  StkId t = index2addr(L, idx);
  int more = luaH_next(L, hvalue(t), L->top - 1);
  if (more) api_incr_top(L);
  else L->top -= 1;
  return more;
}

// Loading.

int lua_load(lua_State *L, lua_Reader reader, void *data, const char *chunkname, const char *mode) {
  Zio z;
  if (!chunkname) chunkname = "?";
  luaZ_init(L, &z, reader, data);
  int status = luaD_protectedparser(L, &z, chunkname, mode);
  if (status == LUA_OK) {
    LClosure *f = clLvalue(L->top - 1);
    // A chunk with any other number of upvalues is left as loaded.
    if (f->nupvalues == 1) {  // the first upvalue is _ENV: the globals table
      Table *reg = hvalue(&G(L)->l_registry);
      const TValue *gt = luaH_getint(reg, LUA_RIDX_GLOBALS);
      setobj(L, f->upvals[0]->v, gt);
      luaC_barrier(L, f->upvals[0], gt);
    }
  }
  return status;
}

// Get and set with metamethods.

void lua_getglobal(lua_State *L, const char *var) {
  Table *reg = hvalue(&G(L)->l_registry);
  const TValue *gt = luaH_getint(reg, LUA_RIDX_GLOBALS);
  // The name goes on the stack before the lookup so that a metamethod or a collection cannot lose
  // it. Its slot then receives the result.
  setsvalue2s(L, L->top, luaS_new(L, var));
  api_incr_top(L);
  luaV_gettable(L, gt, L->top - 1, L->top - 1);
}

void lua_gettable(lua_State *L, int idx) {
  api_checknelems(L, 1);
  StkId t = index2addr(L, idx);
  luaV_gettable(L, t, L->top - 1, L->top - 1);
}

void lua_getfield(lua_State *L, int idx, const char *k) {
  StkId t = index2addr(L, idx);
  setsvalue2s(L, L->top, luaS_new(L, k));
  api_incr_top(L);
  luaV_gettable(L, t, L->top - 1, L->top - 1);
}

void lua_rawgetp(lua_State *L, int idx, const void *p) {
  StkId t = index2addr(L, idx);
  TValue k;
  // The key is the address itself, so no string is made and a distinct address cannot clash with a
  // script's string keys.
  setpvalue(&k, const_cast<void *>(p));
  setobj2s(L, L->top, luaH_get(hvalue(t), &k));
  api_incr_top(L);
}

void *lua_newuserdata(lua_State *L, size_t size) {
  luaC_checkGC(L);
  Udata *u = luaS_newudata(L, size, nullptr);
  setuvalue(L, L->top, u);
  api_incr_top(L);
  return getudatamem(u);
}

void lua_getuservalue(lua_State *L, int idx) {
  StkId o = index2addr(L, idx);
  if (ttisuserdata(o) && uvalue(o)->env) {
    sethvalue(L, L->top, uvalue(o)->env);
  } else {
    setnilvalue(L->top);
  }
  api_incr_top(L);
}

void lua_setglobal(lua_State *L, const char *var) {
  api_checknelems(L, 1);
  Table *reg = hvalue(&G(L)->l_registry);
  const TValue *gt = luaH_getint(reg, LUA_RIDX_GLOBALS);
  setsvalue2s(L, L->top, luaS_new(L, var));
  api_incr_top(L);
  // After the push the name is at top - 1 and the caller's value at top - 2; both are popped once
  // the store is done.
  luaV_settable(L, gt, L->top - 1, L->top - 2);
  L->top -= 2;
}

void lua_settable(lua_State *L, int idx) {
  api_checknelems(L, 2);
  StkId t = index2addr(L, idx);
  luaV_settable(L, t, L->top - 2, L->top - 1);
  L->top -= 2;
}

void lua_setfield(lua_State *L, int idx, const char *k) {
  api_checknelems(L, 1);
  StkId t = index2addr(L, idx);
  setsvalue2s(L, L->top, luaS_new(L, k));
  api_incr_top(L);
  luaV_settable(L, t, L->top - 1, L->top - 2);
  L->top -= 2;
}

void lua_rawsetp(lua_State *L, int idx, const void *p) {
  api_checknelems(L, 1);
  StkId t = index2addr(L, idx);
  TValue k;
  setpvalue(&k, const_cast<void *>(p));
  setobj2t(L, luaH_set(L, hvalue(t), &k), L->top - 1);
  luaC_barrierback(L, gcvalue(t), L->top - 1);
  L->top--;
}

void lua_setuservalue(lua_State *L, int idx) {
  api_checknelems(L, 1);
  StkId o = index2addr(L, idx);
  if (ttisnil(L->top - 1)) {
    uvalue(o)->env = nullptr;
  } else {
    uvalue(o)->env = hvalue(L->top - 1);
    luaC_objbarrier(L, gcvalue(o), hvalue(L->top - 1));
  }
  L->top--;
}

// Comparison and arithmetic.

void lua_arith(lua_State *L, int op) {
  StkId o1, o2;
  api_checknelems(L, op == LUA_OPUNM ? 1 : 2);
  if (op == LUA_OPUNM) {  // one operand: duplicate it
    setobjs2s(L, L->top, L->top - 1);
    api_incr_top(L);
  }
  o1 = L->top - 2;
  o2 = L->top - 1;
  if (ttisnumber(o1) && ttisnumber(o2)) {
    setnvalue(o1, luaO_arith(op, nvalue(o1), nvalue(o2)));
  } else {
    // Maps the operator to its metamethod by offset, so the LUA_OP and TM lists must keep the same
    // order from ADD onwards. The first operand's slot also takes the result, which is what
    // remains after the pop.
    luaV_arith(L, o1, o1, o2, cast(TMS, op - LUA_OPADD + TM_ADD));
  }
  L->top--;
}

int lua_compare(lua_State *L, int index1, int index2, int op) {
  StkId o1 = index2addr(L, index1);
  StkId o2 = index2addr(L, index2);
  // A comparison with an index that names nothing is 0 for each operator, equality included.
  if (!isvalid(o1) || !isvalid(o2)) return 0;
  switch (op) {
    case LUA_OPEQ: return equalobj(L, o1, o2);
    case LUA_OPLT: return luaV_lessthan(L, o1, o2);
    case LUA_OPLE: return luaV_lessequal(L, o1, o2);
    default: return 0;
  }
}

// Calls.

#define adjustresults(L, nres)                                             \
  {                                                                        \
    if ((nres) == LUA_MULTRET && L->ci->top < L->top) L->ci->top = L->top; \
  }

// Tells a continuation how it was reached: after a yield it gives the saved status and ctx,
// otherwise LUA_OK with *ctx left untouched.
int lua_getctx(lua_State *L, int *ctx) {
  if (L->ci->callstatus & CIST_YIELDED) {
    if (ctx) *ctx = L->ci->u.c.ctx;
    return L->ci->u.c.status;
  }
  return LUA_OK;
}

void lua_callk(lua_State *L, int nargs, int nresults, int ctx, lua_CFunction k) {
  api_checknelems(L, nargs + 1);
  // The function lies below its arguments: with two arguments it is at top - 3.
  StkId func = L->top - (nargs + 1);
  // nny counts the calls in progress that cannot be yielded across. The continuation must be
  // stored before the call, because after a yield control does not come back to this line.
  if (k != nullptr && L->nny == 0) {  // the call may yield
    L->ci->u.c.k = k;
    L->ci->u.c.ctx = ctx;
    luaD_call(L, func, nresults, 1);
  } else {
    luaD_call(L, func, nresults, 0);
  }
  adjustresults(L, nresults);
}

struct CallS {
  StkId func;
  int nresults;
};

static void f_call(lua_State *L, void *ud) {
  CallS *c = static_cast<CallS *>(ud);
  luaD_call(L, c->func, c->nresults, 0);
}

int lua_pcallk(lua_State *L, int nargs, int nresults, int errfunc, int ctx, lua_CFunction k) {
  CallS c;
  int status;
  ptrdiff_t func = 0;
  api_checknelems(L, nargs + 1);
  if (errfunc != 0) {
    StkId o = index2addr(L, errfunc);
    api_check(L, isvalid(o));
    // Kept as an offset from the stack base, since the call may reallocate the stack; 0 means no
    // handler.
    func = savestack(L, o);
  }
  c.func = L->top - (nargs + 1);
  if (k == nullptr || L->nny > 0) {  // an ordinary protected call
    c.nresults = nresults;
    status = luaD_pcall(L, f_call, &c, savestack(L, c.func), func);
  } else {
    // A yieldable protected call: the resume around it catches errors and
    // runs the continuation (see recover in the call machinery).
    CallInfo *ci = L->ci;
    ci->u.c.k = k;
    ci->u.c.ctx = ctx;
    // Records where the called function sat, so that recovery after an error knows at which level
    // to put the result.
    ci->extra = savestack(L, c.func);
    ci->u.c.old_allowhook = L->allowhook;
    ci->u.c.old_errfunc = L->errfunc;
    // The previous handler and hook setting are saved above, in the CallInfo, because an error or
    // a yield leaves this C++ frame and its locals behind.
    L->errfunc = func;
    ci->callstatus |= CIST_YPCALL;
    luaD_call(L, c.func, nresults, 1);
    // Reached only when the call returned without an error or a yield, hence the plain LUA_OK
    // below.
    ci->callstatus &= ~CIST_YPCALL;
    L->errfunc = ci->u.c.old_errfunc;
    status = LUA_OK;
  }
  adjustresults(L, nresults);
  return status;
}

int lua_status(lua_State *L) { return L->status; }

// Makes the base call current again without unwinding: just the status and the call pointer
// change, while the stack values and top stay as they are.
void lua_reset_call_state_kirna(lua_State *L) {
  L->status = LUA_OK;
  L->ci = &L->base_ci;
}

// Garbage collection.

int lua_gc(lua_State *L, int what, int data) {
  global_State *g = G(L);
  switch (what) {
    case LUA_GCSTOP: g->gcrunning = 0; return 0;
    case LUA_GCRESTART:
      luaE_setdebt(g, 0);
      g->gcrunning = 1;
      return 0;
    case LUA_GCCOLLECT: luaC_fullgc(L, 0); return 0;
    // The total comes in two parts, kilobytes here and the remaining bytes below: 5000 bytes give
    // 4 and 904.
    case LUA_GCCOUNT: return cast_int(gettotalbytes(g) >> 10);
    case LUA_GCCOUNTB: return cast_int(gettotalbytes(g) & 0x3ff);
    case LUA_GCSTEP: {
      if (g->gckind == KGC_GEN) {  // a step finishes a minor collection
        // Read before the step, because the step may change the estimate.
        int res = (g->GCestimate == 0);
        luaC_forcestep(L);
        return res;
      }
      // data is in kilobytes and is added to the debt as if that much had been allocated. A
      // stopped collector's old debt is left out. The result is 1 when the step ended at the pause
      // between cycles.
      l_mem debt = cast(l_mem, data) * 1024 - GCSTEPSIZE;
      if (g->gcrunning) debt += g->GCdebt;
      luaE_setdebt(g, debt);
      luaC_forcestep(L);
      return g->gcstate == GCSpause;
    }
    case LUA_GCSETPAUSE: {
      int res = g->gcpause;
      g->gcpause = data;
      return res;
    }
    case LUA_GCSETSTEPMUL: {
      int res = g->gcstepmul;
      g->gcstepmul = data;
      return res;
    }
    case LUA_GCSETMAJORINC: {
      int res = g->gcmajorinc;
      g->gcmajorinc = data;
      return res;
    }
    case LUA_GCISRUNNING: return g->gcrunning;
    case LUA_GCGEN: luaC_changemode(L, KGC_GEN); return 0;
    case LUA_GCINC: luaC_changemode(L, KGC_NORMAL); return 0;
    default: return -1;
  }
}

// Miscellaneous.

int lua_error(lua_State *L) { luaG_errormsg(L); }

void lua_concat(lua_State *L, int n) {
  api_checknelems(L, n);
  // n = 1 falls through both branches, since a single value is already its own result.
  if (n >= 2) {
    luaC_checkGC(L);
    luaV_concat(L, n);
  } else if (n == 0) {
    setsvalue2s(L, L->top, luaS_newlstr(L, "", 0));
    api_incr_top(L);
  }
}

// Gives a length only when no metamethod is involved; otherwise it returns 0 and leaves *len
// alone, so the caller can fall back to lua_len.
int lua_plainlen(lua_State *L, int idx, int *len) {
  const TValue *o = index2addr(L, idx);
  lua_Integer n;
  if (ttistable(o) && fasttm(L, hvalue(o)->metatable, TM_LEN) == nullptr) n = luaH_getn(hvalue(o));
  else if (ttisstring(o)) n = (lua_Integer)tsvalue(o)->len;
  else return 0;
  *len = (int)kirna_num2int(kirna_int2num(n));
  return 1;
}

void lua_len(lua_State *L, int idx) {
  StkId t = index2addr(L, idx);
  luaV_objlen(L, L->top, t);
  api_incr_top(L);
}

lua_CFunction lua_atpanic(lua_State *L, lua_CFunction panicf) {
  lua_CFunction old = G(L)->panic;
  G(L)->panic = panicf;
  return old;
}

const lua_Number *lua_version(lua_State *L) {
  static const lua_Number version = LUA_VERSION_NUM;
  // Without a state this gives the address of the local constant, which a caller can compare with
  // a state's pointer to see whether both come from the same copy of the library.
  if (L == nullptr) return &version;
  return G(L)->version;
}

// Finds upvalue n, from 1, and the object a write barrier must name: the closure itself for a host
// function, the shared UpVal for a script function. A null return means n is out of range or the
// value has no upvalues; an unnamed upvalue still returns a non-null string.
static const char *aux_upvalue(StkId fi, int n, TValue **val, GCObject **owner) {
  switch (ttype(fi)) {
    case LUA_TCCL: {
      CClosure *f = clCvalue(fi);
      if (!(1 <= n && n <= f->nupvalues)) return nullptr;
      *val = &f->upvalue[n - 1];
      if (owner) *owner = obj2gco(f);
      return "";
    }
    case LUA_TLCL: {
      LClosure *f = clLvalue(fi);
      Proto *p = f->p;
      if (!(1 <= n && n <= p->sizeupvalues)) return nullptr;
      *val = f->upvals[n - 1]->v;
      if (owner) *owner = obj2gco(f->upvals[n - 1]);
      TString *name = p->upvalues[n - 1].name;
      return name == nullptr ? "" : getstr(name);
    }
    default: return nullptr;
  }
}

const char *lua_getupvalue(lua_State *L, int funcindex, int n) {
  TValue *val = nullptr;
  const char *name = aux_upvalue(index2addr(L, funcindex), n, &val, nullptr);
  if (name) {
    setobj2s(L, L->top, val);
    api_incr_top(L);
  }
  return name;
}

const char *lua_setupvalue(lua_State *L, int funcindex, int n) {
  TValue *val = nullptr;
  GCObject *owner = nullptr;
  StkId fi = index2addr(L, funcindex);
  const char *name = aux_upvalue(fi, n, &val, &owner);
  api_checknelems(L, 1);
  if (name) {
    // The value is popped only when the upvalue exists; on a null return it stays on the stack for
    // the caller to remove.
    L->top--;
    setobj(L, val, L->top);
    luaC_barrier(L, owner, L->top);
  }
  return name;
}

// Checks neither the type nor n: the slot must hold a script function and n must lie within its
// upvalues.
static UpVal **getupvalref(lua_State *L, int fidx, int n, LClosure **pf) {
  StkId fi = index2addr(L, fidx);
  LClosure *f = clLvalue(fi);
  if (pf) *pf = f;
  return &f->upvals[n - 1];
}

// Script functions that share a variable give the same id, because they point at one UpVal; a host
// closure's id is the address of its own slot.
void *lua_upvalueid(lua_State *L, int fidx, int n) {
  StkId fi = index2addr(L, fidx);
  switch (ttype(fi)) {
    case LUA_TLCL: return *getupvalref(L, fidx, n, nullptr);
    case LUA_TCCL: return &clCvalue(fi)->upvalue[n - 1];
    default: return nullptr;
  }
}

void lua_upvaluejoin(lua_State *L, int fidx1, int n1, int fidx2, int n2) {
  LClosure *f1;
  UpVal **up1 = getupvalref(L, fidx1, n1, &f1);
  UpVal **up2 = getupvalref(L, fidx2, n2, nullptr);
  *up1 = *up2;
  // The pointer is shared, not the value copied, so later writes through either closure are seen
  // by both. f1 now refers to another object, hence the barrier.
  luaC_objbarrier(L, f1, *up2);
}

int lua_sethook(lua_State *L, lua_Hook func, int mask, int count) {
  if (func == nullptr || mask == 0) {
    mask = 0;
    func = nullptr;
  }
  L->hook = reinterpret_cast<void *>(func);
  // basehookcount keeps the interval asked for, while hookcount is the running countdown that
  // starts from it.
  L->basehookcount = count;
  L->hookcount = count;
  L->hookmask = cast_byte(mask);
  return 1;
}

lua_Hook lua_gethook(lua_State *L) { return reinterpret_cast<lua_Hook>(L->hook); }
int lua_gethookmask(lua_State *L) { return L->hookmask; }
int lua_gethookcount(lua_State *L) { return L->basehookcount; }

int lua_dump(lua_State *L, lua_Writer writer, void *data) {
  TValue *o = L->top - 1;
  // Dumps the function on top and leaves it there; the final 0 keeps its debug information. A host
  // function or any other value returns 1 without calling the writer.
  if (isLfunction(o)) return luaU_dump(L, getproto(o), writer, data, 0);
  return 1;
}
