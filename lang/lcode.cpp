// The code generator: registers, constants, jump lists and constant folding.
#include "lang/lcode.h"

#include <cstdlib>

#include "lang/ldebug.h"
#include "lang/ldo.h"
#include "lang/lgc.h"
#include "lang/llex.h"
#include "lang/lmem.h"
#include "lang/lstring.h"
#include "lang/ltable.h"
#include "lang/lvm.h"

// Registers a function may use.
#define MAXREGS 250

// A jump sits on one list at a time, so the two heads are equal just when both lists are empty
// (NO_JUMP).
#define hasjumps(e) ((e)->t != (e)->f)

// A numeric literal: a number constant with no pending jumps.
static bool isnumeral(const expdesc *e) { return e->k == VKNUM && e->t == NO_JUMP && e->f == NO_JUMP; }

// Sets n registers from `from` on to nil, widening a directly preceding LOADNIL when the two
// ranges touch or overlap. With A = 2 and B = 1 there (registers 2 to 3), a nil for register 4
// passes from <= plast + 1 and rewrites it to A = 2, B = 2.
void luaK_nil(FuncState *fs, int from, int n) {
  int last = from + n - 1;
  if (fs->pc > fs->lasttarget) {  // nothing jumps here: try to merge
    Instruction *previous = &fs->f->code[fs->pc - 1];
    if (GET_OPCODE(*previous) == OP_LOADNIL) {
      int pfrom = GETARG_A(*previous);
      int plast = pfrom + GETARG_B(*previous);
      if ((pfrom <= from && from <= plast + 1) || (from <= pfrom && pfrom <= last + 1)) {
        if (pfrom < from) from = pfrom;
        if (plast > last) last = plast;
        SETARG_A(*previous, from);
        SETARG_B(*previous, last - from);
        return;
      }
    }
  }
  luaK_codeABC(fs, OP_LOADNIL, from, n - 1, 0);
}

// jpc is emptied before the JMP is coded, because luaK_code would otherwise patch the pending
// jumps to land on the JMP itself. Appended to the new jump's list, they go straight to its final
// target.
int luaK_jump(FuncState *fs) {
  int pending = fs->jpc;  // jumps to here become jumps to the new jump's target
  fs->jpc = NO_JUMP;
  int j = luaK_codeAsBx(fs, OP_JMP, 0, NO_JUMP);
  luaK_concat(fs, &j, pending);
  return j;
}

// B holds the count plus one, so LUA_MULTRET (-1) is coded as 0.
void luaK_ret(FuncState *fs, int first, int nret) { luaK_codeABC(fs, OP_RETURN, first, nret + 1, 0); }

// Returns the pc of the jump, not of the test. The two must stay adjacent, since getjumpcontrol
// finds the test at pc - 1.
static int condjump(FuncState *fs, OpCode op, int A, int B, int C) {
  luaK_codeABC(fs, op, A, B, C);
  return luaK_jump(fs);
}

// Offsets count from the instruction after the jump: a jump at 10 to 15 stores 4. While a jump is
// unpatched, the same field links it to the next jump of its list.
static void fixjump(FuncState *fs, int pc, int dest) {
  Instruction *jmp = &fs->f->code[pc];
  int offset = dest - (pc + 1);
  if (abs(offset) > MAXARG_sBx) luaX_syntaxerror(fs->ls, "control structure too long");
  SETARG_sBx(*jmp, offset);
}

// Marks the current pc as a jump target (so no instruction merges across).
int luaK_getlabel(FuncState *fs) {
  fs->lasttarget = fs->pc;
  return fs->pc;
}

static int getjump(FuncState *fs, int pc) {
  int offset = GETARG_sBx(fs->f->code[pc]);
  // An offset of -1 would be a jump to itself, which leaves that value free to mark the end of a
  // list.
  return offset == NO_JUMP ? NO_JUMP : (pc + 1) + offset;
}

// The instruction that controls a jump: the test before it, if any.
static Instruction *getjumpcontrol(FuncState *fs, int pc) {
  Instruction *pi = &fs->f->code[pc];
  if (pc >= 1 && testTMode(GET_OPCODE(*(pi - 1)))) return pi - 1;
  return pi;
}

