// The garbage collector's interface: object creation, marks and barriers.
#pragma once
#include "lang/lobject.h"
#include "lang/lstate.h"

// Collector phases.
#define GCSpropagate 0
#define GCSatomic 1
#define GCSsweepstring 2
#define GCSsweepudata 3
#define GCSsweep 4
#define GCSpause 5

#define GCSTEPSIZE (cast_int(100 * sizeof(TString)))

// resetbits, setbits and testbits take a mask, while l_setbit, resetbit and testbit take a bit
// number: bit 2 is mask 4.
#define resetbits(x, m) ((x) &= cast(lu_byte, ~(m)))
#define setbits(x, m) ((x) |= (m))
#define testbits(x, m) ((x) & (m))
#define bitmask(b) (1 << (b))
#define bit2mask(b1, b2) (bitmask(b1) | bitmask(b2))
#define l_setbit(x, b) setbits(x, bitmask(b))
#define resetbit(x, b) resetbits(x, bitmask(b))
#define testbit(x, b) testbits(x, bitmask(b))

// Bits of GCObject.marked.
#define WHITE0BIT 0
#define WHITE1BIT 1
#define BLACKBIT 2
#define FINALIZEDBIT 3  // object has been separated for finalization
#define SEPARATED 4     // object is in the finobj list
#define FIXEDBIT 5      // never collected
#define OLDBIT 6        // generational mode: old object
#define WHITEBITS bit2mask(WHITE0BIT, WHITE1BIT)

// An object's colour is read from three bits: either white bit set is white, the black bit is
// black, none of the three is gray.
#define iswhite(x) testbits((x)->marked, WHITEBITS)
#define isblack(x) testbit((x)->marked, BLACKBIT)
#define isgray(x) (!testbits((x)->marked, WHITEBITS | bitmask(BLACKBIT)))
#define otherwhite(g) ((g)->currentwhite ^ WHITEBITS)
// Dead means carrying the white that is not current. With currentwhite 1, otherwhite gives 2:
// marked 1 yields (1 ^ 3) & 2 = 2, alive; marked 2 yields (2 ^ 3) & 2 = 0, dead; black, 4, yields
// 2, alive.
#define isdeadm(ow, m) (!(((m) ^ WHITEBITS) & (ow)))
#define isdead(g, v) isdeadm(otherwhite(g), (v)->marked)
#define changewhite(x) ((x)->marked ^= WHITEBITS)
// Only adds the black bit, so the object must already be gray; a white one would end up with both
// colours.
#define gray2black(x) l_setbit((x)->marked, BLACKBIT)
#define luaC_white(g) cast(lu_byte, (g)->currentwhite &WHITEBITS)

// Relies on the numbering of the phases: propagate and atomic must stay below the sweep phases and
// the pause.
#define keepinvariant(g) ((g)->gcstate <= GCSatomic)

// GCdebt grows with each allocation and shrinks with each free in the memory layer. Since c may
// collect, a new object must be reachable before this point.
#define luaC_condGC(L, c)   \
  {                         \
    if (G(L)->GCdebt > 0) { \
      c;                    \
    }                       \
  }
#define luaC_checkGC(L) luaC_condGC(L, luaC_step(L);)

// The tests run inline, so the call is made only when a black object comes to point to a white
// one. The arguments are expanded more than once and must have no side effects.
#define luaC_barrier(L, p, v)                                           \
  {                                                                     \
    if (iscollectable(v) && isblack(obj2gco(p)) && iswhite(gcvalue(v))) \
      luaC_barrier_(L, obj2gco(p), gcvalue(v));                         \
  }
#define luaC_barrierback(L, p, v)                                                                \
  {                                                                                              \
    if (iscollectable(v) && isblack(obj2gco(p)) && iswhite(gcvalue(v))) luaC_barrierback_(L, p); \
  }
// For a reference to a bare object rather than a tagged value, so no iscollectable test is needed.
#define luaC_objbarrier(L, p, o)                                                              \
  {                                                                                           \
    if (isblack(obj2gco(p)) && iswhite(obj2gco(o))) luaC_barrier_(L, obj2gco(p), obj2gco(o)); \
  }
#define luaC_objbarrierback(L, p, o)                                         \
  {                                                                          \
    if (isblack(obj2gco(p)) && iswhite(obj2gco(o))) luaC_barrierback_(L, p); \
  }
#define luaC_barrierproto(L, p, c)                        \
  {                                                       \
    if (isblack(obj2gco(p))) luaC_barrierproto_(L, p, c); \
  }

void luaC_freeallobjects(lua_State *L);
void luaC_step(lua_State *L);
void luaC_forcestep(lua_State *L);
void luaC_fullgc(lua_State *L, int isemergency);
void luaC_runtilstate(lua_State *L, int statesmask);
// A new white object of type tt and sz bytes (layout bytes on the 32-bit
// layout), its header `offset` bytes in, at the head of `list` (of every
// collectable object when null). Inline: it is made for every string, table
// and closure.
inline GCObject *luaC_newobj(lua_State *L, int tt, size_t sz, size_t layout, GCObject **list, int offset) {
  global_State *g = G(L);
  // This can run an emergency collection or raise the memory error, so the list is touched only
  // afterwards. The allocator gets the tag without its variant bits; the header keeps the full tt.
  char *raw = cast(char *, luaM_newobject(L, novariant(tt), sz, layout));
  GCObject *o = reinterpret_cast<GCObject *>(raw + offset);
  if (list == nullptr) list = &g->allgc;
  // Born in the current white, the object does not count as dead until the current white changes.
  o->marked = luaC_white(g);
  o->tt = cast_byte(tt);
  // The old head is linked before it is overwritten, or the rest of the list would be lost.
  o->next = *list;
  *list = o;
  return o;
}
void luaC_barrier_(lua_State *L, GCObject *o, GCObject *v);
void luaC_barrierback_(lua_State *L, GCObject *o);
void luaC_barrierproto_(lua_State *L, Proto *p, Closure *c);
void luaC_checkupvalcolor(global_State *g, UpVal *uv);
void luaC_checkfinalizer(lua_State *L, GCObject *o, Table *mt);
void luaC_changemode(lua_State *L, int mode);
