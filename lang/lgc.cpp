// The garbage collector: incremental tri-colour mark and sweep with write
// barriers, weak tables and ephemerons, and an emergency mode. Finalizers
// ("__gc") are never called: objects with one are separated and resurrected
// for one cycle as the language does, then freed when unreachable again.
//
// Colours: white objects (of the current white) are not yet reached; gray
// ones are reached and wait on a gray list for their references; black ones
// are done. Invariant while marking: no black object points to a white one
// (the barriers restore it). Strings never go gray: they have no references.
#include "lang/lgc.h"

#include <cstring>

#include "lang/ldo.h"
#include "lang/lfunc.h"
#include "lang/lmem.h"
#include "lang/lstring.h"
#include "lang/ltable.h"
#include "lang/ltm.h"
#include "lang/lvm.h"

// Sweep work per step and its cost in work units.
#define GCSWEEPCOST 5
#define GCSWEEPMAX (cast_int((GCSTEPSIZE / GCSWEEPCOST) / 4))
// Objects leaving the to-be-finalized list per step.
#define GCFINALIZENUM 4
// Debt to work units, and the pause's percent base.
#define STEPMULADJ 200
#define PAUSEADJ 100

#define maskcolors (~(bit2mask(BLACKBIT, OLDBIT) | WHITEBITS))
#define makewhite(g, x) ((x)->marked = cast_byte(((x)->marked & maskcolors) | luaC_white(g)))
#define white2gray(x) resetbits((x)->marked, WHITEBITS)
#define black2gray(x) resetbit((x)->marked, BLACKBIT)
#define isfinalized(x) testbit((x)->marked, FINALIZEDBIT)

#define valiswhite(x) (iscollectable(x) && iswhite(gcvalue(x)))
#define markvalue(g, o)                                 \
  {                                                     \
    if (valiswhite(o)) reallymarkobject(g, gcvalue(o)); \
  }
#define markobject(g, t)                                             \
  {                                                                  \
    if ((t) && iswhite(obj2gco(t))) reallymarkobject(g, obj2gco(t)); \
  }

#define gnodelast(h) gnode(h, cast(size_t, sizenode(h)))

static void reallymarkobject(global_State *g, GCObject *o);

// Helpers.

// A dead key keeps its node in place for traversals that hold it.
static void removeentry(Node *n) {
  if (iscollectable(gkeyv(n))) setdeadvalue(gkeyvw(n));
}

// Whether a value must be cleared from a weak table: a white collectable.
// Strings are values, never weak: they are marked instead.
static int iscleared(global_State *g, const TValue *o) {
  if (!iscollectable(o)) return 0;
  if (ttisstring(o)) {
    markobject(g, rawtsvalue(o));
    return 0;
  }
  return iswhite(gcvalue(o));
}

static GCObject **gclist_of(GCObject *o) {
  switch (o->tt) {
    case LUA_TTABLE: return &gco2t(o)->gclist;
    case LUA_TLCL: return &gco2lcl(o)->gclist;
    case LUA_TCCL: return &gco2ccl(o)->gclist;
    case LUA_TTHREAD: return &gco2th(o)->gclist;
    case LUA_TPROTO: return &gco2p(o)->gclist;
    default: return nullptr;
  }
}

static void linkgclist(GCObject *o, GCObject **list) {
  *gclist_of(o) = *list;
  *list = o;
}

#define linktable(h, p) linkgclist(obj2gco(h), p)

// Barriers.

void luaC_barrier_(lua_State *L, GCObject *o, GCObject *v) {
  global_State *g = G(L);
  // A live black object has just been made to refer to a live white one.
  lua_assert(isblack(o) && iswhite(v) && !isdead(g, v) && !isdead(g, o));
  if (keepinvariant(g)) reallymarkobject(g, v);  // restore the invariant
  else makewhite(g, o);                          // sweeping: no further barriers for o
}

