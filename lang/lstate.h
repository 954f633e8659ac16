// Script states: the shared global state and one lua_State per thread,
// with its value stack and its list of call records.
#pragma once
#include "lang/lobject.h"
#include "lang/ltm.h"
#include "lang/lzio.h"

struct lua_longjmp;  // protected-call record (ldo.cpp)

#define EXTRA_STACK 5
#define BASIC_STACK_SIZE (2 * LUA_MINSTACK)

// Collector kinds.
#define KGC_NORMAL 0
#define KGC_EMERGENCY 1
#define KGC_GEN 2

struct stringtable {
  GCObject **hash;
  lu_int32 nuse;  // number of strings
  int size;       // number of chains (a power of two)
};

// Call record. A script function's record keeps its base and its saved
// instruction position; a host function's record keeps its continuation.
struct CallInfo {
  StkId func;  // function slot
  StkId top;   // top of this function's frame
  CallInfo *previous;
  CallInfo *next;
  short nresults;  // results wanted
  unsigned short callstatus;
  ptrdiff_t extra;  // saved function position while suspended
  union {
    struct {
      StkId base;
      const Instruction *savedpc;
      TValue *k;  // the function's constants, for the loop to reload at once
    } l;
    struct {
      int ctx;
      lua_CFunction k;
      ptrdiff_t old_errfunc;
      lu_byte old_allowhook;
      lu_byte status;
    } c;
  } u;
};
// Four pointers, the two counts, the saved position, and the larger of the
// two kinds' fields (16 bytes).
LUAI_LAYOUT(CallInfo, 40);

// Call-status bits.
#define CIST_LUA (1 << 0)  // a script function
#define CIST_HOOKED (1 << 1)
#define CIST_REENTRY (1 << 2)    // runs in the same luaV_execute as its caller
#define CIST_YIELDED (1 << 3)    // host function that yielded
#define CIST_YPCALL (1 << 4)     // yieldable protected call
#define CIST_STAT (1 << 5)       // call has an error status (pcall)
#define CIST_TAIL (1 << 6)       // entered by a tail call
#define CIST_HOOKYIELD (1 << 7)  // stopped by a superyield: re-run its instruction
// A script iterator that OP_TFORCALL entered in its own loop; it counts as a
// nested host-level call (nCcalls) until it returns there. Once a yield or an
// error has unwound past it, the resume that continues it no longer counts
// that call: it then returns with nCcalls at baseCcalls, where a frame entered
// since the resume began always returns above it.
#define CIST_TFOR (1 << 8)

#define isLua(ci) ((ci)->callstatus & CIST_LUA)
#define ci_func(ci) (clLvalue((ci)->func))

// Shared by every thread of a state.
struct global_State {
  lua_Alloc frealloc;
  void *ud;
  lu_mem totalbytes;  // bytes allocated, not counting the debt
  l_mem GCdebt;       // bytes allocated beyond the next step's threshold
  lu_mem GCmemtrav;
  lu_mem GCestimate;
  stringtable strt;
  TValue l_registry;
  unsigned int seed;  // hash seed
  lu_byte currentwhite;
  lu_byte gcstate;
  lu_byte gckind;
  lu_byte gcrunning;
  int sweepstrgc;
  GCObject *allgc;   // every collectable object but strings and finalizable ones
  GCObject *finobj;  // objects with finalizers
  GCObject **sweepgc;
  GCObject **sweepfin;
  GCObject *gray;
  GCObject *grayagain;
  GCObject *weak;
  GCObject *ephemeron;
  GCObject *allweak;
  GCObject *tobefnz;
  UpVal uvhead;  // head of the doubly linked list of all open upvalues
  Mbuffer buff;  // concatenation buffer
  int gcpause;
  int gcmajorinc;
  int gcstepmul;
  lua_CFunction panic;
  lua_State *mainthread;
  const lua_Number *version;
  TString *memerrmsg;
  TString *errerrmsg;  // "error in error handling", made at open so raising it never allocates
  TString *tmname[TM_N];
  Table *mt[LUA_NUMTAGS];
};

// One thread. Field order is part of the design; `nargs` is the argument
// count of the host function being called.
struct lua_State : GCObject {
  lu_byte status;
  StkId top;
  global_State *l_G;
  CallInfo *ci;
  const Instruction *oldpc;
  StkId stack_last;  // last usable slot
  StkId stack;
  int stacksize;
  unsigned short nny;      // non-yieldable calls in the stack
  unsigned short nCcalls;  // nested host-level calls
  lu_byte hookmask;
  lu_byte allowhook;
  int basehookcount;
  int hookcount;
  void *hook;
  GCObject *openupval;
  GCObject *gclist;
  lua_longjmp *errorJmp;
  ptrdiff_t errfunc;
  CallInfo base_ci;
  int32_t nargs;
  unsigned short baseCcalls;  // nCcalls when the running resume began
};
// Header with the status in its padding, the fields to the base call record,
// the record, and `nargs`.
LUAI_LAYOUT(lua_State, 116);

#define G(L) (L->l_G)

// Conversions from a collectable object to its kind.
#define gco2ts(o) (static_cast<TString *>(o))
#define gco2u(o) (static_cast<Udata *>(o))
#define gco2lcl(o) (static_cast<LClosure *>(o))
#define gco2ccl(o) (static_cast<CClosure *>(o))
#define gco2cl(o) (reinterpret_cast<Closure *>(o))
#define gco2t(o) (static_cast<Table *>(o))
#define gco2p(o) (static_cast<Proto *>(o))
#define gco2uv(o) (static_cast<UpVal *>(o))
#define gco2th(o) (static_cast<lua_State *>(o))
#define obj2gco(v) (static_cast<GCObject *>(v))

#define gettotalbytes(g) ((g)->totalbytes + (g)->GCdebt)
void luaE_setdebt(global_State *g, l_mem debt);
void luaE_freethread(lua_State *L, lua_State *L1);
CallInfo *luaE_extendCI(lua_State *L);
void luaE_freeCI(lua_State *L);
