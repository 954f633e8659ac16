// Object creation and release. Objects live in the global object lists;
// strings live in the string table's chains.
#include "lang/lgc.h"

#include "lang/lfunc.h"
#include "lang/lmem.h"
#include "lang/lstring.h"
#include "lang/ltable.h"

GCObject* luaC_newobj(lua_State* L, int tt, size_t sz, GCObject** list, int offset) {
  global_State* g = G(L);
  char* raw = cast(char*, luaM_newobject(L, novariant(tt), sz));
  GCObject* o = reinterpret_cast<GCObject*>(raw + offset);
  if (list == nullptr) list = &g->allgc;
  o->marked = luaC_white(g);
  o->tt = cast_byte(tt);
  o->next = *list;
  *list = o;
  return o;
}

static void free_object(lua_State* L, GCObject* o) {
  switch (o->tt) {
    case LUA_TPROTO: luaF_freeproto(L, gco2p(o)); break;
    case LUA_TLCL: luaM_freemem(L, o, (size_t)sizeLclosure(gco2lcl(o)->nupvalues)); break;
    case LUA_TCCL: luaM_freemem(L, o, (size_t)sizeCclosure(gco2ccl(o)->nupvalues)); break;
    case LUA_TUPVAL: luaF_freeupval(L, gco2uv(o)); break;
    case LUA_TTABLE: luaH_free(L, gco2t(o)); break;
    case LUA_TTHREAD: luaE_freethread(L, gco2th(o)); break;
    case LUA_TUSERDATA: luaM_freemem(L, o, sizeudata(gco2u(o))); break;
    case LUA_TSHRSTR:
      G(L)->strt.nuse--;
      luaM_freemem(L, o, sizestring(gco2ts(o)));
      break;
    case LUA_TLNGSTR: luaM_freemem(L, o, sizestring(gco2ts(o))); break;
    default: lua_assert(0);
  }
}

static void free_list(lua_State* L, GCObject** list) {
  while (*list != nullptr) {
    GCObject* o = *list;
    *list = o->next;
    free_object(L, o);
  }
}

// Frees every object of a state that is being closed. No finalizer runs.
void luaC_freeallobjects(lua_State* L) {
  global_State* g = G(L);
  free_list(L, &g->tobefnz);
  free_list(L, &g->finobj);
  free_list(L, &g->allgc);
  for (int i = 0; i < g->strt.size; i++) free_list(L, &g->strt.hash[i]);
}

// With the collector stopped a step only puts the next check 1600 bytes
// further away.
void luaC_step(lua_State* L) {
  luaE_setdebt(G(L), -GCSTEPSIZE);
}

void luaC_forcestep(lua_State* L) {
  luaE_setdebt(G(L), -GCSTEPSIZE);
}

void luaC_fullgc(lua_State* L, int isemergency) {
  (void)L;
  (void)isemergency;
}

// Barriers keep the tri-colour invariant while the collector marks.
void luaC_barrier_(lua_State* L, GCObject* o, GCObject* v) {
  (void)L;
  (void)o;
  (void)v;
}

void luaC_barrierback_(lua_State* L, GCObject* o) {
  (void)L;
  (void)o;
}

void luaC_barrierproto_(lua_State* L, Proto* p, Closure* c) {
  (void)L;
  (void)p;
  (void)c;
}

void luaC_checkupvalcolor(global_State* g, UpVal* uv) {
  (void)g;
  (void)uv;
}

void luaC_checkfinalizer(lua_State* L, GCObject* o, Table* mt) {
  (void)L;
  (void)o;
  (void)mt;
}

void luaC_changemode(lua_State* L, int mode) { G(L)->gckind = cast_byte(mode); }