// Whether some jump of the list needs a value (is not a TESTSET).
static bool need_value(FuncState *fs, int list) {
  for (; list != NO_JUMP; list = getjump(fs, list))
    if (GET_OPCODE(*getjumpcontrol(fs, list)) != OP_TESTSET) return true;
  return false;
}

// A TESTSET gets its destination register, or becomes a TEST when none is
// needed. Returns false when the jump is not controlled by a TESTSET.
static bool patchtestreg(FuncState *fs, int node, int reg) {
  Instruction *i = getjumpcontrol(fs, node);
  if (GET_OPCODE(*i) != OP_TESTSET) return false;
  // If reg is the tested register itself, the value is already in place and a plain TEST is
  // enough.
  if (reg != NO_REG && reg != GETARG_B(*i)) SETARG_A(*i, reg);
  else *i = CREATE_ABC(OP_TEST, GETARG_B(*i), 0, GETARG_C(*i));
  return true;
}

static void removevalues(FuncState *fs, int list) {
  for (; list != NO_JUMP; list = getjump(fs, list)) patchtestreg(fs, list, NO_REG);
}

// Sends the jumps that carry a value (TESTSET, which copies it to reg) to vtarget and the others
// to dtarget.
static void patchlistaux(FuncState *fs, int list, int vtarget, int reg, int dtarget) {
  while (list != NO_JUMP) {
    // The link has to be read first, because fixjump overwrites it with the final offset.
    int next = getjump(fs, list);
    if (patchtestreg(fs, list, reg)) fixjump(fs, list, vtarget);
    else fixjump(fs, list, dtarget);
    list = next;
  }
}

// Lands the pending jumps on the instruction about to be coded. NO_REG drops their values, so
// their TESTSETs become TESTs.
static void dischargejpc(FuncState *fs) {
  patchlistaux(fs, fs->jpc, fs->pc, NO_REG, fs->pc);
  fs->jpc = NO_JUMP;
}

void luaK_patchlist(FuncState *fs, int list, int target) {
  // No instruction exists at the current pc yet, so the jumps wait in jpc, where a luaK_jump coded
  // next can still take them over.
  if (target == fs->pc) luaK_patchtohere(fs, list);
  else patchlistaux(fs, list, target, NO_REG, target);
}

// Jumps of the list also close upvalues from `level` on.
void luaK_patchclose(FuncState *fs, int list, int level) {
  level++;  // A = level + 1; 0 closes nothing
  while (list != NO_JUMP) {
    int next = getjump(fs, list);
    SETARG_A(fs->f->code[list], level);
    list = next;
  }
}

void luaK_patchtohere(FuncState *fs, int list) {
  luaK_getlabel(fs);
  luaK_concat(fs, &fs->jpc, list);
}

void luaK_concat(FuncState *fs, int *l1, int l2) {
  if (l2 == NO_JUMP) return;
  if (*l1 == NO_JUMP) {
    *l1 = l2;
    return;
  }
  // Walks to the last jump of the first list and replaces its end mark with a link to l2, so *l1
  // remains the head of the joined list.
  int list = *l1, next;
  while ((next = getjump(fs, list)) != NO_JUMP) list = next;
  fixjump(fs, list, l2);
}

// Appends an instruction and its source line at the same index of two parallel arrays and returns
// that index. Pending jumps must be discharged while fs->pc still names this instruction, before
// the final increment.
static int luaK_code(FuncState *fs, Instruction i) {
  Proto *f = fs->f;
  dischargejpc(fs);  // pending jumps go to this instruction
  luaM_growvector(fs->ls->L, f->code, fs->pc, f->sizecode, Instruction, MAX_INT, "opcodes");
  f->code[fs->pc] = i;
  luaM_growvector(fs->ls->L, f->lineinfo, fs->pc, f->sizelineinfo, int, MAX_INT, "opcodes");
  f->lineinfo[fs->pc] = fs->ls->lastline;
  return fs->pc++;
}

int luaK_codeABC(FuncState *fs, OpCode o, int a, int b, int c) {
  return luaK_code(fs, CREATE_ABC(o, a, b, c));
}

