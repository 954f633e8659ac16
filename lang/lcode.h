// The code generator.
#pragma once
#include "lang/llex.h"
#include "lang/lobject.h"
#include "lang/lopcodes.h"
#include "lang/lparser.h"

// Ends a jump list. It is also the offset of a jump to itself, so such a jump cannot be coded.
#define NO_JUMP (-1)

// Binary operators: 0..18 are the arithmetic dispatch's numbers (opcode =
// number + 13); 14 and 16..18 are unary only.
// clang-format off
enum BinOpr {
  // The order is part of the encoding: codearith receives op + OP_ADD, and constfolding subtracts
  // OP_ADD again to get the arithmetic number.
  OPR_ADD, OPR_SUB, OPR_MUL, OPR_DIV, OPR_MOD, OPR_POW,
  OPR_BAND, OPR_BOR, OPR_BXOR, OPR_SHL, OPR_SHR, OPR_LSHR, OPR_ROTL, OPR_ROTR,
  // The names with a trailing underscore hold the places of unary operations, which keeps OPR_IDIV
  // at 15 and OPR_CONCAT at 19.
  OPR_BNOT_, OPR_IDIV, OPR_PEEK_, OPR_PEEK2_, OPR_PEEK4_,
  // luaK_infix compares against this value: literals left of a lower operator stay uncoded so they
  // may fold.
  OPR_CONCAT,
  // Two runs of three in the same order, so that each maps onto OP_EQ, OP_LT and OP_LE by
  // subtraction.
  OPR_EQ, OPR_LT, OPR_LE, OPR_NE, OPR_GT, OPR_GE,
  OPR_AND, OPR_OR,
  OPR_NOBINOPR
};

enum UnOpr {
  // These are not all arithmetic numbers: luaK_prefix names the opcodes for minus, not and length
  // itself.
  OPR_MINUS = 0, OPR_NOT = 1, OPR_LEN = 2,
  OPR_BNOT = 14, OPR_PEEK = 16, OPR_PEEK2 = 17, OPR_PEEK4 = 18,
  OPR_NOUNOPR = 28
};
// clang-format on

#define getcode(fs, e) ((fs)->f->code[(e)->u.info])
// The signed offset is stored with MAXARG_sBx added, so -1 becomes MAXARG_sBx - 1.
#define luaK_codeAsBx(fs, o, A, sBx) luaK_codeABx(fs, o, A, (sBx) + MAXARG_sBx)
#define luaK_setmultret(fs, e) luaK_setreturns(fs, e, LUA_MULTRET)
// Codes a jump to a known target, such as the start of a loop.
#define luaK_jumpto(fs, t) luaK_patchlist(fs, luaK_jump(fs), t)

int luaK_codeABx(FuncState *fs, OpCode o, int A, unsigned int Bx);
int luaK_codeABC(FuncState *fs, OpCode o, int A, int B, int C);
int luaK_codek(FuncState *fs, int reg, int k);
void luaK_fixline(FuncState *fs, int line);
void luaK_nil(FuncState *fs, int from, int n);
void luaK_reserveregs(FuncState *fs, int n);
void luaK_checkstack(FuncState *fs, int n);
int luaK_stringK(FuncState *fs, TString *s);
int luaK_numberK(FuncState *fs, lua_Number r);
void luaK_dischargevars(FuncState *fs, expdesc *e);
int luaK_exp2anyreg(FuncState *fs, expdesc *e);
void luaK_exp2anyregup(FuncState *fs, expdesc *e);
void luaK_exp2nextreg(FuncState *fs, expdesc *e);
void luaK_exp2val(FuncState *fs, expdesc *e);
int luaK_exp2RK(FuncState *fs, expdesc *e);
void luaK_self(FuncState *fs, expdesc *e, expdesc *key);
void luaK_indexed(FuncState *fs, expdesc *t, expdesc *k);
void luaK_goiftrue(FuncState *fs, expdesc *e);
void luaK_goiffalse(FuncState *fs, expdesc *e);
void luaK_storevar(FuncState *fs, expdesc *var, expdesc *e);
void luaK_setreturns(FuncState *fs, expdesc *e, int nresults);
void luaK_setoneret(FuncState *fs, expdesc *e);
int luaK_jump(FuncState *fs);
void luaK_ret(FuncState *fs, int first, int nret);
void luaK_patchlist(FuncState *fs, int list, int target);
void luaK_patchtohere(FuncState *fs, int list);
void luaK_patchclose(FuncState *fs, int list, int level);
void luaK_concat(FuncState *fs, int *l1, int l2);
int luaK_getlabel(FuncState *fs);
void luaK_prefix(FuncState *fs, UnOpr op, expdesc *v, int line);
void luaK_infix(FuncState *fs, BinOpr op, expdesc *v);
void luaK_posfix(FuncState *fs, BinOpr op, expdesc *v1, expdesc *v2, int line);
void luaK_setlist(FuncState *fs, int base, int nelems, int tostore);
