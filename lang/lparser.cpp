// The parser: recursive descent over the tokens, one pass, driving the code
// generator. Every statement records its first line in
// kirna_last_line_number; messages that name a program line name it as a
// line of its code tab, with the tab's number.
#include "lang/lparser.h"

#include <cstdio>
#include <cstring>

#include "lang/hooks.h"
#include "lang/lcode.h"
#include "lang/ldebug.h"
#include "lang/ldo.h"
#include "lang/lfunc.h"
#include "lang/lgc.h"
#include "lang/llex.h"
#include "lang/lmem.h"
#include "lang/lstate.h"
#include "lang/lstring.h"
#include "lang/ltable.h"
#include "lang/lvm.h"

// Active local variables a function may have.
#define MAXVARS 200

// Kinds whose number of values is still open. They must be tested before the expression goes to a
// register, because that step settles it at one value.
#define hasmultret(k) ((k) == VCALL || (k) == VVARARG)

// A block: its loop flag, the labels and gotos it started with, and whether
// some local of it is captured as an upvalue.
struct BlockCnt {
  // Enclosing block of the same function, null for the function's outermost block; leaveblock
  // tells the two cases apart by it.
  BlockCnt *previous;
  // Start positions in the label and goto lists, which all functions being parsed share. Entries
  // from these positions on belong to this block or to blocks inside it.
  short firstlabel;
  short firstgoto;
  // Active locals when the block was entered. Locals with this number or a higher one die with the
  // block.
  lu_byte nactvar;
  lu_byte upval;
  lu_byte isloop;
};

static void statement(LexState *ls);
static void expr(LexState *ls, expdesc *v);

// A whole number as text for messages: the formatter's "%d" takes script
// numbers, which stop at 32767, and lines and limits may be larger.
static const char *int_text(lua_State *L, int n) {
  // Large enough for any 32-bit int: "-2147483648" takes 11 characters and the terminator. The
  // formatted string on the Lua stack is a copy, so it outlives this buffer.
  char buf[16];
  snprintf(buf, sizeof buf, "%d", n);
  return luaO_pushfstring(L, "%s", buf);
}

// The line within its code tab (as text) and the tab (a script number).
static const char *kirna_line(lua_State *L, int line) {
  return int_text(L, lua_console.find_tab_line(line, nullptr));
}
static lua_Number kirna_tab(int line) {
  int tab = 0;
  lua_console.find_tab_line(line, &tab);
  return kirna_int2num(tab);
}

// A message that names no token.
[[noreturn]] static void semerror(LexState *ls, const char *msg) {
  // Overwriting the current token does no harm, since the error never returns to the parser.
  ls->t.token = 0;
  luaX_syntaxerror(ls, msg);
}

[[noreturn]] static void error_expected(LexState *ls, int token) {
  luaX_syntaxerror(ls, luaO_pushfstring(ls->L, "%s expected", luaX_token2str(ls, token)));
}

[[noreturn]] static void errorlimit(FuncState *fs, int limit, const char *what) {
  lua_State *L = fs->ls->L;
  // body() stores a line in each nested function, so 0 is left to mean the main function.
  int line = fs->f->linedefined;
  const char *where =
      (line == 0) ? "main function"
                  : luaO_pushfstring(L, "function at line %s (tab %d)", kirna_line(L, line), kirna_tab(line));
  const char *msg = luaO_pushfstring(L, "too many %s (limit is %s) in %s", what, int_text(L, limit), where);
  luaX_syntaxerror(fs->ls, msg);
}

// Here v is the count that would be reached, so a value equal to the limit still passes: with a
// limit of 200, the 200th local is accepted and the 201st is an error.
static void checklimit(FuncState *fs, int v, int l, const char *what) {
  if (v > l) errorlimit(fs, l, what);
}

// For optional tokens: consumes the token only on a match and reports whether it did, which lets
// callers use it as a loop condition.
static bool testnext(LexState *ls, int c) {
  if (ls->t.token != c) return false;
  luaX_next(ls);
  return true;
}

static void check(LexState *ls, int c) {
  if (ls->t.token != c) error_expected(ls, c);
}

static void checknext(LexState *ls, int c) {
  check(ls, c);
  luaX_next(ls);
}

#define check_condition(ls, c, msg)      \
  {                                      \
    if (!(c)) luaX_syntaxerror(ls, msg); \
  }

// Expects the token that closes a construct opened at line `where`. If the opener is on the
// current line the short message is enough; otherwise the message also says where the construct
// began.
static void check_match(LexState *ls, int what, int who, int where) {
  if (testnext(ls, what)) return;
  if (where == ls->linenumber) error_expected(ls, what);
  luaX_syntaxerror(
      ls, luaO_pushfstring(ls->L, "%s expected (to close %s at line %s (tab %d))", luaX_token2str(ls, what),
                           luaX_token2str(ls, who), kirna_line(ls->L, where), kirna_tab(where)));
}

static TString *str_checkname(LexState *ls) {
  check(ls, TK_NAME);
  // Taken before luaX_next, which overwrites the token and its value.
  TString *ts = ls->t.seminfo.ts;
  luaX_next(ls);
  return ts;
}

// Starts an expression with empty true and false jump lists. The meaning of i depends on the kind:
// a register for VLOCAL, a constant's index for VK, an instruction's position for VRELOCABLE and
// VCALL.
static void init_exp(expdesc *e, expkind k, int i) {
  e->f = e->t = NO_JUMP;
  e->k = k;
  e->u.info = i;
}

static void codestring(LexState *ls, expdesc *e, TString *s) { init_exp(e, VK, luaK_stringK(ls->fs, s)); }

static void checkname(LexState *ls, expdesc *e) { codestring(ls, e, str_checkname(ls)); }

// Local variables.

static int registerlocalvar(LexState *ls, TString *varname) {
  FuncState *fs = ls->fs;
  Proto *f = fs->f;
  // The old size is kept so that slots added by the growth can be set to null. The collector may
  // walk the whole array, including slots no local has used yet.
  int oldsize = f->sizelocvars;
  luaM_growvector(ls->L, f->locvars, fs->nlocvars, f->sizelocvars, LocVar, SHRT_MAX, "local variables");
  while (oldsize < f->sizelocvars) f->locvars[oldsize++].varname = nullptr;
  f->locvars[fs->nlocvars].varname = varname;
  // The function may already have been marked by the collector when it gains this reference; the
  // barrier keeps the name from being freed.
  luaC_objbarrier(ls->L, f, varname);
  return fs->nlocvars++;
}

// Declares a local without making it visible: searchvar looks only at active locals, and the name
// becomes active when adjustlocalvars counts it in. Code parsed in between still resolves the name
// to an outer variable.
static void new_localvar(LexState *ls, TString *name) {
  FuncState *fs = ls->fs;
  Dyndata *dyd = ls->dyd;
  int reg = registerlocalvar(ls, name);
  // The list also holds the locals of the enclosing functions, so only the part from firstlocal
  // counts. With firstlocal 5 and 204 entries, the new local is number 204 + 1 - 5 = 200 and still
  // fits.
  checklimit(fs, dyd->actvar.n + 1 - fs->firstlocal, MAXVARS, "local variables");
  luaM_growvector(ls->L, dyd->actvar.arr, dyd->actvar.n + 1, dyd->actvar.size, Vardesc, MAX_INT,
                  "local variables");
  dyd->actvar.arr[dyd->actvar.n++].idx = cast(short, reg);
}

static void new_localvarliteral(LexState *ls, const char *name) {
  new_localvar(ls, luaX_newstring(ls, name, strlen(name)));
}

