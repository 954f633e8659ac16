// The program control API: printh's outputs and limits, load and the run
// chain, run, stop, extcmd, the console commands and the message-only
// functions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "console/api.h"
#include "console/app.h"
#include "console/include.h"
#include "console/run.h"
#include "console/working.h"
#include "engine/brel.h"
#include "engine/clock.h"
#include "engine/config.h"
#include "engine/folders.h"
#include "engine/mem.h"
#include "engine/paths.h"
#include "engine/sdl2.h"
#include "lang/lauxlib.h"
#include "storage/cart.h"
#include "storage/charset.h"
#include "storage/disk.h"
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
  // clang-format off
  convert_glyphs_to_escaped_ex("\x80\x1f" "Ab", utf8, 1);
  // clang-format on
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
  EXPECT_EQ(get_knl_log_file_name(std::string(1020, 'a').c_str(), path, 1023, 0), 1)
      << "too long for the path";
  EXPECT_EQ(get_knl_log_file_name("log", path, 1024, 0), 1) << "larger buffer than the paths allow";
}

// A link anywhere in a log file's name (planted in the output folder or on
// the desktop) is never followed: the files it points at stay as they were,
// and nothing new is made beside them. A real folder in the name is used.
TEST(Printh, ALinkInTheLogFileNameIsNotFollowed) {
  scratch_folder out;
  program_cart c;
  const std::string elsewhere = out.path + ".elsewhere";
  std::filesystem::create_directories(elsewhere);
  std::ofstream(elsewhere + "/precious.txt") << "the user's file\n";
  std::filesystem::create_symlink(elsewhere + "/precious.txt", out.path + "/out.txt");
  std::filesystem::create_symlink(elsewhere + "/missing.txt", out.path + "/dangling.txt");
  c.ok("printh(\"x\", \"out.txt\") printh(\"y\", \"out.txt\", true) printh(\"z\", \"dangling.txt\")");
  std::ifstream in(elsewhere + "/precious.txt");
  const std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(kept, "the user's file\n");
  EXPECT_FALSE(std::filesystem::exists(elsewhere + "/missing.txt"));
  EXPECT_EQ(status_messages.size(), 3u) << "each refused write is a failed write";
  EXPECT_TRUE(std::filesystem::is_symlink(out.path + "/out.txt"));

  // A linked folder, below the output folder and below the desktop.
  const std::string desk = out.path + "/desk";
  std::filesystem::create_directories(desk + "/real");
  std::filesystem::create_directories(out.path + "/real");
  std::filesystem::create_symlink(elsewhere, out.path + "/docs");
  std::filesystem::create_symlink(elsewhere, desk + "/docs");
  std::filesystem::create_symlink(elsewhere, desk + "/real/deeper");
  std::snprintf(cconfig.desktop_path, sizeof cconfig.desktop_path, "%s/", desk.c_str());
  status_messages.clear();
  c.ok(
      "printh(\"x\", \"docs/precious.txt\", true) printh(\"x\", \"docs/new.txt\")"
      "printh(\"x\", \"docs/precious.txt\", true, true) printh(\"x\", \"real/deeper/new.txt\", false, true)"
      "printh(\"x\", \"real//docs/new.txt\", false, true)");
  EXPECT_EQ(status_messages.size(), 5u) << "each refused write is a failed write";
  std::ifstream again(elsewhere + "/precious.txt");
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>()),
            "the user's file\n");
  EXPECT_FALSE(std::filesystem::exists(elsewhere + "/new.txt"));
  c.ok("printh(\"in\", \"real/log.txt\") printh(\"on\", \"real//log.txt\", false, true)");
  EXPECT_EQ(out.read("real/log.txt"), "in\n");
  EXPECT_EQ(out.read("desk/real/log.txt"), "on\n");

  cconfig.desktop_path[0] = 0;
  std::filesystem::remove_all(elsewhere);
}

