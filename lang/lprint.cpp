// Listings of compiled functions.
#include "lang/lprint.h"

#include "lang/ldebug.h"
#include "lang/lopcodes.h"

// Writes a compiled function to a stdio stream as text, only reading the Proto. luaP_listing
// drives the work: a header, one line per instruction, the debug tables when asked for, then the
// same again for the nested functions. Constants go through one printer wherever they appear, and
// strings among them come out quoted and escaped. Instructions and constants are numbered from 1,
// and the operand columns show a constant as a negative number that matches its place in the
// constant table.
static void print_string(FILE *out, const TString *ts) {
  const char *s = getstr(ts);
  fputc('"', out);
  for (size_t i = 0; i < ts->len; i++) {
    int c = (unsigned char)s[i];
    switch (c) {
      case '"': fputs("\\\"", out); break;
      case '\\': fputs("\\\\", out); break;
      case '\a': fputs("\\a", out); break;
      case '\b': fputs("\\b", out); break;
      case '\f': fputs("\\f", out); break;
      case '\n': fputs("\\n", out); break;
      case '\r': fputs("\\r", out); break;
      case '\t': fputs("\\t", out); break;
      case '\v': fputs("\\v", out); break;
      default:
        // The escape has a fixed three digits, so a digit that follows in the string can't be
        // taken for part of it. Byte 0 prints as \000 and byte 200 as \200.
        if (c >= 32 && c < 127) fputc(c, out);
        else fprintf(out, "\\%03d", c);
    }
  }
  fputc('"', out);
}

static void print_constant(FILE *out, const Proto *f, int i) {
  const TValue *o = &f->k[i];
  switch (ttypenv(o)) {
    case LUA_TNIL: fputs("nil", out); break;
    case LUA_TBOOLEAN: fputs(bvalue(o) ? "true" : "false", out); break;
    case LUA_TNUMBER: {
      char buf[32];
      kirna_fixed_to_string(buf, nvalue(o));
      fputs(buf, out);
      break;
    }
    case LUA_TSTRING: print_string(out, rawtsvalue(o)); break;
    default: fprintf(out, "? type=%d", ttype(o)); break;
  }
}

// The bound is tested before the entry is read. An index past the array and an entry without a
// name both give "-".
static const char *upvalue_name(const Proto *f, int x) {
  return (x < f->sizeupvalues && f->upvalues[x].name) ? getstr(f->upvalues[x].name) : "-";
}

// Register-or-constant operand as printed: constants as -1 - index.
static int rk(int x) { return ISK(x) ? -1 - INDEXK(x) : x; }

static void print_code(FILE *out, const Proto *f) {
  const Instruction *code = f->code;
  for (int pc = 0; pc < f->sizecode; pc++) {
    Instruction i = luaP_source(code[pc]);
    OpCode o = GET_OPCODE(i);
    // These fields overlap in the instruction word. All are extracted up front, but only those
    // belonging to the opcode's format mean anything.
    int a = GETARG_A(i), b = GETARG_B(i), c = GETARG_C(i);
    int ax = GETARG_Ax(i), bx = GETARG_Bx(i), sbx = GETARG_sBx(i);
    int line = getfuncline(f, pc);
    fprintf(out, "\t%d\t", pc + 1);
    if (line > 0) fprintf(out, "[%d]\t", line);
    else fputs("[-]\t", out);
    fprintf(out, "%-9s\t", luaP_opname(o));
    switch (getOpMode(o)) {
      case iABC:
        fprintf(out, "%d", a);
        if (getBMode(o) != OpArgN) fprintf(out, " %d", rk(b));
        // The one-operand operators carry their constant 0 in C.
        if (getCMode(o) != OpArgN || (o >= OP_BNOT && o <= OP_PEEK4)) fprintf(out, " %d", rk(c));
        break;
      case iABx:
        fprintf(out, "%d", a);
        // A constant index takes the same negative form as in rk: index 5 prints as -6.
        if (getBMode(o) == OpArgK) fprintf(out, " %d", -1 - bx);
        if (getBMode(o) == OpArgU) fprintf(out, " %d", bx);
        break;
      case iAsBx: fprintf(out, "%d %d", a, sbx); break;
      case iAx: fprintf(out, "%d", -1 - ax); break;
    }
    switch (o) {
      case OP_LOADK:
        fputs("\t; ", out);
        print_constant(out, f, bx);
        break;
      case OP_GETUPVAL:
      case OP_SETUPVAL: fprintf(out, "\t; %s", upvalue_name(f, b)); break;
      case OP_GETTABUP:
        fprintf(out, "\t; %s", upvalue_name(f, b));
        if (ISK(c)) {
          fputc(' ', out);
          print_constant(out, f, INDEXK(c));
        }
        break;
      case OP_SETTABUP:
        // Here A holds the upvalue, B the key and C the value, so up to two constants can follow
        // the name.
        fprintf(out, "\t; %s", upvalue_name(f, a));
        if (ISK(b)) {
          fputc(' ', out);
          print_constant(out, f, INDEXK(b));
        }
        if (ISK(c)) {
          fputc(' ', out);
          print_constant(out, f, INDEXK(c));
        }
        break;
      case OP_GETTABLE:
      case OP_SELF:
        if (ISK(c)) {
          fputs("\t; ", out);
          print_constant(out, f, INDEXK(c));
        }
        break;
      case OP_JMP:
      case OP_FORLOOP:
      case OP_FORPREP:
      // The offset counts from the following instruction, and the listing counts from 1, hence the
      // 2. At pc 4 with sbx 3, execution goes on at index 8, which is listed as 9.
      case OP_TFORLOOP: fprintf(out, "\t; to %d", sbx + pc + 2); break;
      // The address is the one print_header shows for the nested function, so the two can be
      // matched up.
      case OP_CLOSURE: fprintf(out, "\t; %p", (const void *)f->p[bx]); break;
      case OP_SETLIST:
        // When C is 0 the next instruction is read as an operand, and ++pc keeps the loop from
        // listing it again. A SETLIST listed as 10 is then followed by 12.
        if (c == 0)
          fprintf(out, "\t; %d", GETARG_Ax(luaP_source(code[++pc])));  // the batch number from EXTRAARG
        else fprintf(out, "\t; %d", c);
        break;
      case OP_EXTRAARG:
        fputs("\t; ", out);
        print_constant(out, f, ax);
        break;
      default:
        // Operators, comparisons and table stores name their constants
        // (MOD does not, as in the reference layout).
        if (o == OP_SETTABLE || (o >= OP_ADD && o <= OP_ROTR && o != OP_MOD) || o == OP_IDIV ||
            (o >= OP_EQ && o <= OP_LE)) {
          // With two registers there is nothing to name. With one constant, "-" holds the
          // register's place, so the order stays B, then C.
          if (ISK(b) || ISK(c)) {
            fputs("\t; ", out);
            if (ISK(b)) print_constant(out, f, INDEXK(b));
            else fputc('-', out);
            fputc(' ', out);
            if (ISK(c)) print_constant(out, f, INDEXK(c));
            else fputc('-', out);
          }
        }
        break;
    }
    fputc('\n', out);
  }
}

