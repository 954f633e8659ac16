// Error reports: the exact console lines (colour:text) of syntax and runtime
// errors in carts and commands, with lines mapped back to code tabs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/mem.h"
#include "console/run.h"
#include "tests/console/run_support.h"

namespace {

struct report_case {
  const char *name;
  std::vector<std::string> tabs;
  const char *report;  // console lines as console_text() joins them
};

// Ten lines in tab 0, so that lines of tab 1 start at compiled line 14.
const std::string ten_lines = "a=1\nb=2\nc=3\nd=4\ne=5\nf=6\ng=7\nh=8\ni=9\nj=10";

std::string run_cart_report(const std::vector<std::string> &tabs) {
  runner_machine m;
  m.start_cart(tabs);
  m.run(10);
  return console_text();
}

}  // namespace

TEST(ErrorReport, CartErrors) {
  const report_case cases[] = {
      {"runtime error in tab 0",
       {"x=1\nlocal t=nil\nt.y=2"},
       "14:runtime error line 3 tab 0\n"
       "7:t.y=2\n"
       "6:attempt to index local 't' (a nil value)\n"
       "13:at line 3 (tab 0)"},
      {"runtime error in _update in tab 1",
       {ten_lines, "function _update()\n  local z=nil\n  z.q=1\nend"},
       "14:runtime error line 3 tab 1\n"
       "7:  z.q=1\n"
       "6:attempt to index local 'z' (a nil value)\n"
       "13:in _update line 3 (tab 1)"},
      {"assert with a message",
       {"x=1\nassert(x==2, \"boom\")"},
       "14:runtime error line 2 tab 0\n"
       "7:assert(x==2, \"boom\")\n"
       "6:boom\n"
       "13:at line 2 (tab 0)"},
      {"assert without a message",
       {"assert(false)"},
       "14:runtime error line 1 tab 0\n"
       "7:assert(false)\n"
       "6:assertion failed\n"
       "13:at line 1 (tab 0)"},
      {"syntax error in tab 1",
       {ten_lines, "a=1\nb=2\nc=)"},
       "14:syntax error line 3 (tab 1)\n"
       "7:c=)\n"
       "6:unexpected symbol near ')'"},
      {"a statement cut short before end",
       {"if x then\n y = \nend"},
       "14:syntax error line 2 (tab 0)\n"
       "7: y = \n"
       "6:unexpected end of line"},
      {"an unclosed block reaches the epilogue",
       {"x=1\nfunction f()\n y=2"},
       "14:syntax error\n"
       "6:unclosed function at line 2 (tab 0)"},
      // An assert caught by coresume leaves its line and its message behind;
      // neither belongs to the later error of a console function.
      {"a console function's error after a caught assert",
       {"co=cocreate(function() assert(false, \"old\") end)\ncoresume(co)\nx=1\ndget(1)"},
       "14:runtime error line 4 tab 0\n"
       "7:dget(1)\n"
       "6:dget called before cartdata()\n"
       "13:at line 4 (tab 0)"},
      {"a console function's error in tab 1",
       {ten_lines, "function f()\n  ord(\"a\", 1, 0)\nend\nf()"},
       "14:runtime error line 2 tab 1\n"
       "7:  ord(\"a\", 1, 0)\n"
       "6:too many ord results\n"
       "13:in f line 2 (tab 1)\n"
       "13:at line 4 (tab 1)"},
      // A cart's own "__trace" is called in place of the language's: what it
      // returns, or the error it raises, is the text parsed (lines without
      // a function or the main chunk give nothing).
      {"a cart's traceback function",
       {"function __trace() return \"x:4: in function 'f'\\nx:3: in main chunk\" end\nt=nil\nt.y=2"},
       "14:runtime error line 3 tab 0\n"
       "7:t.y=2\n"
       "6:attempt to index global 't' (a nil value)\n"
       "13:in f line 2 (tab 0)\n"
       "13:at line 1 (tab 0)"},
      // The error's text begins with the position of the failing line of
      // __trace (line 2), which the runner reads as the line of 'g'.
      {"a cart's traceback function that fails",
       {"t=nil\nfunction __trace() assert(false, \"in function 'g'\\nx:5: in main chunk\") end\nt.y=2"},
       "14:runtime error line 3 tab 0\n"
       "7:t.y=2\n"
       "6:attempt to index global 't' (a nil value)\n"
       "13:in g line 2 (tab 0)\n"
       "13:at line 3 (tab 0)"},
      {"a cart's traceback function that fails at one of its lines",
       {"function __trace() local z=nil return z.q end\nt=nil\nt.y=2"},
       "14:runtime error line 3 tab 0\n"
       "7:t.y=2\n"
       "6:attempt to index global 't' (a nil value)"},
  };
  for (const report_case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run_cart_report(c.tabs), c.report);
  }
}