// A black table that receives a white value turns gray again.
void luaC_barrierback_(lua_State *L, GCObject *o) {
  global_State *g = G(L);
  lua_assert(isblack(o) && !isdead(g, o) && o->tt == LUA_TTABLE);
  black2gray(o);
  linkgclist(o, &g->grayagain);
}

void luaC_barrierproto_(lua_State *L, Proto *p, Closure *c) {
  global_State *g = G(L);
  if (p->cache == nullptr) {
    luaC_objbarrier(L, p, &c->l);
  } else {
    black2gray(obj2gco(p));
    linkgclist(obj2gco(p), &g->grayagain);
  }
}

// An upvalue being closed: open upvalues are never black.
void luaC_checkupvalcolor(global_State *g, UpVal *uv) {
  GCObject *o = obj2gco(uv);
  if (isgray(o)) {
    if (keepinvariant(g)) {
      gray2black(o);
      markvalue(g, uv->v);
    } else {
      makewhite(g, o);
    }
  }
}

// Marking.

static void reallymarkobject(global_State *g, GCObject *o) {
  white2gray(o);
  switch (o->tt) {
    case LUA_TSHRSTR:
    case LUA_TLNGSTR:
      gray2black(o);
      g->GCmemtrav += sizestring(gco2ts(o));
      break;
    case LUA_TUSERDATA: {
      Table *mt = gco2u(o)->metatable;
      markobject(g, mt);
      markobject(g, gco2u(o)->env);
      gray2black(o);
      g->GCmemtrav += sizeudata(gco2u(o));
      break;
    }
    case LUA_TUPVAL: {
      UpVal *uv = gco2uv(o);
      markvalue(g, uv->v);
      if (uv->v == &uv->u.value) gray2black(o);  // closed; open ones stay gray
      g->GCmemtrav += sizeof(UpVal);
      break;
    }
    case LUA_TLCL:
    case LUA_TCCL:
    case LUA_TTABLE:
    case LUA_TTHREAD:
    case LUA_TPROTO: linkgclist(o, &g->gray); break;
    default: lua_assert(0); break;
  }
}

static void markmt(global_State *g) {
  for (int i = 0; i < LUA_NUMTAGS; i++) markobject(g, g->mt[i]);
}

// Objects resurrected for their (never called) finalizer stay alive.
static void markbeingfnz(global_State *g) {
  for (GCObject *o = g->tobefnz; o != nullptr; o = o->next) {
    makewhite(g, o);
    reallymarkobject(g, o);
  }
}

// Open upvalues of threads that were not marked (maybe dead): their values.
static void remarkupvals(global_State *g) {
  for (UpVal *uv = g->uvhead.u.l.next; uv != &g->uvhead; uv = uv->u.l.next)
    if (isgray(obj2gco(uv))) markvalue(g, uv->v);
}

static void markroot(global_State *g) {
  g->gray = g->grayagain = nullptr;
  g->weak = g->allweak = g->ephemeron = nullptr;
  markobject(g, g->mainthread);
  markvalue(g, &g->l_registry);
  markmt(g);
  markbeingfnz(g);
}

// Traversal.

static void traverseweakvalue(global_State *g, Table *h) {
  Node *limit = gnodelast(h);
  int hasclears = (h->sizearray > 0);  // the array part may hold white values
  for (Node *n = gnode(h, 0); n < limit; n++) {
    if (ttisnil(gval(n))) {
      removeentry(n);
    } else {
      markvalue(g, gkeyv(n));
      if (!hasclears && iscleared(g, gval(n))) hasclears = 1;
    }
  }
  linktable(h, hasclears ? &g->weak : &g->grayagain);
}