// A log file for the desktop makes $HOME/Desktop when it is missing, as
// captures do. A write that still fails says so: a status message, or in an
// exec run (which shows none) a console line, once a file.
TEST(Printh, TheDesktopIsMadeAndAFailedWriteIsSaid) {
  scratch_folder out;
  program_cart c;
  const char *home_before = std::getenv("HOME");
  const std::string kept_home = home_before ? home_before : "";
  const std::string user = out.path + "/user";
  std::filesystem::create_directories(user);
  setenv("HOME", user.c_str(), 1);
  cconfig.desktop_path[0] = 0;

  c.ok("printh(\"made\", \"log\", false, true)");
  EXPECT_EQ(out.read("user/Desktop/log.knl"), "made\n");
  EXPECT_TRUE(status_messages.empty());

  std::filesystem::remove_all(user + "/Desktop");
  std::ofstream(user + "/Desktop") << "a file where the desktop would be\n";
  printed_lines.clear();
  c.ok("printh(\"lost\", \"log\", false, true)");
  EXPECT_EQ(status_messages, std::vector<std::string>{"printh: could not write file @1500"});
  EXPECT_TRUE(printed_lines.empty());

  status_messages.clear();
  pstate.exec_mode = 1;
  c.ok("printh(\"lost\", \"log\", false, true) printh(\"again\", \"log\", false, true)");
  c.ok("printh(\"lost\", \"other.txt\", false, true)");
  EXPECT_TRUE(status_messages.empty());
  EXPECT_EQ(printed_lines,
            (std::vector<std::string>{"printh: could not write file " + user + "/Desktop/log.knl",
                                      "printh: could not write file " + user + "/Desktop/other.txt"}));

  // A link to nothing at the desktop's name is no desktop either.
  std::filesystem::remove(user + "/Desktop");
  std::filesystem::create_symlink(out.path + "/nowhere", user + "/Desktop");
  printed_lines.clear();
  reset_printh_limits();
  c.ok("printh(\"lost\", \"log\", false, true)");
  EXPECT_EQ(printed_lines,
            std::vector<std::string>{"printh: could not write file " + user + "/Desktop/log.knl"});
  EXPECT_FALSE(std::filesystem::exists(out.path + "/nowhere"));
  pstate.exec_mode = 0;

  if (home_before) setenv("HOME", kept_home.c_str(), 1);
  else unsetenv("HOME");
}

// A name that begins with "." or whose last part is empty is written as
// the name rule reads it, ".knl" appended unless its extension is a kept
// one, in the output folder or on the desktop; one holding ".." is still
// refused, whatever else it holds.
TEST(Printh, ADottedLogFileNameIsWritten) {
  scratch_folder out;
  program_cart c;
  std::filesystem::create_directories(out.path + "/desk/sub");
  std::filesystem::create_directories(out.path + "/sub");
  std::snprintf(cconfig.desktop_path, sizeof cconfig.desktop_path, "%s/desk/", out.path.c_str());
  const struct {
    const char *name;
    bool desktop;
    const char *file;  // below the scratch folder
  } cases[] = {{".log", false, ".log.knl"},
               {".txt", false, ".txt"},
               {"sub/", false, "sub/.knl"},
               {"", false, ".knl"},
               {".", false, "..knl"},
               {"sub/.notes.csv", false, "sub/.notes.csv"},
               {".bashrc", true, "desk/.bashrc.knl"},
               {"sub/", true, "desk/sub/.knl"},
               {"sub/.", true, "desk/sub/..knl"}};
  for (const bool exec : {true, false}) {
    pstate.exec_mode = exec;
    reset_printh_limits();
    for (const auto &k : cases) {
      SCOPED_TRACE(k.name);
      printed_lines.clear();
      status_messages.clear();
      const std::string text = std::string(exec ? "exec " : "window ") + k.name;
      c.ok(std::string("printh(\"") + text + "\", \"" + k.name + "\", true, " +
           (k.desktop ? "true" : "false") + ")");
      EXPECT_EQ(out.read(k.file), text + "\n");
      EXPECT_TRUE(printed_lines.empty()) << printed_lines.front();
      EXPECT_TRUE(status_messages.empty()) << status_messages.front();
    }
  }
  pstate.exec_mode = 0;
  for (const char *name : {"..", "..log", "...txt", "sub/..", "./..", ".a..b", "sub/../.log"}) {
    EXPECT_NE(c.run(std::string("printh(\"x\", \"") + name + "\", false, true)"), LUA_OK) << name;
    EXPECT_EQ(c.error, "printh: bad log file name") << name;
  }
  EXPECT_FALSE(out.exists("...knl")) << "nothing is written for a refused name";
  cconfig.desktop_path[0] = 0;
}