// Maps a local's register number to its debug record. The two differ once a block has ended: after
// a block with two locals, the next local takes register 0 again but gets record 2.
static LocVar *getlocvar(FuncState *fs, int i) {
  int idx = fs->ls->dyd->actvar.arr[fs->firstlocal + i].idx;
  return &fs->f->locvars[idx];
}

static void adjustlocalvars(LexState *ls, int nvars) {
  FuncState *fs = ls->fs;
  fs->nactvar = cast_byte(fs->nactvar + nvars);
  // Marks the newly active locals as live from the next instruction. With 3 active locals and
  // nvars 2, nactvar becomes 5 and the loop visits locals 3 and 4.
  for (; nvars; nvars--) getlocvar(fs, fs->nactvar - nvars)->startpc = fs->pc;
}

static void removevars(FuncState *fs, int tolevel) {
  // Lowering the count does not erase the entries, so getlocvar can still read them in the loop
  // that records where each local ends.
  fs->ls->dyd->actvar.n -= (fs->nactvar - tolevel);
  while (fs->nactvar > tolevel) getlocvar(fs, --fs->nactvar)->endpc = fs->pc;
}

// Upvalues and name resolution.

static int searchupvalue(FuncState *fs, TString *name) {
  Upvaldesc *up = fs->f->upvalues;
  for (int i = 0; i < fs->nups; i++)
    if (luaS_eqstr(up[i].name, name)) return i;
  return -1;
}

static int newupvalue(FuncState *fs, TString *name, expdesc *v) {
  Proto *f = fs->f;
  int oldsize = f->sizeupvalues;
  checklimit(fs, fs->nups + 1, MAXUPVAL, "upvalues");
  luaM_growvector(fs->ls->L, f->upvalues, fs->nups, f->sizeupvalues, Upvaldesc, MAXUPVAL, "upvalues");
  while (oldsize < f->sizeupvalues) f->upvalues[oldsize++].name = nullptr;
  // The expression v is seen from the enclosing function. A local there is captured from its
  // register; anything else is an upvalue of that function, and idx is its number in that
  // function's list.
  f->upvalues[fs->nups].instack = (v->k == VLOCAL);
  f->upvalues[fs->nups].idx = cast_byte(v->u.info);
  f->upvalues[fs->nups].name = name;
  luaC_objbarrier(fs->ls->L, f, name);
  return fs->nups++;
}

static int searchvar(FuncState *fs, TString *n) {
  // Searches from the newest local to the oldest, so that an inner declaration hides an outer one
  // of the same name.
  for (int i = cast_int(fs->nactvar) - 1; i >= 0; i--)
    if (luaS_eqstr(n, getlocvar(fs, i)->varname)) return i;
  return -1;
}

// The block that declared local `level` gets upvalue closing.
static void markupval(FuncState *fs, int level) {
  // A block owns the locals numbered from its nactvar up. If the inner block began with 2 locals
  // and the outer with 0, local 1 moves the search to the outer block, while local 2 stops at the
  // inner one.
  BlockCnt *bl = fs->bl;
  while (bl->nactvar > level) bl = bl->previous;
  bl->upval = 1;
}

// Looks for a name in this function, then in its upvalues, then recursively in the enclosing
// functions. `base` is 1 only for the function that uses the name; a local found with 0 is
// captured, so its block must close it.
static expkind singlevaraux(FuncState *fs, TString *n, expdesc *var, int base) {
  if (fs == nullptr) return VVOID;  // not found anywhere: a global
  int v = searchvar(fs, n);
  if (v >= 0) {
    init_exp(var, VLOCAL, v);
    if (!base) markupval(fs, v);  // used by an inner function
    return VLOCAL;
  }
  int idx = searchupvalue(fs, n);
  if (idx < 0) {
    // The recursive call leaves in var where the enclosing function holds the variable, and
    // newupvalue reads that. If x is a local of the outermost of three functions and the innermost
    // uses it, the middle one gets an upvalue on a register and the innermost one an upvalue on
    // that upvalue. A global adds none.
    if (singlevaraux(fs->prev, n, var, 0) == VVOID) return VVOID;
    idx = newupvalue(fs, n, var);
  }
  init_exp(var, VUPVAL, idx);
  return VUPVAL;
}

static void singlevar(LexState *ls, expdesc *var) {
  TString *varname = str_checkname(ls);
  FuncState *fs = ls->fs;
  if (singlevaraux(fs, varname, var, 1) == VVOID) {  // global: _ENV[name]
    expdesc key;
    // The result needs no test: mainfunc gives the main function an upvalue with this name, so the
    // search succeeds at the latest there. A nearer local of the same name takes precedence.
    singlevaraux(fs, ls->envn, var, 1);
    codestring(ls, &key, varname);
    luaK_indexed(fs, var, &key);
  }
}

// Makes nexps parsed expressions, the last still open in e, fill nvars consecutive registers. For
// three variables and one call, extra goes from 2 to 3, the call is asked for 3 results and 2 more
// registers are reserved, as the first is already taken. For two variables and one constant, one
// nil is added.
static void adjust_assign(LexState *ls, int nvars, int nexps, expdesc *e) {
  FuncState *fs = ls->fs;
  int extra = nvars - nexps;
  if (hasmultret(e->k)) {
    extra++;  // the call itself counts
    // More expressions than variables: the final call still runs but is asked for no results.
    if (extra < 0) extra = 0;
    luaK_setreturns(fs, e, extra);
    if (extra > 1) luaK_reserveregs(fs, extra - 1);
  } else {
    // VVOID means there was no expression at all, as in a local declaration without "="; then
    // every variable gets nil.
    if (e->k != VVOID) luaK_exp2nextreg(fs, e);
    if (extra > 0) {
      int reg = fs->freereg;
      luaK_reserveregs(fs, extra);
      luaK_nil(fs, reg, extra);
    }
  }
}

// Counts parser recursion together with the state's C calls, so that deeply nested source ends in
// an error message before it exhausts the C stack. On normal return, each call needs a matching
// leavelevel.
static void enterlevel(LexState *ls) {
  lua_State *L = ls->L;
  ++L->nCcalls;
  checklimit(ls->fs, L->nCcalls, LUAI_MAXCCALLS, "C levels");
}

#define leavelevel(ls) ((ls)->L->nCcalls--)

// Gotos and labels.

static void closegoto(LexState *ls, int g, Labeldesc *label) {
  FuncState *fs = ls->fs;
  Labellist *gl = &ls->dyd->gt;
  Labeldesc *gt = &gl->arr[g];
  // The label sees locals that did not exist at the goto, so the jump would skip their
  // declarations. With 1 local active at the goto and 2 at the label, local 1 is the first one
  // skipped and is named in the message.
  if (gt->nactvar < label->nactvar) {
    TString *vname = getlocvar(fs, gt->nactvar)->varname;
    const char *msg =
        luaO_pushfstring(ls->L, "<goto %s> at line %s (tab %d) jumps into the scope of local '%s'",
                         getstr(gt->name), kirna_line(ls->L, gt->line), kirna_tab(gt->line), getstr(vname));
    semerror(ls, msg);
  }
  luaK_patchlist(fs, gt->pc, label->pc);
  // The order is kept because blocks remember positions in this list. The next goto moves into
  // slot g, so a caller that loops must look at the same index again.
  for (int i = g; i < gl->n - 1; i++) gl->arr[i] = gl->arr[i + 1];  // remove the goto
  gl->n--;
}

