// The program control API: printh's outputs and limits, load and the run
// chain, run, stop, extcmd, the console commands and the message-only
// functions.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "console/api.h"
#include "console/run.h"
#include "engine/mem.h"
#include "lang/lauxlib.h"
#include "storage/charset.h"
#include "tests/console/machine_support.h"
#include "tests/console/run_support.h"
#include "tests/console/script_support.h"

namespace {

struct program_cart : fresh_machine, cart_script {
  void ok(const std::string &src) { ASSERT_EQ(run(src), LUA_OK) << src << ": " << error; }
};

// ---- printh ---------------------------------------------------------------------

TEST(Printh, StandardOutput) {
  program_cart c;
  testing::internal::CaptureStdout();
  c.ok("printh(\"Hello\") printh(1.5) printh(true) printh({}) printh(\"a\\0b\") printh()");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Hello\n1.5\ntrue\n[table]\na\n")
      << "a zero byte ends the text, the line break always follows; no argument prints nothing";
  testing::internal::CaptureStdout();
  c.ok("printh(\"\\128\\31Ab\")");
  char utf8[64];
  convert_glyphs_to_escaped_ex("\x80\x1f" "Ab", utf8, 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string(utf8) + "\n");
  EXPECT_GT(std::strlen(utf8), 4u) << "console glyphs come out as UTF-8, letters as letters";
}

TEST(Printh, LogFileNames) {
  scratch_folder out;
  program_cart c;
  c.ok("printh(\"one\", \"log\") printh(\"two\", \"log\")");
  EXPECT_EQ(out.read("log.knl"), "one\ntwo\n") << "appended, \".knl\" added";
  c.ok("printh(\"three\", \"log.knl\", true)");
  EXPECT_EQ(out.read("log.knl"), "three\n") << "overwrite truncates";
  c.ok("printh(\"x\", \"data.csv\") printh(\"y\", \"name.kn\") printh(\"z\", \"a b_c.1\")");
  EXPECT_EQ(out.read("data.csv"), "x\n");
  EXPECT_EQ(out.read("name.kn.knl"), "y\n") << "only the log kinds keep their extension";
  EXPECT_EQ(out.read("a b_c.1.knl"), "z\n");
  c.ok("printh(\"cut\\0off\", \"cut.txt\") printh(\"more\", \"cut.txt\")");
  EXPECT_EQ(out.read("cut.txt"), "cutmore\n") << "a zero byte ends the text without a line break";
  c.ok("printh(\"x\", nil) printh(\"x\", {})");
  EXPECT_TRUE(status_messages.empty()) << "a file argument without text writes nothing";

  for (const char *name : {"Log", "../log", "a/../b", "/tmp/log", "log!", "log\\\\x", "tab\\tname"}) {
    const std::string src = std::string("printh(\"x\", \"") + name + "\")";
    EXPECT_NE(c.run(src), LUA_OK) << name;
    EXPECT_EQ(c.error, "printh: bad log file name") << name;
  }
  c.ok("printh(\"x\", \"nofolder/log\")");
  EXPECT_EQ(status_messages, std::vector<std::string>{"printh: could not write file @1500"})
      << "a folder that does not exist is a failed write, not an error";

  char path[1024];
  EXPECT_EQ(get_knl_log_file_name(std::string(1020, 'a').c_str(), path, 1023, 0), 1) << "too long for the path";
  EXPECT_EQ(get_knl_log_file_name("log", path, 1024, 0), 1) << "larger buffer than the paths allow";
}

TEST(Printh, FileAndByteLimitsOfOneProgram) {
  scratch_folder out;
  program_cart c;
  c.ok("for i = 1, 64 do printh(i, \"f\" .. i) end printh(\"again\", \"f1\")");
  EXPECT_EQ(out.read("f1.knl"), "1\nagain\n") << "a file already written does not count again";
  EXPECT_NE(c.run("printh(\"x\", \"f65\")"), LUA_OK);
  EXPECT_EQ(c.error, "too many printh files");
  EXPECT_FALSE(out.exists("f65.knl"));
  reset_printh_limits();
  c.ok("printh(\"x\", \"f65\")");

  // 10 MiB in all: the write that would reach it fails and writes nothing.
  reset_printh_limits();
  const std::string big(6 << 20, 'x');
  lua_pushlstring(c.L, big.data(), big.size());
  lua_setglobal(c.L, "big");
  c.ok("printh(big, \"big\")");
  EXPECT_NE(c.run("printh(big, \"big\")"), LUA_OK);
  EXPECT_EQ(c.error, "printh: too much log data (10mb max)");
  EXPECT_EQ(out.read("big.knl").size(), big.size() + 1);
}

TEST(Printh, Clipboard) {
  program_cart c;
  c.ok("printh(\"copy\\128\", \"@clip\")");
  ASSERT_NE(clip_text, nullptr);
  char utf8[64];
  convert_glyphs_to_escaped_ex("copy\x80", utf8, 1);
  EXPECT_STREQ(clip_text, utf8) << "kept in its UTF-8 form";
  c.ok("printh(12, \"@clip\")");
  EXPECT_STREQ(clip_text, "12");
  brel_free(clip_text);
  clip_text = nullptr;
}

// A cart's printh lines reach standard output, with the console's string
// functions, and the limits start afresh for a program that follows a
// console command.
TEST(Printh, ThroughTheRunner) {
  scratch_folder out;
  runner_machine m;
  m.keep_real = {"__printh", "__tostr"};
  testing::internal::CaptureStdout();
  m.start_cart({"printh(\"start\") printh(tostr(255, 1)) printh(nil)\n"
                "local t = split(\"3,4,five\") printh(t[1] + t[2] .. sub(t[3], 2, 3) .. chr(33))\n"
                "for i = 1, 64 do printh(i, \"log\" .. i) end\n",
                "printh(\"tab 1 runs too\")"});
  m.run();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "start\n0x00ff.0000\n[nil]\n7iv!\ntab 1 runs too\n");
  EXPECT_EQ(pstate.run_result, RUN_ENDED) << console_text();