int luaK_codeABx(FuncState *fs, OpCode o, int a, unsigned int bc) {
  return luaK_code(fs, CREATE_ABx(o, a, bc));
}

static int codeextraarg(FuncState *fs, int a) { return luaK_code(fs, CREATE_Ax(OP_EXTRAARG, a)); }

// An index above MAXARG_Bx does not fit in LOADK, so LOADKX takes it from the EXTRAARG that must
// directly follow. The result is the pc of the LOADKX, not of the EXTRAARG.
int luaK_codek(FuncState *fs, int reg, int k) {
  if (k <= MAXARG_Bx) return luaK_codeABx(fs, OP_LOADK, reg, (unsigned)k);
  int p = luaK_codeABx(fs, OP_LOADKX, reg, 0);
  codeextraarg(fs, k);
  return p;
}

// Raises the function's recorded stack size without reserving anything. A size of 249 is the
// largest that passes, which also keeps the value within a byte.
void luaK_checkstack(FuncState *fs, int n) {
  int newstack = fs->freereg + n;
  if (newstack > fs->f->maxstacksize) {
    if (newstack >= MAXREGS) luaX_syntaxerror(fs->ls, "function or expression too complex");
    fs->f->maxstacksize = cast_byte(newstack);
  }
}

void luaK_reserveregs(FuncState *fs, int n) {
  luaK_checkstack(fs, n);
  fs->freereg += n;
}

static void freereg(FuncState *fs, int reg) {
  // Constants and active locals are left alone. Freeing merely lowers the count, so temporaries
  // have to be released from the highest register down.
  if (!ISK(reg) && reg >= fs->nactvar) fs->freereg--;
}

static void freeexp(FuncState *fs, expdesc *e) {
  if (e->k == VNONRELOC) freereg(fs, e->u.info);
}

// Constants. The lookup table maps a key to the constant's index (kept as
// a raw number); equal values share one constant.
static int addk(FuncState *fs, TValue *key, TValue *v) {
  lua_State *L = fs->ls->L;
  // idx points at the table's own slot for the key, so writing through it below records the new
  // index.
  TValue *idx = luaH_set(L, fs->h, key);
  Proto *f = fs->f;
  if (ttisnumber(idx)) {
    int k = nvalue(idx);
    // A stored index is reused only if it is in range and the constant there has the same type and
    // value. Otherwise a new constant is added and the slot is overwritten.
    if (k < fs->nk && ttisequal(&f->k[k], v) && luaV_rawequalobj(&f->k[k], v)) return k;
  }
  int oldsize = f->sizek;
  int k = fs->nk;
  // The index is a plain number and needs no collector barrier, unlike v, which may be a
  // collectable string.
  setnvalue(idx, k);
  // Growth can add more slots than the one needed. The loop after it sets them to nil, so a
  // collection does not read garbage.
  luaM_growvector(L, f->k, k, f->sizek, TValue, MAXARG_Ax, "constants");
  while (oldsize < f->sizek) setnilvalue(&f->k[oldsize++]);
  setobj(L, &f->k[k], v);
  fs->nk++;
  luaC_barrier(L, f, v);
  return k;
}

int luaK_stringK(FuncState *fs, TString *s) {
  TValue o;
  setsvalue(fs->ls->L, &o, s);
  return addk(fs, &o, &o);
}

int luaK_numberK(FuncState *fs, lua_Number r) {
  lua_State *L = fs->ls->L;
  TValue o;
  setnvalue(&o, r);
  if (r == 0) {
    // 0 is keyed by the text of its four bytes (anchored on the stack).
    setsvalue2s(L, L->top, luaS_newlstr(L, reinterpret_cast<const char *>(&r), sizeof(r)));
    incr_top(L);
    int n = addk(fs, L->top - 1, &o);
    L->top--;
    return n;
  }
  return addk(fs, &o, &o);
}

static int boolK(FuncState *fs, int b) {
  TValue o;
  setbvalue(&o, b);
  return addk(fs, &o, &o);
}

static int nilK(FuncState *fs) {
  TValue k, v;
  setnilvalue(&v);
  sethvalue(fs->ls->L, &k, fs->h);  // nil cannot be a key: the table stands in
  return addk(fs, &k, &v);
}

