// The dialect's operators: priorities, folding through the console
// arithmetic, the new opcodes, and the lexer's new tokens and escapes.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "lang/hooks.h"
#include "lang/lcode.h"
#include "lang/ldo.h"
#include "lang/llex.h"
#include "lang/lopcodes.h"
#include "lang/lparser.h"
#include "lang/lstring.h"
#include "lang/ltable.h"
#include "tests/lang/compile_support.h"
#include "tests/lang/test_support.h"

namespace {

// Gives the raw 16.16 bits of a number, so F(3.5) is 229376. The result must fit in 32 bits:
// F(32768) would not, which is why the negation case below spells out 0x80000000.
constexpr int32_t F(double x) { return (int32_t)(x * 65536.0); }

// The prototype belongs to the state `s` and is anchored on its stack, so use `p` only while this
// object lives. When compiling fails, `p` is null and `error` holds the message.
struct Compiled {
  TestState s;
  Proto *p = nullptr;
  std::string error;
  explicit Compiled(const std::string &src) { p = compile(s.L, src, &error); }
};

// The operators of a function's code that are not loads, moves, returns.
std::vector<int> operators(const Proto *p) {
  // Relies on the order of the opcode numbers: what lies from OP_ADD to OP_LE counts as an
  // operator. OP_JMP is left out by name because a comparison used as a value emits one, and `a &
  // b == c` should show just OP_BAND and OP_EQ.
  std::vector<int> ops;
  for (int op : opcodes(p))
    if (op >= OP_ADD && op <= OP_LE && op != OP_JMP) ops.push_back(op);
  return ops;
}

TEST(Folding, WhatFoldsAndWhatDoesNot) {
  struct {
    const char *src;
    bool folds;
    int32_t value;  // the single constant when folded
  } cases[] = {
      {"return 1 \\ 0", true, F(32767)},  // saturated quotient, fraction cleared
      {"return -7 \\ 2", true, F(-4)},
      {"return -(-32768)", true, (int32_t)0x80000000},
      {"return - - 3", true, F(3)},
      {"return 3 & 5", true, F(1)},
      {"return 1 << 4", true, F(16)},
      {"return -8 >> 1", true, F(-4)},
      {"return 1 | 6 ^^ 3", true, F(1 | (6 ^ 3))},
      {"return 1 <<> 16", true, 1},  // the integer bits rotate into the fraction
      {"return 2 ^ 3 ^ 2", true, F(512)},
      {"return - 2 ^ 2", true, F(-4)},
      {"return 1 + 2 << 3", true, F(24)},  // + binds tighter than <<
      {"return 7 / 2", true, F(3.5)},
      {"return 1 / 0", false, 0},
      {"return 5 % 0", false, 0},
      {"return ~5", false, 0},
      {"return @0x6000", false, 0},
      {"return %8", false, 0},
      {"return $8", false, 0},
      {"return #'abc'", false, 0},
  };
  for (auto &c : cases) {
    Compiled k(c.src);
    ASSERT_NE(k.p, nullptr) << c.src << ": " << k.error;
    std::vector<int> ops = operators(k.p);
    // A folded expression must leave neither an operator nor its operands behind, hence exactly
    // one constant, compared by its raw bits. The other cases only need some operator to survive
    // until run time.
    if (c.folds) {
      EXPECT_TRUE(ops.empty()) << c.src;
      ASSERT_EQ(k.p->sizek, 1) << c.src;
      EXPECT_EQ(nvalue(&k.p->k[0]), c.value) << c.src;
    } else {
      EXPECT_FALSE(ops.empty()) << c.src << " must not fold";
    }
  }
}

TEST(Folding, PowerChargesCyclesAtCompileTime) {
  // The counter is global, so it has to be cleared before compiling. The chunk is never run, which
  // means that the units counted can only come from folding the power.
  test_spent_units = 0;
  Compiled k("return 2 ^ 0.5");
  EXPECT_EQ(test_spent_units, 16) << "one square root and the final step";
}

TEST(Priorities, OperatorOrderInTheCode) {
  // An operand's code comes before the operator that uses it, so the opcode order shows the
  // grouping: `a | b ^^ c & d` gives OP_BAND first, because & binds tightest of the three. In `a
  // << 1 + 2` the sum folds to 3 and only the shift remains. A % is a peek where an operand is
  // expected and a modulo after one.
  struct {
    const char *src;
    std::vector<int> ops;
  } cases[] = {
      {"local a,b,c,d = ... return a | b ^^ c & d", {OP_BAND, OP_BXOR, OP_BOR}},
      {"local a,b,c = ... return a & b << c", {OP_SHL, OP_BAND}},
      {"local a = ... return a << 1 + 2", {OP_SHL}},
      {"local a,b,c = ... return a .. b << c", {OP_CONCAT, OP_SHL}},
      {"local a = ... return @a + 1", {OP_PEEK, OP_ADD}},
      {"local a,b = ... return ~a & b", {OP_BNOT, OP_BAND}},
      {"local a,b,c = ... return a \\ b * c", {OP_IDIV, OP_MUL}},
      {"local a,b,c = ... return a & b == c", {OP_BAND, OP_EQ}},
      {"local x = ... return -x ^ 2", {OP_POW, OP_UNM}},
      {"local a,b = ... x = % a", {OP_PEEK2}},
      {"local a,b = ... x = b % a", {OP_MOD}},
      {"local a,b = ... x = b - % a", {OP_PEEK2, OP_SUB}},
      {"local a = ... return a >>> 1, a >>< 2, a <<> 3, a >> 4", {OP_LSHR, OP_ROTR, OP_ROTL, OP_SHR}},
      {"local a = ... return $a, %a, @a, ~a", {OP_PEEK4, OP_PEEK2, OP_PEEK, OP_BNOT}},
  };
  for (auto &c : cases) {
    Compiled k(c.src);
    ASSERT_NE(k.p, nullptr) << c.src << ": " << k.error;
    EXPECT_EQ(operators(k.p), c.ops) << c.src;
  }
}

TEST(OneOperandOpcodes, CarryTheConstantZeroInC) {
  Compiled k("local x = ... return ~x");
  ASSERT_NE(k.p, nullptr);
  // Kept in a variable because `bnot` points into it after the loop has ended.
  std::vector<Instruction> code = source_code(k.p);
  const Instruction *bnot = nullptr;
  for (const Instruction &i : code)
    if (GET_OPCODE(i) == OP_BNOT) bnot = &i;
  ASSERT_NE(bnot, nullptr);
  // C is either a register or a constant index marked by a flag bit, so ISK must hold before
  // INDEXK can be used to look up the constant.
  int c = GETARG_C(*bnot);
  ASSERT_TRUE(ISK(c));
  EXPECT_EQ(nvalue(&k.p->k[INDEXK(c)]), 0);

  Compiled lit("return ~5");
  ASSERT_NE(lit.p, nullptr);
  EXPECT_EQ(GET_OPCODE(source_code(lit.p)[0]), OP_LOADK) << "a literal goes to a register first";
  EXPECT_EQ(GET_OPCODE(source_code(lit.p)[1]), OP_BNOT);

  // RKASK adds the flag 256, so constant 5 is stored as 261. The opcode sits in the low six bits,
  // and 27 pins the number of OP_BNOT.
  Instruction enc = CREATE_ABC(OP_BNOT, 2, 3, RKASK(5));
  EXPECT_EQ(GETARG_A(enc), 2);
  EXPECT_EQ(GETARG_B(enc), 3);
  EXPECT_EQ(GETARG_C(enc), 261);
  EXPECT_EQ((int)(enc & 0x3F), 27);
}

TEST(OneOperandOpcodes, ZeroBeyondConstant255GoesToARegister) {
  std::string src = "local x = ... local t = {";
  // The 256 different strings take constants 0 to 255, the whole range that C can name directly.
  // They must differ, since equal constants share one entry.
  for (int i = 0; i < 256; i++) src += "'c" + std::to_string(i) + "',";
  src += "} return ~x";
  Compiled k(src);
  ASSERT_NE(k.p, nullptr) << k.error;
  int n = k.p->sizecode;
  // The code ends with the load, the operator, the return of its value and the closing return that
  // every function gets, so the two wanted instructions are fourth and third from the end.
  Instruction load = source_code(k.p)[n - 4], bnot = source_code(k.p)[n - 3];
  ASSERT_EQ(GET_OPCODE(bnot), OP_BNOT);
  EXPECT_EQ(GET_OPCODE(load), OP_LOADK);
  EXPECT_EQ(GETARG_Bx(load), 256) << "the 0 is constant 256";
  EXPECT_FALSE(ISK(GETARG_C(bnot)));
  EXPECT_EQ(GETARG_C(bnot), GETARG_A(load));
}

TEST(LineInfo, ArithmeticCarriesTheOperatorsLine) {
  Compiled k("local a, b = ...\nlocal c = a\n+\nb");
  ASSERT_NE(k.p, nullptr);
  for (int i = 0; i < k.p->sizecode; i++) {
    if (GET_OPCODE(source_code(k.p)[i]) == OP_ADD) {
      EXPECT_EQ(k.p->lineinfo[i], 3);
    }
  }
}

// Lexer token dumps.

std::string dump_tokens(const std::string &src) {
  // Drives the lexer without the parser and joins the tokens with spaces: names as N:text, strings
  // as S: with each byte in decimal, numbers as # with their raw 16.16 value, and everything else
  // as its token code. A lexer error returns its message instead.
  TestState s;
  lua_State *L = s.L;
  struct Ctx {
    const std::string *src;
    std::string out;
  } ctx{&src, ""};
  // The lambdas capture nothing because they must convert to plain function pointers; what they
  // need arrives through the user data argument.
  auto body = [](lua_State *L1, void *ud) {
    Ctx *c = static_cast<Ctx *>(ud);
    struct R {
      const std::string *s;
      bool done;
    } r{c->src, false};
    Zio z;
    luaZ_init(
        L1, &z,
        [](lua_State *, void *u, size_t *size) -> const char * {
          R *rr = static_cast<R *>(u);
          if (rr->done) return nullptr;
          rr->done = true;
          *size = rr->s->size();
          return rr->s->data();
        },
        &r);
    Mbuffer buff;
    luaZ_initbuffer(L1, &buff);
    Dyndata dyd{};
    FuncState fs{};
    LexState ls;
    ls.buff = &buff;
    ls.dyd = &dyd;
    fs.h = luaH_new(L1);
    // Nothing else refers to the new table, so it goes on the stack at once; a collection during
    // lexing could otherwise free it while `fs.h` still points to it.
    sethvalue(L1, L1->top, fs.h);
    L1->top++;
    luaX_setinput(L1, &ls, &z, luaS_new(L1, "=t"), zgetc(&z));
    // Has to follow luaX_setinput, which in Lua clears this field.
    ls.fs = &fs;
    for (luaX_next(&ls); ls.t.token != TK_EOS; luaX_next(&ls)) {
      if (!c->out.empty()) c->out += " ";
      switch (ls.t.token) {
        case TK_NAME: c->out += "N:" + std::string(getstr(ls.t.seminfo.ts)); break;
        case TK_STRING: {
          c->out += "S:";
          const char *p = getstr(ls.t.seminfo.ts);
          // Goes by the stored length, as a string may contain zero bytes. The cast keeps bytes
          // above 127 from printing as negative numbers.
          for (size_t i = 0; i < ls.t.seminfo.ts->len; i++)
            c->out += std::to_string((unsigned char)p[i]) + ",";
          break;
        }
        case TK_NUMBER: c->out += "#" + std::to_string(ls.t.seminfo.r); break;
        default: c->out += std::to_string(ls.t.token); break;
      }
    }
    luaZ_freebuffer(L1, &buff);
  };
  // Lexer errors are thrown, so the body needs a protected call; the message is then on top of the
  // stack.
  int status = luaD_rawrunprotected(L, body, &ctx);
  if (status != LUA_OK) return std::string("error: ") + lua_tostring(L, -1);
  return ctx.out;
}

TEST(Lexer, NewOperatorsTakeTheLongestSpelling) {
  // Single characters appear as their own byte and longer tokens from 257 up, so `>>>>` reads as
  // 292 and then 62, a >>> followed by a >. The codes are written out, so a token inserted among
  // the existing ones shifts the expected numbers after it. Numbers are raw: 0x1.8 is 1.5, or
  // 98304.
  struct {
    const char *src;
    const char *tokens;
  } cases[] = {
      {"a<<>b", "N:a 293 N:b"},
      {"a<<=b", "N:a 290 61 N:b"},
      {"x>>><y", "N:x 292 60 N:y"},
      {"<<< >>>> <> ^^^", "290 60 292 62 60 62 295 94"},
      {"a>><b >>= c", "N:a 294 N:b 291 61 N:c"},
      {"~ ~= == <= >= ::", "126 284 281 283 282 285"},
      {"@ $ % \\ & | # ^", "64 36 37 92 38 124 35 94"},
      {"and while goto", "257 278 266"},
      {"_9 9_ 0b101 0x1.8 1.5e2 .5", "N:_9 #589824 N:_ #327680 #98304 #9830400 #32768"},
      {"\x80\xff\x1e\x1f name\x90x", "N:\x80\xff\x1e\x1f N:name\x90x"},
      {"'\\*\\#\\-\\|\\+\\^'", "S:1,2,3,4,5,6,"},
      {"'\\a\\b\\f\\n\\r\\t\\v\\\\\\\"\\'\\x41\\65\\z  \n  x'", "S:7,8,12,10,13,9,11,92,34,39,65,65,120,"},
      {"[==[\nlong]]x]==]", "S:108,111,110,103,93,93,120,"},
      {"a --[[ long\ncomment ]] b -- line\nc", "N:a N:b N:c"},
  };
  for (auto &c : cases) EXPECT_EQ(dump_tokens(c.src), c.tokens) << c.src;
}

// Messages.

struct MessageCase {
  const char *src;
  const char *message;
};

TEST(Messages, LexerErrorsNameTheTokenAsRead) {
  const MessageCase cases[] = {
      {"x = 'abc", "t:1: unfinished string near <eof>"},
      {"x = 'abc\ny'", "t:1: unfinished string near ''abc'"},
      {"x = [[abc", "t:1: unfinished long string near <eof>"},
      {"--[[abc", "t:1: unfinished long comment near <eof>"},
      {"x = [==x", "t:1: invalid long string delimiter near '[=='"},
      {"x = '\\q'", "t:1: invalid escape sequence near '\\q'"},
      {"x = '\\xZ'", "t:1: hexadecimal digit expected near '\\xZ'"},
      {"x = '\\x5'", "t:1: hexadecimal digit expected near '\\x5''"},
      {"x = '\\300'", "t:1: decimal escape too large near '\\300'"},
      {"x = 9a", "t:1: malformed number near '9a'"},
      {"x = 0b1e5", "t:1: malformed number near '0b1e5'"},
      {"x = 1..2", "t:1: malformed number near '1..2'"},
      {"x = 0x1p4", "t:1: malformed number near '0x1p4'"},
      {"\n\n\n\n\n\n\n\n\n\n\nx = 'a", "t:12: unfinished string near <eof>"},
      {"x = \x01", "t:1: unexpected symbol near '\x01'"},
  };
  for (const MessageCase &c : cases) {
    Compiled k(c.src);
    EXPECT_EQ(k.p, nullptr) << c.src;
    EXPECT_EQ(k.error, c.message) << c.src;
  }
}

TEST(Messages, ParserErrors) {
  std::string many_locals = "local a0";
  // Gives 201 locals, a0 to a200, one more than the limit.
  for (int i = 1; i < 201; i++) many_locals += ", a" + std::to_string(i);
  std::string deep = "x = " + std::string(201, '(') + "1" + std::string(201, ')');
  const MessageCase cases[] = {
      {"+", "t:1: unexpected symbol near '+'"},
      {"a:b", "t:1: function arguments expected near <eof>"},
      {"function f(1) end", "t:1: <name> or '...' expected near '1'"},
      {"for a b", "t:1: '=' or 'in' expected near 'b'"},
      {"function f() return ... end", "t:1: cannot use '...' outside a vararg function near '...'"},
      {"x", "t:1: syntax error near <eof>"},
      {"do x = 1", "t:1: 'end' expected near <eof>"},
      {"x = 1 1", "t:1: unexpected symbol near '1'"},
      {"::a:: ::a::", "t:1: label 'a' already defined on line 1 (tab 0)"},
      {"goto a local x ::a:: print(x)", "t:1: <goto a> at line 1 (tab 0) jumps into the scope of local 'x'"},
      {"goto a", "t:1: no visible label 'a' for <goto> at line 1 (tab 0)"},
      {"break", "t:1: <break> at line 1 not inside a loop"},
      {many_locals.c_str(), "t:1: too many local variables (limit is 200) in main function near <eof>"},
  };
  for (const MessageCase &c : cases) {
    Compiled k(c.src);
    EXPECT_EQ(k.p, nullptr) << c.src;
    EXPECT_EQ(k.error, c.message) << c.src;
  }
  Compiled d(deep);
  // Only part of the message is compared here, so the position and the nearby token may vary.
  EXPECT_NE(d.error.find("too many C levels (limit is 200) in main function"), std::string::npos) << d.error;
}

TEST(Messages, LimitsOfRegistersUpvaluesAndJumps) {
  // The innermost function names 150 locals from each of two enclosing functions. Each of those
  // stays below the 200 locals limit, so the upvalue limit is what breaks: a0 to a149 and b0 to
  // b104 make 255, and b105 is one too many.
  std::string upvalues = "local a0", call = "f(1", loop = "while x do\n";
  for (int i = 1; i < 150; i++) upvalues += ", a" + std::to_string(i);
  upvalues += "\nlocal function m()\nlocal b0";
  for (int i = 1; i < 150; i++) upvalues += ", b" + std::to_string(i);
  upvalues += "\nreturn function()\nreturn a0";
  for (int i = 1; i < 150; i++) upvalues += " + a" + std::to_string(i);
  for (int i = 0; i < 150; i++) upvalues += " + b" + std::to_string(i);
  upvalues += "\nend\nend\n";
  // Makes 300 arguments, which all need a register at the same time.
  for (int i = 1; i < 300; i++) call += ", 1";
  call += ")";
  for (int i = 0; i < 131072; i++) loop += "x = 1\n";
  loop += "end\n";
  const MessageCase cases[] = {
      {upvalues.c_str(), "t:5: too many upvalues (limit is 255) in function at line 4 (tab 0) near '+'"},
      {call.c_str(), "t:1: function or expression too complex near '1'"},
      // The line is above 32767 and still shown whole.
      {loop.c_str(), "t:131074: control structure too long near 'end'"},
  };
  for (const MessageCase &c : cases) {
    Compiled k(c.src);
    EXPECT_EQ(k.p, nullptr);
    EXPECT_EQ(k.error, c.message);
  }
  test_tab_lines = 40000;  // line 40000 of tab 0
  Compiled big(std::string(39999, '\n') + "goto nowhere\n");
  EXPECT_EQ(big.error, "t:40001: no visible label 'nowhere' for <goto> at line 40000 (tab 0)");
  // The tab size is global, so later tests depend on it being put back.
  test_tab_lines = 1000;
}

TEST(Messages, LinesAndTabsComeFromTheTabMapping) {
  test_tab_lines = 10;  // program line 25 is line 5 of tab 2
  std::string pre(24, '\n');
  Compiled a(pre + "function f()\nx = 1\n\n\n");
  EXPECT_EQ(a.error, "t:29: 'end' expected (to close 'function' at line 5 (tab 2)) near <eof>");
  std::string locals = "local a0";
  for (int i = 1; i < 201; i++) locals += ", a" + std::to_string(i);
  Compiled b(pre + "function g()\n" + locals + "\nend");
  EXPECT_EQ(b.error,
            "t:27: too many local variables (limit is 200) in function at line 5 (tab 2) near 'end'");
  Compiled c(pre + "while true do\nbreak\nend\ngoto nowhere");
  EXPECT_EQ(c.error, "t:28: no visible label 'nowhere' for <goto> at line 8 (tab 2)");
  test_tab_lines = 1000;
}

TEST(Messages, LastLineNumberHoldsTheInnermostStatement) {
  // A value no real line can have, so that the next check can tell an untouched variable from a
  // written one.
  kirna_last_line_number = -1;
  Compiled before("");
  EXPECT_EQ(kirna_last_line_number, -1) << "no statement began";
  Compiled a("x = 1\ny = (1 +\n\n+)\n");
  EXPECT_FALSE(a.error.empty());
  EXPECT_EQ(kirna_last_line_number, 2) << "the statement began on line 2";
  Compiled b("function f()\n  local a = 1\n  a = a +\nend");
  EXPECT_EQ(kirna_last_line_number, 3) << "innermost statement inside the body";
  // Not a valid statement, but its line is recorded even so.
  Compiled c("%%%");
  EXPECT_EQ(kirna_last_line_number, 1);
  Compiled d("");
  EXPECT_EQ(kirna_last_line_number, 1) << "an empty text keeps the previous value";
}

TEST(Compile, LeavesNoBlockAndFreesEverythingOnError) {
  // One program compiles, one fails in the middle of an expression and one fails only when its
  // goto finds no label, so cleanup is checked after different amounts of work.
  for (const char *src : {"local t = {1, 2, x = 3} function f(...) return ... end", "x = = 1", "goto a"}) {
    CountingAlloc a;
    lua_State *L = lua_newstate(counting_alloc, &a);
    std::string error;
    compile(L, src, &error);
    // The state itself owns blocks until it is closed, so the allocator can be checked only after
    // this.
    lua_close(L);
    EXPECT_TRUE(a.live.empty()) << src;
    EXPECT_FALSE(a.size_mismatch) << src;
  }
}

// Every "0x" followed by lower-case hexadecimal digits becomes "ADDR".
std::string without_addresses(const std::string &s) {
  // False past the end of the text, so a trailing "0x" is copied as it stands. The casts are
  // needed because the character tests are undefined for negative values.
  auto hex = [&](size_t i) {
    return i < s.size() && std::isxdigit(uint8_t(s[i])) && !std::isupper(uint8_t(s[i]));
  };
  std::string out;
  for (size_t i = 0; i < s.size();) {
    if (s.compare(i, 2, "0x") == 0 && hex(i + 2)) {
      for (i += 2; hex(i); i++) {}
      out += "ADDR";
    } else {
      out += s[i++];
    }
  }
  return out;
}

TEST(Compile, ACollectionAtAnyAllocationKeepsEveryTokenAlive) {
  // Long strings and names (not interned) that repeat, and names read just
  // before a function body closes, must stay anchored while they are used.
  const std::string l = "'" + std::string(45, 'L') + "'", n(44, 'N');
  // The repeated literal and name make the lexer produce equal long strings again and again, each
  // a separate object that a collection could free if it were not anchored.
  std::string src = "local s = " + l + "\n";
  for (int i = 0; i < 8; i++) {
    std::string k = std::to_string(i);
    src += "a" + k + " = b" + k + " .. " + l + " " + n + " = c" + k + " .. " + n + "\n" + "x" + k +
           " = function() end y" + k + " = 1 local function g" + k + "() return " + l + " end z" + k +
           " = g" + k + "\n";
  }
  std::string want;
  long total;
  {
    CountingAlloc a;
    lua_State *L = lua_newstate(counting_alloc, &a);
    // Creating the state also allocates, so its requests are subtracted and `total` covers the
    // compile alone. This undisturbed run also supplies the reference listing, without addresses
    // because those differ from state to state.
    long before = a.requests;
    std::string error;
    Proto *p = compile(L, src, &error);
    ASSERT_NE(p, nullptr) << error;
    want = without_addresses(listing(p));
    total = a.requests - before;
    lua_close(L);
  }
  for (long k = 0; k < total; k++) {
    CountingAlloc a;
    lua_State *L = lua_newstate(counting_alloc, &a);
    ASSERT_NE(L, nullptr);
    // Lua answers a refused request with a full collection and a second try, so a single refusal
    // forces a collection at a chosen point. If creating the state took 100 requests, k = 3 sets
    // this to 103.
    a.refuse_once = a.requests + k;
    std::string error;
    Proto *p = compile(L, src, &error);
    ASSERT_NE(p, nullptr) << "collection at allocation " << k << ": " << error;
    // A string freed too early could still let the compile finish, so the listing is compared as
    // well.
    EXPECT_EQ(without_addresses(listing(p)), want) << "collection at allocation " << k;
    lua_close(L);
  }
}

TEST(Compile, RefusedAllocationsGiveMemoryErrorsNeverCrashes) {
  const std::string src = "local t = {1, 2, 'abc', x = {}} for i = 1, 10 do t[i] = i .. 'x' end return t";
  for (long n = 0; n < 400; n++) {
    CountingAlloc a;
    lua_State *L = lua_newstate(counting_alloc, &a);
    ASSERT_NE(L, nullptr);
    // The allowance counts from what the new state has already used and grows by one each round,
    // moving the point of failure forward through the compile.
    a.budget = a.allocations + n;
    std::string error;
    Proto *p = compile(L, src, &error);
    if (!p) {
      EXPECT_EQ(error, "not enough memory") << "refusing allocation " << n;
    }
    lua_close(L);
    EXPECT_TRUE(a.live.empty());
    // Once the compile fits its allowance, a larger one would show nothing new; 400 only bounds
    // the search.
    if (p) break;
  }
}

}  // namespace