  m.command("printh(\"x\", \"log65\")");
  m.run();
  EXPECT_EQ(pstate.run_result, RUN_RUNTIME_ERROR) << "a command after the cart keeps the cart's count";
  m.command("printh(\"y\", \"log65\")");
  m.run();
  EXPECT_EQ(pstate.run_result, RUN_ENDED) << "after a command the next one starts afresh: " << console_text();
  EXPECT_EQ(out.read("log65.knl"), "y\n");
}

}  // namespace

namespace {

// Memory, arithmetic and cart data in a cart run through the runner: the
// words a cart sets survive into its next run through the cart-data file.
TEST(ThroughTheRunner, CartDataAcrossRuns) {
  scratch_folder home;
  std::snprintf(pstate.cdata_path, sizeof pstate.cdata_path, "%s/", home.path.c_str());
  const std::string cart =
      "cartdata(\"runner_test\") printh(dget(0))\n"
      "dset(0, dget(0) + 1.5)\n"
      "poke2(0x4300, -2) memcpy(0x4310, 0x4300, 2)\n"
      "printh(peek2(0x4310) .. \" \" .. flr(-0.5) .. \" \" .. mid(3, 1, 2) .. \" \" .. tostr(band(0x0f, 0x3c), 1))\n";
  for (const char *expected : {"0\n-2 -1 2 0x000c.0000\n", "1.5\n-2 -1 2 0x000c.0000\n"}) {
    runner_machine m;
    std::snprintf(pstate.cdata_path, sizeof pstate.cdata_path, "%s/", home.path.c_str());
    m.keep_real = {"__printh", "__tostr", "mid"};
    testing::internal::CaptureStdout();
    m.start_cart({cart});
    m.run();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), expected) << console_text();
    EXPECT_EQ(pstate.run_result, RUN_ENDED);
  }
  EXPECT_EQ(home.read("runner_test.knd.txt").substr(0, 8), "00030000") << "saved when the program ended";
}

}  // namespace
