// The instruction set: 32-bit instructions, 53 opcodes.
//   bits 0-5 opcode, 6-13 A, 14-22 C, 23-31 B; Bx = bits 14-31; Ax = bits 6-31.
#pragma once
#include "lang/llimits.h"

enum OpMode { iABC, iABx, iAsBx, iAx };

#define SIZE_C 9
#define SIZE_B 9
#define SIZE_Bx (SIZE_C + SIZE_B)
#define SIZE_A 8
#define SIZE_Ax (SIZE_C + SIZE_B + SIZE_A)
#define SIZE_OP 6
#define POS_OP 0
#define POS_A (POS_OP + SIZE_OP)
#define POS_C (POS_A + SIZE_A)
#define POS_B (POS_C + SIZE_C)
#define POS_Bx POS_C
#define POS_Ax POS_A

#define MAXARG_Bx ((1 << SIZE_Bx) - 1)
#define MAXARG_sBx (MAXARG_Bx >> 1)
#define MAXARG_Ax ((1 << SIZE_Ax) - 1)
#define MAXARG_A ((1 << SIZE_A) - 1)
#define MAXARG_B ((1 << SIZE_B) - 1)
#define MAXARG_C ((1 << SIZE_C) - 1)

#define MASK1(n, p) ((~((~(Instruction)0) << (n))) << (p))
#define MASK0(n, p) (~MASK1(n, p))

#define GET_OPCODE(i) (cast(OpCode, ((i) >> POS_OP) & MASK1(SIZE_OP, 0)))
#define SET_OPCODE(i, o) \
  ((i) = (((i)&MASK0(SIZE_OP, POS_OP)) | ((cast(Instruction, o) << POS_OP) & MASK1(SIZE_OP, POS_OP))))
#define getarg(i, pos, size) (cast(int, ((i) >> (pos)) & MASK1(size, 0)))
#define setarg(i, v, pos, size) \
  ((i) = (((i)&MASK0(size, pos)) | ((cast(Instruction, v) << pos) & MASK1(size, pos))))

#define GETARG_A(i) getarg(i, POS_A, SIZE_A)
#define SETARG_A(i, v) setarg(i, v, POS_A, SIZE_A)
#define GETARG_B(i) getarg(i, POS_B, SIZE_B)
#define SETARG_B(i, v) setarg(i, v, POS_B, SIZE_B)
#define GETARG_C(i) getarg(i, POS_C, SIZE_C)
#define SETARG_C(i, v) setarg(i, v, POS_C, SIZE_C)
#define GETARG_Bx(i) getarg(i, POS_Bx, SIZE_Bx)
#define SETARG_Bx(i, v) setarg(i, v, POS_Bx, SIZE_Bx)
#define GETARG_Ax(i) getarg(i, POS_Ax, SIZE_Ax)
#define SETARG_Ax(i, v) setarg(i, v, POS_Ax, SIZE_Ax)
#define GETARG_sBx(i) (GETARG_Bx(i) - MAXARG_sBx)
#define SETARG_sBx(i, b) SETARG_Bx((i), cast(unsigned int, (b) + MAXARG_sBx))

#define CREATE_ABC(o, a, b, c)                                                                            \
  ((cast(Instruction, o) << POS_OP) | (cast(Instruction, a) << POS_A) | (cast(Instruction, b) << POS_B) | \
   (cast(Instruction, c) << POS_C))
#define CREATE_ABx(o, a, bc) \
  ((cast(Instruction, o) << POS_OP) | (cast(Instruction, a) << POS_A) | (cast(Instruction, bc) << POS_Bx))
#define CREATE_Ax(o, a) ((cast(Instruction, o) << POS_OP) | (cast(Instruction, a) << POS_Ax))

// Register-or-constant operands: bit 8 set names a constant.
#define BITRK (1 << (SIZE_B - 1))
#define ISK(x) ((x)&BITRK)
#define INDEXK(r) (cast(int, r) & ~BITRK)
#define MAXINDEXRK (BITRK - 1)
#define RKASK(x) ((x) | BITRK)

#define NO_REG MAXARG_A