// Fixes how many results an open call or vararg yields, coded as the count plus one (LUA_MULTRET
// becomes 0). A vararg also gets its first register here, while a call already has one. Other
// kinds are left unchanged.
void luaK_setreturns(FuncState *fs, expdesc *e, int nresults) {
  if (e->k == VCALL) {
    SETARG_C(getcode(fs, e), nresults + 1);
  } else if (e->k == VVARARG) {
    SETARG_B(getcode(fs, e), nresults + 1);
    SETARG_A(getcode(fs, e), fs->freereg);
    luaK_reserveregs(fs, 1);
  }
}

// A call leaves its result in its own register A, so the value is fixed there. A vararg with B = 2
// yields one value whose register is still open.
void luaK_setoneret(FuncState *fs, expdesc *e) {
  if (e->k == VCALL) {
    e->k = VNONRELOC;
    e->u.info = GETARG_A(getcode(fs, e));
  } else if (e->k == VVARARG) {
    SETARG_B(getcode(fs, e), 2);
    e->k = VRELOCABLE;
  }
}

// Turns a variable reference into a value, coding the read if one is needed. A local costs no
// instruction, since its info is already its register. Constants and jumps pass through, and the
// pending lists t and f are not touched.
void luaK_dischargevars(FuncState *fs, expdesc *e) {
  switch (e->k) {
    case VLOCAL: e->k = VNONRELOC; break;
    case VUPVAL:
      e->u.info = luaK_codeABC(fs, OP_GETUPVAL, 0, e->u.info, 0);
      e->k = VRELOCABLE;
      break;
    case VINDEXED: {
      OpCode op = OP_GETTABUP;
      // The key's register is released before the table's, because the key was allotted later and
      // freeing goes from the top down.
      freereg(fs, e->u.ind.idx);
      if (e->u.ind.vt == VLOCAL) {
        freereg(fs, e->u.ind.t);
        op = OP_GETTABLE;
      }
      e->u.info = luaK_codeABC(fs, op, 0, e->u.ind.t, e->u.ind.idx);
      e->k = VRELOCABLE;
      break;
    }
    case VVARARG:
    case VCALL: luaK_setoneret(fs, e); break;
    default: break;
  }
}

static int code_label(FuncState *fs, int A, int b, int jump) {
  luaK_getlabel(fs);
  return luaK_codeABC(fs, OP_LOADBOOL, A, b, jump);
}

// Puts the plain value into reg and leaves pending jumps to exp2reg. A relocatable value needs no
// MOVE: its instruction is already coded and just gets reg as its A.
static void discharge2reg(FuncState *fs, expdesc *e, int reg) {
  luaK_dischargevars(fs, e);
  switch (e->k) {
    case VNIL: luaK_nil(fs, reg, 1); break;
    case VFALSE:
    case VTRUE: luaK_codeABC(fs, OP_LOADBOOL, reg, e->k == VTRUE, 0); break;
    case VK: luaK_codek(fs, reg, e->u.info); break;
    case VKNUM: luaK_codek(fs, reg, luaK_numberK(fs, e->u.nval)); break;
    case VRELOCABLE: SETARG_A(getcode(fs, e), reg); break;
    case VNONRELOC:
      if (reg != e->u.info) luaK_codeABC(fs, OP_MOVE, reg, e->u.info, 0);
      break;
    default: return;  // VVOID, VJMP: nothing to move
  }
  e->u.info = reg;
  e->k = VNONRELOC;
}

static void discharge2anyreg(FuncState *fs, expdesc *e) {
  if (e->k != VNONRELOC) {
    luaK_reserveregs(fs, 1);
    discharge2reg(fs, e, fs->freereg - 1);
  }
}

