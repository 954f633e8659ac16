// The program runner: compiling carts and commands, slices under the CPU
// budget, the memory limit, stops and resume, the prelude and the epilogue.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "console/gfx.h"
#include "console/mem.h"
#include "console/run.h"
#include "console/token.h"
#include "engine/clock.h"
#include "engine/config.h"
#include "engine/gfx.h"
#include "engine/input.h"
#include "engine/sdl2.h"
#include "engine/text.h"
#include "lang/lua.h"
#include "lang/lvm.h"
#include "tests/console/draw_support.h"
#include "tests/console/run_support.h"

namespace {

std::string joined(const std::vector<std::string> &lines) {
  std::string out;
  for (const std::string &line : lines) out += line + "\n";
  return out;
}

// Runs a cart to its end at the given frame rate (the slice budget is
// 0x800000 / fps); returns its output.
std::string run_at_fps(const std::string &code, int fps, int *slices = nullptr) {
  runner_machine m;
  m.start_cart({code});
  EXPECT_EQ(pstate.machine_state, MACHINE_RUNNING) << console_text();
  pstate.fps = fps;
  const int frames = m.run();
  if (slices) *slices = frames;
  EXPECT_EQ(pstate.run_result, RUN_ENDED) << console_text();
  return joined(m.output);
}

}  // namespace

TEST(Runner, CartRunsToItsEndAndIsNoLongerResumable) {
  runner_machine m;
  m.start_cart({"x = 6 * 7\nprinth(x)\nprint(\"done\")"});
  ASSERT_EQ(pstate.machine_state, MACHINE_RUNNING) << console_text();
  EXPECT_EQ(pstate.running_is_cart, 1);
  EXPECT_EQ(pstate.cart_resumable, 1);
  m.run();
  EXPECT_EQ(joined(m.output), "42\ndone\n");
  EXPECT_EQ(pstate.machine_state, MACHINE_STOPPED);
  EXPECT_EQ(pstate.run_result, RUN_ENDED);
  EXPECT_EQ(pstate.cart_resumable, 0);
  run_program("resume", 0);
  EXPECT_EQ(pstate.machine_state, MACHINE_STOPPED);
  EXPECT_EQ(console_text(), "6:nothing to resume");
}

// ---- Slices and the budget ----------------------------------------------------

TEST(Runner, ProgramWithoutFlipSpansSlicesWithTheResultOfOneSlice) {
  const std::string code = "s=0 for i=1,300 do for j=1,1000 do s=(s+i*j)%1000 end end printh(s)";
  int many = 0, one = 0;
  const std::string sliced = run_at_fps(code, 30, &many);
  const std::string whole = run_at_fps(code, 1, &one);
  EXPECT_EQ(sliced, whole);
  EXPECT_GT(many, 1);
  EXPECT_EQ(one, 1);
}

TEST(Runner, SliceBudgetIsTheFrameRatesShareOfTheSecond) {
  struct {
    int fps;
    int32_t budget;
  } cases[] = {{30, 279620}, {60, 139810}, {15, 559240}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.fps);
    runner_machine m;
    m.start_cart({"while true do end"});
    EXPECT_EQ(cpu_cycles_slice_max, 279620) << "the budget a compile leaves";
    pstate.fps = c.fps;
    m.frame();
    EXPECT_EQ(cpu_cycles_slice_max, c.budget);
    // The slice yields at the instruction that crosses the budget.
    EXPECT_GT(cpu_cycles_slice, c.budget);
    EXPECT_LT(cpu_cycles_slice, c.budget + 16);
    EXPECT_EQ(pstate.machine_state, MACHINE_RUNNING);
    m.frame();
    EXPECT_GT(cpu_cycles_frame, c.budget) << "the next slice continued the program";
  }
}

// The same program under any slice budget gives the same output: coroutines
// nested two deep, yields with values, flip inside a coroutine, and slices
// that end anywhere (right after an ordinary yield among them).
TEST(Runner, CoroutineResultsDoNotDependOnWhereSlicesEnd) {
  const std::string code =
      "function gen(n) return cocreate(function()\n"
      "  for i=1,n do local w=0 for j=1,i*7 do w=w+j end yield(i*10) end\n"
      "  return \"end\" end) end\n"
      "local outer = cocreate(function(a)\n"
      "  local inner = gen(3)\n"
      "  flip()\n"
      "  while true do\n"
      "    local ok, v = coresume(inner)\n"
      "    if costatus(inner) == \"dead\" then break end\n"
      "    a = yield(v + a)\n"
      "  end\n"
      "  return \"outer end\"\n"
      "end)\n"
      "local acc = \"\"\n"
      "for k = 1, 5 do\n"
      "  local ok, v = coresume(outer, k)\n"
      "  acc = acc .. tostr(ok) .. \":\" .. tostr(v) .. \" \"\n"
      "end\n"
      "printh(acc)\n";
  const std::string expected =
      "true:11 true:22 true:33 true:outer end false:corolib: cannot resume dead coroutine \n";
  EXPECT_EQ(run_at_fps(code, 1), expected);
  // Budgets from 8,388,608 down to 42 cycles a slice.
  for (int fps = 30; fps <= 200000; fps = fps * 9 / 8 + 1) {
    SCOPED_TRACE(0x800000 / fps);
    ASSERT_EQ(run_at_fps(code, fps), expected);
  }
}