// Expands to two arguments, a count for %d and a suffix for %s, and evaluates x twice. 1 gives no
// suffix; 0 and 2 give "s".
#define PLURAL(x) (x), ((x) == 1 ? "" : "s")

static void print_header(FILE *out, const Proto *f) {
  const char *s = f->source ? getstr(f->source) : "=?";
  // A leading '@' or '=' is dropped, so the "=?" used for a missing source prints as "?". Other
  // text is not a name and is replaced by a fixed label.
  if (*s == '@' || *s == '=') s++;
  else if (*s == LUA_SIGNATURE[0]) s = "(bstring)";
  else s = "(string)";
  fprintf(out, "\n%s <%s:%d,%d> (%d instruction%s at %p)\n", f->linedefined == 0 ? "main" : "function", s,
          f->linedefined, f->lastlinedefined, PLURAL(f->sizecode), (const void *)f);
  // The "+" of a vararg function stands between the number and the word, as in "2+ params", so
  // PLURAL can't supply this pair.
  fprintf(out, "%d%s param%s, %d slot%s, %d upvalue%s, ", (int)f->numparams, f->is_vararg ? "+" : "",
          f->numparams == 1 ? "" : "s", PLURAL((int)f->maxstacksize), PLURAL(f->sizeupvalues));
  fprintf(out, "%d local%s, %d constant%s, %d function%s\n", PLURAL(f->sizelocvars), PLURAL(f->sizek),
          PLURAL(f->sizep));
}

// The constant list, the local variables with the instructions where each
// is live (counted from 1), and the upvalues with where they come from.
static void print_debug(FILE *out, const Proto *f) {
  fprintf(out, "constants (%d) for %p:\n", f->sizek, (const void *)f);
  for (int i = 0; i < f->sizek; i++) {
    // Counting from 1 makes operand -4 in the code entry 4 here. Locals and upvalues below count
    // from 0, like their indices.
    fprintf(out, "\t%d\t", i + 1);
    print_constant(out, f, i);
    fputc('\n', out);
  }
  fprintf(out, "locals (%d) for %p:\n", f->sizelocvars, (const void *)f);
  for (int i = 0; i < f->sizelocvars; i++) {
    const LocVar *v = &f->locvars[i];
    fprintf(out, "\t%d\t%s\t%d\t%d\n", i, getstr(v->varname), v->startpc + 1, v->endpc + 1);
  }
  fprintf(out, "upvalues (%d) for %p:\n", f->sizeupvalues, (const void *)f);
  for (int i = 0; i < f->sizeupvalues; i++)
    fprintf(out, "\t%d\t%s\t%d\t%d\n", i, upvalue_name(f, i), f->upvalues[i].instack, f->upvalues[i].idx);
}

void luaP_listing(FILE *out, const Proto *f, bool full) {
  print_header(out, f);
  print_code(out, f);
  if (full) print_debug(out, f);
  for (int i = 0; i < f->sizep; i++) luaP_listing(out, f->p[i], full);
}