// printh, print, stop and tostr reach their handlers through the prelude's
// wrappers on line 1: the report names the program's line, and the traceback
// leaves the wrapper out.
TEST(ErrorReport, ErrorsBehindPreludeWrappersNameTheProgramsLine) {
  runner_machine m;
  m.keep_real = {"__printh", "__tostr"};
  m.start_cart({"x=1\nprinth(\"x\", \"Log\")"});
  m.run(10);
  EXPECT_EQ(pstate.run_result, RUN_RUNTIME_ERROR);
  EXPECT_EQ(console_text(),
            "14:runtime error line 2 tab 0\n"
            "7:printh(\"x\", \"Log\")\n"
            "6:printh: bad log file name\n"
            "13:at line 2 (tab 0)");
}

// An error that the language raises inside one of its host functions keeps
// no line of its own; the report then has no header rather than the line of
// an earlier program's error.
TEST(ErrorReport, AnEarlierProgramsLineIsNeverNamed) {
  {
    runner_machine m;
    m.start_cart({"x=1\ny=2\nz.q=1"});
    m.run(10);
    ASSERT_EQ(pstate.run_result, RUN_RUNTIME_ERROR);
  }
  runner_machine m;
  m.start_cart({"a=1\nrawset({}, nil, 1)\nb=2"});
  m.run(10);
  EXPECT_EQ(pstate.run_result, RUN_RUNTIME_ERROR);
  EXPECT_EQ(console_text(),
            "6:table index is nil\n"
            "13:at line 2 (tab 0)");
}

TEST(ErrorReport, ErrorTextKeepsTheReportButNotTheFunctionLines) {
  runner_machine m;
  m.start_cart({"function _update() boom() end"});
  m.run(10);
  EXPECT_EQ(pstate.run_result, RUN_RUNTIME_ERROR);
  EXPECT_EQ(pstate.machine_state, MACHINE_STOPPED);
  EXPECT_EQ(pstate.cart_resumable, 1) << "a failed cart stays resumable";
  EXPECT_STREQ(pstate.error_text,
               "runtime error line 1 tab 0\n"
               "function _update() boom() end\n"
               "attempt to call global 'boom' (a nil value)\n");
  // The next compile starts a new report.
  m.command("x=1");
  EXPECT_STREQ(pstate.error_text, "");
}

TEST(ErrorReport, CommandErrorsHaveNoLinesOrTraceback) {
  struct {
    const char *line;
    const char *report;
    int32_t result;
  } cases[] = {
      {"x = = 1", "14:syntax error\n6:unexpected symbol near '='", RUN_SYNTAX_ERROR},
      {"printh(", "14:syntax error\n6:unclosed (", RUN_SYNTAX_ERROR},
      {"nothing_here()", "14:runtime error\n6:attempt to call global 'nothing_here' (a nil value)",
       RUN_RUNTIME_ERROR},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.line);
    runner_machine m;
    reset_lua_machine();
    m.command(c.line);
    m.run(10);
    EXPECT_EQ(console_text(), c.report);
    EXPECT_EQ(pstate.run_result, c.result);
  }
}