// ---- The memory limit ------------------------------------------------------------

TEST(Runner, RunawayAllocationStopsWithOutOfMemory) {
  runner_machine m;
  m.start_cart({"t={} while true do add(t, \"some text \" .. #t) end"});
  m.run(5000);
  EXPECT_EQ(pstate.machine_state, MACHINE_STOPPED);
  EXPECT_EQ(pstate.run_result, RUN_OUT_OF_MEMORY);
  EXPECT_EQ(console_text(), "6:out of memory");
  EXPECT_EQ(pstate.cart_resumable, 0) << "a fresh state has nothing to resume";
  EXPECT_LT(pstate.lua_memory + pstate.code_overhead, KIRNA_MEMORY_SOFT_LIMIT);
  ASSERT_NE(L0_cart, nullptr) << "the state is replaced, not lost";
  run_program("resume", 0);
  EXPECT_EQ(printed_lines.back(), "nothing to resume");
}

TEST(Runner, GarbageBeyondTheLimitIsCollectedBetweenSections) {
  runner_machine m;
  // Each longer text leaves the one before as garbage: 20 MB in all.
  m.start_cart({"s=\"\" for i=1,2000 do s=s..\"0123456789\" end printh(#s)"});
  const int frames = m.run(5000);
  EXPECT_EQ(pstate.run_result, RUN_ENDED) << console_text();
  EXPECT_EQ(joined(m.output), "20000\n");
  EXPECT_GT(pstate.section_count, frames) << "crossing the limit ran further sections in a slice";
}

// A frame that crosses the limit is one strike however many sections it
// runs; past 64 strikes every section starts with a full collection, and the
// program, whose garbage is collected in time, keeps running.
TEST(Runner, StrikesCountFramesOverTheLimitNotSections) {
  runner_machine m;
  // 1.9 MB held, and 400 KB of garbage a frame: a collection step between
  // sections does not bring the heap back under the limit, a full one does.
  m.start_cart(
      {"s=\"\" for i=1,1000 do s=s..\"x\" end keep={} for i=1,1900 do keep[i]=s..i end\n"
       "while true do for i=1,400 do local g=s..i..\"g\" end flip() end"});
  ASSERT_EQ(pstate.machine_state, MACHINE_RUNNING) << console_text();
  for (int frame = 1; frame <= 70; frame++) {
    pstate.frame_ticks = 2 * frame;
    const int32_t sections = pstate.section_count;
    m.frame();
    ASSERT_EQ(pstate.machine_state, MACHINE_RUNNING) << "frame " << frame << ": " << console_text();
    EXPECT_GT(pstate.section_count - sections, 1) << "frame " << frame << " crossed the limit";
    // From the 65th strike on every section starts with a full collection:
    // the heap is under the limit whenever it is checked, so no strike follows.
    EXPECT_EQ(pstate.gc_strikes, std::min(frame, 65)) << "frame " << frame;
  }
  EXPECT_LE(pstate.lua_memory + pstate.code_overhead, KIRNA_MEMORY_SOFT_LIMIT);
}

// ---- Bad input ---------------------------------------------------------------------