// Tries to close goto g with a visible label of the current block.
static bool findlabel(LexState *ls, int g) {
  FuncState *fs = ls->fs;
  BlockCnt *bl = fs->bl;
  Dyndata *dyd = ls->dyd;
  Labeldesc *gt = &dyd->gt.arr[g];
  for (int i = bl->firstlabel; i < dyd->label.n; i++) {
    Labeldesc *lb = &dyd->label.arr[i];
    if (luaS_eqstr(lb->name, gt->name)) {
      // A goto with more active locals than its label leaves their scope, so the jump must also
      // close upvalues from the label's level up. With 4 locals at the goto and 2 at the label,
      // closing starts at register 2.
      if (gt->nactvar > lb->nactvar && (bl->upval || dyd->label.n > bl->firstlabel))
        luaK_patchclose(fs, gt->pc, lb->nactvar);
      closegoto(ls, g, lb);
      return true;
    }
  }
  // The goto stays pending, to be matched by a later label or handed to the enclosing block.
  return false;
}

// Serves both lists: for a goto, pc is the jump to be patched; for a label, it is the target. An
// index is returned because a later growth may move the array and leave a pointer dangling.
static int newlabelentry(LexState *ls, Labellist *l, TString *name, int line, int pc) {
  int n = l->n;
  luaM_growvector(ls->L, l->arr, n, l->size, Labeldesc, SHRT_MAX, "labels/gotos");
  l->arr[n].name = name;
  l->arr[n].line = line;
  l->arr[n].nactvar = ls->fs->nactvar;
  l->arr[n].pc = pc;
  l->n++;
  return n;
}

// Closes the pending gotos of the current block that match a new label.
static void findgotos(LexState *ls, Labeldesc *lb) {
  Labellist *gl = &ls->dyd->gt;
  // Gotos recorded before the block began are skipped, since a label is not visible outside its
  // block.
  int i = ls->fs->bl->firstgoto;
  while (i < gl->n) {
    if (luaS_eqstr(gl->arr[i].name, lb->name)) closegoto(ls, i, lb);
    else i++;
  }
}

// Pending gotos of a block that ends move to the enclosing block.
static void movegotosout(FuncState *fs, BlockCnt *bl) {
  // By now the enclosing block is current, so findlabel searches that block's labels. It removes a
  // goto that it resolves, hence the index moves on only when it fails.
  int i = bl->firstgoto;
  Labellist *gl = &fs->ls->dyd->gt;
  while (i < gl->n) {
    Labeldesc *gt = &gl->arr[i];
    // The ended block's locals no longer exist. The goto is lowered to the block's entry level so
    // that later scope checks compare it correctly, and it closes upvalues if any of those locals
    // was captured.
    if (gt->nactvar > bl->nactvar) {
      if (bl->upval) luaK_patchclose(fs, gt->pc, bl->nactvar);
      gt->nactvar = bl->nactvar;
    }
    if (!findlabel(fs->ls, i)) i++;
  }
}

// Takes a snapshot that leaveblock later restores. The record lives in the caller's C frame, so
// the caller must call leaveblock before it returns; locals made active before this call outlive
// the block.
static void enterblock(FuncState *fs, BlockCnt *bl, lu_byte isloop) {
  bl->isloop = isloop;
  bl->nactvar = fs->nactvar;
  bl->firstlabel = cast(short, fs->ls->dyd->label.n);
  bl->firstgoto = cast(short, fs->ls->dyd->gt.n);
  bl->upval = 0;
  bl->previous = fs->bl;
  fs->bl = bl;
}

// A loop ends with an implicit label "break".
static void breaklabel(LexState *ls) {
  // "break" is a reserved word, so no label in a script can have this name; the gotos it matches
  // are those gotostat makes for break statements.
  TString *n = luaS_new(ls->L, "break");
  int l = newlabelentry(ls, &ls->dyd->label, n, 0, ls->fs->pc);
  findgotos(ls, &ls->dyd->label.arr[l]);
}

[[noreturn]] static void undefgoto(LexState *ls, Labeldesc *gt) {
  const char *msg;
  // A reserved name can only be "break". It is still pending at the function's outermost block, so
  // no loop enclosed it.
  if (isreserved(gt->name))
    msg = luaO_pushfstring(ls->L, "<%s> at line %s not inside a loop", getstr(gt->name),
                           kirna_line(ls->L, gt->line));
  else
    msg = luaO_pushfstring(ls->L, "no visible label '%s' for <goto> at line %s (tab %d)", getstr(gt->name),
                           kirna_line(ls->L, gt->line), kirna_tab(gt->line));
  semerror(ls, msg);
}

static void leaveblock(FuncState *fs) {
  BlockCnt *bl = fs->bl;
  LexState *ls = fs->ls;
  // The outermost block needs no such code, since returning from the function closes its upvalues.
  // Elsewhere a jump to the very next instruction is coded just to carry the request to close.
  if (bl->previous && bl->upval) {  // the block's end closes its upvalues
    int j = luaK_jump(fs);
    luaK_patchclose(fs, j, bl->nactvar);
    luaK_patchtohere(fs, j);
  }
  // Must come before the block is unlinked, because findgotos starts from the current block's
  // first goto.
  if (bl->isloop) breaklabel(ls);
  fs->bl = bl->previous;
  removevars(fs, bl->nactvar);
  fs->freereg = fs->nactvar;
  ls->dyd->label.n = bl->firstlabel;
  // Pending gotos get another chance in the enclosing block. At the function's outermost block
  // there is none left, so the first one is reported as an error.
  if (bl->previous) movegotosout(fs, bl);
  else if (bl->firstgoto < ls->dyd->gt.n) undefgoto(ls, &ls->dyd->gt.arr[bl->firstgoto]);
}

// Functions.

static Proto *addprototype(LexState *ls) {
  lua_State *L = ls->L;
  FuncState *fs = ls->fs;
  Proto *f = fs->f;
  if (fs->np >= f->sizep) {
    int oldsize = f->sizep;
    // The limit is the largest index that OP_CLOSURE can hold in its Bx operand.
    luaM_growvector(L, f->p, fs->np, f->sizep, Proto *, MAXARG_Bx, "functions");
    while (oldsize < f->sizep) f->p[oldsize++] = nullptr;
  }
  Proto *clp = luaF_newproto(L);
  f->p[fs->np++] = clp;
  luaC_objbarrier(L, f, clp);
  return clp;
}

static void codeclosure(LexState *ls, expdesc *v) {
  // The closure is created by the enclosing function, while ls->fs is still the inner one. So
  // body() calls this before close_func, and np - 1 is the prototype that addprototype has just
  // added.
  FuncState *fs = ls->fs->prev;
  init_exp(v, VRELOCABLE, luaK_codeABx(fs, OP_CLOSURE, 0, (unsigned)(fs->np - 1)));
  // Settles the closure in the next free register at once; localfunc relies on this to have the
  // closure land in its variable's own register.
  luaK_exp2nextreg(fs, v);
}

// Links a new function state in front of the current one. The caller must have set fs->f already,
// and close_func undoes the link.
static void open_func(LexState *ls, FuncState *fs, BlockCnt *bl) {
  lua_State *L = ls->L;
  fs->prev = ls->fs;
  fs->ls = ls;
  ls->fs = fs;
  fs->pc = 0;
  fs->lasttarget = 0;
  fs->jpc = NO_JUMP;
  fs->freereg = 0;
  fs->nk = 0;
  fs->np = 0;
  fs->nups = 0;
  fs->nlocvars = 0;
  fs->nactvar = 0;
  // Locals of the enclosing functions stay below this position in the shared list, so register
  // numbers start again from 0.
  fs->firstlocal = ls->dyd->actvar.n;
  fs->bl = nullptr;
  Proto *f = fs->f;
  f->source = ls->source;
  f->maxstacksize = 2;  // registers 0 and 1 are always valid
  fs->h = luaH_new(L);
  sethvalue2s(L, L->top, fs->h);  // anchored until the function closes
  incr_top(L);
  enterblock(fs, bl, 0);
}