// clang-format off
enum OpCode {
  OP_MOVE, OP_LOADK, OP_LOADKX, OP_LOADBOOL, OP_LOADNIL, OP_GETUPVAL, OP_GETTABUP, OP_GETTABLE,
  OP_SETTABUP, OP_SETUPVAL, OP_SETTABLE, OP_NEWTABLE, OP_SELF,
  OP_ADD, OP_SUB, OP_MUL, OP_DIV, OP_MOD, OP_POW,                              // 13..18
  OP_BAND, OP_BOR, OP_BXOR, OP_SHL, OP_SHR, OP_LSHR, OP_ROTL, OP_ROTR,         // 19..26
  OP_BNOT, OP_IDIV, OP_PEEK, OP_PEEK2, OP_PEEK4,                               // 27..31
  OP_UNM, OP_NOT, OP_LEN, OP_CONCAT, OP_JMP, OP_EQ, OP_LT, OP_LE, OP_TEST, OP_TESTSET,
  OP_CALL, OP_TAILCALL, OP_RETURN, OP_FORLOOP, OP_FORPREP, OP_TFORCALL, OP_TFORLOOP,
  OP_SETLIST, OP_CLOSURE, OP_VARARG, OP_EXTRAARG
};
// clang-format on

#define NUM_OPCODES (cast(int, OP_EXTRAARG) + 1)

// Operand uses in the mode bytes.
enum OpArgMask { OpArgN, OpArgU, OpArgR, OpArgK };

extern const lu_byte luaP_opmodes[NUM_OPCODES];
#define getOpMode(m) (cast(enum OpMode, luaP_opmodes[m] & 3))
#define getBMode(m) (cast(enum OpArgMask, (luaP_opmodes[m] >> 4) & 3))
#define getCMode(m) (cast(enum OpArgMask, (luaP_opmodes[m] >> 2) & 3))
#define testAMode(m) (luaP_opmodes[m] & (1 << 6))
#define testTMode(m) (luaP_opmodes[m] & (1 << 7))

// Names for listings: 49 entries (no IDIV and peeks), then an empty one.
extern const char *const luaP_opnames[NUM_OPCODES - 4 + 1];
// The listing name of an opcode (also for the four without a table entry).
const char *luaP_opname(int op);

// Items a SETLIST flushes at a time.
#define LFIELDS_PER_FLUSH 50

// The execution form. Once a prototype is complete its code is rewritten in
// place for the virtual machine (luaV_prepare): an instruction whose operand
// kinds are known ahead becomes a variant word, with whole-byte operands and
// its kinds in its code, so the machine neither tests constant bits nor, for
// numeric constants, their tags:
//   bits 0-7 the variant's code, 8-15 2A, 16-23 2B, 24-31 2C (without bit 8).
// Each field holds its operand doubled, so that operands up to 127 have a
// variant: a doubled index scales to a slot of 16 (or 8) bytes as a host
// address does in one step.
// A variant's code has an opcode field (bits 0-5) of 53..63, which no
// instruction uses, and its bits 6-7 tell four groups of eleven apart. Every
// other word keeps the compiler's layout. luaP_source gives back the word the
// compiler wrote: everything but the machine reads code through it.
//
// Operand kinds: R a register (or another field without the constant bit:
// an upvalue index, LOADK's constant index, an unused zero), K any
// constant, N a numeric constant. LOADK's index is its whole Bx, which its
// variant reads from the C byte: only a Bx below 128 (a B field of 0) fits.
enum VariantKind { VK_R, VK_K, VK_N };

// name, opcode, kind of B, kind of C; in four groups of eleven, one for
// each value of bits 6-7 of a variant's code.
// clang-format off
#define KIRNA_VARIANTS_0(X)                                                                         \
  X(ADD_RR, OP_ADD, VK_R, VK_R) X(ADD_RN, OP_ADD, VK_R, VK_N) X(ADD_NR, OP_ADD, VK_N, VK_R)          \
  X(SUB_RR, OP_SUB, VK_R, VK_R) X(SUB_RN, OP_SUB, VK_R, VK_N) X(SUB_NR, OP_SUB, VK_N, VK_R)          \
  X(MUL_RR, OP_MUL, VK_R, VK_R) X(MUL_RN, OP_MUL, VK_R, VK_N) X(MUL_NR, OP_MUL, VK_N, VK_R)          \
  X(DIV_RR, OP_DIV, VK_R, VK_R) X(DIV_RN, OP_DIV, VK_R, VK_N)
#define KIRNA_VARIANTS_1(X)                                                                         \
  X(DIV_NR, OP_DIV, VK_N, VK_R) X(MOD_RR, OP_MOD, VK_R, VK_R) X(MOD_RN, OP_MOD, VK_R, VK_N)          \
  X(GETUPVAL, OP_GETUPVAL, VK_R, VK_R) X(IDIV_RR, OP_IDIV, VK_R, VK_R)                              \
  X(IDIV_RN, OP_IDIV, VK_R, VK_N) X(GETTABUP_R, OP_GETTABUP, VK_R, VK_R)                            \
  X(BAND_RR, OP_BAND, VK_R, VK_R) X(BAND_RN, OP_BAND, VK_R, VK_N)                                   \
  X(BOR_RR, OP_BOR, VK_R, VK_R) X(BOR_RN, OP_BOR, VK_R, VK_N)
