// Opening and closing states; threads and call records.
#include "lang/lstate.h"

#include <cstddef>
#include <ctime>

#include "lang/ldo.h"
#include "lang/lfunc.h"
#include "lang/lgc.h"
#include "lang/llex.h"
#include "lang/lmem.h"
#include "lang/lstring.h"
#include "lang/ltable.h"

// The main thread and the global state share one block.
struct LG {
  lua_State l;
  global_State g;
};

// Valid only for the main thread, whose lua_State is the first member of an LG. Other threads are
// allocated alone.
static LG *fromstate(lua_State *L) { return reinterpret_cast<LG *>(L); }

// A hash seed from the time and a few addresses, so that the string hashes
// differ between runs.
static unsigned int make_seed(lua_State *L) {
  char buf[4 * sizeof(size_t)];
  unsigned int h = (unsigned int)time(nullptr);
  int local;
  size_t parts[4] = {(size_t)(uintptr_t)L, (size_t)(uintptr_t)&local, (size_t)(uintptr_t)luaO_nilobject,
                     (size_t)(uintptr_t)&lua_newstate};
  memcpy(buf, parts, sizeof buf);
  return luaS_hash(buf, sizeof buf, h);
}

// Moves the threshold without changing the sum of totalbytes and GCdebt. With 1000 and 200, a new
// debt of -300 gives 1500 and -300, still 1200; the unsigned subtraction wraps to the right
// result.
void luaE_setdebt(global_State *g, l_mem debt) {
  g->totalbytes -= (lu_mem)(debt - g->GCdebt);
  g->GCdebt = debt;
}

// Call it only when L->ci is the last record: its next link is overwritten. L->ci itself isn't
// advanced.
CallInfo *luaE_extendCI(lua_State *L) {
  CallInfo *ci = luaM_new(L, CallInfo);
  L->ci->next = ci;
  ci->previous = L->ci;
  ci->next = nullptr;
  return ci;
}

// Frees the records after L->ci and keeps L->ci itself.
void luaE_freeCI(lua_State *L) {
  CallInfo *next = L->ci->next;
  L->ci->next = nullptr;
  while (next != nullptr) {
    CallInfo *ci = next;
    next = ci->next;
    luaM_free(L, ci);
  }
}

// L1 receives the stack, while L does the allocating. They are the same thread when the main state
// is opened.
static void stack_init(lua_State *L1, lua_State *L) {
  L1->stack = luaM_newvector(L, BASIC_STACK_SIZE, TValue);
  L1->stacksize = BASIC_STACK_SIZE;
  // New memory holds no valid tags, so every slot is made nil before anything can read it.
  for (int i = 0; i < BASIC_STACK_SIZE; i++) setnilvalue(L1->stack + i);
  L1->top = L1->stack;
  L1->stack_last = L1->stack + L1->stacksize - EXTRA_STACK;
  CallInfo *ci = &L1->base_ci;
  ci->next = ci->previous = nullptr;
  ci->callstatus = 0;
  ci->func = L1->top;
  setnilvalue(L1->top++);  // the base record's function slot
  ci->top = L1->top + LUA_MINSTACK;
  L1->ci = ci;
}

static void free_stack(lua_State *L) {
  if (L->stack == nullptr) return;  // never fully built
  // Going back to the base record makes luaE_freeCI release every other one. The base record is
  // embedded in lua_State and must not be freed itself.
  L->ci = &L->base_ci;
  luaE_freeCI(L);
  luaM_freearray(L, L->stack, (size_t)L->stacksize);
}

// The registry: slot 1 the main thread, slot 2 the globals table.
static void init_registry(lua_State *L, global_State *g) {
  Table *registry = luaH_new(L);
  // The registry is anchored in the global state before the allocations that follow.
  sethvalue(L, &g->l_registry, registry);
  luaH_resize(L, registry, LUA_RIDX_LAST, 0);
  TValue v;
  setthvalue(L, &v, L);
  luaH_setint(L, registry, LUA_RIDX_MAINTHREAD, &v);
  sethvalue(L, &v, luaH_new(L));
  luaH_setint(L, registry, LUA_RIDX_GLOBALS, &v);
}

static void open_state(lua_State *L, void *ud) {
  (void)ud;
  global_State *g = G(L);
  stack_init(L, L);
  init_registry(L, g);
  // The table starts with zero chains, so it needs its size before the strings below are interned.
  luaS_resize(L, MINSTRTABSIZE);
  luaT_init(L);
  luaX_init(L);
  // Created and fixed now, because no string could be allocated once memory has run out.
  g->memerrmsg = luaS_newliteral(L, "not enough memory");
  luaS_fix(g->memerrmsg);
  g->errerrmsg = luaS_newliteral(L, "error in error handling");
  luaS_fix(g->errerrmsg);
  g->version = lua_version(nullptr);  // a complete state reports the core's version
  g->gcrunning = 1;
}