static void close_func(LexState *ls) {
  lua_State *L = ls->L;
  FuncState *fs = ls->fs;
  Proto *f = fs->f;
  // Added even after an explicit return, so that control reaching the end, or a jump to it, finds
  // an instruction there.
  luaK_ret(fs, 0, 0);  // final return
  leaveblock(fs);
  // The arrays grew with spare room during parsing; now each is cut to the number of entries used,
  // so the sizes in the prototype become exact.
  luaM_reallocvector(L, f->code, f->sizecode, fs->pc, Instruction);
  f->sizecode = fs->pc;
  luaM_reallocvector(L, f->lineinfo, f->sizelineinfo, fs->pc, int);
  f->sizelineinfo = fs->pc;
  luaM_reallocvector(L, f->k, f->sizek, fs->nk, TValue);
  f->sizek = fs->nk;
  luaM_reallocvector(L, f->p, f->sizep, fs->np, Proto *);
  f->sizep = fs->np;
  luaM_reallocvector(L, f->locvars, f->sizelocvars, fs->nlocvars, LocVar);
  f->sizelocvars = fs->nlocvars;
  luaM_reallocvector(L, f->upvalues, f->sizeupvalues, fs->nups, Upvaldesc);
  f->sizeupvalues = fs->nups;
  luaV_prepare(f);
  // Must precede the re-anchoring below, because luaX_newstring anchors the string in the current
  // function's table.
  ls->fs = fs->prev;
  // The token after the body was anchored in the table being dropped: the
  // enclosing function anchors it now.
  if (ls->fs && (ls->t.token == TK_NAME || ls->t.token == TK_STRING)) {
    TString *ts = ls->t.seminfo.ts;
    ls->t.seminfo.ts = luaX_newstring(ls, getstr(ts), ts->len);
  }
  L->top--;  // the constant table
  // Runs only once the table is off the stack, so it can be collected. The finished prototype
  // stays reachable through its parent or, for the main function, through the closure on the
  // stack.
  luaC_checkGC(L);
}

// Grammar.

static bool block_follow(LexState *ls, bool withuntil) {
  switch (ls->t.token) {
    case TK_ELSE:
    case TK_ELSEIF:
    case TK_END:
    case TK_EOS: return true;
    // "until" ends a statement list, but a label just before it does not count as being at the
    // block's end, since the condition that follows can still use the block's locals.
    case TK_UNTIL: return withuntil;
    default: return false;
  }
}

static void statlist(LexState *ls) {
  while (!block_follow(ls, true)) {
    if (ls->t.token == TK_RETURN) {
      statement(ls);
      // Whatever follows is left for the caller, whose check for the closing token rejects further
      // statements.
      return;  // "return" must be the last statement
    }
    statement(ls);
  }
}

static void fieldsel(LexState *ls, expdesc *v) {
  FuncState *fs = ls->fs;
  expdesc key;
  // The table must be in a register or remain an upvalue before it can be indexed; this also
  // settles it before code for later parts is emitted.
  luaK_exp2anyregup(fs, v);
  luaX_next(ls);  // the dot or colon
  checkname(ls, &key);
  luaK_indexed(fs, v, &key);
}

static void yindex(LexState *ls, expdesc *v) {
  luaX_next(ls);  // "["
  expr(ls, v);
  luaK_exp2val(ls->fs, v);
  checknext(ls, ']');
}

// Table constructors.

struct ConsControl {
  // Held back until the next separator or the closing brace, because only then is it known whether
  // it is the last item, which may yield several values.
  expdesc v;    // last list item read
  expdesc *t;   // the table
  int nh;       // record elements
  int na;       // list elements
  int tostore;  // list items waiting to be stored
};

static void recfield(LexState *ls, ConsControl *cc) {
  FuncState *fs = ls->fs;
  // Remembered so that registers used for the key and the value are released after the store,
  // keeping pending list items next to each other.
  int reg = fs->freereg;
  expdesc key, val;
  if (ls->t.token == TK_NAME) {
    checklimit(fs, cc->nh, MAX_INT, "items in a constructor");
    checkname(ls, &key);
  } else {
    yindex(ls, &key);
  }
  cc->nh++;
  checknext(ls, '=');
  int rkkey = luaK_exp2RK(fs, &key);
  expr(ls, &val);
  luaK_codeABC(fs, OP_SETTABLE, cc->t->u.info, rkkey, luaK_exp2RK(fs, &val));
  fs->freereg = cast_byte(reg);
}

static void closelistfield(FuncState *fs, ConsControl *cc) {
  // Nothing is waiting: either no item has been read yet or the last field was a record.
  if (cc->v.k == VVOID) return;
  // Another field may follow, so the waiting item is cut to one value. When LFIELDS_PER_FLUSH
  // items sit in registers they are stored together, which bounds the registers a long list needs.
  luaK_exp2nextreg(fs, &cc->v);
  cc->v.k = VVOID;
  if (cc->tostore == LFIELDS_PER_FLUSH) {
    luaK_setlist(fs, cc->t->u.info, cc->na, cc->tostore);
    cc->tostore = 0;
  }
}

static void lastlistfield(FuncState *fs, ConsControl *cc) {
  if (cc->tostore == 0) return;
  if (hasmultret(cc->v.k)) {
    // A final call or "..." contributes all its values, so the store runs up to the stack top.
    // Their number is unknown here, which is why na leaves them out of the size hint.
    luaK_setmultret(fs, &cc->v);
    luaK_setlist(fs, cc->t->u.info, cc->na, LUA_MULTRET);
    cc->na--;  // the call's results are not counted
  } else {
    // The kind is VVOID when a record came last: in {1, x=2} the item 1 is already in its register
    // but still has to be stored.
    if (cc->v.k != VVOID) luaK_exp2nextreg(fs, &cc->v);
    luaK_setlist(fs, cc->t->u.info, cc->na, cc->tostore);
  }
}

static void listfield(LexState *ls, ConsControl *cc) {
  expr(ls, &cc->v);
  checklimit(ls->fs, cc->na, MAX_INT, "items in a constructor");
  cc->na++;
  cc->tostore++;
}

static void field(LexState *ls, ConsControl *cc) {
  switch (ls->t.token) {
    case TK_NAME:
      // A name can begin a record, as in x = 1, or an expression, as in x + 1; only the token
      // after it tells which.
      if (luaX_lookahead(ls) != '=') listfield(ls, cc);
      else recfield(ls, cc);
      break;
    case '[': recfield(ls, cc); break;
    default: listfield(ls, cc); break;
  }
}

static void constructor(LexState *ls, expdesc *t) {
  FuncState *fs = ls->fs;
  int line = ls->linenumber;
  // The sizes are not known yet, so both operands start at 0 and are filled in through pc at the
  // end.
  int pc = luaK_codeABC(fs, OP_NEWTABLE, 0, 0, 0);
  ConsControl cc;
  cc.na = cc.nh = cc.tostore = 0;
  cc.t = t;
  init_exp(t, VRELOCABLE, pc);
  init_exp(&cc.v, VVOID, 0);
  // Fixes the table in a register first, so that the list items take the registers directly after
  // it, where the store instruction expects them.
  luaK_exp2nextreg(ls->fs, t);
  checknext(ls, '{');
  do {
    // Tested on each round, so both an empty constructor and a trailing separator, as in {1, 2,},
    // are accepted.
    if (ls->t.token == '}') break;
    closelistfield(fs, &cc);
    field(ls, &cc);
  } while (testnext(ls, ',') || testnext(ls, ';'));
  check_match(ls, '}', '{', line);
  lastlistfield(fs, &cc);
  // The counts only presize the table, so a compact form that may be inexact is good enough.
  SETARG_B(fs->f->code[pc], luaO_int2fb((unsigned)cc.na));
  SETARG_C(fs->f->code[pc], luaO_int2fb((unsigned)cc.nh));
}