// Puts the value into reg and resolves both jump lists. For a < b into register 3 with LT at 10
// and JMP at 11, the loads of false and true go to 12 and 13 and the code continues at 14. The JMP
// is patched to 13, offset 1.
static void exp2reg(FuncState *fs, expdesc *e, int reg) {
  discharge2reg(fs, e, reg);
  // A comparison's own jump is taken when it holds, so it belongs on the true list.
  if (e->k == VJMP) luaK_concat(fs, &e->t, e->u.info);
  if (hasjumps(e)) {
    int p_f = NO_JUMP, p_t = NO_JUMP;  // positions of the boolean loads, if any
    if (need_value(fs, e->t) || need_value(fs, e->f)) {
      // A value already in reg must jump over both boolean loads. A comparison has no value yet:
      // when it fails, control falls into the load of false.
      int fj = (e->k == VJMP) ? NO_JUMP : luaK_jump(fs);
      // The load of false has C = 1, which skips the load of true behind it.
      p_f = code_label(fs, reg, 0, 1);
      p_t = code_label(fs, reg, 1, 0);
      luaK_patchtohere(fs, fj);
    }
    int final = luaK_getlabel(fs);
    patchlistaux(fs, e->f, final, reg, p_f);
    patchlistaux(fs, e->t, final, reg, p_t);
  }
  e->f = e->t = NO_JUMP;
  e->u.info = reg;
  e->k = VNONRELOC;
}

// Freeing before reserving lets a temporary on top keep its place: with the value in register 5
// and freereg 6, the count drops to 5, the reserve returns 5, and no MOVE is coded.
void luaK_exp2nextreg(FuncState *fs, expdesc *e) {
  luaK_dischargevars(fs, e);
  freeexp(fs, e);
  luaK_reserveregs(fs, 1);
  exp2reg(fs, e, fs->freereg - 1);
}

// Leaves the value where it is if it already has a register and no pending jumps. With jumps, a
// local's register may not be reused, since writing their values there would change the variable,
// so the value goes to a new register.
int luaK_exp2anyreg(FuncState *fs, expdesc *e) {
  luaK_dischargevars(fs, e);
  if (e->k == VNONRELOC) {
    if (!hasjumps(e)) return e->u.info;
    if (e->u.info >= fs->nactvar) {  // a temporary: put the jumps' values there
      exp2reg(fs, e, e->u.info);
      return e->u.info;
    }
  }
  luaK_exp2nextreg(fs, e);
  return e->u.info;
}

// An upvalue without jumps stays as it is, so that luaK_indexed can use it as a table without
// first copying it to a register.
void luaK_exp2anyregup(FuncState *fs, expdesc *e) {
  if (e->k != VUPVAL || hasjumps(e)) luaK_exp2anyreg(fs, e);
}

void luaK_exp2val(FuncState *fs, expdesc *e) {
  if (hasjumps(e)) luaK_exp2anyreg(fs, e);
  else luaK_dischargevars(fs, e);
}

// Returns an operand that is either a constant index marked by RKASK or a register. Constants
// whose index exceeds MAXINDEXRK are loaded into a register instead.
int luaK_exp2RK(FuncState *fs, expdesc *e) {
  luaK_exp2val(fs, e);
  switch (e->k) {
    case VTRUE:
    case VFALSE:
    case VNIL:
      // Tested before adding: a new constant would get index nk, so nk == MAXINDEXRK still fits.
      if (fs->nk <= MAXINDEXRK) {
        e->u.info = (e->k == VNIL) ? nilK(fs) : boolK(fs, e->k == VTRUE);
        e->k = VK;
        return RKASK(e->u.info);
      }
      break;
    case VKNUM:
      e->u.info = luaK_numberK(fs, e->u.nval);
      e->k = VK;
      [[fallthrough]];
    case VK:
      if (e->u.info <= MAXINDEXRK) return RKASK(e->u.info);
      break;
    default: break;
  }
  return luaK_exp2anyreg(fs, e);
}

// Stores ex in var. For a local, the value is built directly in the variable's register, so a
// relocatable expression needs no extra MOVE.
void luaK_storevar(FuncState *fs, expdesc *var, expdesc *ex) {
  switch (var->k) {
    case VLOCAL:
      freeexp(fs, ex);
      exp2reg(fs, ex, var->u.info);
      return;
    case VUPVAL: {
      int e = luaK_exp2anyreg(fs, ex);
      luaK_codeABC(fs, OP_SETUPVAL, e, var->u.info, 0);
      break;
    }
    case VINDEXED: {
      OpCode op = (var->u.ind.vt == VLOCAL) ? OP_SETTABLE : OP_SETTABUP;
      int e = luaK_exp2RK(fs, ex);
      luaK_codeABC(fs, op, var->u.ind.t, var->u.ind.idx, e);
      break;
    }
    default: lua_assert(0);
  }
  freeexp(fs, ex);
}