// Allocates nothing. The null stack set here is what close_state and free_stack test when a later
// step fails.
static void preinit_state(lua_State *L, global_State *g) {
  G(L) = g;
  L->stack = nullptr;
  L->ci = nullptr;
  L->stacksize = 0;
  L->errorJmp = nullptr;
  L->nCcalls = 0;
  L->hook = nullptr;
  L->hookmask = 0;
  L->basehookcount = 0;
  L->allowhook = 1;
  L->hookcount = 0;
  L->openupval = nullptr;
  L->nny = 1;
  L->status = LUA_OK;
  L->errfunc = 0;
  L->oldpc = nullptr;
  L->gclist = nullptr;
  L->nargs = 0;
  L->baseCcalls = 0;
}

static void close_state(lua_State *L) {
  global_State *g = G(L);
  // Open upvalues refer to stack slots, so they are closed while the stack still exists.
  if (L->stack != nullptr) luaF_close(L, L->stack);
  luaC_freeallobjects(L);
  // What follows still uses g, which lies inside the LG block, so that block goes last and
  // directly through the allocator.
  luaM_freearray(L, g->strt.hash, (size_t)g->strt.size);
  luaZ_freebuffer(L, &g->buff);
  free_stack(L);
  (*g->frealloc)(g->ud, fromstate(L), sizeof(LG), 0);
}

lua_State *lua_newstate(lua_Alloc f, void *ud) {
  LG *l = static_cast<LG *>((*f)(ud, nullptr, LUA_TTHREAD, sizeof(LG)));
  if (l == nullptr) return nullptr;
  lua_State *L = &l->l;
  global_State *g = &l->g;
  L->next = nullptr;
  L->tt = LUA_TTHREAD;
  g->currentwhite = bit2mask(WHITE0BIT, FIXEDBIT);
  L->marked = luaC_white(g);
  g->gckind = KGC_NORMAL;
  preinit_state(L, g);
  g->frealloc = f;
  g->ud = ud;
  g->mainthread = L;
  g->seed = make_seed(L);
  // An empty circular list points to itself.
  g->uvhead.u.l.prev = &g->uvhead;
  g->uvhead.u.l.next = &g->uvhead;
  g->gcrunning = 0;  // not until the state is complete
  g->GCestimate = 0;
  g->GCmemtrav = 0;
  g->strt.size = 0;
  g->strt.nuse = 0;
  g->strt.hash = nullptr;
  setnilvalue(&g->l_registry);
  luaZ_initbuffer(L, &g->buff);
  g->panic = nullptr;
  g->version = nullptr;
  g->gcstate = GCSpause;
  g->allgc = g->finobj = g->tobefnz = nullptr;
  g->sweepgc = g->sweepfin = nullptr;
  g->gray = g->grayagain = nullptr;
  g->weak = g->ephemeron = g->allweak = nullptr;
  g->sweepstrgc = 0;
  // The LG block came straight from the allocator, so it is counted by hand.
  g->totalbytes = sizeof(LG);
  g->GCdebt = 0;
  g->gcpause = 200;
  g->gcmajorinc = 200;
  g->gcstepmul = 200;
  g->memerrmsg = nullptr;
  g->errerrmsg = nullptr;
  for (int i = 0; i < TM_N; i++) g->tmname[i] = nullptr;
  for (int i = 0; i < LUA_NUMTAGS; i++) g->mt[i] = nullptr;
  // Everything that can raise an error runs inside this protected call. The fields above are
  // already set, so close_state can take down a state that is only partly built.
  if (luaD_rawrunprotected(L, open_state, nullptr) != LUA_OK) {
    close_state(L);
    return nullptr;
  }
  return L;
}

// Any thread of the state will do as the argument; only the main one leads to the LG block.
void lua_close(lua_State *L) { close_state(G(L)->mainthread); }

lua_State *lua_newthread(lua_State *L) {
  luaC_checkGC(L);
  lua_State *L1 =
      gco2th(luaC_newobj(L, LUA_TTHREAD, sizeof(lua_State), luaM_layout<lua_State>::size, nullptr, 0));
  // Anchors the new thread on L's stack before stack_init allocates, so that a collection there
  // can't free it. It stays on top as the result for the caller.
  setthvalue(L, L->top, L1);
  L->top++;
  preinit_state(L1, G(L));
  // These follow preinit_state, which clears them. The count starts afresh from the base value
  // instead of L's current remainder.
  L1->hookmask = L->hookmask;
  L1->basehookcount = L->basehookcount;
  L1->hook = L->hook;
  L1->hookcount = L1->basehookcount;
  stack_init(L1, L);
  return L1;
}

void luaE_freethread(lua_State *L, lua_State *L1) {
  // Must come before the stack is freed, since open upvalues still point into it.
  luaF_close(L1, L1->stack);
  free_stack(L1);
  luaM_free(L, L1);
}
