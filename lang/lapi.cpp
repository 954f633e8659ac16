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
#include "lang/lvm.h"

// The "no value" slot for indices that name nothing.
#define NONVALIDVALUE cast(TValue*, luaO_nilobject)
#define isvalid(o) ((o) != luaO_nilobject)
#define ispseudo(i) ((i) <= LUA_REGISTRYINDEX)
#define api_incr_top(L) (L->top++)

static TValue* index2addr(lua_State* L, int idx) {
  CallInfo* ci = L->ci;
  if (idx > 0) {
    TValue* o = ci->func + idx;
    return o >= L->top ? NONVALIDVALUE : o;
  }
  if (!ispseudo(idx)) return L->top + idx;
  if (idx == LUA_REGISTRYINDEX) return &G(L)->l_registry;
  // Upvalues of the running host closure.
  idx = LUA_REGISTRYINDEX - idx;
  if (!ttisCclosure(ci->func)) return NONVALIDVALUE;  // light and fast host functions have none
  CClosure* func = clCvalue(ci->func);
  return idx <= func->nupvalues ? &func->upvalue[idx - 1] : NONVALIDVALUE;
}

lua_Alloc lua_getallocf(lua_State* L, void** ud) {
  if (ud) *ud = G(L)->ud;
  return G(L)->frealloc;
}

int lua_absindex(lua_State* L, int idx) {
  return (idx > 0 || ispseudo(idx)) ? idx : cast_int(L->top - L->ci->func) + idx;
}

int lua_gettop(lua_State* L) { return cast_int(L->top - (L->ci->func + 1)); }

void lua_settop(lua_State* L, int idx) {
  StkId func = L->ci->func;
  if (idx >= 0) {
    while (L->top < (func + 1) + idx) setnilvalue(L->top++);
    L->top = (func + 1) + idx;
  } else {
    L->top += idx + 1;
  }
}

void lua_remove(lua_State* L, int idx) {
  StkId p = index2addr(L, idx);
  while (++p < L->top) setobjs2s(L, p - 1, p);
  L->top--;
}

void lua_insert(lua_State* L, int idx) {
  StkId p = index2addr(L, idx);
  for (StkId q = L->top; q > p; q--) setobjs2s(L, q, q - 1);
  setobjs2s(L, p, L->top);
}

static void move_to(lua_State* L, TValue* fr, int idx) {
  TValue* to = index2addr(L, idx);
  setobj(L, to, fr);
  if (idx < LUA_REGISTRYINDEX) luaC_barrier(L, clCvalue(L->ci->func), fr);
}

void lua_replace(lua_State* L, int idx) {
  move_to(L, L->top - 1, idx);
  L->top--;
}

void lua_copy(lua_State* L, int from, int to) { move_to(L, index2addr(L, from), to); }

void lua_pushvalue(lua_State* L, int idx) {
  setobj2s(L, L->top, index2addr(L, idx));
  api_incr_top(L);
}

int lua_checkstack(lua_State* L, int size) {
  int res;
  CallInfo* ci = L->ci;
  if (L->stack_last - L->top > size) {
    res = 1;
  } else {
    int inuse = cast_int(L->top - L->stack) + EXTRA_STACK;
    if (inuse > LUAI_MAXSTACK - size) res = 0;
    else res = luaD_rawrunprotected(L, [](lua_State* L1, void* ud) { luaD_growstack(L1, *static_cast<int*>(ud)); }, &size) == LUA_OK;
  }
  if (res && ci->top < L->top + size) ci->top = L->top + size;
  return res;
}

void lua_xmove(lua_State* from, lua_State* to, int n) {
  if (from == to) return;
  from->top -= n;
  for (int i = 0; i < n; i++) setobj2s(to, to->top++, from->top + i);
}

// Access.

int lua_type(lua_State* L, int idx) {
  StkId o = index2addr(L, idx);
  return isvalid(o) ? ttypenv(o) : LUA_TNONE;
}

const char* lua_typename(lua_State* L, int t) {
  (void)L;
  return ttypename(t);
}

int lua_iscfunction(lua_State* L, int idx) {
  StkId o = index2addr(L, idx);
  return ttislcf(o) || ttisfcf(o) || ttisCclosure(o);
}

int lua_isnumber(lua_State* L, int idx) {
  TValue n;
  const TValue* o = index2addr(L, idx);
  return tonumber(o, &n);
}

int lua_isstring(lua_State* L, int idx) {
  int t = lua_type(L, idx);
  return t == LUA_TSTRING || t == LUA_TNUMBER;
}

int lua_isuserdata(lua_State* L, int idx) {
  const TValue* o = index2addr(L, idx);
  return ttisuserdata(o) || ttislightuserdata(o);
}

int lua_rawequal(lua_State* L, int index1, int index2) {
  StkId o1 = index2addr(L, index1);
  StkId o2 = index2addr(L, index2);
  return isvalid(o1) && isvalid(o2) && luaV_rawequalobj(o1, o2);
}