void luaK_self(FuncState *fs, expdesc *e, expdesc *key) {
  luaK_exp2anyreg(fs, e);
  int ereg = e->u.info;
  freeexp(fs, e);
  e->u.info = fs->freereg;  // function and self go to consecutive registers
  e->k = VNONRELOC;
  luaK_reserveregs(fs, 2);
  // Both registers were reserved before the key is coded, so a key that needs a register gets one
  // above them. The object's old register is still intact, as nothing has been written to the new
  // pair yet.
  luaK_codeABC(fs, OP_SELF, e->u.info, ereg, luaK_exp2RK(fs, key));
  freeexp(fs, key);
}

// Register A of a comparison holds the outcome that takes the jump, so flipping it makes the jump
// happen in the opposite case.
static void invertjump(FuncState *fs, expdesc *e) {
  Instruction *pc = getjumpcontrol(fs, e->u.info);
  SETARG_A(*pc, !(GETARG_A(*pc)));
}

// Codes a jump taken when the truth of e equals cond and returns its pc. The TESTSET starts with
// NO_REG as its destination, and patchtestreg later fills it in or reduces the instruction to a
// TEST.
static int jumponcond(FuncState *fs, expdesc *e, int cond) {
  if (e->k == VRELOCABLE) {
    Instruction ie = getcode(fs, e);
    if (GET_OPCODE(ie) == OP_NOT) {
      fs->pc--;  // drop the NOT and test its operand the other way
      return condjump(fs, OP_TEST, GETARG_B(ie), 0, !cond);
    }
  }
  discharge2anyreg(fs, e);
  freeexp(fs, e);
  return condjump(fs, OP_TESTSET, NO_REG, e->u.info, cond);
}

// Arranges for control to fall through when e is true. Exits for false collect on e->f, while
// jumps already on e->t are made to land here. A comparison jumps when it holds, so it is inverted
// first.
void luaK_goiftrue(FuncState *fs, expdesc *e) {
  int pc;  // pc of the new jump
  luaK_dischargevars(fs, e);
  switch (e->k) {
    case VJMP:
      invertjump(fs, e);
      pc = e->u.info;
      break;
    case VK:
    case VKNUM:
    case VTRUE: pc = NO_JUMP; break;  // always true
    default: pc = jumponcond(fs, e, 0); break;
  }
  luaK_concat(fs, &e->f, pc);
  luaK_patchtohere(fs, e->t);
  e->t = NO_JUMP;
}

// The mirror image of luaK_goiftrue: falls through when e is false and collects the true exits on
// e->t. A comparison's jump already has the right sense.
void luaK_goiffalse(FuncState *fs, expdesc *e) {
  int pc;
  luaK_dischargevars(fs, e);
  switch (e->k) {
    case VJMP: pc = e->u.info; break;
    case VNIL:
    case VFALSE: pc = NO_JUMP; break;  // always false
    default: pc = jumponcond(fs, e, 1); break;
  }
  luaK_concat(fs, &e->t, pc);
  luaK_patchtohere(fs, e->f);
  e->f = NO_JUMP;
}

// Negates e without code where it can: constants fold, and a comparison gets its jump inverted.
// Other values are brought to a register for an OP_NOT.
static void codenot(FuncState *fs, expdesc *e) {
  luaK_dischargevars(fs, e);
  switch (e->k) {
    case VNIL:
    case VFALSE: e->k = VTRUE; break;
    case VK:
    case VKNUM:
    case VTRUE: e->k = VFALSE; break;
    case VJMP: invertjump(fs, e); break;
    case VRELOCABLE:
    case VNONRELOC:
      discharge2anyreg(fs, e);
      freeexp(fs, e);
      e->u.info = luaK_codeABC(fs, OP_NOT, 0, e->u.info, 0);
      e->k = VRELOCABLE;
      break;
    default: lua_assert(0);
  }
  // The exits taken for true now mean false and the reverse, so the lists trade places.
  int tmp = e->f;
  e->f = e->t;
  e->t = tmp;
  // The result is a boolean, so operand values carried by TESTSETs are useless. Once they are
  // TESTs, need_value makes exp2reg code the boolean loads.
  removevalues(fs, e->f);
  removevalues(fs, e->t);
}