// Hostile cart code: each text is refused, reported as a syntax or runtime
// error, or run, with the outcome it must have; the first console line of a
// failure is its report's header.
TEST(Runner, ArbitraryCodeIsRefusedReportedOrRun) {
  struct {
    std::string code;
    run_result_code result;
    const char *first_line;  // console header of a failure; the printh output of a run
  } cases[] = {
      {"", RUN_ENDED, ""},
      {"-->8\n\n-->8\n", RUN_ENDED, ""},
      {"a=0 a+=1 if (a) a-=3 printh(a)", RUN_ENDED, "-2"},
      {"while(q) w*=3\nprinth(\"done\")", RUN_ENDED, "done"},
      {"--[[\nprinth(\"after\")", RUN_ENDED, "after"},  // an unclosed long comment ends at the line break
      {"s=\"\\128\\255\" printh(#s)", RUN_ENDED, "2"},
      {"x=1 " + std::string(20000, ' ') + "printh(x)", RUN_ENDED, "1"},
      {"a+=1", RUN_RUNTIME_ERROR, "14:runtime error line 1 tab 0"},
      {"t[i]..=\"x\"", RUN_RUNTIME_ERROR, "14:runtime error line 1 tab 0"},
      {"\n\nx=#nil", RUN_RUNTIME_ERROR, "14:runtime error line 3 tab 0"},
      {"x=\"", RUN_SYNTAX_ERROR, "14:syntax error line 1 (tab 0)"},
      {"x=[[" + std::string(300, 'a'), RUN_SYNTAX_ERROR, "14:syntax error line 1 (tab 0)"},
      {"(", RUN_SYNTAX_ERROR, "14:syntax error line 1 (tab 0)"},
      {"b!=c", RUN_SYNTAX_ERROR, "14:syntax error line 1 (tab 0)"},
      {"\n0x", RUN_SYNTAX_ERROR, "14:syntax error"},  // the lexer's errors name no line
      {"1.5e", RUN_SYNTAX_ERROR, "14:syntax error line 1 (tab 0)"},
      {"x=1\ny=(", RUN_SYNTAX_ERROR, "14:syntax error line 2 (tab 0)"},
      {"goto", RUN_SYNTAX_ERROR, "14:syntax error line 2 (tab 0)"},  // met in the line after the program
      {"::", RUN_SYNTAX_ERROR, "14:syntax error line 1 (tab 0)"},
      {"...", RUN_SYNTAX_ERROR, "14:syntax error line 1 (tab 0)"},
      {"\x80\xff", RUN_SYNTAX_ERROR, "14:syntax error line 1 (tab 0)"},
      {std::string("printh(1)\0printh(2)", 19), RUN_ENDED, "1"},  // the code text ends at a zero byte
      {"#include x", RUN_REFUSED, "6:can not #include"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.code.substr(0, 60));
    runner_machine m;
    m.start_cart({c.code});
    m.run(20);
    EXPECT_EQ(pstate.run_result, c.result) << console_text();
    EXPECT_EQ(pstate.machine_state, MACHINE_STOPPED) << "every case ends within 20 frames";
    if (c.result == RUN_ENDED) {
      EXPECT_EQ(joined(m.output), c.first_line[0] ? std::string(c.first_line) + "\n" : "") << console_text();
    } else {
      ASSERT_FALSE(printed_lines.empty());
      EXPECT_EQ(std::to_string(printed_colours[0]) + ":" + printed_lines[0], c.first_line) << console_text();
      if (c.result != RUN_REFUSED) {
        EXPECT_NE(pstate.error_text_length, 0) << "the report is kept";
      }
    }
  }
}

// Random mixtures of the dialect's shorthands, unbalanced brackets and
// quotes and arbitrary bytes: whatever the text, the runner ends in one of
// its outcomes, a failure is reported under its own header and kept in the
// error text, and a program that still runs is marked as running.
TEST(Runner, RandomCodeEndsInAReportedOutcome) {
  // clang-format off
  const char *fragments[] = {"a+=1", "\n", " ", "if (x) y-=2", "?z", "--[[", "]]", "'", "\"", "[[", "(", ")",
                             "{", "}", "[", "]", "b!=c", "while(q) w*=3", "t[i]..=\"x\"", "//", "#include x",
                             "-->8", "\n-->8\n", "function", "end", "0x", "1.5e", "\\", "..", "...", "::",
                             "goto", "local", "x=", "@", "$", "%", "^^=", ">>>=", "\x80", "\xff", "\t", "\r"};
  // clang-format on
  std::mt19937 rng(11);
  for (int round = 0; round < 200; round++) {
    std::string text;
    const int n = int(rng() % 60);
    for (int i = 0; i < n; i++) {
      if (rng() % 4 == 0) text += char(1 + rng() % 255);
      else text += fragments[rng() % (sizeof fragments / sizeof fragments[0])];
    }
    SCOPED_TRACE(text);
    runner_machine m;
    m.start_cart({text});
    pstate.fps = 3000;  // small slices
    m.run(20);
    const std::string console = console_text();
    switch (pstate.run_result) {
      case RUN_ENDED: EXPECT_EQ(pstate.machine_state, MACHINE_STOPPED); break;
      case RUN_RUNNING: EXPECT_EQ(pstate.machine_state, MACHINE_RUNNING); break;
      case RUN_REFUSED: EXPECT_EQ(console, "6:can not #include"); break;
      case RUN_SYNTAX_ERROR:
        EXPECT_EQ(console.rfind("14:syntax error", 0), 0u) << console;
        EXPECT_NE(pstate.error_text_length, 0);
        break;
      case RUN_RUNTIME_ERROR:
        EXPECT_EQ(console.rfind("14:runtime error", 0), 0u) << console;
        EXPECT_NE(pstate.error_text_length, 0);
        break;
      default: ADD_FAILURE() << "outcome " << pstate.run_result << ": " << console;
    }
  }
}

// ---- Limits of the program text ---------------------------------------------------

namespace {

// Statements of exactly n counted tokens (n >= 3): signed numerals, dotted
// paths, indexes, and free tokens (end, local, comments, closing brackets).
std::string program_of_tokens(int n) {
  std::string text = "b={c={d=0}} t={1}\n";  // 10 tokens
  int left = n - count_tokens(text.c_str());
  while (left >= 13) {
    text += "a=-1 b.c.d=t[1] --[[ free ]] do local z=1 end -- x\n";  // 3 + 3 + 1 + 3 + 4
    left -= 14;
  }
  while (left > 5) {
    text += "a=-1 ";
    left -= 3;
  }
  if (left == 5) text += "a=1+1 ";
  if (left == 4) text += "a=(1) ";
  if (left == 3) text += "a=-1 ";
  return text;
}

}  // namespace