lua_Number lua_tonumberx(lua_State* L, int idx, int* isnum) {
  TValue n;
  const TValue* o = index2addr(L, idx);
  if (tonumber(o, &n)) {
    if (isnum) *isnum = 1;
    return nvalue(o);
  }
  if (isnum) *isnum = 0;
  return 0;
}

lua_Integer lua_tointegerx(lua_State* L, int idx, int* isnum) {
  return kirna_num2int(lua_tonumberx(L, idx, isnum));
}

lua_Unsigned lua_tounsignedx(lua_State* L, int idx, int* isnum) {
  return (lua_Unsigned)kirna_num2int(lua_tonumberx(L, idx, isnum));
}

int32_t lua_tonumber_from_tvalue(const TValue* o) {
  if (ttisnumber(o)) return nvalue(o);
  lua_Number n;
  if (ttisstring(o) && luaO_str2d(svalue(o), tsvalue(o)->len, &n)) return n;
  return 0;
}

int32_t lua_nargs(lua_State* L) { return L->nargs; }
const TValue* lua_fastarg(lua_State* L, int i) { return L->top - L->nargs + i; }
int lua_slottype(const TValue* o) { return ttypenv(o); }

int lua_toboolean(lua_State* L, int idx) { return !l_isfalse(index2addr(L, idx)); }

const char* lua_tolstring(lua_State* L, int idx, size_t* len) {
  StkId o = index2addr(L, idx);
  if (!ttisstring(o)) {
    if (!luaV_tostring(L, o)) {
      if (len) *len = 0;
      return nullptr;
    }
    luaC_checkGC(L);
    o = index2addr(L, idx);  // the collector may have moved the stack
  }
  if (len) *len = tsvalue(o)->len;
  return svalue(o);
}

size_t lua_rawlen(lua_State* L, int idx) {
  StkId o = index2addr(L, idx);
  switch (ttypenv(o)) {
    case LUA_TSTRING: return tsvalue(o)->len;
    case LUA_TUSERDATA: return uvalue(o)->len;
    case LUA_TTABLE: return (size_t)luaH_getn(hvalue(o));
    default: return 0;
  }
}

lua_CFunction lua_tocfunction(lua_State* L, int idx) {
  StkId o = index2addr(L, idx);
  if (ttislcf(o)) return fvalue(o);
  if (ttisfcf(o)) return reinterpret_cast<lua_CFunction>(ffvalue(o));
  if (ttisCclosure(o)) return clCvalue(o)->f;
  return nullptr;
}

void* lua_touserdata(lua_State* L, int idx) {
  StkId o = index2addr(L, idx);
  switch (ttypenv(o)) {
    case LUA_TUSERDATA: return getudatamem(rawuvalue(o));
    case LUA_TLIGHTUSERDATA: return pvalue(o);
    default: return nullptr;
  }
}

lua_State* lua_tothread(lua_State* L, int idx) {
  StkId o = index2addr(L, idx);
  return ttisthread(o) ? thvalue(o) : nullptr;
}

const void* lua_topointer(lua_State* L, int idx) {
  StkId o = index2addr(L, idx);
  switch (ttype(o)) {
    case LUA_TTABLE: return hvalue(o);
    case LUA_TLCL: return clLvalue(o);
    case LUA_TCCL: return clCvalue(o);
    case LUA_TLCF: return reinterpret_cast<const void*>(fvalue(o));
    case LUA_TFCF: return reinterpret_cast<const void*>(ffvalue(o));
    case LUA_TTHREAD: return thvalue(o);
    case LUA_TUSERDATA:
    case LUA_TLIGHTUSERDATA: return lua_touserdata(L, idx);
    default: return nullptr;
  }
}

// Pushes.

void lua_pushnil(lua_State* L) {
  setnilvalue(L->top);
  api_incr_top(L);
}

void lua_pushnumber(lua_State* L, lua_Number n) {
  setnvalue(L->top, n);
  api_incr_top(L);
}

void lua_pushinteger(lua_State* L, lua_Integer n) {
  setnvalue(L->top, kirna_int2num(n));
  api_incr_top(L);
}

void lua_pushunsigned(lua_State* L, lua_Unsigned u) {
  setnvalue(L->top, kirna_int2num((lua_Integer)u));
  api_incr_top(L);
}

const char* lua_pushlstring(lua_State* L, const char* s, size_t len) {
  luaC_checkGC(L);
  TString* ts = luaS_newlstr(L, s, len);
  setsvalue2s(L, L->top, ts);
  api_incr_top(L);
  return getstr(ts);
}

const char* lua_pushstring(lua_State* L, const char* s) {
  if (s == nullptr) {
    lua_pushnil(L);
    return nullptr;
  }
  return lua_pushlstring(L, s, strlen(s));
}

const char* lua_pushvfstring(lua_State* L, const char* fmt, va_list argp) {
  luaC_checkGC(L);
  return luaO_pushvfstring(L, fmt, argp);
}

const char* lua_pushfstring(lua_State* L, const char* fmt, ...) {
  luaC_checkGC(L);
  va_list argp;
  va_start(argp, fmt);
  const char* ret = luaO_pushvfstring(L, fmt, argp);
  va_end(argp);
  return ret;
}