void luaK_indexed(FuncState *fs, expdesc *t, expdesc *k) {
  t->u.ind.t = cast_byte(t->u.info);
  t->u.ind.idx = cast(short, luaK_exp2RK(fs, k));
  // VLOCAL here means a table in a register, temporaries included. The old kind must be read
  // before the next statement replaces it.
  t->u.ind.vt = cast_byte((t->k == VUPVAL) ? VUPVAL : VLOCAL);
  t->k = VINDEXED;
}

// Folds an operation on two numeric literals through the console
// arithmetic; division and modulo by 0 are left to run time.
static bool constfolding(OpCode op, expdesc *e1, expdesc *e2) {
  if (!isnumeral(e1) || !isnumeral(e2)) return false;
  if ((op == OP_DIV || op == OP_MOD) && e2->u.nval == 0) return false;
  // The result stays a literal in e1, so folding chains: 2 * 3 + 4 becomes 6 and then 10 with no
  // instruction coded.
  e1->u.nval = luaO_arith(op - OP_ADD, e1->u.nval, e2->u.nval);
  return true;
}

static void codearith(FuncState *fs, OpCode op, expdesc *e1, expdesc *e2, int line) {
  if (constfolding(op, e1, e2)) return;
  // Minus and length take no second operand. The other unary operations do pass their dummy 0
  // through here, as a constant operand.
  int o2 = (op != OP_UNM && op != OP_LEN) ? luaK_exp2RK(fs, e2) : 0;
  int o1 = luaK_exp2RK(fs, e1);
  // The higher register goes first. The left one can be higher if it is an unfolded literal whose
  // constant index was too big: it is loaded only now, after the right operand.
  if (o1 > o2) {
    freeexp(fs, e1);
    freeexp(fs, e2);
  } else {
    freeexp(fs, e2);
    freeexp(fs, e1);
  }
  e1->u.info = luaK_codeABC(fs, op, 0, o1, o2);
  e1->k = VRELOCABLE;
  // Errors should point to the operator's line, not to the last line read while parsing the
  // operands.
  luaK_fixline(fs, line);
}

// Codes a comparison and its jump, leaving e1 as a VJMP taken when the comparison holds.
// Inequality stays an OP_EQ with cond 0, since swapping equal operands would not negate it.
static void codecomp(FuncState *fs, OpCode op, int cond, expdesc *e1, expdesc *e2) {
  int o1 = luaK_exp2RK(fs, e1);
  int o2 = luaK_exp2RK(fs, e2);
  freeexp(fs, e2);
  freeexp(fs, e1);
  if (cond == 0 && op != OP_EQ) {  // a > b is b < a; a >= b is b <= a
    int temp = o1;
    o1 = o2;
    o2 = temp;
    cond = 1;
  }
  e1->u.info = condjump(fs, op, cond, o1, o2);
  e1->k = VJMP;
}

void luaK_prefix(FuncState *fs, UnOpr op, expdesc *e, int line) {
  expdesc e2;  // the dummy second operand: the literal 0
  e2.t = e2.f = NO_JUMP;
  e2.k = VKNUM;
  e2.u.nval = 0;
  switch (op) {
    case OPR_MINUS:
      if (isnumeral(e)) {
        // Unsigned subtraction wraps, where negating the lowest signed value would overflow.
        e->u.nval = (lua_Number)(0u - (uint32_t)e->u.nval);  // -(-32768) stays -32768
      } else {
        luaK_exp2anyreg(fs, e);
        codearith(fs, OP_UNM, e, &e2, line);
      }
      break;
    case OPR_NOT: codenot(fs, e); break;
    case OPR_LEN:
      luaK_exp2anyreg(fs, e);
      codearith(fs, OP_LEN, e, &e2, line);
      break;
    case OPR_BNOT:
    case OPR_PEEK:
    case OPR_PEEK2:
    case OPR_PEEK4:
      // Never folded: a literal goes to a register first, and a peek reads
      // memory when the instruction runs.
      luaK_exp2anyreg(fs, e);
      // The enum value is the arithmetic number, so OPR_BNOT, 14, gives opcode 14 + 13 = 27.
      codearith(fs, cast(OpCode, op + OP_ADD), e, &e2, line);
      break;
    default: lua_assert(0);
  }
}

