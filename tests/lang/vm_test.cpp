// The virtual machine and the call machinery against oracles: the output of
// stock lua5.2 (with tests/lang/shim.lua) on a conformance corpus and on the
// benchmark programs, under several slice budgets; the messages of runtime
// errors; and the cycle cost of straight-line code.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "lang/hooks.h"
#include "lang/lauxlib.h"
#include "lang/lfixed.h"
#include "lang/lobject.h"
#include "lang/lopcodes.h"
#include "lang/lstate.h"
#include "lang/lvm.h"
#include "tests/lang/test_support.h"
#include "tests/temp_folder.h"
#include "tools/lang_run.h"

namespace fs = std::filesystem;

namespace {

bool have_lua52() { return system("lua5.2 -e '' >/dev/null 2>&1") == 0; }

// Standard output (and error, when asked) of a command.
std::string command_output(const std::string &cmd) {
  std::string out;
  FILE *p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

std::string read_file(const fs::path &path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

std::string stock_output(const fs::path &program, const fs::path &shim) {
  return command_output("lua5.2 -e 'dofile(\"" + shim.string() + "\")' '" + program.string() + "' 2>&1");
}

LangRun run_file(const fs::path &program, long slice) {
  LangRun run;
  run.slice = slice;
  std::string name = "@" + program.string();
  kirna_lang_run(name.c_str(), read_file(program), &run);
  return run;
}

LangRun run_text(const std::string &text, long slice = 0) {
  LangRun run;
  run.slice = slice;
  kirna_lang_run("=t", text, &run);
  return run;
}

// A message without the "chunk:line: " prefix that positioned errors carry.
std::string strip_position(const std::string &msg) {
  size_t colon = msg.find(':');
  if (colon == std::string::npos || msg.find('\n') < colon) return msg;
  size_t i = colon + 1;
  while (i < msg.size() && isdigit((unsigned char)msg[i])) i++;
  if (i == colon + 1 || msg.compare(i, 2, ": ") != 0) return msg;
  return msg.substr(i + 2);
}

// Checks one program: the same output as stock Lua under every budget, and
// fewer slices as the budget grows.
void check_against_stock(const fs::path &program, const fs::path &shim) {
  std::string expected = stock_output(program, shim);
  long last_slices = -1;
  for (long slice : {50L, 997L, 139810L, 0L}) {
    LangRun run = run_file(program, slice);
    EXPECT_EQ(run.status, LUA_OK) << program << " slice " << slice << ": " << run.error;
    EXPECT_EQ(run.output, expected) << program << " slice " << slice;
    if (last_slices >= 0) {
      EXPECT_LE(run.slices, last_slices) << program << " slice " << slice;
    }
    last_slices = run.slices;
  }
  EXPECT_EQ(last_slices, 1) << program << ": an unlimited budget runs in one slice";
}

TEST(Oracle, CorpusMatchesStockUnderEverySliceBudget) {
  if (!have_lua52()) GTEST_SKIP() << "lua5.2 not installed";
  fs::path dir = fs::path(KIRNA_TEST_DIR) / "corpus";
  int n = 0;
  for (const auto &e : fs::directory_iterator(dir)) {
    if (e.path().extension() != ".lua") continue;
    check_against_stock(e.path(), fs::path(KIRNA_TEST_DIR) / "shim.lua");
    n++;
  }
  EXPECT_GE(n, 7);
}

TEST(Oracle, BenchmarkProgramsMatchStockUnderEverySliceBudget) {
  if (!have_lua52()) GTEST_SKIP() << "lua5.2 not installed";
  fs::path dir = fs::path(KIRNA_SOURCE_DIR) / "bench" / "lua";
  for (const auto &e : fs::directory_iterator(dir)) {
    if (e.path().extension() != ".lua" || e.path().filename() == "shim.lua") continue;
    check_against_stock(e.path(), dir / "shim.lua");
  }
}

// Runtime errors: the message of stock Lua without its position prefix.
TEST(Oracle, RuntimeErrorMessagesMatchStock) {
  if (!have_lua52()) GTEST_SKIP() << "lua5.2 not installed";
  const char *snippets[] = {
      "local t = nil; local x = t.a",
      "local a = {}; local x = a.b.c",
      "f()",
      "local t = {}; t:nomethod()",
      "local up; local function g() return up.x end; g()",
      "local t = {}; t.x.y = 1",
      "x.y = 1",
      "local n; local a = 'x' .. n",
      "local a = 'x' .. {}",
      "local x = 1 + {}",
      "local t = {}; local x = t + 1",
      "local t = {}; local x = 1 - t",
      "local x = -{}",
      "local s = 'a'; local x = s * 2",
      "local x = {} < 1",
      "local x = {} < {}",
      "local x = 1 < 'a'",
      "local x = {} <= {}",
      "local t; local x = #t",
      "for i = 'a', 2 do end",
      "for i = 1, {} do end",
      "for i = 1, 2, {} do end",
      "local t = {}; t[nil] = 1",
      "local t = setmetatable({}, {}); getmetatable(t).__index = t; local x = t.a",
      "local t = setmetatable({}, {}); getmetatable(t).__newindex = t; t.a = 1",
      "setmetatable(1, {})",
      "setmetatable({}, 1)",
      "select(0)",
      "rawlen(5)",
      "rawget(1)",
      "cocreate(nil)",
      "costatus(1)",
      "error('msg')",
      "error('msg', 0)",
      "assert(false)",
      "assert(nil, 'boom')",
      "local t = {} t.f.g()",
      "local t = {f = 1} t.f()",
      "('x')()",
      "local a = {} a.b = a.c.d",
      "local t = setmetatable({}, {__index = function(t, k) return k + {} end}); local x = t.a",
      "next({}, 'nokey')",
      "ipairs()",
      "local x = 2 ^ {}",
      "local x = 1 % {}",
      "local t = {} t.x.y.z = 1",
      "local a = {} local b = a.x + 1",
      "local n = #nil_global",
      "local t = {} local x = t.a .. 'x'",
      "local f = 5 f()",
      "local t = {} for k, v in t do end",
      "local up = 1 local function g() up() end g()",
      "local t = {} t[1][2] = 3",
      "local k = 'key' local t = {} local x = t[k].z",
      "local t = {} local x = t:m(1)",
      "local a = 1 local b = a < nil",
      "local a = 'x' local b = a <= 1",
      "local t = setmetatable({}, {__index = function(t, k) return k .. {} end}) local y = t.a",
      "local co = cocreate(function() local x = nil + 1 end) local ok, m = coresume(co) error(m, 0)",
  };
  const temp_folder temp;
  const fs::path dir = temp.path;
  fs::path shim = fs::path(KIRNA_TEST_DIR) / "shim.lua";
  int i = 0;
  for (const char *snippet : snippets) {
    fs::path file = dir / ("e" + std::to_string(i++) + ".lua");
    std::ofstream(file) << snippet << "\n";
    std::string stock = stock_output(file, shim);
    stock = stock.substr(0, stock.find('\n'));
    if (stock.rfind("lua5.2: ", 0) == 0) stock = strip_position(stock.substr(8));
    LangRun run = run_file(file, 0);
    EXPECT_NE(run.status, LUA_OK) << snippet;
    std::string ours = strip_position(run.error);
    EXPECT_EQ(ours, stock) << snippet;
  }
}

// Runtime errors of the machine carry no position; their line goes to
// kirna_runtime_line. Errors raised through the auxiliary library do carry
// the position, and store their line too.
TEST(RuntimeErrors, LineGoesToRuntimeLineNotToTheMessage) {
  kirna_runtime_line = 0;
  LangRun run = run_text("local a = 1\n\nlocal t\nlocal x = t.y\n");
  EXPECT_EQ(run.error, "attempt to index local 't' (a nil value)");
  EXPECT_EQ(kirna_runtime_line, 4);
  run = run_text("local a = 1\nsetmetatable(1)\n");
  EXPECT_EQ(run.error, "t:2: bad argument #1 to 'setmetatable' (table expected, got number)");
  EXPECT_EQ(kirna_runtime_line, 2);
  run = run_text("\n\n\n\n\n\n\n\n\n" + std::string(1000, '\n') + "error('late')");
  EXPECT_EQ(run.error, "t:1010: late") << "line numbers print as whole numbers";
}

TEST(RuntimeErrors, TracebackOfTheFailedThreadStartsWhereTheErrorWas) {
  LangRun run = run_text(
      "local function inner() local t; return t.x end\nlocal function outer() return inner() + 1 "
      "end\nouter()\n");
  EXPECT_EQ(run.error, "attempt to index local 't' (a nil value)");
  EXPECT_EQ(run.traceback,
            "stack traceback:\n\tt:1: in function 'inner'\n\tt:2: in function 'outer'\n\tt:3: in main chunk");
}

// Cycle costs of straight-line code: each program's instructions, the
// closing return (2) included.
TEST(Cycles, StraightLineCodeCostsWhatTheTableSays) {
  struct {
    const char *src;
    int cycles;
  } cases[] = {
      {"local a = 1", 1 + 2},
      {"local a, b = 1, 2", 1 + 1 + 2},
      {"local a = 1; local b = a", 1 + 1 + 2},            // MOVE
      {"local a, b = 3, 2; local c = a + b", 2 + 1 + 2},  // ADD
      {"local a, b = 3, 2; local c = a - b", 2 + 1 + 2},
      {"local a, b = 3, 2; local c = a & b", 2 + 1 + 2},
      {"local a, b = 3, 2; local c = a | b", 2 + 1 + 2},
      {"local a, b = 3, 2; local c = a ^^ b", 2 + 1 + 2},
      {"local a, b = 3, 2; local c = a << b", 2 + 1 + 2},
      {"local a, b = 3, 2; local c = a >> b", 2 + 1 + 2},
      {"local a, b = 3, 2; local c = a >>> b", 2 + 1 + 2},
      {"local a, b = 3, 2; local c = a <<> b", 2 + 1 + 2},
      {"local a, b = 3, 2; local c = a >>< b", 2 + 1 + 2},
      {"local a = 3; local c = ~a", 1 + 1 + 2},
      {"local a = 3; local c = -a", 1 + 1 + 2},
      {"local a = 3; local c = @a", 1 + 1 + 2},
      {"local a = 3; local c = %a", 1 + 1 + 2},
      {"local a = 3; local c = $a", 1 + 1 + 2},
      {"local a, b = 3, 2; local c = a * b", 2 + 2 + 2},  // MUL and kin cost 2
      {"local a, b = 3, 2; local c = a / b", 2 + 2 + 2},
      {"local a, b = 3, 2; local c = a % b", 2 + 2 + 2},
      {"local a, b = 3, 2; local c = a \\ b", 2 + 2 + 2},
      {"local a = 3; local c = not a", 1 + 2 + 2},
      {"local a = 'abc'; local c = #a", 1 + 2 + 2},
      {"local a = nil", 2 + 2},                                        // LOADNIL
      {"local a = true", 2 + 2},                                       // LOADBOOL
      {"local t = {}", 2 + 2},                                         // NEWTABLE
      {"local t = {}; t.x = 1", 2 + 2 + 2},                            // SETTABLE
      {"local t = {}; local y = t.x", 2 + 2 + 2},                      // GETTABLE
      {"x = 1", 2 + 2},                                                // SETTABUP
      {"local y = x", 2 + 2},                                          // GETTABUP
      {"local a, b = 'a', 'b'; local c = a .. b", 2 + 1 + 1 + 2 + 2},  // MOVE MOVE CONCAT
      // Calls, upvalues and closures: both functions' instructions count.
      {"local a = 1 local function f() return a end f()", 1 + 2 + 1 + 2 + (2 + 2) + 2},   // GETUPVAL
      {"local a = 1 local function f() a = 2 end f()", 1 + 2 + 1 + 2 + (1 + 2 + 2) + 2},  // SETUPVAL
      {"local t = {m = function() end} t:m()", 2 + 2 + 2 + 2 + 2 + (2) + 2},              // SELF
      {"local function f() return 1 end return f()", 2 + 1 + 2 + (1 + 2)},                // TAILCALL
      {"local function f() end", 2 + 2},                                                  // CLOSURE
      {"local a, b = ...", 2 + 2},                                                        // VARARG
      {"local t = {1, 2, 3}", 2 + 1 + 1 + 1 + 2 + 2},                                     // SETLIST
      // Tests and jumps: a jump taken by a test, or an instruction skipped,
      // is never fetched.
      {"local a, b = 1, 2 local c = a == b", 1 + 1 + 2 + 2 + 2},  // EQ skips JMP, LOADBOOL skips
      {"local a, b = 1, 2 local c = a < b", 1 + 1 + 2 + 2 + 2},   // LT takes its jump
      {"local a, b = 1, 2 local c = a <= b", 1 + 1 + 2 + 2 + 2},  // LE
      {"local a local b = a and 1", 2 + 2 + 2},                   // TESTSET takes its jump
      {"local a = 1 if a then a = 2 end", 1 + 2 + 1 + 2},         // TEST skips JMP
      {"local a = 1 if a then goto l end ::l::", 1 + 2 + 2},      // TEST takes its jump
      {"local i = 0 while i < 2 do i = i + 1 end", 1 + 2 * (2 + 1 + 2) + 2 + 2},  // JMP back fetched
      // Loops: FORPREP once, FORLOOP at every test; TFORCALL continues into
      // its TFORLOOP without a fetch.
      {"for i = 1, 2 do end", 1 + 1 + 1 + 2 + 3 * 2 + 2},
      {"for k, v in next, {1, 2} do end", 2 + 2 + 1 + 1 + 2 + 2 + 2 + 3 * 2 + 2},
  };
  for (const auto &c : cases) {
    LangRun run = run_text(c.src);
    EXPECT_EQ(run.status, LUA_OK) << c.src << ": " << run.error;
    EXPECT_EQ(run.cycles, c.cycles) << c.src;
  }
}

TEST(Cycles, ConcatenationChargesLengthOver32PerPieceCopied) {
  std::string a(100, 'a'), b(20, 'b');
  // LOADK, LOADK, MOVE, MOVE, CONCAT, RETURN = 1 + 1 + 1 + 1 + 2 + 2, plus
  // 100 / 32 + 20 / 32 for the two pieces.
  LangRun run = run_text("local a, b = '" + a + "', '" + b + "'; local c = a .. b");
  EXPECT_EQ(run.cycles, 8 + 3 + 0);
  run = run_text("local a, b = '" + a + "', ''; local c = a .. b");
  EXPECT_EQ(run.cycles, 8) << "an empty piece copies nothing";
}

TEST(Cycles, ArithmeticOnNumericStringsCostsTheSameAndGivesTheSameSums) {
  LangRun numbers = run_text("local s, b = 0, 3 for i = 1, 1000 do s = s + b end printh(s)");
  LangRun strings = run_text("local s, b = 0, '3' for i = 1, 1000 do s = s + b end printh(s)");
  EXPECT_EQ(numbers.output, "3000\n");
  EXPECT_EQ(strings.output, "3000\n");
  EXPECT_EQ(numbers.cycles, strings.cycles);
}

TEST(Cycles, PowChargesTwoPlusItsOwnCost) {
  test_spent_units = 0;
  LangRun run = run_text("local a, b = 2, 0.5; local c = a ^ b");
  EXPECT_GE(test_spent_units, 8);
  EXPECT_EQ(run.cycles, 2 + 2 + 2 + 2 * test_spent_units);
}

// The fixed-point for-loop's guard against wrapping. Each body gives up after
// 100 turns, far more than any case takes: a loop whose index wraps runs on
// without end, and the cap turns that into a wrong count at once.
TEST(ForLoop, StopsBeforeTheIndexWraps) {
  struct {
    const char *loop;
    const char *out;
  } cases[] = {
      {"for i = 32760, 32767 do n = n + 1 end", "8\t32767"},
      {"for i = 0, 32767.99998, 32767 do n = n + 1 end", "2\t32767"},
      {"for i = -32760, -32768, -1 do n = n + 1 end", "9\t-32768"},
      {"for i = 1, 10, 0 do n = n + 1 end", "0\tnil"},
      {"for i = 1, 0, 0 do n = n + 1 end", "0\tnil"},
      {"for i = 1, 3, 0.5 do n = n + 1 end", "5\t3"},
      {"for i = '1', '3' do n = n + 1 end", "3\t3"},
  };
  for (const auto &c : cases) {
    std::string src = std::string("n = 0 local last ") + c.loop;
    src.insert(src.find(" end"), " last = i if n > 100 then break end");
    src += " printh(n, last)";
    LangRun run = run_text(src);
    EXPECT_EQ(run.output, std::string(c.out) + "\n") << c.loop;
  }
}

TEST(Operators, NumericStringsAndOperatorMetamethods) {
  LangRun run = run_text(
      "printh('2' + 3, '2' & 3, '0x10' >> 4)\n"
      "local mt = {__shl = function(a, b) return 'shl' .. b end, __peek = function(a, b) return b end,\n"
      "            __idiv = function(a, b) return 'idiv' end, __not = function(a, b) return 'not' end}\n"
      "local t = setmetatable({}, mt)\n"
      "printh(t << 1, @t, t \\ 2, ~t)\n");
  EXPECT_EQ(run.output, "5\t2\t1\nshl1\t0\tidiv\tnot\n");
  run = run_text("local t = {} local x = t << 1");
  EXPECT_EQ(run.error, "attempt to perform arithmetic on local 't' (a table value)");
  run = run_text("local t = {} local x = @t");
  EXPECT_EQ(run.error, "attempt to perform arithmetic on local 't' (a table value)");
}

// The machine runs register and constant operands through separate
// handlers: every form must still fall back to coercion, metamethods and the
// general comparisons when its operands are not plain numbers.
TEST(OperandForms, EachFormFallsBackToCoercionAndMetamethods) {
  LangRun run = run_text(
      "local mt = {__add = function(a, b) return 'add' end, __sub = function(a, b) return 'sub' end,\n"
      "  __lt = function(a, b) return true end, __le = function(a, b) return false end,\n"
      "  __eq = function(a, b) return true end, __index = function(t, k) return 'idx:' .. k end}\n"
      "local t, u = setmetatable({}, mt), setmetatable({}, mt)\n"
      "local s, n = '10', 4\n"
      "printh(t + 1, 1 - t, s * 2, n % '3', s \\ 3)\n"              // register-constant, constant-register
      "printh(s < '9', 'b' <= s, 2 <= t, t < 1, t == u, n == 4)\n"  // comparisons with constants
      "printh(t.k, t[7], n & 6, n | 1, n ^^ 5, n << 2, n >> 1)\n"
      "local o = setmetatable({}, {__index = {m = function(self, x) return x + 1 end}})\n"
      "printh(o:m(2))\n");
  EXPECT_EQ(run.error, "");
  EXPECT_EQ(run.output,
            "add\tsub\t20\t1\t3\n"
            "true\tfalse\tfalse\ttrue\ttrue\ttrue\n"
            "idx:k\tidx:7\t4\t5\t1\t16\t2\n"
            "3\n");
  // The errors still name the operand that failed.
  run = run_text("local t = {} local x = 1 + t");
  EXPECT_EQ(strip_position(run.error), "attempt to perform arithmetic on local 't' (a table value)");
  run = run_text("local t = {} local x = t < 'a'");
  EXPECT_EQ(strip_position(run.error), "attempt to compare table with string");
}

// A text whose chunk holds the constants 1000-1129 (indexes 0-129), then
// locals x0 = 0 up to x<count - 1>.
std::string numbered_locals(int count) {
  std::string src = "local c = {";
  for (int i = 0; i < 130; i++) src += std::to_string(1000 + i) + ",";
  src += "}\n";
  for (int i = 0; i < count; i++) src += "local x" + std::to_string(i) + " = " + std::to_string(i) + "\n";
  return src;
}

// Operand forms hold registers and constants up to 127; past that the
// instruction keeps the compiler's layout and must give the same results.
TEST(OperandForms, RegistersAndConstantsPast127RunInTheCompilersLayout) {
  std::string src = numbered_locals(140);
  src +=
      "local s = x139 + x138 * 2 - x0\n"  // registers past 127
      "if x139 > x138 then s = s + 1 end\n"
      "printh(s % 100, x5 + 1130, x5 < 1131, x139 == 139, 1132 - x130)\n"  // constants past 127
      "local t = {} t[x139] = x138 t.k = 1133 printh(t[139], t.k)\n";
  LangRun run = run_text(src);
  EXPECT_EQ(run.error, "");
  EXPECT_EQ(run.output, "16\t1135\ttrue\ttrue\t1002\n138\t1133\n");
}

// Upvalue reads and writes, and a table in an upvalue indexed by a register,
// have operand forms up to upvalue 127: only a whole key from 1 to the array
// size reads the array part at once; other keys, and a value that is not a
// table, take the general path with its metamethods and error names.
TEST(OperandForms, UpvalueFormsIndexOnlyWholeKeysInTheArrayPart) {
  LangRun run = run_text(
      "local t = setmetatable({10, 20, k = 'v'}, {__index = function(t, k) return 'idx:' .. k end})\n"
      "local n = 5\n"
      "local function f(i) n = n + 1 return t[i], n end\n"
      "printh(f(1)) printh(f(2)) printh(f(3)) printh(f(0)) printh(f(-1)) printh(f(1.5))\n"
      "printh(f(32767), f(-32768), f('k'), f('z'))\n");
  EXPECT_EQ(run.error, "");
  EXPECT_EQ(run.output,
            "10\t6\n20\t7\nidx:3\t8\nidx:0\t9\nidx:-1\t10\nidx:1.5\t11\n"
            "idx:32767\tidx:-32768\tv\tidx:z\t15\n");
  run = run_text("local u = 5 local function g(i) return u[i] end g(1)");
  EXPECT_EQ(strip_position(run.error), "attempt to index upvalue 'u' (a number value)");
}

// A list constructor fills the array part; items past 32767 (whose indices
// wrap to -32768 and on) land in the hash part as an assignment puts them.
TEST(Constructors, ItemsPastTheLargestIndexGoWhereAnAssignmentPutsThem) {
  std::string src = "local t = {";
  for (int i = 1; i <= 32770; i++) src += std::to_string(i % 1000) + ",";
  src +=
      "}\nlocal n = 0 for k, v in pairs(t) do n = n + 0.5 end\n"
      "printh(n, t[1], t[50], t[51], t[32767], t[-32768], t[-32767], t[-32766])\n"
      "local u = {t, {}, 3} printh(u[1] == t, u[3], #u)\n";
  LangRun run = run_text(src);
  EXPECT_EQ(run.error, "");
  EXPECT_EQ(run.output,
            "16385\t1\t50\t51\t767\t768\t769\t770\n"
            "true\t3\t3\n");
}

// Past upvalue 127, and for a constant past 127, the compiler's layout runs.
TEST(OperandForms, UpvaluesAndConstantsPast127RunInTheCompilersLayout) {
  std::string src = numbered_locals(129);
  src += "local x129 = {7, 8, 9}\nlocal function h(i)\n  local s = x0";
  for (int i = 1; i < 128; i++) src += " + x" + std::to_string(i);  // upvalues 0-127
  src +=
      "\n  x128 = x128 + s\n"     // upvalue 128
      "  return x128, x129[i]\n"  // upvalue 129 indexed by a register
      "end\n"
      "printh(h(2)) printh(h(3)) printh(c[1], c[130])\n";
  LangRun run = run_text(src);
  EXPECT_EQ(run.error, "");
  EXPECT_EQ(run.output, "8256\t8\n16384\t9\n1000\t1129\n");
}

// The execution form: a word becomes a variant only where the variant's
// bytes hold every operand it reads (A, B and C up to 127; LOADK reads its
// whole Bx from the C byte), and it reads back as the word the compiler
// wrote. Each case is the first word of a chunk whose constants are 'str',
// then the numbers 1 to 599 (constant i is i).
TEST(ExecutionForm, AWordBecomesAVariantOnlyWhereItsOperandsFit) {
  TestState s;
  std::string src = "local t = {'str'";
  for (int i = 1; i < 600; i++) src += "," + std::to_string(i);
  ASSERT_EQ(luaL_loadstring(s.L, (src + "}").c_str()), LUA_OK);
  Proto *p = clLvalue(s.L->top - 1)->p;
  ASSERT_EQ(p->sizek, 600);
  const int K = BITRK;
  struct {
    const char *what;
    Instruction word;
    bool variant;
  } cases[] = {
      {"LOADK 0", CREATE_ABx(OP_LOADK, 0, 0), true},
      {"LOADK 127 into 127", CREATE_ABx(OP_LOADK, 127, 127), true},
      {"LOADK into 128", CREATE_ABx(OP_LOADK, 128, 5), false},
      {"LOADK 128", CREATE_ABx(OP_LOADK, 0, 128), false},
      {"LOADK 255", CREATE_ABx(OP_LOADK, 0, 255), false},
      {"LOADK 256", CREATE_ABx(OP_LOADK, 0, 256), false},
      {"LOADK 512 (B 1, C 0)", CREATE_ABx(OP_LOADK, 0, 512), false},
      {"LOADK 600 (B 1, C 88)", CREATE_ABx(OP_LOADK, 0, 600), false},
      {"LOADK 639 (B 1, C 127)", CREATE_ABx(OP_LOADK, 0, 639), false},
      {"LOADK 8192 (B 16, C 0)", CREATE_ABx(OP_LOADK, 0, 8192), false},
      {"LOADK 262143", CREATE_ABx(OP_LOADK, 0, MAXARG_Bx), false},
      {"MOVE 127 to 127", CREATE_ABC(OP_MOVE, 127, 127, 0), true},
      {"MOVE from 128", CREATE_ABC(OP_MOVE, 0, 128, 0), false},
      {"MOVE to 128", CREATE_ABC(OP_MOVE, 128, 0, 0), false},
      {"ADD R127 K127", CREATE_ABC(OP_ADD, 0, 127, K | 127), true},
      {"ADD K127 R127", CREATE_ABC(OP_ADD, 0, K | 127, 127), true},
      {"ADD R0 K128", CREATE_ABC(OP_ADD, 0, 0, K | 128), false},
      {"ADD R0 K255", CREATE_ABC(OP_ADD, 0, 0, K | 255), false},
      {"ADD R128 R0", CREATE_ABC(OP_ADD, 0, 128, 0), false},
      {"ADD R0 K'str'", CREATE_ABC(OP_ADD, 0, 0, K | 0), false},
      {"SHL R0 K127", CREATE_ABC(OP_SHL, 0, 0, K | 127), true},
      {"SHR R0 K128", CREATE_ABC(OP_SHR, 0, 0, K | 128), false},
      {"GETUPVAL 127", CREATE_ABC(OP_GETUPVAL, 0, 127, 0), true},
      {"GETUPVAL 128", CREATE_ABC(OP_GETUPVAL, 0, 128, 0), false},
      {"SETUPVAL 128", CREATE_ABC(OP_SETUPVAL, 0, 128, 0), false},
      {"GETTABUP 127 K'str'", CREATE_ABC(OP_GETTABUP, 0, 127, K | 0), true},
      {"GETTABUP 0 K128", CREATE_ABC(OP_GETTABUP, 0, 0, K | 128), false},
      {"GETTABUP 128 R0", CREATE_ABC(OP_GETTABUP, 0, 128, 0), false},
      {"SETTABUP 127 K127 R0", CREATE_ABC(OP_SETTABUP, 127, K | 127, 0), true},
      {"SETTABUP 128 K0 R0", CREATE_ABC(OP_SETTABUP, 128, K | 0, 0), false},
      {"SETTABLE K127 K127", CREATE_ABC(OP_SETTABLE, 0, K | 127, K | 127), true},
      {"SETTABLE K127 K128", CREATE_ABC(OP_SETTABLE, 0, K | 127, K | 128), false},
      {"SETTABLE K255 R0", CREATE_ABC(OP_SETTABLE, 0, K | 255, 0), false},
      {"EQ R127 K'str'", CREATE_ABC(OP_EQ, 1, 127, K | 0), true},
      {"EQ R0 K255", CREATE_ABC(OP_EQ, 1, 0, K | 255), false},
      {"LT K127 R127", CREATE_ABC(OP_LT, 0, K | 127, 127), true},
      {"LE K128 R0", CREATE_ABC(OP_LE, 0, K | 128, 0), false},
      {"SELF K128", CREATE_ABC(OP_SELF, 0, 1, K | 128), false},
  };
  for (const auto &c : cases) {
    p->code[0] = c.word;
    luaV_prepare(p);
    const Instruction got = p->code[0];
    EXPECT_EQ(luaP_source(got), c.word) << c.what;
    EXPECT_EQ(luaP_variant_index(got) >= 0, c.variant) << c.what;
    if (luaP_variant_index(got) < 0) {
      EXPECT_EQ(got, c.word) << c.what;
      continue;
    }
    // Bytes 1 to 3 hold A, B and C doubled, without the constant bit.
    const bool abx = GET_OPCODE(c.word) == OP_LOADK;
    EXPECT_EQ(got & 0x01010100u, 0u) << c.what;
    EXPECT_EQ(GETX_A(got), GETARG_A(c.word)) << c.what;
    EXPECT_EQ(GETX_B(got), abx ? 0 : INDEXK(GETARG_B(c.word))) << c.what;
    EXPECT_EQ(GETX_C(got), abx ? GETARG_Bx(c.word) : INDEXK(GETARG_C(c.word))) << c.what;
  }
}

// The dialect's own operators in each operand form: with constants at
// indexes 1 to 605 (in the instruction while they fit it, loaded into a
// register past 255), with the other operand in register 0 or in register
// 131 and the constant on either side, every result is what the console
// arithmetic gives for those operands.
TEST(OperandForms, DialectOperatorsReadTheirOwnOperandsAtEveryIndex) {
  auto text = [](int32_t v) {
    char b[32];
    return std::string(b, (size_t)kirna_fixed_to_string(b, v));
  };
  auto idiv = [](int32_t a, int32_t b) { return (int32_t)((uint32_t)kn_fdiv(a, b) & 0xFFFF0000u); };
  const int32_t x = 12345 * 65536 + 0x8000;  // 12345.5
  std::vector<std::pair<std::string, int32_t>> numbers, shifts;
  for (int k = 1000; k < 1600; k++) numbers.push_back({std::to_string(k), k << 16});
  for (auto s : {std::make_pair("1", 1 << 16), {"2.5", 5 << 15}, {"15", 15 << 16}, {"16.75", 67 << 14}})
    shifts.push_back(s);
  // Register 0 holds x; the values to print go to registers 2 to 5.
  std::string low, want;
  auto shifted = [&](const std::string &s, int32_t n) {
    low += "printh(x<<" + s + ",x>>" + s + ")\n";
    want += text(kirna_shl(x, n)) + "\t" + text(kirna_ashr(x, n)) + "\n";
  };
  shifted("3", 3 << 16);  // constant 1 ("printh" is 0)
  for (const auto &k : numbers) {
    const std::string &c = k.first;
    low += "printh(x&" + c + ",x|" + c + ",x\\" + c + "," + c + "\\x)\n";
    want += text(x & k.second) + "\t" + text(x | k.second) + "\t" + text(idiv(x, k.second)) + "\t" +
            text(idiv(k.second, x)) + "\n";
  }
  for (const auto &s : shifts) shifted(s.first, s.second);  // constants 602 to 605
  // The same with the other operand in register 131.
  std::string high = "do local r0";
  for (int i = 1; i < 130; i++) high += ",r" + std::to_string(i);
  high += "=0\nlocal y=x\n";
  for (const auto &k : numbers) {
    const std::string &c = k.first;
    high += "printh(y&" + c + "," + c + "|y,y\\" + c + ")\n";
    want += text(x & k.second) + "\t" + text(x | k.second) + "\t" + text(idiv(x, k.second)) + "\n";
  }
  for (const auto &s : shifts) {
    high += "printh(y<<" + s.first + ",y>>" + s.first + ")\n";
    want += text(kirna_shl(x, s.second)) + "\t" + text(kirna_ashr(x, s.second)) + "\n";
  }
  LangRun run = run_text("local function f(x)\n" + low + high + "end end\nf(12345.5)\n");
  EXPECT_EQ(run.error, "");
  EXPECT_EQ(run.output, want);
}

// A script iterator runs as a call from its loop: the same cycles and slices
// under every budget as when each call ran through the host-level call (the
// TFORLOOP after the call is fetched, and charged, only when a slice ended
// inside the iterator), and the same nesting limit.
TEST(GenericFor, ScriptIteratorsCostAndNestAsNestedCalls) {
  fs::path program = fs::path(KIRNA_TEST_DIR) / "corpus" / "iterators.lua";
  struct {
    long slice, slices;
    int64_t cycles;
  } cases[] = {{7, 1628, 15468}, {50, 273, 14084}, {997, 14, 13680}, {0, 1, 13436}};
  for (const auto &c : cases) {
    LangRun run = run_file(program, c.slice);
    EXPECT_EQ(run.error, "") << c.slice;
    EXPECT_EQ(run.slices, c.slices) << c.slice;
    EXPECT_EQ(run.cycles, c.cycles) << c.slice;
  }
  const std::string deep =
      "local function deep(n) return function() if n > 0 then for _ in deep(n - 1) do end end end end\n"
      "for _ in deep(N) do end printh('ok')\n";
  auto nested = [&](int n, long slice) {
    std::string src = deep;
    src.replace(src.find('N'), 1, std::to_string(n));
    return run_text(src, slice);
  };
  EXPECT_EQ(nested(197, 0).output, "ok\n");
  EXPECT_EQ(strip_position(nested(198, 0).error), "C stack overflow");
  // A slice boundary inside the iterators cuts their host-level nesting.
  EXPECT_EQ(nested(198, 50).output, "ok\n");
}

// Script calls entered and left inside the loop: a call whose frame does not
// fit grows the stack as it enters, missing parameters are nil (with the
// arguments' count open too), a return gives exactly the values asked for,
// the upvalues of a frame that returns nothing are closed, and endless
// recursion stops with "stack overflow", alike under every slice budget.
TEST(Calls, ValuesPassAndTheStackGrowsAlikeUnderEveryBudget) {
  const char *program =
      "local function va(n, ...) if n == 0 then return select('#', ...), ... end return va(n - 1, n, ...) "
      "end\n"
      "printh(va(120))\n"
      "local function miss(a, b, ...) return a, b, select('#', ...) end\n"
      "local a1, a2, a3 = miss(unpack({1})) printh(a1) printh(a2) printh(a3)\n"
      "local function rot(n, a, b, c)\n"
      "  if n == 0 then return a, b, c end\n"
      "  local x, y, z = rot(n - 1, b, c, a) return x, y, z\n"
      "end\n"
      "local r1, r2, r3 = rot(200, 'a', 'b', 'c') printh(r1 .. r2 .. r3)\n"
      "local function two() return 4, 5 end\n"
      "r1, r2, r3 = two() printh(r1) printh(r2) printh(r3)\n"
      "local keep\n"
      "local function none(v) local q = v keep = function() return q end end\n"
      "none(7) none(8) printh(keep())\n"
      "local function fixed(a) return fixed(a) + 1 end\n"
      "local function vararg(...) return vararg(...) + 1 end\n"
      "for _, f in ipairs({fixed, vararg}) do local ok, e = pcall(f, 1) printh(ok) printh(e) end\n";
  std::string expected = "120";
  for (int i = 1; i <= 120; i++) expected += "\t" + std::to_string(i);
  expected += "\n1\nnil\n0\ncab\n4\n5\nnil\n8\nfalse\nstack overflow\nfalse\nstack overflow\n";
  for (long slice : {0L, 50L, 997L}) {
    LangRun run = run_text(program, slice);
    EXPECT_EQ(run.error, "") << slice;
    EXPECT_EQ(run.output, expected) << slice;
  }
}

// Short joins of two to four pieces are remembered between collections: a
// join repeated in later rounds, after collections have freed the strings of
// earlier ones, and in a later state, gives the same string as its text made
// another way, and every round costs what the first did.
TEST(Concatenation, RepeatedShortJoinsGiveTheirStringAndChargeAlikeAcrossCollections) {
  auto program = [](int rounds) {
    return "local a='abcdefghijklmnopqrstuvwxyz0123456' local tails={'aa','bb','cc','dd','ee'}\n"
           "local keep, bad = {}, 0\n"
           "for r=1," +
           std::to_string(rounds) +
           " do\n"
           "  for i=1,60 do\n"
           "    local s='k'..i..':'..(i*i)\n"
           "    if s~='k'..tostring(i)..':'..tostring(i*i) then bad=bad+1 end\n"
           "    local t=a..tails[i%5+1]\n"
           "    if #t~=35 or t~=a..tostring(tails[i%5+1]) then bad=bad+1 end\n"
           "    keep[i%7]={a..a..a, s..'!'}\n"
           "  end\n"
           "end\n"
           "printh(bad)\n";
  };
  for (long slice : {0L, 997L}) {
    for (auto collector : {LangRun::kRunning, LangRun::kBetweenSlices}) {
      SCOPED_TRACE(slice);
      int64_t cycles[4];
      for (int rounds = 0; rounds < 4; rounds++) {
        LangRun run;
        run.slice = slice;
        run.collector = collector;
        kirna_lang_run("=t", program(rounds), &run);
        EXPECT_EQ(run.error, "");
        EXPECT_EQ(run.output, "0\n");
        cycles[rounds] = run.cycles;
      }
      EXPECT_EQ(cycles[2] - cycles[1], cycles[1] - cycles[0]);
      EXPECT_EQ(cycles[3] - cycles[2], cycles[1] - cycles[0]);
    }
  }
}

TEST(Concatenation, NumbersJoinAsTheirTextAndTheResultIsAString) {
  struct {
    const char *expr;
    const char *out;
  } cases[] = {
      {"1 .. 2", "12\t2"},
      {"1.5 .. ''", "1.5\t3"},
      {"'' .. -3", "-3\t2"},
      {"'a' .. 0.25 .. 'b' .. 7", "a0.25b7\t7"},
      {"x .. x .. x .. 32767", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa32767\t50"},  // a long result
      {"x .. x .. x .. x .. x .. x .. x .. x .. x", nullptr},                              // 135 bytes
  };
  for (const auto &c : cases) {
    LangRun run = run_text(std::string("local x = 'aaaaaaaaaaaaaaa' local v = ") + c.expr + " printh(v, #v)");
    EXPECT_EQ(run.error, "") << c.expr;
    std::string out = c.out ? c.out : std::string(135, 'a') + "\t135";
    EXPECT_EQ(run.output, out + "\n") << c.expr;
  }
  // A number's text is not a copied string of its own: no charge for it, and
  // the long pieces cost as before.
  std::string a(100, 'a');
  LangRun run = run_text("local a, b = '" + a + "', 12345; local c = a .. b");
  EXPECT_EQ(run.cycles, 8 + 3);
}

TEST(Concatenation, ShortJoinsAreTheSameInternedStringAsTheirLiteral) {
  // Short strings compare by identity, so == also says the join was
  // interned. Pieces of every copy width, numbers of every digit count and
  // sign, and results on both sides of the 40-byte short limit.
  const std::string s30(30, 's'), s31(31, 't'), s35(35, 'u');
  const struct {
    std::string expr, text;
  } cases[] = {
      {"'a' .. 0", "a0"},
      {"'a' .. 7 .. 'b' .. -7", "a7b-7"},
      {"10 .. ':' .. 99 .. ':' .. 100", "10:99:100"},
      {"-100 .. 999 .. 1000", "-1009991000"},
      {"9999 .. ' ' .. 10000", "9999 10000"},
      {"32767 .. -32768", "32767-32768"},
      {"'<' .. 0.5 .. -0.25 .. (1 / 3) .. '>'", "<0.5-0.250.3333>"},
      {"'abc' .. 'defg' .. 'hijklmnop' .. 'qrstuvwxyzABCDEFG'", "abcdefghijklmnopqrstuvwxyzABCDEFG"},
      {"'item' .. 37 .. ':' .. 37 * 37", "item37:1369"},
      {"'" + s35 + "' .. 12345", s35 + "12345"},  // exactly 40 bytes
      {"'" + s30 + "' .. 7", s30 + "7"},          // a short result from a longer bound
      {"'" + s31 + "' .. 'xy'", s31 + "xy"},
  };
  for (const auto &c : cases) {
    LangRun run = run_text("local v = " + c.expr + " printh(v == '" + c.text + "', #v)");
    EXPECT_EQ(run.error, "") << c.expr;
    EXPECT_EQ(run.output, "true\t" + std::to_string(c.text.size()) + "\n") << c.expr;
  }
  // One byte over the limit: a long string, equal by its bytes.
  const std::string s36(36, 'v');
  LangRun run = run_text("local v = '" + s36 + "' .. 12345 printh(v == '" + s36 + "12345', #v)");
  EXPECT_EQ(run.output, "true\t41\n");
  // A 32-byte piece copied into a short result costs one cycle: LOADK,
  // LOADK, MOVE, MOVE, CONCAT, RETURN = 8, plus 32 / 32.
  run = run_text("local a, b = '" + std::string(32, 'a') + "', 'b'; local c = a .. b");
  EXPECT_EQ(run.cycles, 8 + 1);
}

TEST(Counting, FetchesAreCountedWithoutChangingCyclesOrSlices) {
  // LOADK, ADD, RETURN: three fetches.
  LangRun run;
  run.count_instructions = true;
  kirna_lang_run("=t", "local a = 1 local b = a + 2", &run);
  EXPECT_EQ(run.instructions, 3);
  // A slice that ends at a fetch fetches that instruction again in the next.
  const char *loop = "local s = 0 for i = 1, 500 do s = s + i % 7 end printh(s)";
  int64_t unsliced = 0;
  for (long slice : {0L, 97L}) {
    LangRun plain = run_text(loop, slice);
    LangRun counted;
    counted.slice = slice;
    counted.count_instructions = true;
    kirna_lang_run("=t", loop, &counted);
    EXPECT_EQ(counted.output, plain.output) << slice;
    EXPECT_EQ(counted.cycles, plain.cycles) << slice;
    EXPECT_EQ(counted.slices, plain.slices) << slice;
    if (slice == 0) unsliced = counted.instructions;
    EXPECT_GE(unsliced, 500 * 3);
    EXPECT_EQ(counted.instructions, unsliced + counted.slices - 1) << slice;
  }
}

}  // namespace