static void parlist(LexState *ls) {
  FuncState *fs = ls->fs;
  Proto *f = fs->f;
  int nparams = 0;
  f->is_vararg = 0;
  if (ls->t.token != ')') {
    do {
      switch (ls->t.token) {
        case TK_NAME:
          new_localvar(ls, str_checkname(ls));
          nparams++;
          break;
        case TK_DOTS:
          luaX_next(ls);
          f->is_vararg = 1;
          break;
        default: luaX_syntaxerror(ls, "<name> or '...' expected");
      }
    } while (!f->is_vararg && testnext(ls, ','));
  }
  adjustlocalvars(ls, nparams);
  // Taken from nactvar rather than nparams so that "self" is included: a method declared with two
  // parameters has nparams 2 but numparams 3.
  f->numparams = cast_byte(fs->nactvar);
  luaK_reserveregs(fs, fs->nactvar);
}

static void body(LexState *ls, expdesc *e, bool ismethod, int line) {
  FuncState new_fs;
  BlockCnt bl;
  new_fs.f = addprototype(ls);
  new_fs.f->linedefined = line;
  open_func(ls, &new_fs, &bl);
  checknext(ls, '(');
  if (ismethod) {
    // Activated before the parameter list is read, so it takes register 0 and the named parameters
    // follow.
    new_localvarliteral(ls, "self");
    adjustlocalvars(ls, 1);
  }
  parlist(ls);
  checknext(ls, ')');
  statlist(ls);
  new_fs.f->lastlinedefined = ls->linenumber;
  check_match(ls, TK_END, TK_FUNCTION, line);
  codeclosure(ls, e);
  close_func(ls);
}

// Puts every expression but the last in consecutive registers and leaves the last open in v, so
// the caller can still choose how many values it yields. Returns the number of expressions, which
// is at least 1.
static int explist(LexState *ls, expdesc *v) {
  int n = 1;
  expr(ls, v);
  while (testnext(ls, ',')) {
    luaK_exp2nextreg(ls->fs, v);
    expr(ls, v);
    n++;
  }
  return n;
}

// Expects the function already in a register, with the object just after it for a method call; the
// arguments take the registers that follow.
static void funcargs(LexState *ls, expdesc *f, int line) {
  FuncState *fs = ls->fs;
  expdesc args;
  switch (ls->t.token) {
    case '(':
      luaX_next(ls);
      if (ls->t.token == ')') {
        args.k = VVOID;
      } else {
        explist(ls, &args);
        luaK_setmultret(fs, &args);
      }
      check_match(ls, ')', '(', line);
      break;
    case '{': constructor(ls, &args); break;
    case TK_STRING:
      codestring(ls, &args, ls->t.seminfo.ts);
      luaX_next(ls);
      break;
    default: luaX_syntaxerror(ls, "function arguments expected");
  }
  int base = f->u.info;  // the function's register
  int nparams;
  if (hasmultret(args.k)) {
    nparams = LUA_MULTRET;
  } else {
    if (args.k != VVOID) luaK_exp2nextreg(fs, &args);
    // Counts the registers in use above the function. With the function in 3 and arguments in 4
    // and 5, freereg is 6 and the count is 2. A method's object is counted the same way.
    nparams = fs->freereg - (base + 1);
  }
  // OP_CALL stores both counts plus one. LUA_MULTRET is -1, so an open argument list is coded as
  // 0, and the 2 at the end asks for one result.
  init_exp(f, VCALL, luaK_codeABC(fs, OP_CALL, base, nparams + 1, 2));
  luaK_fixline(fs, line);
  fs->freereg = cast_byte(base + 1);  // the call leaves one result by default
}

static void primaryexp(LexState *ls, expdesc *v) {
  switch (ls->t.token) {
    case '(': {
      int line = ls->linenumber;
      luaX_next(ls);
      expr(ls, v);
      check_match(ls, ')', '(', line);
      // Parentheses turn a variable into a plain value and cut a call to one result, so (a) = 1 is
      // rejected by assignment() and (f()) yields a single value.
      luaK_dischargevars(ls->fs, v);
      return;
    }
    case TK_NAME: singlevar(ls, v); return;
    default: luaX_syntaxerror(ls, "unexpected symbol");
  }
}

static void suffixedexp(LexState *ls, expdesc *v) {
  FuncState *fs = ls->fs;
  int line = ls->linenumber;
  primaryexp(ls, v);
  for (;;) {
    switch (ls->t.token) {
      case '.': fieldsel(ls, v); break;
      case '[': {
        expdesc key;
        luaK_exp2anyregup(fs, v);
        yindex(ls, &key);
        luaK_indexed(fs, v, &key);
        break;
      }
      case ':': {
        expdesc key;
        luaX_next(ls);
        checkname(ls, &key);
        luaK_self(fs, v, &key);
        funcargs(ls, v, line);
        break;
      }
      case '(':
      case TK_STRING:
      case '{':
        // The call needs the function in the register just below its arguments, so it is moved
        // there before they are parsed.
        luaK_exp2nextreg(fs, v);
        funcargs(ls, v, line);
        break;
      default: return;
    }
  }
}

static void simpleexp(LexState *ls, expdesc *v) {
  switch (ls->t.token) {
    case TK_NUMBER:
      init_exp(v, VKNUM, 0);
      v->u.nval = ls->t.seminfo.r;
      break;
    case TK_STRING: codestring(ls, v, ls->t.seminfo.ts); break;
    case TK_NIL: init_exp(v, VNIL, 0); break;
    case TK_TRUE: init_exp(v, VTRUE, 0); break;
    case TK_FALSE: init_exp(v, VFALSE, 0); break;
    case TK_DOTS: {
      FuncState *fs = ls->fs;
      check_condition(ls, fs->f->is_vararg, "cannot use '...' outside a vararg function");
      // The operands are provisional; they are set once it is known how many values are wanted.
      init_exp(v, VVARARG, luaK_codeABC(fs, OP_VARARG, 0, 1, 0));
      break;
    }
    case '{': constructor(ls, v); return;
    case TK_FUNCTION:
      luaX_next(ls);
      // The kinds that return here have already consumed their tokens; those that break out have a
      // single token, which the luaX_next after the switch consumes.
      body(ls, v, false, ls->linenumber);
      return;
    default: suffixedexp(ls, v); return;
  }
  luaX_next(ls);
}

// "-" and "%" also appear in getbinopr. Position decides the meaning: subexpr asks here at the
// start of an operand and there after one, so "%" is a peek before an operand and modulo between
// two.
static UnOpr getunopr(int op) {
  switch (op) {
    case TK_NOT: return OPR_NOT;
    case '-': return OPR_MINUS;
    case '#': return OPR_LEN;
    case '~': return OPR_BNOT;
    case '@': return OPR_PEEK;
    case '%': return OPR_PEEK2;
    case '$': return OPR_PEEK4;
    default: return OPR_NOUNOPR;
  }
}

static BinOpr getbinopr(int op) {
  switch (op) {
    case '+': return OPR_ADD;
    case '-': return OPR_SUB;
    case '*': return OPR_MUL;
    case '/': return OPR_DIV;
    case '%': return OPR_MOD;
    case '^': return OPR_POW;
    case '&': return OPR_BAND;
    case '|': return OPR_BOR;
    case TK_BXOR: return OPR_BXOR;
    case TK_SHL: return OPR_SHL;
    case TK_SHR: return OPR_SHR;
    case TK_LSHR: return OPR_LSHR;
    case TK_ROTL: return OPR_ROTL;
    case TK_ROTR: return OPR_ROTR;
    case '\\': return OPR_IDIV;
    case TK_CONCAT: return OPR_CONCAT;
    case TK_EQ: return OPR_EQ;
    case '<': return OPR_LT;
    case TK_LE: return OPR_LE;
    case TK_NE: return OPR_NE;
    case '>': return OPR_GT;
    case TK_GE: return OPR_GE;
    case TK_AND: return OPR_AND;
    case TK_OR: return OPR_OR;
    default: return OPR_NOBINOPR;
  }
}

