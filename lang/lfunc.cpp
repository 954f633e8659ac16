// Prototypes, closures and upvalues.
#include "lang/lfunc.h"

#include "lang/lgc.h"
#include "lang/lmem.h"
#include "lang/lstate.h"

Closure *luaF_newCclosure(lua_State *L, int n) {
  CClosure *c = gco2ccl(luaC_newobj(L, LUA_TCCL, (size_t)sizeCclosure(n), layoutCclosure(n), nullptr, 0));
  c->nupvalues = cast_byte(n);
  return reinterpret_cast<Closure *>(c);
}

Closure *luaF_newLclosure(lua_State *L, int n) {
  LClosure *c = gco2lcl(luaC_newobj(L, LUA_TLCL, (size_t)sizeLclosure(n), layoutLclosure(n), nullptr, 0));
  c->p = nullptr;
  c->nupvalues = cast_byte(n);
  while (n--) c->upvals[n] = nullptr;
  return reinterpret_cast<Closure *>(c);
}

UpVal *luaF_newupval(lua_State *L) {
  UpVal *uv = gco2uv(luaC_newobj(L, LUA_TUPVAL, sizeof(UpVal), luaM_layout<UpVal>::size, nullptr, 0));
  uv->v = &uv->u.value;
  setnilvalue(uv->v);
  return uv;
}

// Open upvalues of a thread are kept in its `openupval` list, sorted by
// stack level (highest first), and in the global doubly linked list.
UpVal *luaF_findupval(lua_State *L, StkId level) {
  global_State *g = G(L);
  GCObject **pp = &L->openupval;
  UpVal *p;
  while (*pp != nullptr && (p = gco2uv(*pp))->v >= level) {
    if (p->v == level) {
      if (isdead(g, obj2gco(p))) changewhite(obj2gco(p));  // still in use: revive
      return p;
    }
    pp = &p->next;
  }
  UpVal *uv = gco2uv(luaC_newobj(L, LUA_TUPVAL, sizeof(UpVal), luaM_layout<UpVal>::size, pp, 0));
  uv->v = level;
  uv->u.l.prev = &g->uvhead;
  uv->u.l.next = g->uvhead.u.l.next;
  uv->u.l.next->u.l.prev = uv;
  g->uvhead.u.l.next = uv;
  return uv;
}

static void unlink_upval(UpVal *uv) {
  uv->u.l.next->u.l.prev = uv->u.l.prev;
  uv->u.l.prev->u.l.next = uv->u.l.next;
}

void luaF_freeupval(lua_State *L, UpVal *uv) {
  if (uv->v != &uv->u.value) unlink_upval(uv);  // still open
  luaM_free(L, uv);
}

// Closes every open upvalue at or above `level`: the value moves into the
// upvalue and the upvalue joins the ordinary object list.
void luaF_close(lua_State *L, StkId level) {
  global_State *g = G(L);
  UpVal *uv;
  while (L->openupval != nullptr && (uv = gco2uv(L->openupval))->v >= level) {
    GCObject *o = obj2gco(uv);
    L->openupval = uv->next;
    if (isdead(g, o)) {
      luaF_freeupval(L, uv);
    } else {
      unlink_upval(uv);
      setobj(L, &uv->u.value, uv->v);
      uv->v = &uv->u.value;
      o->next = g->allgc;
      g->allgc = o;
      luaC_checkupvalcolor(g, uv);
    }
  }
}

Proto *luaF_newproto(lua_State *L) {
  Proto *f = gco2p(luaC_newobj(L, LUA_TPROTO, sizeof(Proto), luaM_layout<Proto>::size, nullptr, 0));
  f->k = nullptr;
  f->sizek = 0;
  f->p = nullptr;
  f->sizep = 0;
  f->code = nullptr;
  f->cache = nullptr;
  f->sizecode = 0;
  f->lineinfo = nullptr;
  f->sizelineinfo = 0;
  f->upvalues = nullptr;
  f->sizeupvalues = 0;
  f->numparams = 0;
  f->is_vararg = 0;
  f->maxstacksize = 0;
  f->list_iterator = 0;
  f->locvars = nullptr;
  f->sizelocvars = 0;
  f->linedefined = 0;
  f->lastlinedefined = 0;
  f->source = nullptr;
  f->gclist = nullptr;
  return f;
}

void luaF_freeproto(lua_State *L, Proto *f) {
  luaM_freearray(L, f->code, (size_t)f->sizecode);
  luaM_freearray(L, f->p, (size_t)f->sizep);
  luaM_freearray(L, f->k, (size_t)f->sizek);
  luaM_freearray(L, f->lineinfo, (size_t)f->sizelineinfo);
  luaM_freearray(L, f->locvars, (size_t)f->sizelocvars);
  luaM_freearray(L, f->upvalues, (size_t)f->sizeupvalues);
  luaM_free(L, f);
}

// Name of the n-th local variable (from 1) active at instruction pc.
const char *luaF_getlocalname(const Proto *f, int local_number, int pc) {
  for (int i = 0; i < f->sizelocvars && f->locvars[i].startpc <= pc; i++) {
    if (pc < f->locvars[i].endpc) {
      local_number--;
      if (local_number == 0) return getstr(f->locvars[i].varname);
    }
  }
  return nullptr;
}