// Must run after the left operand is read and before the right one is coded, so that the left
// value is settled, or its short-circuit jump placed, ahead of the right operand's code.
void luaK_infix(FuncState *fs, BinOpr op, expdesc *v) {
  switch (op) {
    case OPR_AND: luaK_goiftrue(fs, v); break;
    case OPR_OR: luaK_goiffalse(fs, v); break;
    case OPR_CONCAT: luaK_exp2nextreg(fs, v); break;  // operands must be consecutive
    default:
      if (op < OPR_CONCAT) {
        if (!isnumeral(v)) luaK_exp2RK(fs, v);  // a literal may still fold
      } else {
        luaK_exp2RK(fs, v);
      }
      break;
  }
}

void luaK_posfix(FuncState *fs, BinOpr op, expdesc *e1, expdesc *e2, int line) {
  switch (op) {
    // luaK_goiftrue has already emptied e1's true list. Its false exits join those of e2, and the
    // result is whatever e2 gives.
    case OPR_AND:
      luaK_dischargevars(fs, e2);
      luaK_concat(fs, &e2->f, e1->f);
      *e1 = *e2;
      break;
    case OPR_OR:
      luaK_dischargevars(fs, e2);
      luaK_concat(fs, &e2->t, e1->t);
      *e1 = *e2;
      break;
    case OPR_CONCAT:
      luaK_exp2val(fs, e2);
      // Concatenation groups to the right. For a .. b .. c in registers 3, 4 and 5, b .. c is
      // coded with B = 4 and C = 5. Lowering B to 3 makes that one instruction join all three.
      if (e2->k == VRELOCABLE && GET_OPCODE(getcode(fs, e2)) == OP_CONCAT) {
        freeexp(fs, e1);  // merge with the following CONCAT
        SETARG_B(getcode(fs, e2), e1->u.info);
        e1->k = VRELOCABLE;
        e1->u.info = e2->u.info;
      } else {
        luaK_exp2nextreg(fs, e2);
        codearith(fs, OP_CONCAT, e1, e2, line);
      }
      break;
    case OPR_EQ:
    case OPR_LT:
    case OPR_LE: codecomp(fs, cast(OpCode, op - OPR_EQ + OP_EQ), 1, e1, e2); break;
    // NE, GT and GE reuse the opcodes of EQ, LT and LE, in that order, with cond 0.
    case OPR_NE:
    case OPR_GT:
    case OPR_GE: codecomp(fs, cast(OpCode, op - OPR_NE + OP_EQ), 0, e1, e2); break;
    default: codearith(fs, cast(OpCode, op + OP_ADD), e1, e2, line); break;
  }
}

void luaK_fixline(FuncState *fs, int line) { fs->f->lineinfo[fs->pc - 1] = line; }

// nelems is the running total, so c numbers the batch from 1: a total of LFIELDS_PER_FLUSH gives 1
// and one more gives 2. B = 0 stands for an open count of values. C = 0 says that the batch number
// is in the following EXTRAARG.
void luaK_setlist(FuncState *fs, int base, int nelems, int tostore) {
  int c = (nelems - 1) / LFIELDS_PER_FLUSH + 1;
  int b = (tostore == LUA_MULTRET) ? 0 : tostore;
  if (c <= MAXARG_C) {
    luaK_codeABC(fs, OP_SETLIST, base, b, c);
  } else if (c <= MAXARG_Ax) {
    luaK_codeABC(fs, OP_SETLIST, base, b, 0);
    codeextraarg(fs, c);
  } else {
    luaX_syntaxerror(fs->ls, "constructor too long");
  }
  fs->freereg = base + 1;  // the values are in the table now
}