// Left and right priority of each binary operator (by operator number).
static const struct {
  // `left` is compared with the limit in force, and `right` becomes the limit for the right
  // operand. In a ^ b ^ c the second operator has 20 > 19 and goes to the right operand; in a + b
  // + c, 16 > 16 fails and the left pair is grouped first. Entries must keep the order of the
  // operator numbers.
  lu_byte left;
  lu_byte right;
} priority[] = {
    {16, 16}, {16, 16},                                    // + -
    {17, 17}, {17, 17}, {17, 17},                          // * / %
    {20, 19},                                              // ^ (right associative)
    {8, 8},   {6, 6},   {7, 7},                            // & | ^^
    {9, 9},   {9, 9},   {9, 9},   {9, 9}, {9, 9},          // << >> >>> <<> >><
    {0, 0},                                                // ~ (unary only)
    {17, 17},                                              // backslash
    {0, 0},   {0, 0},   {0, 0},                            // @ % $ (unary only)
    {15, 14},                                              // .. (right associative)
    {3, 3},   {3, 3},   {3, 3},   {3, 3}, {3, 3}, {3, 3},  // comparisons
    {2, 2},   {1, 1},                                      // and, or
};

// Lies between the multiplicative operators and "^": -x * y is (-x) * y because 17 is not above
// 18, but -x ^ 2 is -(x ^ 2) because 20 is.
#define UNARY_PRIORITY 18

// subexpr -> (simpleexp | unop subexpr) { binop subexpr }, where binop's
// left priority is above `limit`. Returns the first operator not taken.
static BinOpr subexpr(LexState *ls, expdesc *v, int limit) {
  enterlevel(ls);
  UnOpr uop = getunopr(ls->t.token);
  if (uop != OPR_NOUNOPR) {
    int line = ls->linenumber;
    luaX_next(ls);
    subexpr(ls, v, UNARY_PRIORITY);
    luaK_prefix(ls->fs, uop, v, line);
  } else {
    simpleexp(ls, v);
  }
  BinOpr op = getbinopr(ls->t.token);
  // For 1 + 2 * 3 with limit 0, "+" is taken and its right operand is parsed with limit 16; there
  // "*" has 17 and is taken first, giving 1 + (2 * 3).
  while (op != OPR_NOBINOPR && priority[op].left > limit) {
    expdesc v2;
    int line = ls->linenumber;
    luaX_next(ls);
    // Must run before the right operand is parsed: the left operand has to be settled first, and
    // "and" and "or" need their jump placed ahead of the right operand's code.
    luaK_infix(ls->fs, op, v);
    BinOpr nextop = subexpr(ls, &v2, priority[op].right);
    luaK_posfix(ls->fs, op, v, &v2, line);
    op = nextop;
  }
  leavelevel(ls);
  return op;
}

static void expr(LexState *ls, expdesc *v) { subexpr(ls, v, 0); }

// Statements.

static void block(LexState *ls) {
  FuncState *fs = ls->fs;
  BlockCnt bl;
  enterblock(fs, &bl, 0);
  statlist(ls);
  leaveblock(fs);
}

// The targets of a multiple assignment, as a chain on the C stack.
struct LHS_assign {
  LHS_assign *prev;
  expdesc v;
};

// When a local used as a table or key by an earlier target is assigned,
// the earlier targets use a copy of its old value.
static void check_conflict(LexState *ls, LHS_assign *lh, expdesc *v) {
  FuncState *fs = ls->fs;
  // A single copy serves every earlier target, since all of them are compared with the same
  // variable. The register is reserved only if a conflict turns up.
  int extra = fs->freereg;
  bool conflict = false;
  for (; lh; lh = lh->prev) {
    if (lh->v.k == VINDEXED) {
      if (lh->v.u.ind.vt == v->k && lh->v.u.ind.t == v->u.info) {
        conflict = true;
        lh->v.u.ind.vt = VLOCAL;
        lh->v.u.ind.t = cast_byte(extra);
      }
      // In a[i], i = 1, 2 with a local i, the first target's key is the register about to be
      // overwritten; it is redirected to the copy, so the store uses the old i.
      if (v->k == VLOCAL && lh->v.u.ind.idx == v->u.info) {
        conflict = true;
        lh->v.u.ind.idx = cast(short, extra);
      }
    }
  }
  if (conflict) {
    OpCode op = (v->k == VLOCAL) ? OP_MOVE : OP_GETUPVAL;
    luaK_codeABC(fs, op, extra, v->u.info, 0);
    luaK_reserveregs(fs, 1);
  }
}

// Recurses once for each further target. The deepest call parses the values, and the targets are
// then stored from right to left as the calls return.
static void assignment(LexState *ls, LHS_assign *lh, int nvars) {
  expdesc e;
  check_condition(ls, vkisvar(lh->v.k), "syntax error");
  if (testnext(ls, ',')) {
    LHS_assign nv;
    nv.prev = lh;
    suffixedexp(ls, &nv.v);
    // Assigning to a table element changes no local or upvalue, so only plain variables can upset
    // the earlier targets.
    if (nv.v.k != VINDEXED) check_conflict(ls, lh, &nv.v);
    // This recursion does not go through enterlevel, so the targets so far are added to the
    // current depth by hand.
    checklimit(ls->fs, nvars + ls->L->nCcalls, LUAI_MAXCCALLS, "C levels");
    assignment(ls, &nv, nvars + 1);
  } else {
    checknext(ls, '=');
    int nexps = explist(ls, &e);
    if (nexps != nvars) {
      adjust_assign(ls, nvars, nexps, &e);
      if (nexps > nvars) ls->fs->freereg -= nexps - nvars;  // drop the extra values
    } else {
      // With equal counts the last value goes straight to its target. For a, b = 1, 2, the 2 is
      // stored to b directly, and the 1 waits in a register for a.
      luaK_setoneret(ls->fs, &e);
      luaK_storevar(ls->fs, &lh->v, &e);
      return;
    }
  }
  // The topmost register holds the value for this target. Storing releases it, so the next outer
  // call finds its own value on top.
  init_exp(&e, VNONRELOC, ls->fs->freereg - 1);  // the default value
  luaK_storevar(ls->fs, &lh->v, &e);
}

static int cond(LexState *ls) {
  expdesc v;
  expr(ls, &v);
  if (v.k == VNIL) v.k = VFALSE;  // "falses" are all equal here
  luaK_goiftrue(ls->fs, &v);
  // The list of jumps taken when the condition is false; the caller must patch them.
  return v.f;
}

// The jump at pc has already been emitted by the caller, unconditional for a plain goto or
// conditional for a goto right after "then".
static void gotostat(LexState *ls, int pc) {
  int line = ls->linenumber;
  TString *label;
  if (testnext(ls, TK_GOTO)) {
    label = str_checkname(ls);
  } else {
    luaX_next(ls);  // "break"
    label = luaS_new(ls->L, "break");
  }
  int g = newlabelentry(ls, &ls->dyd->gt, label, line, pc);
  // Resolves a jump back to a label already seen in this block. Otherwise the goto stays pending,
  // as a break does until its loop ends.
  findlabel(ls, g);
}

