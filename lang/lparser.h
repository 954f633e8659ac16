// The parser: one pass over the tokens, driving the code generator.
#pragma once
#include "lang/llimits.h"
#include "lang/lobject.h"
#include "lang/lzio.h"

// Kinds of expression descriptors.
enum expkind {
  VVOID,  // no value (empty expression list)
  VNIL,
  VTRUE,
  VFALSE,
  VK,          // info = constant index
  VKNUM,       // nval = numeric literal
  VNONRELOC,   // info = result register
  VLOCAL,      // info = local register
  VUPVAL,      // info = upvalue index
  VINDEXED,    // ind.t = table register or upvalue, ind.idx = key RK
  VJMP,        // info = pc of the jump
  VRELOCABLE,  // info = pc of the instruction whose A is still free
  VCALL,       // info = pc of the call
  VVARARG      // info = pc of the vararg instruction
};

#define vkisvar(k) (VLOCAL <= (k) && (k) <= VINDEXED)
#define vkisinreg(k) ((k) == VNONRELOC || (k) == VLOCAL)

struct expdesc {
  expkind k;
  union {
    struct {
      short idx;   // key: register or constant
      lu_byte t;   // table: register or upvalue
      lu_byte vt;  // whether t is a register (VLOCAL) or an upvalue (VUPVAL)
    } ind;
    int info;
    lua_Number nval;
  } u;
  int t;  // patch list of "exit when true"
  int f;  // patch list of "exit when false"
};

struct Vardesc {
  short idx;  // index of the variable in the prototype's locvars
};

// A pending goto or a label.
struct Labeldesc {
  TString *name;
  int pc;
  int line;
  lu_byte nactvar;  // active locals at that position
};
LUAI_LAYOUT(Labeldesc, 16);

struct Labellist {
  Labeldesc *arr;
  int n;
  int size;
};

// Lists shared by all functions of one compilation.
struct Dyndata {
  struct {
    Vardesc *arr;
    int n;
    int size;
  } actvar;
  Labellist gt;
  Labellist label;
};

struct BlockCnt;
struct LexState;

// State of the function being compiled.
struct FuncState {
  Proto *f;
  Table *h;         // constant -> index
  FuncState *prev;  // enclosing function
  LexState *ls;
  BlockCnt *bl;     // innermost block
  int pc;           // next instruction
  int lasttarget;   // pc of the last jump target
  int jpc;          // jumps pending to pc
  int nk;           // constants
  int np;           // nested prototypes
  int firstlocal;   // first local of this function in dyd->actvar
  short nlocvars;   // entries in f->locvars
  lu_byte nactvar;  // active locals
  lu_byte nups;     // upvalues
  lu_byte freereg;  // first free register
};

Closure *luaY_parser(lua_State *L, Zio *z, Mbuffer *buff, Dyndata *dyd, const char *name, int firstchar);