// Weak keys: a value is marked only once its key is.
static int traverseephemeron(global_State *g, Table *h) {
  int marked = 0, hasclears = 0, prop = 0;
  for (int i = 0; i < h->sizearray; i++) {  // number keys are strong
    if (valiswhite(&h->array[i])) {
      marked = 1;
      reallymarkobject(g, gcvalue(&h->array[i]));
    }
  }
  Node *limit = gnodelast(h);
  for (Node *n = gnode(h, 0); n < limit; n++) {
    if (ttisnil(gval(n))) {
      removeentry(n);
    } else if (iscleared(g, gkeyv(n))) {
      hasclears = 1;
      if (valiswhite(gval(n))) prop = 1;  // white key to white value: revisit
    } else if (valiswhite(gval(n))) {
      marked = 1;
      reallymarkobject(g, gcvalue(gval(n)));
    }
  }
  if (prop) linktable(h, &g->ephemeron);
  else if (hasclears) linktable(h, &g->allweak);
  else linktable(h, &g->grayagain);
  return marked;
}

static void traversestrongtable(global_State *g, Table *h) {
  for (int i = 0; i < h->sizearray; i++) markvalue(g, &h->array[i]);
  Node *limit = gnodelast(h);
  for (Node *n = gnode(h, 0); n < limit; n++) {
    if (ttisnil(gval(n))) {
      removeentry(n);
    } else {
      markvalue(g, gkeyv(n));
      markvalue(g, gval(n));
    }
  }
}

static lu_mem traversetable(global_State *g, Table *h) {
  const TValue *mode = gfasttm(g, h->metatable, TM_MODE);
  markobject(g, h->metatable);
  const char *weakkey = nullptr, *weakvalue = nullptr;
  if (mode && ttisstring(mode)) {
    weakkey = strchr(svalue(mode), 'k');
    weakvalue = strchr(svalue(mode), 'v');
  }
  if (weakkey || weakvalue) {
    black2gray(obj2gco(h));  // weak tables stay gray
    if (!weakkey) traverseweakvalue(g, h);
    else if (!weakvalue) traverseephemeron(g, h);
    else linktable(h, &g->allweak);  // nothing to traverse now
  } else {
    traversestrongtable(g, h);
  }
  return sizeof(Table) + sizeof(TValue) * (size_t)h->sizearray + sizeof(Node) * (size_t)sizenode(h);
}

static lu_mem traverseproto(global_State *g, Proto *f) {
  if (f->cache && iswhite(reinterpret_cast<GCObject *>(f->cache))) f->cache = nullptr;  // the cache is weak
  markobject(g, f->source);
  for (int i = 0; i < f->sizek; i++) markvalue(g, &f->k[i]);
  for (int i = 0; i < f->sizeupvalues; i++) markobject(g, f->upvalues[i].name);
  for (int i = 0; i < f->sizep; i++) markobject(g, f->p[i]);
  for (int i = 0; i < f->sizelocvars; i++) markobject(g, f->locvars[i].varname);
  return sizeof(Proto) + sizeof(Instruction) * (size_t)f->sizecode + sizeof(Proto *) * (size_t)f->sizep +
         sizeof(TValue) * (size_t)f->sizek + sizeof(int) * (size_t)f->sizelineinfo +
         sizeof(LocVar) * (size_t)f->sizelocvars + sizeof(Upvaldesc) * (size_t)f->sizeupvalues;
}

static lu_mem traverseCclosure(global_State *g, CClosure *cl) {
  for (int i = 0; i < cl->nupvalues; i++) markvalue(g, &cl->upvalue[i]);
  return (lu_mem)sizeCclosure(cl->nupvalues);
}

static lu_mem traverseLclosure(global_State *g, LClosure *cl) {
  markobject(g, cl->p);
  for (int i = 0; i < cl->nupvalues; i++) markobject(g, cl->upvals[i]);  // may be null while built
  return (lu_mem)sizeLclosure(cl->nupvalues);
}