// n = LUA_FASTCFUNCTION_MARK: a fast host function (no object, nothing
// popped); n = 0: a light host function; n > 0: a closure over the top n.
void lua_pushcclosure(lua_State* L, lua_CFunction fn, int n) {
  if (n == LUA_FASTCFUNCTION_MARK) {
    setffvalue(L->top, reinterpret_cast<lua_FastCFunction>(fn));
  } else if (n == 0) {
    setfvalue(L->top, fn);
  } else {
    luaC_checkGC(L);
    Closure* cl = luaF_newCclosure(L, n);
    cl->c.f = fn;
    L->top -= n;
    while (n--) setobj2n(L, &cl->c.upvalue[n], L->top + n);
    setclCvalue(L, L->top, &cl->c);
  }
  api_incr_top(L);
}

void lua_pushboolean(lua_State* L, int b) {
  setbvalue(L->top, (b != 0));
  api_incr_top(L);
}

void lua_pushlightuserdata(lua_State* L, void* p) {
  setpvalue(L->top, p);
  api_incr_top(L);
}

int lua_pushthread(lua_State* L) {
  setthvalue(L, L->top, L);
  api_incr_top(L);
  return G(L)->mainthread == L;
}

// Raw table access.

void lua_rawget(lua_State* L, int idx) {
  StkId t = index2addr(L, idx);
  setobj2s(L, L->top - 1, luaH_get(hvalue(t), L->top - 1));
}

void lua_rawgeti(lua_State* L, int idx, int n) {
  StkId t = index2addr(L, idx);
  setobj2s(L, L->top, luaH_getint(hvalue(t), n));
  api_incr_top(L);
}

void lua_createtable(lua_State* L, int narray, int nrec) {
  luaC_checkGC(L);
  Table* t = luaH_new(L);
  sethvalue(L, L->top, t);
  api_incr_top(L);
  if (narray > 0 || nrec > 0) luaH_resize(L, t, narray, nrec);
}

int lua_getmetatable(lua_State* L, int objindex) {
  const TValue* obj = index2addr(L, objindex);
  Table* mt;
  switch (ttypenv(obj)) {
    case LUA_TTABLE: mt = hvalue(obj)->metatable; break;
    case LUA_TUSERDATA: mt = uvalue(obj)->metatable; break;
    default: mt = G(L)->mt[ttypenv(obj)]; break;
  }
  if (mt == nullptr) return 0;
  sethvalue(L, L->top, mt);
  api_incr_top(L);
  return 1;
}

void lua_rawset(lua_State* L, int idx) {
  StkId t = index2addr(L, idx);
  setobj2t(L, luaH_set(L, hvalue(t), L->top - 2), L->top - 1);
  invalidateTMcache(hvalue(t));
  luaC_barrierback(L, gcvalue(t), L->top - 1);
  L->top -= 2;
}

void lua_rawseti(lua_State* L, int idx, int n) {
  StkId t = index2addr(L, idx);
  luaH_setint(L, hvalue(t), n, L->top - 1);
  luaC_barrierback(L, gcvalue(t), L->top - 1);
  L->top--;
}

int lua_setmetatable(lua_State* L, int objindex) {
  TValue* obj = index2addr(L, objindex);
  Table* mt = ttisnil(L->top - 1) ? nullptr : hvalue(L->top - 1);
  switch (ttypenv(obj)) {
    case LUA_TTABLE:
      hvalue(obj)->metatable = mt;
      if (mt) {
        luaC_objbarrierback(L, gcvalue(obj), mt);
        luaC_checkfinalizer(L, gcvalue(obj), mt);
      }
      break;
    case LUA_TUSERDATA:
      uvalue(obj)->metatable = mt;
      if (mt) {
        luaC_objbarrier(L, rawuvalue(obj), mt);
        luaC_checkfinalizer(L, gcvalue(obj), mt);
      }
      break;
    default: G(L)->mt[ttypenv(obj)] = mt; break;
  }
  L->top--;
  return 1;
}

int lua_next(lua_State* L, int idx) {
  StkId t = index2addr(L, idx);
  int more = luaH_next(L, hvalue(t), L->top - 1);
  if (more) api_incr_top(L);
  else L->top -= 1;
  return more;
}

// Loading.

int lua_load(lua_State* L, lua_Reader reader, void* data, const char* chunkname, const char* mode) {
  Zio z;
  if (!chunkname) chunkname = "?";
  luaZ_init(L, &z, reader, data);
  int status = luaD_protectedparser(L, &z, chunkname, mode);
  if (status == LUA_OK) {
    LClosure* f = clLvalue(L->top - 1);
    if (f->nupvalues == 1) {  // the first upvalue is _ENV: the globals table
      Table* reg = hvalue(&G(L)->l_registry);
      const TValue* gt = luaH_getint(reg, LUA_RIDX_GLOBALS);
      setobj(L, f->upvals[0]->v, gt);
      luaC_barrier(L, f->upvals[0], gt);
    }
  }
  return status;
}