TEST(Runner, TokenLimitCountsEveryTokenButTheFreeOnes) {
  for (int n : {8192, 8193}) {
    SCOPED_TRACE(n);
    runner_machine m;
    const std::string code = program_of_tokens(n);
    ASSERT_EQ(count_tokens(code.c_str()), n);
    m.start_cart({code});
    if (n == 8192) {
      EXPECT_EQ(pstate.machine_state, MACHINE_RUNNING) << console_text();
      EXPECT_EQ(pstate.code_overhead, 8192 * 12);
    } else {
      EXPECT_EQ(pstate.machine_state, MACHINE_STOPPED);
      EXPECT_EQ(pstate.run_result, RUN_REFUSED);
      EXPECT_EQ(console_text(), "6:program too large\n6:8193 / 8192 tokens");
    }
  }
}

TEST(Runner, CharacterLimitCountsTheMergedTabs) {
  for (int n : {65536, 65537}) {
    SCOPED_TRACE(n);
    runner_machine m;
    const std::string first = "printh(1)";
    const std::string second = "--" + std::string(size_t(n) - first.size() - 6 - 2, 'x');
    m.start_cart({first, second});
    if (n == 65536) {
      EXPECT_EQ(pstate.machine_state, MACHINE_RUNNING) << console_text();
    } else {
      EXPECT_EQ(pstate.machine_state, MACHINE_STOPPED);
      EXPECT_EQ(pstate.run_result, RUN_REFUSED);
      EXPECT_EQ(console_text(), "6:program exceeds char limit\n6:65537 / 65536 chars");
    }
  }
}

TEST(Runner, IncludeLineRefusesTheProgram) {
  {
    runner_machine m;
    m.start_cart({"x=1\n  #include other.lua\nprinth(x)"});
    EXPECT_EQ(pstate.machine_state, MACHINE_STOPPED);
    EXPECT_EQ(pstate.run_result, RUN_REFUSED);
    EXPECT_EQ(console_text(), "6:can not #include");
  }
  // The same words inside a long string or a block comment are text.
  runner_machine m;
  m.start_cart({"s=[[\n#include x\n]] --[[\n#include y\n]] printh(#s)"});
  m.run();
  EXPECT_EQ(joined(m.output), "11\n") << console_text();
}

// ---- Commands ---------------------------------------------------------------------

TEST(Runner, ConsoleShorthandsBecomeCalls) {
  struct {
    const char *line;
    const char *call;
  } cases[] = {
      {"load cart two", "__load(cart two)"},
      {"load \"x\"", "__load(x)"},
      {"ls", "ls()"},
      {"ls *", "ls(*)"},
      {"s", "vistra()"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.line);
    runner_machine m;
    reset_lua_machine();
    m.command(c.line);
    ASSERT_EQ(pstate.machine_state, MACHINE_RUNNING) << console_text();
    m.run();
    ASSERT_EQ(m.calls.size(), 1u);
    EXPECT_EQ(m.calls[0], c.call);
  }
}

TEST(Runner, ConfigLineGoesToTheSettingsCommand) {
  runner_machine m;
  reset_lua_machine();
  for (const char *line : {"config", "config volume 3", "configure()"}) m.command(line);
  EXPECT_EQ(config_commands, (std::vector<std::string>{"", "volume 3"}));
}

TEST(Runner, CommandSeesTheCartsGlobalsAndCarriesNoOverhead) {
  runner_machine m;
  m.start_cart({"score = 12"});
  m.run();
  EXPECT_GT(pstate.code_overhead, 0);
  m.command("printh(score + 1)");
  EXPECT_EQ(pstate.code_overhead, 0);
  EXPECT_EQ(pstate.running_is_cart, 0);
  m.run();
  EXPECT_EQ(joined(m.output), "13\n");
}

// ---- Stop, resume and frame steps -------------------------------------------------

TEST(Runner, ResumeContinuesAfterTheStopAndStepsRunOneFrame) {
  runner_machine m;
  m.start_cart({"printh(1) stop() for i=2,4 do printh(i) flip() end printh(5)"});
  m.run();
  EXPECT_EQ(joined(m.output), "1\n");
  EXPECT_EQ(pstate.run_result, RUN_STOPPED);
  EXPECT_EQ(pstate.cart_resumable, 1);

  run_program(".", 0);  // one frame
  m.run();
  EXPECT_EQ(joined(m.output), "1\n2\n");
  run_program("", 0);  // enter steps again
  m.run();
  EXPECT_EQ(joined(m.output), "1\n2\n3\n");
  run_program("resume", 0);
  EXPECT_EQ(pstate.frame_step_mode, 0);
  m.run();
  EXPECT_EQ(joined(m.output), "1\n2\n3\n4\n5\n");
  EXPECT_EQ(pstate.run_result, RUN_ENDED);
}