// A thread's stack up to its top; at the atomic phase the unused rest is
// cleared so that no stale value survives there.
static lu_mem traversestack(global_State *g, lua_State *th) {
  StkId o = th->stack;
  if (o == nullptr) return 1;  // not completely built yet
  for (; o < th->top; o++) markvalue(g, o);
  if (g->gcstate == GCSatomic) {
    StkId lim = th->stack + th->stacksize;
    for (; o < lim; o++) setnilvalue(o);
  }
  // Its call records count too: a deep recursion is mostly call records,
  // and an estimate without them would start the next cycle at once.
  size_t nci = 0;
  for (CallInfo *ci = th->base_ci.next; ci != nullptr; ci = ci->next) nci++;
  return sizeof(lua_State) + sizeof(TValue) * (size_t)th->stacksize + sizeof(CallInfo) * nci;
}

// Takes one gray object and traverses it.
static void propagatemark(global_State *g) {
  GCObject *o = g->gray;
  lu_mem size;
  gray2black(o);
  switch (o->tt) {
    case LUA_TTABLE: {
      Table *h = gco2t(o);
      g->gray = h->gclist;
      size = traversetable(g, h);
      break;
    }
    case LUA_TLCL: {
      LClosure *cl = gco2lcl(o);
      g->gray = cl->gclist;
      size = traverseLclosure(g, cl);
      break;
    }
    case LUA_TCCL: {
      CClosure *cl = gco2ccl(o);
      g->gray = cl->gclist;
      size = traverseCclosure(g, cl);
      break;
    }
    case LUA_TTHREAD: {
      // Threads stay gray: they change without barriers and are traversed
      // again at the atomic phase.
      lua_State *th = gco2th(o);
      g->gray = th->gclist;
      linkgclist(o, &g->grayagain);
      black2gray(o);
      size = traversestack(g, th);
      break;
    }
    case LUA_TPROTO: {
      Proto *p = gco2p(o);
      g->gray = p->gclist;
      size = traverseproto(g, p);
      break;
    }
    default: lua_assert(0); return;
  }
  g->GCmemtrav += size;
}

static void propagateall(global_State *g) {
  while (g->gray) propagatemark(g);
}

static void propagatelist(global_State *g, GCObject *l) {
  g->gray = l;
  propagateall(g);
}

// Objects caught by barriers and weak tables, traversed again.
static void retraversegrays(global_State *g) {
  GCObject *weak = g->weak;
  GCObject *grayagain = g->grayagain;
  GCObject *ephemeron = g->ephemeron;
  g->weak = g->grayagain = g->ephemeron = nullptr;
  propagateall(g);
  propagatelist(g, grayagain);
  propagatelist(g, weak);
  propagatelist(g, ephemeron);
}

static void convergeephemerons(global_State *g) {
  int changed;
  do {
    GCObject *next = g->ephemeron;
    g->ephemeron = nullptr;  // tables come back to it as they are traversed
    changed = 0;
    GCObject *w;
    while ((w = next) != nullptr) {
      next = gco2t(w)->gclist;
      if (traverseephemeron(g, gco2t(w))) {
        propagateall(g);
        changed = 1;
      }
    }
  } while (changed);
}

// Weak tables: clearing dead entries.

static void clearkeys(global_State *g, GCObject *l, GCObject *f) {
  for (; l != f; l = gco2t(l)->gclist) {
    Table *h = gco2t(l);
    Node *limit = gnodelast(h);
    for (Node *n = gnode(h, 0); n < limit; n++) {
      if (!ttisnil(gval(n)) && iscleared(g, gkeyv(n))) {
        setnilvalue(gval(n));
        removeentry(n);
      }
    }
  }
}

static void clearvalues(global_State *g, GCObject *l, GCObject *f) {
  for (; l != f; l = gco2t(l)->gclist) {
    Table *h = gco2t(l);
    for (int i = 0; i < h->sizearray; i++) {
      TValue *o = &h->array[i];
      if (iscleared(g, o)) setnilvalue(o);
    }
    Node *limit = gnodelast(h);
    for (Node *n = gnode(h, 0); n < limit; n++) {
      if (!ttisnil(gval(n)) && iscleared(g, gval(n))) {
        setnilvalue(gval(n));
        removeentry(n);
      }
    }
  }
}