static void checkrepeated(FuncState *fs, Labellist *ll, TString *label) {
  // Only the current block's labels are compared, so a nested block may reuse a name.
  for (int i = fs->bl->firstlabel; i < ll->n; i++) {
    if (luaS_eqstr(label, ll->arr[i].name)) {
      const char *msg =
          luaO_pushfstring(fs->ls->L, "label '%s' already defined on line %s (tab %d)", getstr(label),
                           kirna_line(fs->ls->L, ll->arr[i].line), kirna_tab(ll->arr[i].line));
      semerror(fs->ls, msg);
    }
  }
}

static void skipnoopstat(LexState *ls) {
  while (ls->t.token == ';' || ls->t.token == TK_DBCOLON) statement(ls);
}

static void labelstat(LexState *ls, TString *label, int line) {
  FuncState *fs = ls->fs;
  Labellist *ll = &ls->dyd->label;
  checkrepeated(fs, ll, label);
  checknext(ls, TK_DBCOLON);
  int l = newlabelentry(ls, ll, label, line, fs->pc);
  // More labels may be read here and the list may move, so the new label is kept as an index and
  // looked up again afterwards.
  skipnoopstat(ls);
  // No code of the block can use its locals after this label, so it is treated as lying before
  // them. If the block began with 2 locals and declared one more, a goto made at level 2 may jump
  // here, which level 3 would forbid.
  if (block_follow(ls, false)) ll->arr[l].nactvar = fs->bl->nactvar;  // a label at the block's end
  findgotos(ls, &ll->arr[l]);
}

static void whilestat(LexState *ls, int line) {
  FuncState *fs = ls->fs;
  BlockCnt bl;
  luaX_next(ls);
  // Also marks the position as a jump target, so the code generator does not merge instructions
  // across it.
  int whileinit = luaK_getlabel(fs);
  int condexit = cond(ls);
  enterblock(fs, &bl, 1);
  checknext(ls, TK_DO);
  block(ls);
  luaK_jumpto(fs, whileinit);
  check_match(ls, TK_END, TK_WHILE, line);
  // Places the break label after the jump back, so that breaks and the failed condition leave the
  // loop at the same point.
  leaveblock(fs);
  luaK_patchtohere(fs, condexit);
}

static void repeatstat(LexState *ls, int line) {
  FuncState *fs = ls->fs;
  int repeat_init = luaK_getlabel(fs);
  // Two blocks are needed: the scope must stay open through the condition, while the break label
  // belongs after the whole loop.
  BlockCnt bl1, bl2;
  enterblock(fs, &bl1, 1);  // loop block
  enterblock(fs, &bl2, 0);  // scope block
  luaX_next(ls);
  statlist(ls);
  check_match(ls, TK_UNTIL, TK_REPEAT, line);
  int condexit = cond(ls);  // sees the scope's locals
  // A false condition jumps back past the code that leaveblock emits to close upvalues, so that
  // jump has to close them itself.
  if (bl2.upval) luaK_patchclose(fs, condexit, bl2.nactvar);
  leaveblock(fs);
  luaK_patchlist(fs, condexit, repeat_init);
  leaveblock(fs);
}

static void exp1(LexState *ls) {
  expdesc e;
  expr(ls, &e);
  luaK_exp2nextreg(ls->fs, &e);
}

static void forbody(LexState *ls, int base, int line, int nvars, bool isnum) {
  BlockCnt bl;
  FuncState *fs = ls->fs;
  // Activated outside the inner block, so the control values survive from one round to the next.
  adjustlocalvars(ls, 3);  // control variables
  checknext(ls, TK_DO);
  int prep = isnum ? luaK_codeAsBx(fs, OP_FORPREP, base, NO_JUMP) : luaK_jump(fs);
  // The visible variables belong to this block, so those captured by a closure are closed at the
  // end of every round and each round has its own.
  enterblock(fs, &bl, 0);
  adjustlocalvars(ls, nvars);
  luaK_reserveregs(fs, nvars);
  block(ls);
  leaveblock(fs);
  // The preparing jump leads to the loop instruction, which decides whether a first round runs at
  // all.
  luaK_patchtohere(fs, prep);
  int endfor;
  if (isnum) {
    endfor = luaK_codeAsBx(fs, OP_FORLOOP, base, NO_JUMP);
  } else {
    luaK_codeABC(fs, OP_TFORCALL, base, 0, nvars);
    luaK_fixline(fs, line);
    endfor = luaK_codeAsBx(fs, OP_TFORLOOP, base + 2, NO_JUMP);
  }
  // prep + 1 is the first instruction of the body, so the preparation itself is not repeated.
  luaK_patchlist(fs, endfor, prep + 1);
  luaK_fixline(fs, line);
}

static void fornum(LexState *ls, TString *varname, int line) {
  FuncState *fs = ls->fs;
  int base = fs->freereg;
  // All four names are only declared here, so the start, limit and step expressions below cannot
  // see the loop variable.
  new_localvarliteral(ls, "(for index)");
  new_localvarliteral(ls, "(for limit)");
  new_localvarliteral(ls, "(for step)");
  new_localvar(ls, varname);
  checknext(ls, '=');
  exp1(ls);  // initial value
  checknext(ls, ',');
  exp1(ls);  // limit
  if (testnext(ls, ',')) {
    exp1(ls);  // step
  } else {
    // No step given: the constant 1 fills the third control register, since the loop instruction
    // reads all three.
    luaK_codek(fs, fs->freereg, luaK_numberK(fs, kirna_int2num(1)));
    luaK_reserveregs(fs, 1);
  }
  forbody(ls, base, line, 1, true);
}

static void forlist(LexState *ls, TString *indexname) {
  FuncState *fs = ls->fs;
  expdesc e;
  int nvars = 4;  // generator, state, control, and the first name
  int base = fs->freereg;
  new_localvarliteral(ls, "(for generator)");
  new_localvarliteral(ls, "(for state)");
  new_localvarliteral(ls, "(for control)");
  new_localvar(ls, indexname);
  while (testnext(ls, ',')) {
    new_localvar(ls, str_checkname(ls));
    nvars++;
  }
  checknext(ls, TK_IN);
  int line = ls->linenumber;
  // However many expressions are given, they are adjusted to exactly three values. For "for k, v
  // in pairs(t)" the call is asked for three results, nvars is 5 and forbody receives 2.
  adjust_assign(ls, 3, explist(ls, &e), &e);
  luaK_checkstack(fs, 3);  // room to call the generator
  forbody(ls, base, line, nvars - 3, false);
}

static void forstat(LexState *ls, int line) {
  FuncState *fs = ls->fs;
  BlockCnt bl;
  // Opened before the control variables are declared, so leaving it releases them as well.
  enterblock(fs, &bl, 1);
  luaX_next(ls);
  TString *varname = str_checkname(ls);
  switch (ls->t.token) {
    case '=': fornum(ls, varname, line); break;
    case ',':
    case TK_IN: forlist(ls, varname); break;
    default: luaX_syntaxerror(ls, "'=' or 'in' expected");
  }
  check_match(ls, TK_END, TK_FOR, line);
  leaveblock(fs);
}