TEST(Runner, StopKeepsOnlyTheRegisterGroupsThePersistByteNames) {
  runner_machine m;
  m.on_flip = [] {
    pstate.ram[0x5F2E] = 1 << 6;  // keep the pen colour
    pstate.draw_state.screen_pal[1] = 9;
    pstate.draw_state.pen_colour = 3;
    pstate.draw_state.fill_pattern = 0x5A5A;
    pstate.draw_state.camera_x = 7;
  };
  m.start_cart({"flip() stop()"});
  m.run();
  ASSERT_EQ(pstate.run_result, RUN_STOPPED);
  EXPECT_EQ(pstate.draw_state.screen_pal[1], 1);
  EXPECT_EQ(pstate.draw_state.fill_pattern, 0);
  EXPECT_EQ(pstate.draw_state.pen_colour, 3);
  EXPECT_EQ(pstate.draw_state.camera_x, 0);
  EXPECT_EQ(pstate.suspend_reason, SUSPEND_BY_RUNNER);
}

// ---- The epilogue's main loop ------------------------------------------------------

TEST(Runner, MainLoopRunsInitThenUpdateAndDrawEachFrame) {
  runner_machine m;
  m.start_cart(
      {"n=0 function _init() printh(\"init\") end\n"
       "function _update() n=n+1 end function _draw() printh(n) end"});
  for (int i = 0; i < 3; i++) m.frame();
  EXPECT_EQ(joined(m.output), "init\n1\n2\n3\n");
  EXPECT_EQ(pstate.mainloop_exists, MAINLOOP_EPILOGUE);
  EXPECT_EQ(pstate.fps, 30);
  EXPECT_EQ(pstate.frame_ticks, 6) << "two 60 Hz ticks a frame";
  EXPECT_EQ(m.flips, 3);
}

TEST(Runner, Update60RunsTwiceAFrameWhenTheRateDrops) {
  runner_machine m;
  m.start_cart({"n=0 function _update60() n=n+1 end function _draw() printh(n) end"});
  m.frame();
  EXPECT_EQ(pstate.fps, 60);
  EXPECT_EQ(pstate.target_fps, 60);
  pstate.fps = 30;
  m.frame();
  EXPECT_EQ(joined(m.output), "1\n3\n");
}

TEST(Runner, CartsOwnMainLoopIsKept) {
  runner_machine m;
  m.start_cart(
      {"function _update() printh(\"update\") end\n"
       "function _mainloop() printh(\"own\") end"});
  m.run();
  EXPECT_EQ(joined(m.output), "own\n");
  EXPECT_EQ(pstate.mainloop_exists, MAINLOOP_CART);
}

// The epilogue's hook is a global that the cart may call too: a number that
// names no main loop stores none, and the cart runs on.
TEST(Runner, MainLoopHookStoresOnlyTheLoopsItKnows) {
  const struct {
    const char *n;
    int32_t stored;
  } cases[] = {{"1", MAINLOOP_CART}, {"2", MAINLOOP_EPILOGUE}, {"7", MAINLOOP_NONE}, {"-1", MAINLOOP_NONE}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.n);
    runner_machine m;
    int32_t at_flip = -99;
    m.on_flip = [&] { at_flip = pstate.mainloop_exists; };
    m.start_cart({std::string("_set_mainloop_exists(") + c.n + ") flip() printh(\"on\")"});
    m.run();
    EXPECT_EQ(at_flip, c.stored);
    EXPECT_EQ(joined(m.output), "on\n");
    EXPECT_EQ(pstate.run_result, RUN_ENDED);
  }
}

// Launching a cart from the library cache starts a quiet update check that
// keeps the download slot while the cart runs.
TEST(Runner, CartRunsWhileTheUpdateCheckDownloads) {
  runner_machine m;
  m.start_cart({"printh(1) flip() printh(2)"});
  pstate.download_state = DOWNLOAD_CHECKING;
  m.frame();
  EXPECT_EQ(pstate.download_state, DOWNLOAD_CHECKING) << "a slice leaves the slot alone";
  m.run();
  EXPECT_EQ(joined(m.output), "1\n2\n");
  EXPECT_EQ(pstate.run_result, RUN_ENDED);
}

// ---- The prelude --------------------------------------------------------------------