#define KIRNA_VARIANTS_2(X)                                                                         \
  X(MOVE, OP_MOVE, VK_R, VK_R) X(SHL_RN, OP_SHL, VK_R, VK_N) X(SHR_RN, OP_SHR, VK_R, VK_N)          \
  X(EQ_RR, OP_EQ, VK_R, VK_R) X(EQ_RK, OP_EQ, VK_R, VK_K) X(LOADK, OP_LOADK, VK_R, VK_R)            \
  X(LT_RR, OP_LT, VK_R, VK_R) X(LT_RK, OP_LT, VK_R, VK_K) X(LT_KR, OP_LT, VK_K, VK_R)                \
  X(LE_RR, OP_LE, VK_R, VK_R) X(LE_RK, OP_LE, VK_R, VK_K)
#define KIRNA_VARIANTS_3(X)                                                                         \
  X(LE_KR, OP_LE, VK_K, VK_R) X(GETTABUP_K, OP_GETTABUP, VK_R, VK_K)                                \
  X(GETTABLE_R, OP_GETTABLE, VK_R, VK_R) X(GETTABLE_K, OP_GETTABLE, VK_R, VK_K)                     \
  X(SETTABUP_KR, OP_SETTABUP, VK_K, VK_R) X(SETUPVAL, OP_SETUPVAL, VK_R, VK_R)                      \
  X(SETTABLE_RR, OP_SETTABLE, VK_R, VK_R) X(SETTABLE_RK, OP_SETTABLE, VK_R, VK_K)                   \
  X(SETTABLE_KR, OP_SETTABLE, VK_K, VK_R) X(SETTABLE_KK, OP_SETTABLE, VK_K, VK_K)                   \
  X(SELF_K, OP_SELF, VK_R, VK_K)
// clang-format on
#define KIRNA_VARIANTS(X) KIRNA_VARIANTS_0(X) KIRNA_VARIANTS_1(X) KIRNA_VARIANTS_2(X) KIRNA_VARIANTS_3(X)

enum VariantIndex {
#define KIRNA_VARIANT_INDEX(name, op, kb, kc) VX_##name,
  KIRNA_VARIANTS(KIRNA_VARIANT_INDEX)
#undef KIRNA_VARIANT_INDEX
      VX_COUNT
};
#define VARIANT_GROUP (64 - NUM_OPCODES)
static_assert(VX_DIV_NR == VARIANT_GROUP && VX_MOVE == 2 * VARIANT_GROUP && VX_LE_KR == 3 * VARIANT_GROUP &&
                  VX_COUNT == 4 * VARIANT_GROUP,
              "variant codes: eleven in each of four groups");

constexpr int luaP_variant_code(int index) {
  return NUM_OPCODES + index % VARIANT_GROUP + 64 * (index / VARIANT_GROUP);
}
enum VariantCode {
#define KIRNA_VARIANT_CODE(name, op, kb, kc) XOP_##name = luaP_variant_code(VX_##name),
  KIRNA_VARIANTS(KIRNA_VARIANT_CODE)
#undef KIRNA_VARIANT_CODE
};
// The variant a code names, or -1 for a word in the compiler's layout.
inline int luaP_variant_index(Instruction i) {
  int op = (int)(i & 0x3F);
  return op < NUM_OPCODES ? -1 : (int)((i >> 6) & 3) * VARIANT_GROUP + op - NUM_OPCODES;
}

struct VariantInfo {
  lu_byte op, kb, kc;  // the opcode and the kinds of B and C
};
extern const VariantInfo luaP_variants[4 * VARIANT_GROUP];

#define GETX_A(i) (cast(int, ((i) >> 9) & 0x7F))
#define GETX_B(i) (cast(int, ((i) >> 17) & 0x7F))
#define GETX_C(i) (cast(int, (i) >> 25))
// The largest operand a variant word holds.
#define MAXARG_X 0x7F

// The word the compiler wrote for an instruction of the execution form.
inline Instruction luaP_source(Instruction i) {
  int v = luaP_variant_index(i);
  if (v < 0) return i;
  const VariantInfo &info = luaP_variants[v];
  return CREATE_ABC(info.op, GETX_A(i), GETX_B(i) | (info.kb != VK_R ? BITRK : 0),
                    GETX_C(i) | (info.kc != VK_R ? BITRK : 0));
}