static void test_then_block(LexState *ls, int *escapelist) {
  BlockCnt bl;
  FuncState *fs = ls->fs;
  expdesc v;
  int jf;         // jump over the block when the condition is false
  luaX_next(ls);  // "if" or "elseif"
  expr(ls, &v);
  checknext(ls, TK_THEN);
  if (ls->t.token == TK_GOTO || ls->t.token == TK_BREAK) {
    // Saves a jump: the condition's true exit serves directly as the goto's jump, and a false
    // condition falls through.
    luaK_goiffalse(ls->fs, &v);  // the goto jumps when the condition holds
    enterblock(fs, &bl, 0);
    gotostat(ls, v.t);
    skipnoopstat(ls);
    // With nothing after the goto, a false condition is already at the right place. Otherwise it
    // has to jump over the remaining statements.
    if (block_follow(ls, false)) {
      leaveblock(fs);
      return;
    }
    jf = luaK_jump(fs);
  } else {
    luaK_goiftrue(ls->fs, &v);
    enterblock(fs, &bl, 0);
    jf = v.f;
  }
  statlist(ls);
  leaveblock(fs);
  // A finished branch must skip the others, but only if there are any. The jump is coded before jf
  // is patched, so a false condition lands behind it, on the next test.
  if (ls->t.token == TK_ELSE || ls->t.token == TK_ELSEIF) luaK_concat(fs, escapelist, luaK_jump(fs));
  luaK_patchtohere(fs, jf);
}

static void ifstat(LexState *ls, int line) {
  FuncState *fs = ls->fs;
  int escapelist = NO_JUMP;  // exits of the finished branches
  test_then_block(ls, &escapelist);
  while (ls->t.token == TK_ELSEIF) test_then_block(ls, &escapelist);
  if (testnext(ls, TK_ELSE)) block(ls);
  check_match(ls, TK_END, TK_IF, line);
  luaK_patchtohere(fs, escapelist);
}

static void localfunc(LexState *ls) {
  expdesc b;
  FuncState *fs = ls->fs;
  new_localvar(ls, str_checkname(ls));
  // Done before the body is parsed, so a recursive call finds the new local and captures it, and
  // does not look for an outer variable or a global.
  adjustlocalvars(ls, 1);  // visible inside its own body
  body(ls, &b, false, ls->linenumber);
  getlocvar(fs, b.u.info)->startpc = fs->pc;  // debug information starts after the closure
}

static void localstat(LexState *ls) {
  int nvars = 0;
  int nexps;
  expdesc e;
  do {
    new_localvar(ls, str_checkname(ls));
    nvars++;
  } while (testnext(ls, ','));
  if (testnext(ls, '=')) {
    nexps = explist(ls, &e);
  } else {
    e.k = VVOID;
    nexps = 0;
  }
  adjust_assign(ls, nvars, nexps, &e);
  // Comes after the expressions, so in local x = x the right-hand x is still the outer one.
  adjustlocalvars(ls, nvars);
}

static bool funcname(LexState *ls, expdesc *v) {
  bool ismethod = false;
  singlevar(ls, v);
  while (ls->t.token == '.') fieldsel(ls, v);
  // Accepted once and only at the end: a.b:c names field c of a.b and makes body() add "self".
  if (ls->t.token == ':') {
    ismethod = true;
    fieldsel(ls, v);
  }
  return ismethod;
}

static void funcstat(LexState *ls, int line) {
  expdesc v, b;
  luaX_next(ls);  // "function"
  bool ismethod = funcname(ls, &v);
  body(ls, &b, ismethod, line);
  luaK_storevar(ls->fs, &v, &b);
  luaK_fixline(ls->fs, line);  // the definition "happens" on its first line
}

static void exprstat(LexState *ls) {
  FuncState *fs = ls->fs;
  LHS_assign v;
  // An assignment and a call begin alike, so the expression is parsed first and the next token
  // decides which it is.
  suffixedexp(ls, &v.v);
  if (ls->t.token == '=' || ls->t.token == ',') {
    v.prev = nullptr;
    assignment(ls, &v, 1);
  } else {
    check_condition(ls, v.v.k == VCALL, "syntax error");
    // The operand is the number of results plus one, so 1 means none.
    SETARG_C(getcode(fs, &v.v), 1);  // a call statement keeps no results
  }
}

static void retstat(LexState *ls) {
  FuncState *fs = ls->fs;
  expdesc e;
  int first, nret;
  if (block_follow(ls, true) || ls->t.token == ';') {
    first = nret = 0;
  } else {
    nret = explist(ls, &e);
    if (hasmultret(e.k)) {
      luaK_setmultret(fs, &e);
      // Only a call that is the sole expression can be a tail call; in return a, f() the results
      // must first be gathered behind a.
      if (e.k == VCALL && nret == 1) SET_OPCODE(getcode(fs, &e), OP_TAILCALL);
      // The statement began with freereg equal to nactvar, so its values start right after the
      // active locals.
      first = fs->nactvar;
      nret = LUA_MULTRET;
    } else if (nret == 1) {
      // A single value may stay where it is, so returning a local needs no copy.
      first = luaK_exp2anyreg(fs, &e);
    } else {
      luaK_exp2nextreg(fs, &e);
      first = fs->nactvar;
    }
  }
  luaK_ret(fs, first, nret);
  testnext(ls, ';');
}

static void statement(LexState *ls) {
  int line = ls->linenumber;
  kirna_last_line_number = line;
  enterlevel(ls);
  switch (ls->t.token) {
    case ';': luaX_next(ls); break;
    case TK_IF: ifstat(ls, line); break;
    case TK_WHILE: whilestat(ls, line); break;
    case TK_DO:
      luaX_next(ls);
      block(ls);
      check_match(ls, TK_END, TK_DO, line);
      break;
    case TK_FOR: forstat(ls, line); break;
    case TK_REPEAT: repeatstat(ls, line); break;
    case TK_FUNCTION: funcstat(ls, line); break;
    case TK_LOCAL:
      luaX_next(ls);
      if (testnext(ls, TK_FUNCTION)) localfunc(ls);
      else localstat(ls);
      break;
    case TK_DBCOLON:
      luaX_next(ls);
      labelstat(ls, str_checkname(ls), line);
      break;
    case TK_RETURN:
      luaX_next(ls);
      retstat(ls);
      break;
    case TK_BREAK:
    case TK_GOTO: gotostat(ls, luaK_jump(ls->fs)); break;
    default: exprstat(ls); break;
  }
  // No temporary survives a statement, and retstat depends on starting from this state.
  ls->fs->freereg = ls->fs->nactvar;  // free the statement's registers
  leavelevel(ls);
}

// The main function: a vararg function with the single upvalue _ENV.
static void mainfunc(LexState *ls, FuncState *fs) {
  BlockCnt bl;
  expdesc v;
  open_func(ls, fs, &bl);
  fs->f->is_vararg = 1;
  // Describes _ENV as held in register 0 of an enclosing function, though there is none. As the
  // first upvalue added, it gets index 0.
  init_exp(&v, VLOCAL, 0);
  newupvalue(fs, ls->envn, &v);
  // The first token is read only after open_func, because its string is anchored in the function's
  // table.
  luaX_next(ls);
  statlist(ls);
  // statlist also stops at a stray "end" or "else"; this reports it as an error.
  check(ls, TK_EOS);
  close_func(ls);
}

Closure *luaY_parser(lua_State *L, Zio *z, Mbuffer *buff, Dyndata *dyd, const char *name, int firstchar) {
  LexState lexstate;
  FuncState funcstate;
  Closure *cl = luaF_newLclosure(L, 1);
  // Put on the stack before anything else is allocated, so the prototype and all it refers to stay
  // reachable while the collector runs during parsing.
  setclLvalue(L, L->top, &cl->l);  // anchored
  incr_top(L);
  funcstate.f = cl->l.p = luaF_newproto(L);
  funcstate.f->source = luaS_new(L, name);
  lexstate.buff = buff;
  lexstate.dyd = dyd;
  // The lists' storage belongs to the caller and may be reused; only the counts are reset.
  dyd->actvar.n = dyd->gt.n = dyd->label.n = 0;
  luaX_setinput(L, &lexstate, z, funcstate.f->source, firstchar);
  mainfunc(&lexstate, &funcstate);
  // Still anchored on the Lua stack, where the caller finds it.
  return cl;
}
