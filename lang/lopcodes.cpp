// Opcode modes and names.
#include "lang/lopcodes.h"

// Constant tables that describe the instruction set, each indexed by position, so their row order
// is part of their meaning. The names and mode bytes follow the order of the opcode enum, except
// that four opcodes are left out of the names and answered by a switch instead. The variant table
// follows the numbering of the execution form, and luaP_source reads it to rebuild the compiler's
// word from a rewritten one.
const char *const luaP_opnames[NUM_OPCODES - 4 + 1] = {
    "MOVE",     "LOADK",    "LOADKX",   "LOADBOOL", "LOADNIL", "GETUPVAL", "GETTABUP", "GETTABLE", "SETTABUP",
    "SETUPVAL", "SETTABLE", "NEWTABLE", "SELF",     "ADD",     "SUB",      "MUL",      "DIV",      "MOD",
    "POW",      "KNBAND",   "KNBOR",    "KNBXOR",   "KNSHL",   "KNSHR",    "KNLSHR",   "KNROTL",   "KNROTR",
    "KNBNOT",   "UNM",      "NOT",      "LEN",      "CONCAT",  "JMP",      "EQ",       "LT",       "LE",
    "TEST",     "TESTSET",  "CALL",     "TAILCALL", "RETURN",  "FORLOOP",  "FORPREP",  "TFORCALL", "TFORLOOP",
    "SETLIST",  "CLOSURE",  "VARARG",   "EXTRAARG", ""};

// Expects an opcode from 0 to NUM_OPCODES - 1. The opcode field of a variant word lies above that
// range and can index past the names, so code already rewritten for the machine must go through
// luaP_source first.
const char *luaP_opname(int op) {
  switch (op) {
    case OP_IDIV: return "KNIDIV";
    case OP_PEEK: return "KNPEEK";
    case OP_PEEK2: return "KNPEEK2";
    case OP_PEEK4: return "KNPEEK4";
    // The four opcodes handled above sit together at 28 to 31, so later ones move down by four:
    // OP_UNM is 32 and reads entry 28, "UNM".
    default: return luaP_opnames[op < OP_IDIV ? op : op - 4];
  }
}

// t: test; a: writes A; b, c: operand uses; m: format.
#define opmode(t, a, b, c, m) (((t) << 7) | ((a) << 6) | ((b) << 4) | ((c) << 2) | (m))

// One byte per opcode, in enum order. A row left out would still compile, shifting the later modes
// and leaving a zero at the end. ADD packs to 0x7C: 0x40 for writing A, 0x30 and 0x0C for two
// OpArgK operands, 0 for iABC.
const lu_byte luaP_opmodes[NUM_OPCODES] = {
    opmode(0, 1, OpArgR, OpArgN, iABC),   // MOVE
    opmode(0, 1, OpArgK, OpArgN, iABx),   // LOADK
    opmode(0, 1, OpArgN, OpArgN, iABx),   // LOADKX
    opmode(0, 1, OpArgU, OpArgU, iABC),   // LOADBOOL
    opmode(0, 1, OpArgU, OpArgN, iABC),   // LOADNIL
    opmode(0, 1, OpArgU, OpArgN, iABC),   // GETUPVAL
    opmode(0, 1, OpArgU, OpArgK, iABC),   // GETTABUP
    opmode(0, 1, OpArgR, OpArgK, iABC),   // GETTABLE
    opmode(0, 0, OpArgK, OpArgK, iABC),   // SETTABUP
    opmode(0, 0, OpArgU, OpArgN, iABC),   // SETUPVAL
    opmode(0, 0, OpArgK, OpArgK, iABC),   // SETTABLE
    opmode(0, 1, OpArgU, OpArgU, iABC),   // NEWTABLE
    opmode(0, 1, OpArgR, OpArgK, iABC),   // SELF
    opmode(0, 1, OpArgK, OpArgK, iABC),   // ADD
    opmode(0, 1, OpArgK, OpArgK, iABC),   // SUB
    opmode(0, 1, OpArgK, OpArgK, iABC),   // MUL
    opmode(0, 1, OpArgK, OpArgK, iABC),   // DIV
    opmode(0, 1, OpArgK, OpArgK, iABC),   // MOD
    opmode(0, 1, OpArgK, OpArgK, iABC),   // POW
    opmode(0, 1, OpArgK, OpArgK, iABC),   // BAND
    opmode(0, 1, OpArgK, OpArgK, iABC),   // BOR
    opmode(0, 1, OpArgK, OpArgK, iABC),   // BXOR
    opmode(0, 1, OpArgK, OpArgK, iABC),   // SHL
    opmode(0, 1, OpArgK, OpArgK, iABC),   // SHR
    opmode(0, 1, OpArgK, OpArgK, iABC),   // LSHR
    opmode(0, 1, OpArgK, OpArgK, iABC),   // ROTL
    opmode(0, 1, OpArgK, OpArgK, iABC),   // ROTR
    opmode(0, 1, OpArgR, OpArgN, iABC),   // BNOT
    opmode(0, 1, OpArgK, OpArgK, iABC),   // IDIV
    opmode(0, 1, OpArgR, OpArgN, iABC),   // PEEK
    opmode(0, 1, OpArgR, OpArgN, iABC),   // PEEK2
    opmode(0, 1, OpArgR, OpArgN, iABC),   // PEEK4
    opmode(0, 1, OpArgR, OpArgN, iABC),   // UNM
    opmode(0, 1, OpArgR, OpArgN, iABC),   // NOT
    opmode(0, 1, OpArgR, OpArgN, iABC),   // LEN
    opmode(0, 1, OpArgR, OpArgR, iABC),   // CONCAT
    opmode(0, 0, OpArgR, OpArgN, iAsBx),  // JMP
    opmode(1, 0, OpArgK, OpArgK, iABC),   // EQ
    opmode(1, 0, OpArgK, OpArgK, iABC),   // LT
    opmode(1, 0, OpArgK, OpArgK, iABC),   // LE
    opmode(1, 0, OpArgN, OpArgU, iABC),   // TEST
    opmode(1, 1, OpArgR, OpArgU, iABC),   // TESTSET
    opmode(0, 1, OpArgU, OpArgU, iABC),   // CALL
    opmode(0, 1, OpArgU, OpArgU, iABC),   // TAILCALL
    opmode(0, 0, OpArgU, OpArgN, iABC),   // RETURN
    opmode(0, 1, OpArgR, OpArgN, iAsBx),  // FORLOOP
    opmode(0, 1, OpArgR, OpArgN, iAsBx),  // FORPREP
    opmode(0, 0, OpArgN, OpArgU, iABC),   // TFORCALL
    opmode(0, 1, OpArgR, OpArgN, iAsBx),  // TFORLOOP
    opmode(0, 0, OpArgU, OpArgU, iABC),   // SETLIST
    opmode(0, 1, OpArgU, OpArgN, iABx),   // CLOSURE
    opmode(0, 1, OpArgU, OpArgN, iABC),   // VARARG
    opmode(0, 0, OpArgU, OpArgU, iAx),    // EXTRAARG
};

// Expanded from the same list as the VX_ indices, so the two orders cannot drift apart. Code 181
// has opcode field 53 and group 2, giving 2 * 11 + 0 = 22, the MOVE row.
const VariantInfo luaP_variants[4 * VARIANT_GROUP] = {
#define KIRNA_VARIANT_INFO(name, op, kb, kc) {op, kb, kc},
    KIRNA_VARIANTS(KIRNA_VARIANT_INFO)
#undef KIRNA_VARIANT_INFO
};