// A refused log file makes no desktop folder, $HOME/Desktop or the folder
// chosen for it: a bad name, a log in a folder of the missing
// desktop, a log past the program's limits. Only a log that is written
// makes it.
TEST(Printh, ARefusedLogMakesNoDesktop) {
  scratch_folder out;
  program_cart c;
  const std::string kept_home = std::getenv("HOME") ? std::getenv("HOME") : "";
  const struct {
    const char *why;
    std::string chosen;  // empty: $HOME/Desktop
  } desktops[] = {{"$HOME/Desktop", ""}, {"a chosen desktop", out.path + "/chosen/"}};
  for (const auto &desktop : desktops) {
    reset_printh_limits();
    std::filesystem::create_directories(out.path + "/user");
    setenv("HOME", (out.path + "/user").c_str(), 1);
    std::snprintf(cconfig.desktop_path, sizeof cconfig.desktop_path, "%s", desktop.chosen.c_str());
    const std::string folder = desktop.chosen.empty() ? out.path + "/user/Desktop" : desktop.chosen;
    c.ok("printh(\"x\", \"sub/log\", false, true)");
    EXPECT_NE(c.run("printh(\"x\", \"Bad\", false, true)"), LUA_OK);
    // Log files in the output folder up to the limit, then one on the desktop.
    for (int i = 0; i < 64; i++)
      if (c.run("printh(\"x\", \"f" + std::to_string(i) + "\")") != LUA_OK) break;
    EXPECT_NE(c.run("printh(\"x\", \"one_too_many\", false, true)"), LUA_OK);
    EXPECT_EQ(c.error, "too many printh files");
    EXPECT_FALSE(std::filesystem::exists(folder)) << desktop.why;
    reset_printh_limits();
    c.ok("printh(\"made\", \"log\", false, true)");
    EXPECT_TRUE(std::filesystem::exists(folder + "/log.knl")) << desktop.why;
  }
  cconfig.desktop_path[0] = 0;
  if (kept_home.empty()) unsetenv("HOME");
  else setenv("HOME", kept_home.c_str(), 1);
}