// Freeing and sweeping.

static void freeobj(lua_State *L, GCObject *o) {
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

static GCObject **sweeplist(lua_State *L, GCObject **p, lu_mem count);
#define sweepwholelist(L, p) sweeplist(L, p, MAX_LUMEM)

// A surviving thread: its open upvalues are swept, its spare call records
// freed and (outside an emergency) its stack shrunk.
static void sweepthread(lua_State *L, lua_State *L1) {
  if (L1->stack == nullptr) return;
  sweepwholelist(L, &L1->openupval);
  luaE_freeCI(L1);
  if (G(L)->gckind != KGC_EMERGENCY) luaD_shrinkstack(L1);
}

// Frees the dead objects among the next `count` of a list and turns the
// survivors white for the next cycle; the position to go on from, or null
// at the end.
static GCObject **sweeplist(lua_State *L, GCObject **p, lu_mem count) {
  global_State *g = G(L);
  int ow = otherwhite(g);
  int toset = luaC_white(g);
  while (*p != nullptr && count-- > 0) {
    GCObject *curr = *p;
    int marked = curr->marked;
    if (isdeadm(ow, marked)) {
      *p = curr->next;
      freeobj(L, curr);
    } else {
      if (curr->tt == LUA_TTHREAD) sweepthread(L, gco2th(curr));
      curr->marked = cast_byte((marked & maskcolors) | toset);
      p = &curr->next;
    }
  }
  return (*p == nullptr) ? nullptr : p;
}

// Sweeps until a live object is found, so that objects created meanwhile
// (at the list's head) are not swept.
static GCObject **sweeptolive(lua_State *L, GCObject **p, int *n) {
  GCObject **old = p;
  int i = 0;
  do {
    i++;
    p = sweeplist(L, p, 1);
  } while (p == old);
  if (n) *n += i;
  return p;
}

// Outside an emergency: halve an underused string table and drop the
// concatenation buffer.
static void checkSizes(lua_State *L) {
  global_State *g = G(L);
  if (g->gckind != KGC_EMERGENCY) {
    int hs = g->strt.size / 2;
    if (g->strt.nuse < cast(lu_int32, hs)) luaS_resize(L, hs);
    luaZ_freebuffer(L, &g->buff);
  }
}

// Finalization, without the calls.

// Takes the first object off the to-be-finalized list and returns it to the
// ordinary list; its "__gc" is never called.
static void pass_finalizer(lua_State *L) {
  global_State *g = G(L);
  GCObject *o = g->tobefnz;
  g->tobefnz = o->next;
  o->next = g->allgc;
  g->allgc = o;
  resetbit(o->marked, SEPARATED);
  if (!keepinvariant(g)) makewhite(g, o);
}

static void pass_all_finalizers(lua_State *L) {
  while (G(L)->tobefnz) pass_finalizer(L);
}

// Moves the unreachable objects with finalizers (all of them when `all`)
// to the end of the to-be-finalized list.
static void separatetobefnz(lua_State *L, int all) {
  global_State *g = G(L);
  GCObject **p = &g->finobj;
  GCObject **lastnext = &g->tobefnz;
  while (*lastnext != nullptr) lastnext = &(*lastnext)->next;
  GCObject *curr;
  while ((curr = *p) != nullptr) {
    if (!(iswhite(curr) || all)) {
      p = &curr->next;
    } else {
      l_setbit(curr->marked, FINALIZEDBIT);  // never separated again
      *p = curr->next;
      curr->next = *lastnext;
      *lastnext = curr;
      lastnext = &curr->next;
    }
  }
}

void luaC_checkfinalizer(lua_State *L, GCObject *o, Table *mt) {
  global_State *g = G(L);
  if (testbit(o->marked, SEPARATED) || isfinalized(o) || gfasttm(g, mt, TM_GC) == nullptr) return;
  if (g->sweepgc == &o->next) g->sweepgc = sweeptolive(L, g->sweepgc, nullptr);  // keep the sweep's place
  GCObject **p = &g->allgc;
  while (*p != o) p = &(*p)->next;
  *p = o->next;
  o->next = g->finobj;
  g->finobj = o;
  l_setbit(o->marked, SEPARATED);
  if (!keepinvariant(g)) makewhite(g, o);
}

// The cycle.

static void setpause(global_State *g, l_mem estimate) {
  estimate = estimate / PAUSEADJ;
  if (estimate < 1) estimate = 1;
  l_mem threshold = (g->gcpause < MAX_LMEM / estimate) ? estimate * g->gcpause : MAX_LMEM;
  l_mem debt = -cast(l_mem, threshold - (l_mem)gettotalbytes(g));
  luaE_setdebt(g, debt);
}

static int entersweep(lua_State *L) {
  global_State *g = G(L);
  int n = 0;
  g->gcstate = GCSsweepstring;
  g->sweepstrgc = 0;
  luaV_forget_joins(g);
  g->sweepfin = sweeptolive(L, &g->finobj, &n);
  g->sweepgc = sweeptolive(L, &g->allgc, &n);
  return n;
}

static l_mem atomic(lua_State *L) {
  global_State *g = G(L);
  l_mem work = -cast(l_mem, g->GCmemtrav);
  markobject(g, L);  // the running thread
  markvalue(g, &g->l_registry);
  markmt(g);
  remarkupvals(g);
  propagateall(g);
  work += g->GCmemtrav;
  retraversegrays(g);
  work -= g->GCmemtrav;
  convergeephemerons(g);
  // Every strongly reachable object is marked now.
  clearvalues(g, g->weak, nullptr);
  clearvalues(g, g->allweak, nullptr);
  GCObject *origweak = g->weak;
  GCObject *origall = g->allweak;
  work += g->GCmemtrav;
  separatetobefnz(L, 0);
  markbeingfnz(g);
  propagateall(g);
  work -= g->GCmemtrav;
  convergeephemerons(g);
  // Resurrected objects are marked now.
  clearkeys(g, g->ephemeron, nullptr);
  clearkeys(g, g->allweak, nullptr);
  clearvalues(g, g->weak, origweak);
  clearvalues(g, g->allweak, origall);
  g->currentwhite = cast_byte(otherwhite(g));
  work += g->GCmemtrav;
  return work;
}

static lu_mem singlestep(lua_State *L) {
  global_State *g = G(L);
  switch (g->gcstate) {
    case GCSpause:
      g->GCmemtrav = 0;
      markroot(g);
      g->gcstate = GCSpropagate;
      return g->GCmemtrav;
    case GCSpropagate:
      if (g->gray) {
        lu_mem oldtrav = g->GCmemtrav;
        propagatemark(g);
        return g->GCmemtrav - oldtrav;
      } else {
        g->gcstate = GCSatomic;
        g->GCestimate = g->GCmemtrav;
        l_mem work = atomic(L);
        g->GCestimate += work;
        int sw = entersweep(L);
        return (lu_mem)(work + sw * GCSWEEPCOST);
      }
    case GCSsweepstring: {
      int i;
      for (i = 0; i < GCSWEEPMAX && g->sweepstrgc + i < g->strt.size; i++)
        sweepwholelist(L, &g->strt.hash[g->sweepstrgc + i]);
      g->sweepstrgc += i;
      if (g->sweepstrgc >= g->strt.size) g->gcstate = GCSsweepudata;
      return (lu_mem)(i * GCSWEEPCOST);
    }
    case GCSsweepudata:
      if (g->sweepfin) {
        g->sweepfin = sweeplist(L, g->sweepfin, GCSWEEPMAX);
        return GCSWEEPMAX * GCSWEEPCOST;
      }
      g->gcstate = GCSsweep;
      return 0;
    case GCSsweep:
      if (g->sweepgc) {
        g->sweepgc = sweeplist(L, g->sweepgc, GCSWEEPMAX);
        return GCSWEEPMAX * GCSWEEPCOST;
      } else {
        GCObject *mt = obj2gco(g->mainthread);  // not in any list
        sweeplist(L, &mt, 1);
        checkSizes(L);
        g->gcstate = GCSpause;
        return GCSWEEPCOST;
      }
    default: lua_assert(0); return 0;
  }
}

void luaC_runtilstate(lua_State *L, int statesmask) {
  global_State *g = G(L);
  while (!testbit(statesmask, g->gcstate)) singlestep(L);
}

// Work in proportion to the debt, then a new debt: the next step's distance.
static void incstep(lua_State *L) {
  global_State *g = G(L);
  l_mem debt = g->GCdebt;
  int stepmul = g->gcstepmul;
  if (stepmul < 40) stepmul = 40;
  debt = (debt / STEPMULADJ) + 1;
  debt = (debt < MAX_LMEM / stepmul) ? debt * stepmul : MAX_LMEM;
  if (debt > 0x7FFFFFFC) debt = 0x7FFFFFFC;
  do {
    lu_mem work = singlestep(L);
    debt -= (l_mem)work;
  } while (debt > -GCSTEPSIZE && g->gcstate != GCSpause);
  if (g->gcstate == GCSpause) {
    setpause(g, (l_mem)g->GCestimate);
  } else {
    debt = (debt / stepmul) * STEPMULADJ;
    luaE_setdebt(g, debt);
  }
}

void luaC_forcestep(lua_State *L) {
  global_State *g = G(L);
  incstep(L);
  for (int i = 0; g->tobefnz && (i < GCFINALIZENUM || g->gcstate == GCSpause); i++) pass_finalizer(L);
}

// With the collector stopped a step only puts the next check 1600 bytes
// further away.
void luaC_step(lua_State *L) {
  global_State *g = G(L);
  if (g->gcrunning) luaC_forcestep(L);
  else luaE_setdebt(g, -GCSTEPSIZE);
}

void luaC_fullgc(lua_State *L, int isemergency) {
  global_State *g = G(L);
  int origkind = g->gckind;
  if (isemergency) {
    g->gckind = KGC_EMERGENCY;
  } else {
    g->gckind = KGC_NORMAL;
    pass_all_finalizers(L);
  }
  if (keepinvariant(g)) entersweep(L);  // turn black objects white again first
  luaC_runtilstate(L, bitmask(GCSpause));
  luaC_runtilstate(L, ~bitmask(GCSpause));  // start a new cycle
  luaC_runtilstate(L, bitmask(GCSpause));   // and run it whole
  g->gckind = cast_byte(origkind);
  setpause(g, (l_mem)gettotalbytes(g));
  if (!isemergency) pass_all_finalizers(L);
}

// The generational mode is accepted and remembered; collections stay
// incremental.
void luaC_changemode(lua_State *L, int mode) { G(L)->gckind = cast_byte(mode); }

static void free_list(lua_State *L, GCObject **list) {
  while (*list != nullptr) {
    GCObject *o = *list;
    *list = o->next;
    freeobj(L, o);
  }
}

// Frees every object of a state that is being closed. No finalizer runs.
// With both whites current every object counts as dead, so that freeing a
// thread frees its open upvalues as they are instead of closing them: a
// closed upvalue would copy, and the collector mark, a value that may be
// freed already.
void luaC_freeallobjects(lua_State *L) {
  global_State *g = G(L);
  separatetobefnz(L, 1);
  pass_all_finalizers(L);
  g->currentwhite = WHITEBITS;
  g->gcstate = GCSpause;  // no invariant to keep: nothing is marked from here on
  luaV_forget_joins(g);
  free_list(L, &g->finobj);
  free_list(L, &g->allgc);
  for (int i = 0; i < g->strt.size; i++) free_list(L, &g->strt.hash[i]);
}