TEST(ErrorReport, RefusedAllocationLeavesOutTheTraceback) {
  runner_machine m;
  m.on_flip = [] { pstate.host_alloc_failed = 1; };
  m.start_cart({"flip()\nerror_here()"});
  m.run(10);
  EXPECT_EQ(pstate.run_result, RUN_HOST_ALLOC_ERROR);
  EXPECT_EQ(console_text(),
            "14:runtime error line 2 tab 0\n"
            "7:error_here()\n"
            "6:attempt to call global 'error_here' (a nil value)");
  EXPECT_EQ(pstate.host_alloc_failed, 0);
}

TEST(ErrorReport, SyntaxMessageExtraction) {
  struct {
    const char *message;
    int with_line;
    const char *result;  // null: nothing more to print
    const char *printed;
  } cases[] = {
      {"[string \"-- kirna header...\"]:5: '=' expected near 'x'", 0, "'=' expected near 'x'", ""},
      {"[string \"x\"]:201: too many C levels (limit is 200) in main function near '::'", 0,
       "too many C levels (limit is 200) in main function near '::'", ""},
      {"[string \"x\"]:3: unexpected symbol near ':'", 0, "unexpected symbol near ':'", ""},
      {"no colon at all", 0, "no colon at all", ""},
      {"ends with a colon:", 0, "", ""},
      {"[string \"x\"]:9: unexpected symbol near '_end_of_program'", 0, nullptr, ""},
      {"[string \"x\"]:9: 'end' expected (to close 'function' at line 4 (tab 2)) near <eof>", 1, nullptr,
       "6:unclosed function at line 4 (tab 2)"},
      {"[string \"x\"]:9: 'end' expected (to close 'if' at line 4 (tab 2)) near <eof>", 0, nullptr,
       "6:unclosed if"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.message);
    fresh_machine m;
    const char *out = extract_syntax_error(c.message, c.with_line);
    if (c.result) {
      ASSERT_NE(out, nullptr);
      EXPECT_STREQ(out, c.result);
    } else {
      EXPECT_EQ(out, nullptr);
    }
    EXPECT_EQ(console_text(), c.printed);
  }
}

TEST(ErrorReport, RuntimeMessageExtraction) {
  struct {
    const char *message;
    const char *assert_message;
    const char *printed;
  } cases[] = {
      {"attempt to compare number with nil", "", "6:attempt to compare number with nil"},
      {"[string \"-- kirna header...\"]:3: assertion failed!", "why", "6:assertion failed\n7:why"},
      {"[string \"-- kirna header...\"]:3: bad argument #1 to 'sub'", "", ""},
      {"[string \"-- kirna header...\"]:3: position out of bounds: 7!", "", "6:position out of bounds: 7"},
      {"not enough memory", "", ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.message);
    fresh_machine m;
    kirna_assert_message(c.assert_message);
    extract_runtime_error(c.message);
    EXPECT_EQ(console_text(), c.printed);
  }
}

TEST(ErrorReport, NthLine) {
  struct {
    const char *text;
    int n;
    const char *line;
  } cases[] = {
      {"one\ntwo\nthree", 2, "two"},
      {"one\ntwo\nthree", 3, "three"},
      {"one\ntwo\n", 3, "<eof>"},
      {"one", 0, "<eof>"},
      {"", 1, "<eof>"},
      {"a\n\nc", 2, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_STREQ(get_nth_line_raw(c.text, c.n), c.line);
    EXPECT_STREQ(get_nth_line(c.text, c.n), c.line);
  }
  EXPECT_STREQ(get_nth_line(nullptr, 1), "<eof>");
}

TEST(ErrorReport, AssertMessageIsKeptToItsField) {
  fresh_machine m;
  const std::string long_text(400, 'm');
  kirna_assert_message(long_text.c_str());
  EXPECT_EQ(std::string(pstate.assert_message), std::string(254, 'm'));
  kirna_assert_message(nullptr);
  EXPECT_STREQ(pstate.assert_message, "");
}