// A log for a desktop whose path does not fit the path buffers (a HOME too
// long) is refused as a bad name, and nothing is written anywhere: above
// all not "log.knl" in the current folder, where a log would go with no
// desktop at all.
TEST(Printh, ADesktopPathThatDoesNotFitTakesNoLog) {
  scratch_folder out;
  program_cart c;
  const std::string current = out.path + "/current";
  std::filesystem::create_directories(current);
  const auto everything = [&out] {
    std::vector<std::string> names;
    for (const auto &e : std::filesystem::recursive_directory_iterator(out.path)) names.push_back(e.path());
    std::sort(names.begin(), names.end());
    return names;
  };
  const std::vector<std::string> before = everything();
  const std::filesystem::path kept_folder = std::filesystem::current_path();
  const char *home_before = std::getenv("HOME");
  const std::string kept_home = home_before ? home_before : "";
  std::filesystem::current_path(current);
  setenv("HOME", ("/" + std::string(BREL_PATH_MAX, 'h')).c_str(), 1);
  cconfig.desktop_path[0] = 0;
  const int result = c.run("printh(\"x\", \"log\", false, true)");
  std::filesystem::current_path(kept_folder);
  if (home_before) setenv("HOME", kept_home.c_str(), 1);
  else unsetenv("HOME");
  EXPECT_NE(result, LUA_OK);
  EXPECT_EQ(c.error, "printh: bad log file name");
  EXPECT_TRUE(std::filesystem::is_empty(current));
  EXPECT_EQ(everything(), before);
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

  // Line breaks count: empty lines cannot grow a file past the limit.
  reset_printh_limits();
  const std::string almost(0xA00000 - 2, 'x');
  lua_pushlstring(c.L, almost.data(), almost.size());
  lua_setglobal(c.L, "almost");
  c.ok("printh(almost, \"almost\")");
  EXPECT_NE(c.run("printh(\"\", \"almost\")"), LUA_OK);
  EXPECT_EQ(c.error, "printh: too much log data (10mb max)");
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
  m.start_cart(
      {"printh(\"start\") printh(tostr(255, 1)) printh(nil)\n"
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
      "printh(peek2(0x4310) .. \" \" .. flr(-0.5) .. \" \" .. mid(3, 1, 2) .. \" \" .. tostr(band(0x0f, "
      "0x3c), 1))\n";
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

namespace {

// ---- The console commands' gate ---------------------------------------------------

struct command_case {
  const char *call;
  const char *printed;  // console lines joined with "|", as "colour:text"
};

std::string printed() {
  std::string out;
  for (size_t i = 0; i < printed_lines.size(); i++)
    out += (i ? "|" : "") + std::to_string(printed_colours[i]) + ":" + printed_lines[i];
  return out;
}

TEST(ConsoleCommands, RefusedWhileTheCartRuns) {
  for (const char *call :
       {"help()", "info()", "cd(\"x\")", "mkdir(\"x\")", "folder()", "install_demos()", "install_games()",
        "keyconfig()", "vistra()", "shutdown()", "exit()", "reboot()", "backup()"}) {
    program_cart c;
    pstate.running_is_cart = 1;
    brel_quit = 0;
    c.ok(call);
    EXPECT_EQ(printed(), "") << call;
    EXPECT_TRUE(shell_calls.empty()) << call;
    EXPECT_EQ(pstate.pending_command, COMMAND_NONE) << call;
    EXPECT_EQ(brel_quit, 0) << call;
  }
  program_cart c;
  pstate.running_is_cart = 1;
  c.ok("save(\"x\")");
  EXPECT_EQ(printed(), "6:can not save while running");
}

TEST(ConsoleCommands, FromTheConsoleOrInExecMode) {
  {
    program_cart c;
    c.ok("help()");
    EXPECT_EQ(printed_lines.size(), 19u);
    EXPECT_EQ(printed_lines[1], "commands");
    EXPECT_EQ(printed_colours[10], 14) << printed_lines[10];
  }
  {
    program_cart c;
    pstate.running_is_cart = 1;
    pstate.exec_mode = 1;
    c.ok("vistra() keyconfig() install_demos() install_games()");
    EXPECT_EQ(printed(), "6:vistra is not available|6:in this version.|14:installing games to /games/");
    EXPECT_EQ(shell_calls, (std::vector<std::string>{"keyconfig_init", "install_demo_carts",
                                                     "install_preloaded_bbs_carts"}));
    EXPECT_EQ(pstate.special_mode, SPECIAL_KEYCONFIG);
  }
  {
    program_cart c;
    brel_quit = 0;
    EXPECT_EQ(c.run("shutdown() x = 1"), LUA_YIELD) << "ends the slice";
    EXPECT_EQ(brel_quit, 1);
    brel_quit = 0;
    EXPECT_EQ(c.run("reboot()"), LUA_YIELD);
    EXPECT_EQ(pstate.pending_command, COMMAND_REBOOT);
    EXPECT_EQ(app.kiosk, 0);
  }
  {
    program_cart c;
    c.ok("ls(\"*.kn\") dir()");
    EXPECT_EQ(shell_calls, (std::vector<std::string>{"kirna_list_files(*.kn)", "kirna_list_files()"}));
    pstate.running_is_cart = 1;
    c.ok("ls()");
    EXPECT_EQ(shell_calls.size(), 2u) << "a running cart lists nothing";
  }
  {
    program_cart c;
    c.ok("folder(\"nope\")");
    EXPECT_EQ(printed(), "14:useage: folder [location]|6:locations:|6:backups config bbs desktop");
    printed_lines.clear();
    printed_colours.clear();
    c.ok("folder(5)");
    EXPECT_EQ(printed(), "14:useage: folder [location]|6:locations:|6:backups config bbs desktop")
        << "a number is a location by its text";
  }
}

// folder() at the console and extcmd("folder") from a cart hand the folder's
// path, unchanged, to the desktop's opener as its one argument: a fake
// "xdg-open" first on PATH records what it gets. At most one opener starts a
// second, so the calls are spaced.
TEST(ConsoleCommands, FoldersReachTheOpenerAsOneArgument) {
  scratch_folder root;
  const std::string odd = root.path + "/a b;$(touch " + root.path + "/x) 'q\"";
  std::filesystem::create_directories(odd + "/sub");
  const std::string record = root.path + "/record.txt", opener = root.path + "/xdg-open";
  std::FILE *script = std::fopen(opener.c_str(), "w");
  ASSERT_NE(script, nullptr);
  std::fprintf(script, "#!/bin/sh\nfor a in \"$@\"; do printf '%%s\\n' \"$a\" >> '%s'; done\n",
               record.c_str());
  std::fclose(script);
  std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
  const std::string path_was = std::getenv("PATH") ? std::getenv("PATH") : "";
  setenv("PATH", (root.path + ":" + path_was).c_str(), 1);
  // folder("config") with an application-data folder whose path cannot
  // name anything (1,023 bytes: no room for its '/') opens nothing, above
  // all not the current folder; the folder() after it is then the call's
  // one opener.
  const std::string too_long = root.path + "/" + std::string(BREL_PATH_MAX - 2 - root.path.size(), 'h');
  const struct {
    const char *call;
    int32_t running_is_cart;
    std::string opened;
    std::string home;  // the application data's folder (empty: the scratch folder)
  } cases[] = {
      {"folder()", 0, odd + "/sub", ""},
      {"folder(\"backups\")", 0, root.path + "/backup", ""},
      {"extcmd(\"folder\")", 1, output_folder, ""},
      {"folder(\"config\") folder()", 0, odd + "/sub", too_long},
  };
  for (const auto &k : cases) {
    program_cart c;
    const std::string home = k.home.empty() ? root.path + "/" : k.home;
    std::snprintf(cconfig.home, sizeof cconfig.home, "%s", home.c_str());
    std::snprintf(pstate.root_path, sizeof pstate.root_path, "%s/", odd.c_str());
    std::snprintf(pstate.current_dir, sizeof pstate.current_dir, "sub/");
    pstate.running_is_cart = k.running_is_cart;
    std::filesystem::remove(record);
    brel_delay(1100);
    c.ok(k.call);
    for (int i = 0; i < 500 && root.read("record.txt") == "(missing)"; i++) brel_delay(10);
    brel_delay(100);
    EXPECT_EQ(root.read("record.txt"), k.opened + "\n") << k.call;
  }
  setenv("PATH", path_was.c_str(), 1);
  EXPECT_FALSE(std::filesystem::exists(root.path + "/x")) << "no shell ran";
}

TEST(ConsoleCommands, CdAndMkdirStayInTheRoot) {
  scratch_folder root;
  program_cart c;
  std::snprintf(pstate.root_path, sizeof pstate.root_path, "%s/", root.path.c_str());
  brel_take_chosen_folder(BREL_ROOT_FOLDER, pstate.root_path);
  c.ok("mkdir(\"games\") cd(\"games\")");
  EXPECT_TRUE(root.exists("games"));
  EXPECT_STREQ(pstate.current_dir, "games/");
  c.ok("cd(\"..\") cd(\"..\") cd(\"missing\") cd(\"/games\") cd(\"/\") cd()");
  EXPECT_EQ(printed(), "12:/games/|12:/|7:cd: failed|7:directory not found|12:/games/|12:/|12:directory: /")
      << "cd(\"..\") at the root fails";
  printed_lines.clear();
  printed_colours.clear();
  c.ok("mkdir(2024) cd(2024) cd(\"/\")");
  EXPECT_EQ(printed(), "12:/2024/|12:/") << "a number names a folder by its text";
  printed_lines.clear();
  printed_colours.clear();
  pstate.running_is_cart = 1;
  pstate.exec_mode = 1;
  c.ok("cd(\"games/..\") a = mkdir(\"../out\") b = mkdir(\"/abs\")");
  EXPECT_EQ(printed(), "7:cd: failed") << "a cart's names never leave the root";
  EXPECT_EQ(c.results("a, b"), "0, 0");
  EXPECT_FALSE(std::filesystem::exists(root.path + "/../out"));
  c.ok("mkdir()");
  EXPECT_EQ(printed_lines.back(), "mkdir [name]");
}

TEST(ConsoleCommands, CdIntoAPathTooLongForThePathBufferIsRefused) {
  scratch_folder root;
  program_cart c;
  const std::string long_dir = std::string(600, 'd') + "/";
  const std::string name(480, 'n');  // under cd's own 512-character limit
  struct {
    const char *why;
    std::string root, current, call, printed;
  } cases[] = {
      {"fits, but does not exist", root.path + "/", "", "cd(\"" + name + "\")", "7:directory not found"},
      {"relative: root + current folder + name", root.path + "/", long_dir, "cd(\"" + name + "\")", ""},
      {"absolute: a long root + name", root.path + "/" + std::string(600, 'r') + "/", "",
       "cd(\"/" + name + "\")", ""},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.why);
    printed_lines.clear();
    printed_colours.clear();
    std::snprintf(pstate.root_path, sizeof pstate.root_path, "%s", k.root.c_str());
    brel_take_chosen_folder(BREL_ROOT_FOLDER, pstate.root_path);
    std::snprintf(pstate.current_dir, sizeof pstate.current_dir, "%s", k.current.c_str());
    c.ok(k.call);
    EXPECT_EQ(printed(), k.printed);
    EXPECT_EQ(pstate.current_dir, k.current) << "the current folder stays";
  }
}

TEST(ConsoleCommands, InfoPrintsALongFileNameWhole) {
  program_cart c;
  const std::string base(1019, 'n');  // with "/" and ".kn" the longest name the record holds
  std::snprintf(pstate.cart_filename, sizeof pstate.cart_filename, "/%s.kn", base.c_str());
  ASSERT_EQ(std::strlen(pstate.cart_filename), sizeof pstate.cart_filename - 1);
  c.ok("info()");
  ASSERT_FALSE(printed_lines.empty());
  EXPECT_EQ(printed_lines[0], "file: " + base + ".kn");
  EXPECT_EQ(printed_colours[0], 14);
}

// ---- extcmd and the message-only functions ------------------------------------------

// The base name of capture files: the title with every character but
// letters, digits, blanks, '-' and '_' made a blank, and nothing more; cut
// to the bytes asked for.
TEST(Extcmd, CaptureBaseNameIsTheTitleMadePlain) {
  const struct {
    std::string title, base;
  } cases[] = {
      {"a/b:c_d", "a b c_d"},
      {" -Game! ", " -Game  "},
      {"x.y", "x y"},
      {"--", "--"},
      {"\t\xff", "  "},
      {"", ""},
      {std::string(70, 'T'), std::string(64, 'T')},
  };
  for (const auto &c : cases) EXPECT_EQ(plain_capture_name(c.title, 64), c.base) << c.title;
}

TEST(Extcmd, Commands) {
  program_cart c;
  c.ok("extcmd(\"set_filename\", \"shot.one\")");
  EXPECT_STREQ(pstate.capture_name, "shot");
  c.ok("extcmd(\"set_filename\")");
  EXPECT_STREQ(pstate.capture_name, "");
  // A name is kept as given: its first 63 bytes, up to its first '.'. A
  // name that holds '/' (after that cut), which would lead a capture out of
  // its folder, is cleared; a control character, or '-' first, becomes '_'.
  const std::string n63(63, 'n');
  const struct {
    std::string given, kept;  // the Lua text, the capture name
  } names[] = {
      {"boss!", "boss!"},
      {"a+b(c)", "a+b(c)"},
      {"\\n-x y\\t", "_-x y_"},
      {"-rf", "_rf"},
      {"--help", "_-help"},
      {"a\\27[2Jb\\127", "a_[2Jb_"},
      {"- \\t-", "_ _-"},
      {"  two blanks  ", "  two blanks  "},
      {"a\\\\b", "a\\b"},
      {"\\255\\128x", "\xff\x80x"},
      {n63, n63},
      {n63 + "m", n63},
      {n63 + "/x", n63},
      {"a.b/c", "a"},
      {".hidden", ""},
      {"/tmp/shot", ""},
      {"a/b", ""},
      {"../../shot", ""},
      {"a/b.c", ""},
  };
  for (const auto &n : names) {
    c.ok("extcmd(\"set_filename\", \"" + n.given + "\")");
    EXPECT_EQ(pstate.capture_name, n.kept) << n.given;
  }

  c.ok("extcmd(\"nope\") extcmd(\"breadcrumb\") extcmd(\"set_title\") extcmd()");
  EXPECT_EQ(status_messages,
            (std::vector<std::string>{"unknown extcmd:nope @2000", "unknown extcmd:breadcrumb @2000",
                                      "unknown extcmd:set_title @2000"}));
  status_messages.clear();
  brel_quit = 0;
  c.ok("extcmd(\"shutdown\")");
  EXPECT_EQ(brel_quit, 1);
  EXPECT_TRUE(status_messages.empty()) << "no message";
  brel_quit = 0;

  app.last_reset_request = brel_get_time() - 1000;
  c.ok("extcmd(\"reset\") extcmd(\"reset\")");
  EXPECT_EQ(pstate.reset_glitch_frames, 1) << "one glitch for two requests";

  pstate.paused_menu_selected = 2;
  c.ok("extcmd(\"pause\", 1)");
  EXPECT_EQ(pstate.paused_menu_state, MENU_PAGE_MAIN);
  EXPECT_EQ(pstate.paused_menu_selected, 2) << "kept unless the argument is 0";
  c.ok("extcmd(\"pause\")");
  EXPECT_EQ(pstate.paused_menu_selected, 0);
  pstate.paused_menu_selected = 2;
  c.ok("extcmd(\"controls\")");
  EXPECT_EQ(pstate.paused_menu_state, MENU_PAGE_CONTROLS);
  EXPECT_EQ(pstate.paused_menu_selected, 0);
  c.ok("extcmd(\"rec\") extcmd(\"rec_frames\")");
  EXPECT_EQ(shell_calls, (std::vector<std::string>{"reset_video", "reset_video"}));
  EXPECT_EQ(app.rec_frames, 1);
  shell_calls.clear();
  c.ok("extcmd(\"screen\", 2, 1) extcmd(\"video\", 0, 0) extcmd(\"label\")");
  capture_result = 9;
  c.ok("extcmd(\"screen\") extcmd(\"video\")");
  EXPECT_EQ(status_messages,
            (std::vector<std::string>{"saved image @1500", "saved 8 second gif to desktop @1500",
                                      "saved label @1500", "** could not save screenshot @1500",
                                      "no video recorded (0 frames) @1500"}));
}

TEST(MessageFunctions, OnceFlagsAndResults) {
  // The two messages show once in a process's life: asked in a process of
  // its own (the thread-safe style starts this binary anew for it), as an
  // earlier test, or an earlier run of this one, may have shown them. That
  // process runs the test from its start, so this comes first.
  auto shown_once = [] {
    program_cart fresh;
    status_messages.clear();
    fresh.ok("scoresub() bbsreq() import() set_draw_slice() scoresub() bbsreq()");
    const std::vector<std::string> once = {"high scores not implemented yet! @2000",
                                           "can not connect to bbsreq host @2000"};
    return status_messages == once;
  };
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(shown_once() ? 0 : 1), ::testing::ExitedWithCode(0), "") << "each message shows once";
  program_cart c;
  EXPECT_EQ(c.results("scoresub(1)"), "nil, 0");
  EXPECT_EQ(c.results("bbsreq()"), "nil");
  EXPECT_EQ(c.results("radio()"), "nil, 0");
  EXPECT_EQ(c.results("logout()"), "nil");
  EXPECT_EQ(c.results("export()"), "");
  c.ok("scoresub() bbsreq() import() set_draw_slice()");
  EXPECT_EQ(c.results("login()"), "nil");
  EXPECT_EQ(printed(), "6:login unavailable");
}

// ---- load, run, stop and the run chain ------------------------------------------------

TEST(Load, RefusalsAndMessages) {
  program_cart c;
  clear_embedded_carts();
  EXPECT_EQ(c.results("load(\"#1234\"), load(\"nothing.kn\"), load(\"@clip\")"), "false, false, false");
  EXPECT_EQ(printed(), "") << "silent refusals";
  EXPECT_EQ(c.results("load(\"__x\")"), "false");
  EXPECT_EQ(printed(), "6:could not load");
  EXPECT_EQ(c.results("load(5)"), "");
  std::snprintf(pstate.next_run_param, sizeof pstate.next_run_param, "old");
  c.ok("load(\"x\", \"b\", {})");
  EXPECT_STREQ(pstate.next_run_param, "") << "a parameter without text empties it";
  c.ok("load(\"x\", \"b\", 12)");
  EXPECT_STREQ(pstate.next_run_param, "12");
}

TEST(RunChain, CapAndLabels) {
  program_cart c;
  reset_run_chain();
  EXPECT_EQ(get_run_chain_label(), nullptr);
  for (int i = 0; i < 600; i++) add_run_chain_item(("cart" + std::to_string(i)).c_str(), "label", 0);
  EXPECT_EQ(run_chain_items(), KIRNA_RUN_CHAIN_MAX - 1);
  EXPECT_STREQ(get_run_chain_filename(), "cart510");
  follow_current_breadcrumb();
  EXPECT_EQ(run_chain_items(), KIRNA_RUN_CHAIN_MAX - 2) << "going back still pops";
  EXPECT_EQ(pstate.pending_command, COMMAND_RUN);
  add_run_chain_item(std::string(400, 'f').c_str(), std::string(50, 'l').c_str(), 1);
  EXPECT_EQ(std::strlen(get_run_chain_filename()), 400u) << "a file name is kept whole";
  EXPECT_EQ(std::strlen(get_run_chain_label()), 31u);
  run_chain_cancel_pending();
  EXPECT_STREQ(get_run_chain_filename(), "cart509");
  reset_run_chain();
  pstate.pending_command = COMMAND_NONE;
  c.ok("extcmd(\"go_back\")");
  EXPECT_EQ(pstate.pending_command, COMMAND_NONE) << "an empty chain does nothing";
}

TEST(RunAndStop, SetTheirCommands) {
  program_cart c;
  EXPECT_EQ(c.run("run(\"abc\")"), LUA_YIELD);
  EXPECT_STREQ(pstate.next_run_param, "abc");
  EXPECT_EQ(pstate.reset_glitch_frames, 3);
  // The parameter keeps its first 1024 bytes.
  for (size_t n : {size_t(1024), size_t(1025)}) {
    pstate.reset_glitch_frames = 0;
    EXPECT_EQ(c.run("run(\"" + std::string(n - 1, 'p') + "q\")"), LUA_YIELD);
    EXPECT_EQ(pstate.next_run_param, std::string(n - 1, 'p') + (n == 1024 ? "q" : "")) << n;
  }
  EXPECT_EQ(c.run("run() stop()"), LUA_OK) << "nothing while the glitch runs";
  pstate.reset_glitch_frames = 0;
  std::snprintf(pstate.run_param, sizeof pstate.run_param, "p");
  EXPECT_EQ(c.run("run()"), LUA_YIELD);
  EXPECT_STREQ(pstate.run_param, "") << "a console run without a parameter forgets it";
  pstate.reset_glitch_frames = 0;
  pstate.draw_state.camera_x = 5;
  EXPECT_EQ(c.run("stop()"), LUA_YIELD);
  EXPECT_EQ(pstate.pending_command, COMMAND_STOP);
  EXPECT_EQ(pstate.draw_state.camera_x, 0);
}

// Cart A loads the embedded cart B with a breadcrumb and a parameter; B reads
// both, and going back starts A again with its own earlier parameter. A lies
// in a deep folder: its path is longer than 255 characters.
TEST(ThroughTheRunner, LoadWithBreadcrumbAndGoBack) {
  scratch_folder home;
  clear_embedded_carts();
  reset_run_chain();
  kirna_cart *b = brel_create_kirna_cart();
  std::snprintf(
      b->code, KIRNA_CODE_CAPACITY, "%s",
      "printh(\"b:\" .. stat(6) .. \":\" .. tostr(stat(100))) extcmd(\"go_back\") printh(\"not reached\")");
  mount_embedded_cart(b, "b.kn");
  brel_destroy_kirna_cart(b);

  runner_machine m;
  m.keep_real = {"__printh", "__tostr", "__load", "__extcmd", "stat"};
  kirna_cart *a = brel_create_kirna_cart();
  std::snprintf(a->code, KIRNA_CODE_CAPACITY, "%s",
                "printh(\"a:\" .. stat(6)) load(\"b\", \"back\", \"x\") printh(\"a goes on\")");
  const std::string folder = home.path + "/" + std::string(150, 'd') + "/" + std::string(150, 'e');
  ASSERT_TRUE(std::filesystem::create_directories(folder));
  const std::string a_path = folder + "/a.kn";
  ASSERT_EQ(brel_save_kirna_cart(a, a_path.c_str()), 0);
  brel_destroy_kirna_cart(a);
  ASSERT_EQ(load_working_cart(a_path.c_str()), 0);
  std::snprintf(pstate.next_run_param, sizeof pstate.next_run_param, "first");
  testing::internal::CaptureStdout();
  run_cart();
  m.install_doubles();
  int starts = 1;
  for (int step = 0; step < 40 && starts < 4; step++) {
    m.frame();
    if (pstate.pending_command == COMMAND_RUN) {
      pstate.pending_command = COMMAND_NONE;
      run_cart();
      m.install_doubles();
      starts++;
    }
  }
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "a:first\nb:x:back\na:first\n")
      << "load ends the slice; going back restores A's parameter";
  EXPECT_EQ(run_chain_items(), 1) << "going back popped the first breadcrumb; A's second load pushed one";
  EXPECT_STREQ(get_run_chain_filename(), a_path.c_str());
  clear_embedded_carts();
}

}  // namespace