TEST(Runner, PreludeLibraryFunctions) {
  struct {
    const char *code;
    const char *output;
  } cases[] = {
      // all: deleting the current element does not skip the next one.
      {"t={1,2,3,4,5} for v in all(t) do printh(v) if v==2 then del(t,v) end end", "1\n2\n3\n4\n5\n"},
      {"t={1,nil,3} foreach(t, printh)", "1\n3\n"},
      {"for k in pairs(nil) do printh(k) end for k in ipairs(nil) do printh(k) end printh(\"none\")",
       "none\n"},
      {"for v in all(nil) do printh(v) end for v in all({}) do printh(v) end printh(\"none\")", "none\n"},
      {"print() print(nil) print(3, 1, 2)", "(none)\n[nil]\n3\n"},
      {"t=setmetatable({}, {__tostring=function() return \"tee\" end}) printh(tostr(t))", "tee\n"},
      {"printh(tostr(true))", "true\n"},
      {"menuitem(6, \"x\") printh(\"on\")", "on\n"},
      {"menuitem(\"a\") printh(\"not reached\")", "bad menuitem index\n"},
      {"printh(\x83 + \x97) printh(\x8b)", "8\n0\n"},
      {"printh(type(__pairs__)) printh(type(_refund_cpu_))", "nil\nnil\n"},
      // A global tostr of the cart's (the local-API line shadows the name in
      // the cart's own chunk) is the one that print, printh and stop use.
      {"_ENV.tostr=function(v) return \"<\"..v..\">\" end printh(5) print(6) stop(7)", "<5>\n<6>\n<7>\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.code);
    runner_machine m;
    m.start_cart({c.code});
    m.run();
    EXPECT_EQ(joined(m.output), c.output) << console_text();
  }
}

TEST(Runner, MenuItemsReachTheMachineAndTheirCallbacksRunAtFlip) {
  runner_machine m;
  m.start_cart({"menuitem(2, \"hello\", function(b) printh(b) end) flip() flip()"});
  m.frame();
  EXPECT_STREQ(pstate.menu_item[2], "hello");
  pstate.menu_item_selected[2] = 32;  // chosen with O
  m.run();
  EXPECT_EQ(joined(m.output), "32\n");
}

// A callback that keeps the menu open asks for it through the global extcmd,
// which the cart may replace as any other global.
TEST(Runner, MenuKeptOpenGoesThroughTheCartsExtcmd) {
  runner_machine m;
  m.start_cart(
      {"function extcmd(c, a) printh(c .. a) end "
       "menuitem(1, \"x\", function() return true end) flip() printh(\"on\")"});
  pstate.menu_item_selected[1] = 32;  // chosen with O
  m.run();
  EXPECT_EQ(joined(m.output), "pause1\non\n");
}

// The machine recognises the iterator of the prelude's all() and runs each
// of its calls in one step.
TEST(Runner, AllLoopsRunEachCallOfTheIteratorInOneStep) {
  runner_machine m;
  const int64_t before = luaV_list_steps;
  m.start_cart({"s=0 for v in all({1,2,3}) do s+=v end printh(s)"});
  m.run();
  EXPECT_EQ(joined(m.output), "6\n");
  EXPECT_EQ(luaV_list_steps - before, 4) << "three values and the end";
}

TEST(Runner, RefundsAreRefusedToProgramsThatNameTheRefund) {
  runner_machine m;
  m.start_cart({"-- no __refund_cpu__ here\nfunction _draw() end"});
  EXPECT_EQ(lua_get_cpu_refund_allowed(), 0);
  EXPECT_EQ(pstate.program_has_draw, 1);
  m.start_cart({"x=1"});
  EXPECT_EQ(lua_get_cpu_refund_allowed(), 1);
  EXPECT_EQ(pstate.program_has_draw, 0);
}

TEST(Runner, LocalApiLineCopiesGlobalsOnceUnlessGlobalApiIsSet) {
  for (int global_api : {0, 1}) {
    SCOPED_TRACE(global_api);
    runner_machine m;
    pstate.global_api = global_api;
    m.start_cart({"function later() mid(5) end _ENV.mid = nil later()"});
    m.run();
    if (global_api) {
      EXPECT_EQ(pstate.run_result, RUN_RUNTIME_ERROR);
      EXPECT_TRUE(m.calls.empty());
    } else {
      EXPECT_EQ(pstate.run_result, RUN_ENDED) << console_text();
      EXPECT_EQ(m.calls, std::vector<std::string>{"mid(5)"});
    }
  }
}

// ---- The adaptive frame rate ---------------------------------------------------------

TEST(Runner, OverrunHalvesTheRateAndALightFrameRestoresIt) {
  runner_machine m;
  pstate.fps = pstate.target_fps = 60;
  pstate.frame_overrun = 1;
  update_frame_rate();
  EXPECT_EQ(pstate.fps, 30);
  EXPECT_EQ(pstate.frame_overrun, 0);
  const int32_t slot = resource_ring_index;
  EXPECT_EQ(resource_ring[slot].reason, 9);
  // A light frame (well under the budget, quick) at the engine's 60 fps.
  pstate.cpu_marks[0] = 0;
  pstate.cpu_marks[2] = 1000;
  update_frame_rate();
  EXPECT_EQ(pstate.fps, 60);
  EXPECT_EQ(resource_ring[slot].reason, 11);
}

TEST(Runner, SlowHostDropsSixtyToThirtyAndRepeatedDropsCostAPenalty) {
  runner_machine m;
  brel_system_active = 1;  // the application counts as active
  // The engine's clock stands still (the test clock, never moved on): the
  // two drops below are "within 2 s" however slow the machine.
  cconfig.test_clock = 1;
  pstate.fps = pstate.target_fps = 60;
  pstate.last_fps_drop_time = brel_get_time() - 5000;
  for (int32_t &f : pstate.fps_history) f = 40;
  update_frame_rate();
  EXPECT_EQ(pstate.fps, 30);
  EXPECT_EQ(resource_ring[resource_ring_index].reason, 8);
  EXPECT_EQ(pstate.fps_penalty, 0);
  pstate.fps = 60;
  update_frame_rate();
  EXPECT_EQ(pstate.fps, 30);
  EXPECT_EQ(resource_ring[resource_ring_index].reason, 10) << "a second drop within 2 s";
  EXPECT_EQ(pstate.fps_penalty, 1);
  cconfig.test_clock = 0;
}

// ---- The dialect through the runner ------------------------------------------------

TEST(Runner, DialectShorthandsRunAndKeepTheirLines) {
  runner_machine m;
  m.start_cart(
      {"a=1 a+=2 b=\"x!=y\" if (a!=3) a=0\n"
       "?a..b\n"
       "--[[ a comment\nover lines ]] t={n=5} t.n*=2 while (t.n>12) t.n-=1\n"
       "?t.n\n"
       "undefined_call()"});
  m.run();
  EXPECT_EQ(joined(m.output), "3x!=y\n10\n");
  EXPECT_EQ(printed_lines.front(), "runtime error line 6 tab 0") << console_text();
}

TEST(Runner, CartIdOfAFileName) {
  struct {
    const char *name;
    const char *id;
  } cases[] = {
      {"/home/u/.kirna/bbs/carts/space-race_2.kn.png", "space-race_2"},
      {"/x/Mixed.KN", "ixed"},
      {"abc.txt", ""},
      {".kn", ""},
      {"a b.kn", "b"},
  };
  for (const auto &c : cases) EXPECT_STREQ(get_lid_from_filename(c.name), c.id) << c.name;
}

// ---- Performance monitor -------------------------------------------------------------

TEST(Runner, MonitorDrawsOnlyWhileTheCartRuns) {
  runner_machine m;
  cbitmap *screen = brel_create_bitmap(128, 128, 8);
  brel_rectfill(screen, 0, 0, 127, 127, 5);
  draw_resource_data(screen);  // nothing runs
  EXPECT_EQ(pixel(screen, 59, 3), 5);
  m.start_cart({"while true do end"});
  m.frame();
  record_resource_data();
  draw_resource_data(screen);
  EXPECT_EQ(pixel(screen, 59, 3), 0) << "the outline";
  EXPECT_EQ(pixel(screen, 124, 27), 0);
  // The spinner needs a frame that has run 120 frames' budget without a
  // flip, after the first 240 ticks of a program that draws.
  brel_rectfill(screen, 0, 0, 127, 127, 5);
  pstate.program_has_draw = 1;
  pstate.frame_ticks = 100;
  cpu_cycles_frame = 121 * 279620;
  draw_cpu_spinner(screen);
  pstate.frame_ticks = 300;
  pstate.program_has_draw = 0;
  draw_cpu_spinner(screen);
  pstate.program_has_draw = 1;
  cpu_cycles_frame = 100 * 279620;
  draw_cpu_spinner(screen);
  for (int y = 0; y < 12; y++)
    for (int x = 0; x < 12; x++) ASSERT_EQ(pixel(screen, x, y), 5) << x << "," << y;
  brel_destroy_bitmap(screen);
}

// The graph: one column a slot from x = 60 (the slot being filled) to 123
// (the newest); the figures: frame rates, the newest slot's CPU and the mean
// of all 64, or the engine's frame rate while left shift is held.
TEST(Runner, MonitorShowsTheSamplesAndTheirFigures) {
  runner_machine m;
  m.start_cart({"while true do end"});
  ASSERT_TRUE(use_console_font());
  for (resource_sample &s : resource_ring) s = {0, 0x4000, 0, 6, 0, 0, 60, 0};
  resource_ring_index = 10;
  resource_ring[10].cpu = 0x2000;  // being filled
  resource_ring[10].accumulator = 0x20000;
  resource_ring[9].cpu = 0x8000;  // newest
  resource_ring[9].engine_fps = 57;
  resource_ring[20].colour = 7;  // an overrun
  resource_ring[30] = {0, 0x30000, 0, 14, 0, 0, 60, 0};
  resource_ring[40].colour = 0;
  resource_ring[50].accumulator = 0x20000;
  resource_ring[51].accumulator = 0x10000;
  resource_ring[52].skipped = 3;
  struct pixel_case {
    int x, y, colour;
    const char *why;
  } pixels[] = {
      {123, 14, 6, "the newest slot at x = 123: cpu 0.5 is 5 rows up"},
      {61, 17, 6, "the oldest at x = 61"},
      {60, 18, 6, "the slot being filled at x = 60"},
      {60, 6, 0, "the slot being filled has no accumulator point: the darkened box"},
      {70, 17, 7, "an overrun's colour"},
      {80, 4, 14, "cpu clamped to one and a half frames"},
      {90, 17, 1, "colour 0 is drawn in 1"},
      {100, 6, 8, "an accumulator over two steps"},
      {101, 4, 2, "an accumulator of one step"},
      {102, 16, 2, "three skipped passes"},
      {103, 19, 2, "no skipped pass"},
      {59, 3, 0, "the outline"},
      {124, 27, 0, "the outline"},
  };
  struct text_case {
    int32_t fps, shift;
    const char *text;
    int32_t colour;
  } texts[] = {
      // The mean: 61 slots of 0.25, the newest 0.5, the one being filled
      // 0.125 and slot 30's 3.0 (not clamped here).
      {30, 0, "30/30 0.50 0.29", 13},
      {15, 0, "15/30 0.50 0.29", 8},
      {30, 1, "30/30 57.0 fps", 13},
  };
  cbitmap *screen = brel_create_bitmap(128, 128, 8);
  cbitmap *expected = brel_create_bitmap(128, 128, 8);
  for (const text_case &t : texts) {
    pstate.fps = t.fps;
    pstate.target_fps = 30;
    brelkey[225] = uint8_t(t.shift);
    brel_rectfill(screen, 0, 0, 127, 127, 5);
    draw_resource_data(screen);
    for (const pixel_case &p : pixels) EXPECT_EQ(pixel(screen, p.x, p.y), p.colour) << p.why;
    // The figures, as the system font draws them over the darkened box.
    brel_rectfill(expected, 0, 0, 127, 127, 5);
    draw_tinted_rect_adaptive(expected, 60, 4, 123, 26, 0);
    brel_set_clip(expected, 60, 4, 124, 27);
    brel_draw_text_ex(expected, t.text, pstate.system_font, 63, 20, BREL_TEXT_COLOUR, t.colour);
    brel_reset_clip(expected);
    EXPECT_EQ(picture(screen, 60, 20, 64, 7), picture(expected, 60, 20, 64, 7)) << t.text;
    EXPECT_NE(picture(expected, 60, 20, 64, 7), std::string(64 * 7 + 6, '.')) << "some text was drawn";
  }
  brelkey[225] = 0;
  brel_destroy_bitmap(screen);
  brel_destroy_bitmap(expected);
}

TEST(Runner, CyclesAsAFractionOfTheFrameBudget) {
  runner_machine m;
  const struct {
    int32_t target_fps, cycles, fraction;
  } cases[] = {
      {30, 279620, 0x10000},  // 8,388,608 / 30
      {60, 139810, 0x10000},        {30, 139810, 0x8000},
      {0, 279620, 0x10000},  // no target: the budget of 30 frames a second
      {30, 120 * 279620, 0x780000},
  };
  for (const auto &c : cases) {
    pstate.target_fps = c.target_fps;
    EXPECT_EQ(cycles_2_frame_capacity(c.cycles), c.fraction) << c.target_fps << " " << c.cycles;
  }
}

// A cart that has spent 120 frames' budget without ending its frame gets
// lights in the top-left corner: 3x3 squares at x, y = 3, 5, 7, black with a
// centre of 12, 14 (one counter) or 7 (the other).
TEST(Runner, SpinnerLightsStayInTheirSquares) {
  runner_machine m;
  m.start_cart({"function _draw() end while true do end"});
  m.frame();
  pstate.program_has_draw = 1;
  pstate.frame_ticks = 240;
  pstate.target_fps = 30;
  cpu_cycles_frame = 120 * 279620;
  cbitmap *screen = brel_create_bitmap(128, 128, 8);
  // The pattern follows the clock (a step every 120 ms); a few steps light
  // nothing, so a dark one is drawn again at the next step.
  int lit = 0;
  for (int attempt = 0; attempt < 3 && !lit; attempt++) {
    if (attempt) brel_delay(130);
    brel_rectfill(screen, 0, 0, 127, 127, 5);
    draw_cpu_spinner(screen);
    for (int y = 0; y < 128; y++)
      for (int x = 0; x < 128; x++) {
        const int v = pixel(screen, x, y);
        if (v == 5) continue;
        ASSERT_TRUE(x >= 3 && x <= 9 && y >= 3 && y <= 9) << x << "," << y << " outside the corner";
        const bool centre = x % 2 == 0 && y % 2 == 0;
        if (centre && v != 0) {
          EXPECT_TRUE(v == 12 || v == 14 || v == 7) << x << "," << y << ": " << v;
          lit++;
        } else {
          EXPECT_EQ(v, 0) << x << "," << y;
        }
      }
  }
  EXPECT_GT(lit, 0) << picture(screen, 0, 0, 12, 12);
  brel_destroy_bitmap(screen);
}

TEST(Runner, ResourceRingKeepsSixtyFourSamples) {
  runner_machine m;
  m.start_cart({"while true do end"});
  const int32_t start = resource_ring_index;
  for (int i = 0; i < 64; i++) record_resource_data();
  EXPECT_EQ(resource_ring_index, start);
  m.frame();
  record_resource_data();
  const resource_sample &s = resource_ring[(resource_ring_index + 63) % 64];
  EXPECT_GE(s.cpu, 0x10000) << "a whole frame's budget spent";
  EXPECT_EQ(s.colour, 6);
  EXPECT_GT(s.memory, 0);
}
