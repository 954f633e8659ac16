// The shell's command-line options and its keys of "config.txt".
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "console/app.h"
#include "console/mem.h"
#include "engine/config.h"
#include "engine/disk.h"
#include "shell/options.h"
#include "shell/start.h"
#include "tests/shell/shell_support.h"

namespace {

void run_options(std::vector<std::string> args) {
  args.insert(args.begin(), "kirna");
  std::vector<char *> argv;
  for (std::string &a : args) argv.push_back(a.data());
  process_arguments(int(argv.size()), argv.data());
}

struct option_case {
  const char *why;
  std::vector<std::string> args;
  std::function<void()> check;
};

TEST(Options, EachOptionSetsItsFieldAndBareArgumentsNameTheCart) {
  const option_case cases[] = {
      {"x runs headless in exec mode",
       {"-x", "game.kn"},
       [] {
         EXPECT_EQ(pstate.exec_mode, 1);
         EXPECT_EQ(app.run, 1);
         EXPECT_EQ(cconfig.headless, 1);
         EXPECT_STREQ(app.start_cart, "game.kn");
       }},
      {"exec is x", {"-exec"}, [] { EXPECT_EQ(pstate.exec_mode, 1); }},
      {"an engine option's value is swallowed",
       {"-width", "800", "game.kn"},
       [] { EXPECT_STREQ(app.start_cart, "game.kn"); }},
      {"the first of two bare arguments is the cart",
       {"a.kn", "b.kn"},
       [] { EXPECT_STREQ(app.start_cart, "a.kn"); }},
      {"a longer name than run is not run",
       {"-runx", "foo", "game.kn"},
       [] {
         EXPECT_EQ(app.run, 0);
         EXPECT_STREQ(app.start_cart, "game.kn");
       }},
      {"nothing after a redirection is read",
       {"game.kn", ">", "-run"},
       [] {
         EXPECT_EQ(app.run, 0);
         EXPECT_STREQ(app.start_cart, "game.kn");
       }},
      {"nor after a pipe", {"|", "game.kn"}, [] { EXPECT_STREQ(app.start_cart, ""); }},
      {"export takes a value that begins with '-'",
       {"-export", "-target.bin"},
       [] {
         EXPECT_STREQ(app.export_target, "-target.bin");
         EXPECT_EQ(cconfig.headless, 1);
       }},
      {"volume above 256 is held to 256",
       {"-volume", "300"},
       [] {
         EXPECT_EQ(app.last_volume, 256);
         EXPECT_EQ(cconfig.sound_volume, 256);
       }},
      {"p is the run parameter", {"-p", "level 3"}, [] { EXPECT_STREQ(pstate.next_run_param, "level 3"); }},
      {"param is p", {"-param", "x"}, [] { EXPECT_STREQ(pstate.next_run_param, "x"); }},
      {"a value without digits is 0", {"-joystick", "two"}, [] { EXPECT_EQ(pstate.joystick_index, 0); }},
      {"numbers",
       {"-joystick", "3", "-gif_len", "40", "-displays_x", "2", "-tv_frame", "1"},
       [] {
         EXPECT_EQ(pstate.joystick_index, 3);
         EXPECT_EQ(app.gif_len, 40);
         EXPECT_EQ(app.displays_x, 2);
         EXPECT_EQ(app.tv_frame, 1);
       }},
      {"root path is made a folder path",
       {"-root_path", " /tmp//carts"},
       [] { EXPECT_STREQ(pstate.root_path, "/tmp/carts/"); }},
      {"kiosk sets both words", {"-kiosk"}, [] { EXPECT_EQ(app.kiosk + app.kiosk_browser, 2); }},
  };
  for (const option_case &c : cases) {
    SCOPED_TRACE(c.why);
    std::memset(&app, 0, sizeof app);
    std::memset(&pstate, 0, sizeof pstate);
    cconfig.headless = 0;
    cconfig.sound_volume = 256;
    run_options(c.args);
    c.check();
  }
  cconfig.headless = 0;
}

std::vector<char *> argv_of(std::vector<std::string> &args) {
  args.insert(args.begin(), "kirna");
  std::vector<char *> argv;
  for (std::string &a : args) argv.push_back(a.data());
  return argv;
}

// Checks a command line: the notes it gives, and the start of its refusal
// (problem), or none where problem is nullptr.
void expect_checked(std::vector<std::string> args, const std::vector<std::string> &notes,
                    const char *problem) {
  std::vector<char *> argv = argv_of(args);
  std::vector<std::string> got;
  const char *refusal = check_command_line(int(argv.size()), argv.data(), &got);
  EXPECT_EQ(got, notes);
  if (!problem) {
    EXPECT_EQ(refusal, nullptr) << refusal;
  } else {
    ASSERT_NE(refusal, nullptr);
    EXPECT_EQ(std::string(refusal).rfind(problem, 0), 0u) << refusal;
  }
}

// A command line that cannot do what it asks is named before anything starts:
// an export without its file name would otherwise run headless for ever, an
// exec or export run without a cart would report an empty name, and an
// option that names a file or folder would be dropped without its value (a
// bare -home would put the player's files in the real home). An option takes
// the next argument that does not begin with '-' as its value, a cart's name
// too; any other option without its value is left as it was, with a note,
// and the player starts. A refused line keeps its notes: one may say why.
TEST(Options, ACommandThatCannotWorkIsNamed) {
  const std::string home = fresh_folder("command_home");
  const struct {
    const char *why;
    std::vector<std::string> args;
    const char *problem;                  // the start of the message, or nullptr for none
    std::vector<std::string> notes = {};  // the lines said before the start or the refusal
  } cases[] = {
      {"export with nothing after it", {"game.kn", "-export"}, "-export needs the name of the file to write"},
      {"export with an empty name",
       {"game.kn", "-export", ""},
       "-export needs the name of the file to write"},
      {"export with a name but no cart", {"-export", "game.bin"}, "no cart given"},
      {"exec with no cart", {"-x"}, "no cart given"},
      {"exec whose cart an engine option swallowed", {"-x", "-home", home}, "no cart given"},
      {"exec with an empty cart name", {"-exec", ""}, "no cart given"},
      {"exec with a cart", {"-x", "game.kn"}, nullptr},
      {"export with a cart and a name", {"game.kn", "-export", "game.bin"}, nullptr},
      {"a windowed start needs no cart", {"-run"}, nullptr},
      {"nor does an empty command line", {}, nullptr},
      {"home last on the line",
       {"-x", "game.kn", "-home"},
       "-home needs the folder to keep the player's files"},
      {"home before another engine option", {"-home", "-x", "game.kn"}, "-home needs the folder"},
      {"home by a longer name", {"-x", "game.kn", "-homes"}, "-home needs the folder"},
      {"home empty is no home", {"-home", "", "-x", "game.kn"}, nullptr},
      {"nor is a home beginning with a blank", {"-home", " " + home, "-x", "game.kn"}, nullptr},
      {"nor a blank home too long to fit", {"-home", " " + std::string(1100, 'h'), "-x", "game.kn"}, nullptr},
      {"home before a redirection", {"-x", "game.kn", "-home", ">", "out.txt"}, "-home needs the folder"},
      {"home with its folder", {"-home", home, "-x", "game.kn"}, nullptr},
      {"desktop last", {"-x", "game.kn", "-desktop"}, "-desktop needs a folder: kirna -desktop DIR"},
      {"desktop by a longer name before another option",
       {"-desktops", "-x", "game.kn"},
       "-desktop needs a folder"},
      {"carts folder last", {"-x", "game.kn", "-root_path"}, "-root_path needs a folder"},
      {"cart data folder before another option",
       {"-cdata_path", "-x", "game.kn"},
       "-cdata_path needs a folder"},
      {"input file last", {"-x", "game.kn", "-i"}, "-i needs the name of a file: kirna -i FILE"},
      {"output file before another option", {"-o", "-x", "game.kn"}, "-o needs the name of a file"},
      {"a missing value and no cart: the missing value is named",
       {"-x", "-desktop"},
       "-desktop needs a folder"},
      // A negative number is taken for an option name; the option before it
      // stays pending until the next option replaces it or the line ends.
      {"the worked example",
       {"-x", "game.kn", "-window_x", "-1", "-window_y", "5"},
       nullptr,
       {"-window_x -1: a value cannot begin with '-'; window_x left as it was"}},
      {"an engine option's negative value at the end",
       {"-x", "game.kn", "-preblit_scale", "-3"},
       nullptr,
       {"-preblit_scale -3: a value cannot begin with '-'; preblit_scale left as it was"}},
      {"a shell option's negative value",
       {"-x", "game.kn", "-volume", "-5"},
       nullptr,
       {"-volume -5: a value cannot begin with '-'; volume left as it was"}},
      {"the parameter's",
       {"-x", "game.kn", "-p", "-5"},
       nullptr,
       {"-p -5: a value cannot begin with '-'; p left as it was"}},
      {"a negative value that swallowed the cart",
       {"-x", "-volume", "-5", "game.kn"},
       "no cart given",
       {"-volume -5: a value cannot begin with '-'; volume left as it was"}},
      {"an engine option's, before a refused home",
       {"-x", "game.kn", "-window_x", "-1", "-home"},
       "-home needs the folder",
       {"-window_x -1: a value cannot begin with '-'; window_x left as it was"}},
      {"a shell option before another option",
       {"-p", "-x", "game.kn"},
       nullptr,
       {"-p has no value; p left as it was"}},
      {"a shell option last",
       {"-x", "game.kn", "-joystick"},
       nullptr,
       {"-joystick has no value; joystick left as it was"}},
      {"an engine option last", {"-windowed"}, nullptr, {"-windowed has no value; windowed left as it was"}},
      {"an engine option whose name begins with another's",
       {"-x", "game.kn", "-sound_volume"},
       nullptr,
       {"-sound_volume has no value; sound_volume left as it was"}},
      {"an engine option by a longer name, with both passes' notes",
       {"-x", "game.kn", "-soundx", "-gif_len"},
       nullptr,
       {"-gif_len has no value; gif_len left as it was", "-soundx has no value; sound left as it was"}},
      {"the cart is taken as the value",
       {"-width", "game.kn"},
       nullptr,
       {"-width game.kn: not a number; read as 0"}},
      {"an unknown option needs nothing",
       {"-x", "game.kn", "-loud"},
       nullptr,
       {"-loud: unknown option; it is ignored"}},
      // Only the first cart runs; each other is named, an option's value
      // between them taken as that option's.
      {"more carts than one",
       {"-x", "game.kn", "a.kn", "-p", "5", "b.kn"},
       nullptr,
       {"a.kn: another cart after game.kn; it is ignored",
        "b.kn: another cart after game.kn; it is ignored"}},
      // A path cut to fit the player's buffers would name another file.
      {"a cart of 1024 characters", {"-x", "/" + std::string(1023, 'c')}, "the cart's name is too long"},
      {"a cart of 1023 characters", {"-x", "/" + std::string(1022, 'c')}, nullptr},
      {"a cart too long with the current folder",
       {"-x", std::string(1020, 'c')},
       "the cart's name is too long"},
      {"an export of 1024 characters",
       {"game.kn", "-export", "/" + std::string(1023, 'e')},
       "-export is too long"},
      {"an export of 1023 characters", {"game.kn", "-export", "/" + std::string(1022, 'e')}, nullptr},
      {"a home of 1100 characters",
       {"-x", "game.kn", "-home", "/" + std::string(1099, 'h')},
       "-home is too long"},
      {"a home without room for its files",
       {"-x", "game.kn", "-homes", "/" + std::string(1010, 'h')},
       "-home is too long",
       {"-homes /" + std::string(1010, 'h') + ": unknown option; read as -home /" + std::string(1010, 'h')}},
      {"a desktop without room for its slash",
       {"-x", "game.kn", "-desktop", "/" + std::string(1022, 'd')},
       "-desktop is too long"},
      {"a carts folder without room for its slash",
       {"-x", "game.kn", "-root_path", "/" + std::string(1022, 'r')},
       "-root_path is too long"},
      {"a cart data folder without room for its slash",
       {"-x", "game.kn", "-cdata_path", "/" + std::string(1022, 'r')},
       "-cdata_path is too long"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.why);
    expect_checked(c.args, c.notes, c.problem);
  }
}

// An option that neither pass knows by its whole name is skipped with the
// argument after it, as before, and one line on standard error says so:
// what the engine still reads it as (by the start of its name), or that it
// is ignored. A mistyped "-x" runs no cart, headless; a mistyped "-home" puts
// the files in the default home.
TEST(Options, AnUnknownOptionIsSkippedWithANote) {
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> notes;
    const char *problem = nullptr;  // the start of the refusal, or nullptr for none
  } cases[] = {
      {{"-x", "game.kn", "-hme", "dir"}, {"-hme dir: unknown option; it and dir are ignored"}},
      {{"-x", "game.kn", "-hme"}, {"-hme: unknown option; it is ignored"}},
      {{"-x", "game.kn", "-", "dir"}, {"- dir: unknown option; it and dir are ignored"}},
      {{"-xhello.kn"}, {"-xhello.kn: unknown option; read as -headless"}},
      {{"-x2", "-run"}, {"-x2: unknown option; read as -headless"}},
      {{"-xx", "game.kn"}, {"-xx game.kn: unknown option; read as -headless, and game.kn is ignored"}},
      {{"-execute"}, {"-execute: unknown option; read as -headless"}},
      {{"-framebuffers"}, {"-framebuffers: unknown option; read as -framebuffer"}},
      {{"-widthy", "300"}, {"-widthy 300: unknown option; read as -width 300"}},
      {{"-x", "-hme", "game.kn"},
       {"-hme game.kn: unknown option; it and game.kn are ignored"},
       "no cart given"},
      // The engine's own options, by their whole names, are no strangers.
      {{"-headless", "-width", "300", "-sound_volume", "5", "-framebuffer"}, {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    expect_checked(c.args, c.notes, c.problem);
  }
}

// The engine's pass takes the next bare argument as an option's value
// across an option it does not know, where the shell's pass reads that
// argument as the cart or as its own option's value (-run, -kiosk,
// -global_api, -p X, an unknown option). There the option is left as it
// was, with a note, and the engine is not given it; a file option refuses
// the line (nothing is made). Where both read an option alike, the engine
// gets it with its value.
TEST(Options, AnOptionThePassesReadDifferentlyIsNotSet) {
  const std::string base = fresh_folder("command_disputes");
  const std::string missing = base + "/nosuch.kn";
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> notes;
    const char *problem;              // the start of the refusal, or nullptr for none
    std::vector<std::string> engine;  // the engine's line after "kirna"
  } cases[] = {
      {{"-x", "-home", "-run", missing}, {}, "-home needs the folder to keep the player's files", {"-x"}},
      {{"-desktop", "-kiosk", base}, {}, "-desktop needs a folder", {}},
      {{"-windowed", "-run", "game.kn"}, {"-windowed has no value; windowed left as it was"}, nullptr, {}},
      {{"-windowed", "-kiosk", "game.kn"}, {"-windowed has no value; windowed left as it was"}, nullptr, {}},
      {{"-width", "-global_api", "game.kn", "-x"},
       {"-width has no value; width left as it was"},
       nullptr,
       {"-x"}},
      {{"-x", "game.kn", "-width", "-p", "5"},
       {"-width has no value; width left as it was"},
       nullptr,
       {"-x"}},
      {{"-x", "game.kn", "-width", "-hme", "300"},
       {"-width has no value; width left as it was", "-hme 300: unknown option; it and 300 are ignored"},
       nullptr,
       {"-x"}},
      {{"-x", "game.kn", "-widthy", "-p", "5"},
       {"-widthy has no value; width left as it was"},
       nullptr,
       {"-x"}},
      {{"-x", "game.kn", "-width", "-5", "300"},
       {"-width -5: a value cannot begin with '-'; width left as it was"},
       nullptr,
       {"-x"}},
      // Read alike by both.
      {{"-width", "300", "-run", "-x", "game.kn", "-home", base, "-displays_x", "2"},
       {},
       nullptr,
       {"-width", "300", "-x", "-home", base, "-displays_x", "2"}},
      {{"-x", "game.kn", "-widthy", "300"},
       {"-widthy 300: unknown option; read as -width 300"},
       nullptr,
       {"-x", "-widthy", "300"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    expect_checked(c.args, c.notes, c.problem);
    std::vector<std::string> args = c.args;
    std::vector<char *> argv = argv_of(args);
    std::vector<std::string> engine;
    for (const char *arg : engine_arguments(int(argv.size()), argv.data())) engine.emplace_back(arg);
    std::vector<std::string> want = c.engine;
    want.insert(want.begin(), "kirna");
    EXPECT_EQ(engine, want);
  }
  EXPECT_FALSE(std::filesystem::exists(missing)) << "no folder is made for the cart's name";
}

// A number option's value that is no whole number of the 32-bit range is
// read as "%d" reads it (0 without digits, the digits it begins with, the
// end of the range), and a note says what it is (no number, a number with
// a fraction, one beyond the range) and what it was read as; the value is
// set as read. A whole number, blanks around it and a sign allowed, has no
// note.
TEST(Options, AValueThatIsNoNumberIsSaidWithWhatItIsReadAs) {
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> notes;
  } cases[] = {
      {{"-volume", "loud"}, {"-volume loud: not a number; read as 0"}},
      {{"-volume", "12abc"}, {"-volume 12abc: not a number; read as 12"}},
      {{"-volume", ""}, {"-volume : not a number; read as 0"}},
      {{"-gif_len", "99999999999"}, {"-gif_len 99999999999: beyond the 32-bit range; held to 2147483647"}},
      {{"-gif_len", "2147483648"}, {"-gif_len 2147483648: beyond the 32-bit range; held to 2147483647"}},
      {{"-gif_len", "2147483647", "-volume", " -2147483648"}, {}},
      {{"-volume", " -2147483649"}, {"-volume  -2147483649: beyond the 32-bit range; held to -2147483648"}},
      {{"-windowed", "yes"}, {"-windowed yes: not a number; read as 0"}},
      {{"-sound", "1.5"}, {"-sound 1.5: not a whole number; read as 1"}},
      {{"-volume", "3.5"}, {"-volume 3.5: not a whole number; read as 3"}},
      {{"-volume", ".5"}, {"-volume .5: not a whole number; read as 0"}},
      {{"-volume", "3.5x"}, {"-volume 3.5x: not a number; read as 3"}},
      {{"-volume", "1e3"}, {"-volume 1e3: not a number; read as 1"}},
      // Read by both passes (-displays_x is the engine's -display too): said once.
      {{"-displays_x", "two"}, {"-displays_x two: not a number; read as 0"}},
      {{"-volume", " 64 ", "-gif_len", "+3", "-width", "-0"},
       {"-width -0: a value cannot begin with '-'; width left as it was"}},
      // Text values are no numbers to read.
      {{"-p", "loud", "-draw_rect", "a,b", "-home", "", "-x", "game.kn"}, {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    expect_checked(c.args, c.notes, nullptr);
  }
}

// A -home that is there but no folder, or that cannot be made, is refused
// with its name; a missing one is made, as the engine would make it.
TEST(Options, HomeMustBeAFolderThePlayerCanUse) {
  const std::string base = fresh_folder("command_homes");
  write_file(base + "/file", "");
  ASSERT_EQ(symlink((base + "/nothing").c_str(), (base + "/dangling").c_str()), 0);
  ASSERT_EQ(symlink(base.c_str(), (base + "/linked").c_str()), 0);
  const struct {
    std::string home;
    std::string problem;  // the whole message; empty for none
  } cases[] = {
      {base + "/file", "-home " + base + "/file is not a folder"},
      {"/dev/null", "-home /dev/null is not a folder"},
      {base + "/dangling", "-home " + base + "/dangling is not a folder"},
      {base + "/file/below", "-home " + base + "/file/below cannot be made: Not a directory"},
      {base + "/a/b", "-home " + base + "/a/b cannot be made: No such file or directory"},
      {base + "/linked", ""},
      {base + "/new", ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.home);
    std::vector<std::string> args = {"-x", "game.kn", "-home", c.home};
    std::vector<char *> argv = argv_of(args);
    const char *problem = check_command_line(int(argv.size()), argv.data());
    EXPECT_EQ(problem ? problem : "", c.problem);
  }
  struct stat st;
  EXPECT_TRUE(stat((base + "/new").c_str(), &st) == 0 && S_ISDIR(st.st_mode))
      << "the missing folder was made";
  EXPECT_NE(stat((base + "/a").c_str(), &st), 0) << "no parent folder is made";

  // Nothing is made while another part of the line is wrong.
  std::vector<std::string> args = {"-x", "-home", base + "/later"};
  std::vector<char *> argv = argv_of(args);
  EXPECT_NE(check_command_line(int(argv.size()), argv.data()), nullptr);
  EXPECT_NE(stat((base + "/later").c_str(), &st), 0);
}

// The line that says a run keeps none of its files names the application-
// data folder as it was chosen (-home, HOME or, without HOME, the current
// folder) and why: the user cannot write in it or it cannot be made (it is
// still taken: a read-only kiosk may want that), it belongs to another user,
// or every user may write in it (it is not taken, and nothing is made in
// it). A folder the owner's group may write in is taken only when that is
// the owner's private group, named as the owner with no other member (as
// root, the folder is uid 65534's, whose group "nogroup" is shared). Run as root (who
// writes anywhere), the lines are checked by uid 65534 in a child process;
// the row of another user's folder needs root to give it away and is
// skipped, and named, otherwise.
TEST(Options, AHomeThatCannotBeWrittenIsSaid) {
  const std::string base = std::filesystem::canonical(fresh_folder("command_home_read_only")).string();
  const bool root = geteuid() == 0;
  const uid_t user = root ? 65534 : geteuid();
  for (const char *folder : {"kept", "mine", "open", "group", "theirs"})
    ASSERT_EQ(mkdir((base + "/" + folder).c_str(), 0700), 0);
  // The child enters base first and names the homes from there.
  ASSERT_EQ(chmod(base.c_str(), 0755), 0);
  ASSERT_EQ(chmod((base + "/kept").c_str(), 0555), 0);
  ASSERT_EQ(chmod((base + "/open").c_str(), 0777), 0);
  ASSERT_EQ(chmod((base + "/group").c_str(), 0775), 0);
  ASSERT_EQ(chmod((base + "/theirs").c_str(), 0755), 0);
  if (root) {
    ASSERT_EQ(chown((base + "/mine").c_str(), user, user), 0);
    ASSERT_EQ(chown((base + "/group").c_str(), user, user), 0);
    ASSERT_EQ(chown((base + "/theirs").c_str(), 4242, 4242), 0);
  }
  const std::string lost = "; this run's settings, cart data and other files are not kept";
  struct stat group_folder;
  ASSERT_EQ(stat((base + "/group").c_str(), &group_folder), 0);
  const passwd *owner = getpwuid(user);
  const group *owners = getgrgid(group_folder.st_gid);
  bool private_group =
      owner && owners && owner->pw_gid == owners->gr_gid && owners->gr_name == std::string(owner->pw_name);
  for (char **member = owners ? owners->gr_mem : nullptr; member && *member; member++)
    private_group = private_group && *member == std::string(owner->pw_name);
  const std::string group_note = private_group
                                     ? ""
                                     : "-home group is not taken: group " +
                                           std::to_string(group_folder.st_gid) + " may write in it" + lost;
  const struct {
    const char *home;      // the -home given, or nullptr for none
    const char *home_env;  // HOME below base, or nullptr for none
    const char *current;   // the current folder below base
    std::string note;
    bool needs_root;
  } cases[] = {
      {"kept", "mine", ".", "-home kept cannot be written: Permission denied" + lost, false},
      {"mine", "mine", ".", "", false},
      {"group", "mine", ".", group_note, false},
      {"open", "mine", ".", "-home open is not taken: every user may write in it" + lost, false},
      {"theirs", "mine", ".", "-home theirs is not taken: it belongs to uid 4242" + lost, true},
      {nullptr, "none/deeper", ".",
       "the application-data folder " + base +
           "/none/deeper/.tarvos/kirna cannot be written: No such file or directory" + lost,
       false},
      {nullptr, "kept", ".",
       "the application-data folder " + base + "/kept/.tarvos/kirna cannot be written: Permission denied" +
           lost,
       false},
      {nullptr, "open", ".",
       "the application-data folder " + base + "/open/.tarvos/kirna is not taken: every user may write in " +
           base + "/open" + lost,
       false},
      {nullptr, "theirs", ".",
       "the application-data folder " + base + "/theirs/.tarvos/kirna is not taken: " + base +
           "/theirs belongs to uid 4242" + lost,
       true},
      {nullptr, nullptr, "kept",
       "the application-data folder " + base +
           "/kept (the current folder: HOME is unset) cannot be written: Permission denied" + lost,
       false},
      {nullptr, nullptr, "theirs",
       "the application-data folder " + base +
           "/theirs (the current folder: HOME is unset) is not taken: it belongs "
           "to uid 4242" +
           lost,
       true},
      {nullptr, "mine", ".", "", false},
  };
  const pid_t child = fork();
  if (child == 0) {
    if (root && (setgroups(0, nullptr) != 0 || setgid(user) != 0 || setuid(user) != 0)) _exit(3);
    int status = 0;
    for (const auto &c : cases) {
      if (c.needs_root && !root) continue;
      if (chdir((base + "/" + c.current).c_str()) != 0) _exit(2);
      if (c.home_env) setenv("HOME", (base + "/" + c.home_env).c_str(), 1);
      else unsetenv("HOME");
      std::vector<std::string> args = {"-x", "game.kn"};
      if (c.home) args.insert(args.end(), {"-home", c.home});
      std::vector<char *> argv = argv_of(args);
      std::vector<std::string> got;
      const char *problem = check_command_line(int(argv.size()), argv.data(), &got);
      const std::vector<std::string> want = c.note.empty() ? std::vector<std::string>{} : std::vector{c.note};
      if (problem || got != want) {
        std::fprintf(stderr, "-home %s, HOME %s, in %s: refused \"%s\", %zu notes: %s\n",
                     c.home ? c.home : "-", c.home_env ? c.home_env : "-", c.current, problem ? problem : "",
                     got.size(), got.empty() ? "" : got[0].c_str());
        status = 1;
      }
    }
    _exit(status);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 3) GTEST_SKIP() << "AHomeThatCannotBeWrittenIsSaid: cannot become uid 65534";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "see the lines above";
  if (!root) std::printf("rows of another user's folder skipped: they need root\n");
  // The default folder is made where it is taken, and nowhere else.
  struct stat st;
  EXPECT_EQ(stat((base + "/mine/.tarvos/kirna").c_str(), &st), 0);
  EXPECT_NE(stat((base + "/open/.tarvos").c_str(), &st), 0) << "made in a folder every user may write in";
  EXPECT_NE(stat((base + "/theirs/.tarvos").c_str(), &st), 0) << "made in another user's folder";
  ASSERT_EQ(chmod((base + "/kept").c_str(), 0755), 0);
}

// -o empties its file at the start. The -o that opens (the first that can)
// is refused when it would lose what the player reads: the file the cart is
// read from (by any name the player looks for it by, through a link of
// either kind), the home's config.txt, an -i file. Another -o, one that
// never opens (another user's link among them: it is not followed), or
// another name the cart is looked for by, is not refused.
TEST(Options, OutputThatIsTheCartOrAnInputIsRefused) {
  const std::string base = fresh_folder("command_outputs");
  const std::string cart = base + "/c2.kn", input = base + "/in.txt", other = base + "/other.txt";
  const std::string text = "kirna cartridge // www.kirna.example\nversion 35\n__lua__\nprinth(1)\n";
  write_file(cart, text);
  write_file(input, "input");
  write_file(other, "other");
  // Names the cart is looked for by after the one it is read from.
  write_file(base + "/c2.png", "a later name");
  write_file(base + "/c2.kn.png", "a later name");
  // A file by the cart's first name that is no cart: the search goes on.
  write_file(base + "/c3", "no cart");
  write_file(base + "/c3.kn", text);
  ASSERT_EQ(symlink("c2.kn", (base + "/linked.kn").c_str()), 0);
  ASSERT_EQ(link(cart.c_str(), (base + "/hard.kn").c_str()), 0);
  ASSERT_EQ(link(input.c_str(), (base + "/hard.txt").c_str()), 0);
  const std::string home = base + "/home", config = home + "/config.txt";
  ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
  write_file(config, "volume 100\n");
  // The home's other files that the player reads or writes in a run.
  const std::vector<std::string> home_files = {"log.txt", "sdl_controllers.txt", "favourites.txt"};
  for (const std::string &name : home_files) write_file(home + "/" + name, name);
  // A cart from a later version, which is refused: still the file the cart
  // is read from.
  const std::string later = base + "/later.kn";
  write_file(later, "kirna cartridge // www.kirna.example\nversion 99\n__lua__\nprinth(1)\n");
  // Another user's link (only root can give one away) to a file that would
  // open: never followed, so no -o opens there, and the -o after it is the
  // one that does.
  const std::string theirs = base + "/theirs.txt";
  ASSERT_EQ(symlink(other.c_str(), theirs.c_str()), 0);
  const bool given_away = geteuid() == 0 && lchown(theirs.c_str(), 65534, 65534) == 0;
  if (!given_away) std::printf("row of another user's link: it needs root; a missing folder stands in\n");
  const struct {
    const char *why;
    std::vector<std::string> args;
    std::string problem;  // the whole message; empty for none
  } cases[] = {
      {"the cart's own name", {"-x", cart, "-o", cart}, "-o " + cart + " is the cart to run"},
      {"-o before the cart", {"-o", cart, "-x", cart}, "-o " + cart + " is the cart to run"},
      {"a window start", {cart, "-o", cart}, "-o " + cart + " is the cart to run"},
      {"another path to it",
       {"-x", cart, "-o", base + "/./c2.kn"},
       "-o " + base + "/./c2.kn is the cart to run"},
      {"a symbolic link",
       {"-x", cart, "-o", base + "/linked.kn"},
       "-o " + base + "/linked.kn is the cart to run"},
      {"a hard link", {"-x", cart, "-o", base + "/hard.kn"}, "-o " + base + "/hard.kn is the cart to run"},
      {"the cart run through a link",
       {"-x", base + "/linked.kn", "-o", cart},
       "-o " + cart + " is the cart to run"},
      {"the cart named without .kn", {"-x", base + "/c2", "-o", cart}, "-o " + cart + " is the cart to run"},
      {"a later name than the one read", {"-x", base + "/c2", "-o", base + "/c2.png"}, ""},
      {"another later one", {"-x", base + "/c2", "-o", base + "/c2.kn.png"}, ""},
      {"the name read after one that is no cart",
       {"-x", base + "/c3", "-o", base + "/c3.kn"},
       "-o " + base + "/c3.kn is the cart to run"},
      {"the name that is no cart", {"-x", base + "/c3", "-o", base + "/c3"}, ""},
      {"a second -o, never opened", {"-x", cart, "-o", other, "-o", cart}, ""},
      {"a second -o after one that cannot open",
       {"-x", cart, "-o", base + "/none/out", "-o", base, "-o", cart},
       "-o " + cart + " is the cart to run"},
      {"a second -o after another user's link",
       {"-x", cart, "-o", given_away ? theirs : base + "/none/out", "-o", cart},
       "-o " + cart + " is the cart to run"},
      {"the home's config.txt",
       {"-x", cart, "-home", home, "-o", config},
       "-o " + config + " is the player's config.txt: it would be emptied and its settings lost"},
      {"a config.txt of another home", {"-x", cart, "-home", base, "-o", config}, ""},
      {"the home's log.txt",
       {"-x", cart, "-home", home, "-o", home + "/log.txt"},
       "-o " + home + "/log.txt is the player's log.txt: the player writes its log there as it runs"},
      {"the home's controller mappings",
       {"-x", cart, "-home", home, "-o", home + "/sdl_controllers.txt"},
       "-o " + home +
           "/sdl_controllers.txt is the player's sdl_controllers.txt: it would be emptied before its "
           "controller mappings are read"},
      {"the home's favourites",
       {"-x", cart, "-home", home, "-o", home + "/favourites.txt"},
       "-o " + home +
           "/favourites.txt is the player's favourites.txt: it would be emptied and the favourites lost"},
      {"the favourites of another home", {"-x", cart, "-home", base, "-o", home + "/favourites.txt"}, ""},
      {"a cart refused as a later version",
       {"-x", later, "-o", later},
       "-o " + later + " is the cart to run"},
      {"an -i file",
       {"-x", cart, "-i", input, "-o", base + "/hard.txt"},
       "-o " + base + "/hard.txt is the -i file " + input},
      {"another file", {"-x", cart, "-o", other}, ""},
      {"a new file", {"-x", cart, "-o", base + "/new.txt"}, ""},
      {"no cart there", {"-x", base + "/none.kn", "-o", base + "/none.kn"}, ""},
      {"-i and -o apart", {"-x", cart, "-i", input, "-o", other}, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.why);
    std::vector<std::string> args = c.args;
    std::vector<char *> argv = argv_of(args);
    const char *refused = check_command_line(int(argv.size()), argv.data());
    const std::string problem = refused ? refused : "";
    EXPECT_EQ(problem.substr(0, c.problem.size()), c.problem);
    EXPECT_EQ(problem.empty(), c.problem.empty()) << problem;
  }
  EXPECT_EQ(read_file(cart), text);
  EXPECT_EQ(read_file(input), "input");
  EXPECT_EQ(read_file(other), "other");
  EXPECT_EQ(read_file(config), "volume 100\n");
  for (const std::string &name : home_files) EXPECT_EQ(read_file(home + "/" + name), name);

  // Without -home, the default home's config.txt.
  const char *user_home = std::getenv("HOME");
  const std::string saved_home = user_home ? user_home : "";
  const std::string folder = base + "/user/.tarvos/kirna";
  std::filesystem::create_directories(folder);
  write_file(folder + "/config.txt", "volume 100\n");
  setenv("HOME", (base + "/user").c_str(), 1);
  std::vector<std::string> args = {"-x", cart, "-o", folder + "/config.txt"};
  std::vector<char *> argv = argv_of(args);
  const char *refused = check_command_line(int(argv.size()), argv.data());
  if (user_home) setenv("HOME", saved_home.c_str(), 1);
  else unsetenv("HOME");
  EXPECT_STREQ(refused ? refused : "", ("-o " + folder +
                                        "/config.txt is the player's config.txt: it would be "
                                        "emptied and its settings lost")
                                           .c_str());
}

TEST(Options, VolumeLeavesAMutedEngineMuted) {
  std::memset(&app, 0, sizeof app);
  cconfig.sound_volume = 0;
  run_options({"-volume", "100"});
  EXPECT_EQ(app.last_volume, 100);
  EXPECT_EQ(cconfig.sound_volume, 0);
  cconfig.sound_volume = 256;
}

TEST(Options, OptionWinsOverTheFile) {
  std::memset(&app, 0, sizeof app);
  kirna_load_config("gif_len 30");
  kirna_load_config("gif_scale 2");
  run_options({"-gif_len", "40"});
  EXPECT_EQ(app.gif_len, 40);
  EXPECT_EQ(app.gif_scale, 2);
}

struct key_case {
  const char *line;
  std::function<void()> check;
};

TEST(ConfigKeys, EachLineReachesItsFieldByPrefix) {
  const key_case cases[] = {
      {"gif_len 30", [] { EXPECT_EQ(app.gif_len, 30); }},
      {"gif_lenx 5", [] { EXPECT_EQ(app.gif_len, 16); }},  // prefix matches, no digits: kept
      {"gif_len", [] { EXPECT_EQ(app.gif_len, 16); }},
      {"content_filter 2", [] { EXPECT_EQ(app.vistra_filter, 1); }},
      {"content_filter 1", [] { EXPECT_EQ(app.vistra_filter, 0); }},
      {"button_keys 1 2 3 4 5 6 7 8 9 10 11 12 13",
       [] {
         for (int i = 0; i < 13; i++) EXPECT_EQ(pstate.button_keys[i], i + 1);
         EXPECT_EQ(pstate.button_keys[13], 0);
       }},
      {"button_keys 7 8",
       [] {
         EXPECT_EQ(pstate.button_keys[1], 8);
         EXPECT_EQ(pstate.button_keys[2], 0);
       }},
      {"root_path /somewhere/carts", [] { EXPECT_STREQ(pstate.root_path, "/somewhere/carts/"); }},
      {"root_path", [] { EXPECT_STREQ(pstate.root_path, "/kept/"); }},  // a key alone reads no value
      {"cdata_path ", [] { EXPECT_STREQ(pstate.cdata_path, "/kept/"); }},
      {"cdata_path /data", [] { EXPECT_STREQ(pstate.cdata_path, "/data/"); }},
      {"volume 100",
       [] {
         EXPECT_EQ(app.last_volume, 100);
         EXPECT_EQ(cconfig.sound_volume, 100);
       }},
      {"host_framerate_control 0", [] { EXPECT_EQ(pstate.host_framerate_control, 0); }},
      {"transform_screen 133", [] { EXPECT_EQ(app.transform_screen, 133); }},
      {"timeout 5", [] { EXPECT_EQ(app.gif_len, 16); }},  // the engine's option: ignored here
      {"version 0.2.4B", [] { EXPECT_EQ(app.gif_len, 16); }},
  };
  for (const key_case &c : cases) {
    SCOPED_TRACE(c.line);
    std::memset(&app, 0, sizeof app);
    std::memset(&pstate, 0, sizeof pstate);
    app.gif_len = 16;
    std::strcpy(pstate.root_path, "/kept/");
    std::strcpy(pstate.cdata_path, "/kept/");
    pstate.host_framerate_control = 1;
    cconfig.sound_volume = 256;
    EXPECT_EQ(kirna_load_config(c.line), 0);
    c.check();
  }
  cconfig.sound_volume = 256;
}

// Every key the writer writes is read back into the same field.
TEST(ConfigKeys, WrittenKeysReadBack) {
  std::memset(&app, 0, sizeof app);
  std::memset(&pstate, 0, sizeof pstate);
  app.last_volume = 77;
  std::strcpy(pstate.root_path, "/r/");
  std::strcpy(pstate.cdata_path, "/c/");
  pstate.joystick_index = 2;
  for (int i = 0; i < 13; i++) pstate.button_keys[i] = 100 + i;
  app.live_notes = 1;
  app.cursor_snap = 1;
  app.gui_theme = 3;
  app.screenshot_scale = 5;
  app.gif_scale = 6;
  app.gif_len = 99;
  pstate.host_framerate_control = 7;
  app.vistra_filter = 1;
  app.tab_width = 3;
  app.draw_tabs = 1;
  app.record_activity_log = 8;
  app.allow_function_keys = 9;
  app.check_for_cart_updates = 10;
  app.enable_gpio = 11;
  app.flip_ampersand = 1;
  app.auto_hide_mouse_cursor = 12;
  app.aggressive_backups = 13;
  app.transform_screen = 130;
  const app_state written = app;
  const machine_record *written_machine = new machine_record(pstate);

  cbuffer *file = brel_create_buffer(4096);
  kirna_save_config(file);
  const std::string text(reinterpret_cast<char *>(file->data), size_t(file->length));
  brel_fclose(file);
  EXPECT_NE(text.find("flip_ampersand 1\n\n"), std::string::npos);

  std::memset(&app, 0, sizeof app);
  std::memset(&pstate, 0, sizeof pstate);
  cconfig.sound_volume = 256;
  for (const std::string &line : split_lines(text))
    if (!line.empty() && line[0] != '/') kirna_load_config(line.c_str());
  // gif_reset_mode is written but not read back.
  app.gif_reset_mode = written.gif_reset_mode;
  EXPECT_EQ(std::memcmp(&app, &written, sizeof app), 0);
  EXPECT_STREQ(pstate.root_path, written_machine->root_path);
  EXPECT_STREQ(pstate.cdata_path, written_machine->cdata_path);
  EXPECT_EQ(pstate.host_framerate_control, 7);
  EXPECT_EQ(pstate.joystick_index, 2);
  EXPECT_EQ(std::memcmp(pstate.button_keys, written_machine->button_keys, sizeof pstate.button_keys), 0);
  delete written_machine;
  cconfig.sound_volume = 256;
}

TEST(ConfigKeys, FlipAmpersandIsWrittenOnlyWhenSet) {
  std::memset(&app, 0, sizeof app);
  cbuffer *file = brel_create_buffer(4096);
  kirna_save_config(file);
  const std::string text(reinterpret_cast<char *>(file->data), size_t(file->length));
  brel_fclose(file);
  EXPECT_EQ(text.find("flip_ampersand"), std::string::npos);
  EXPECT_EQ(text.rfind("version 0.2.4B\n\n", 0), 0u);
}

TEST(Paths, RootPathThatCannotBeListedFallsBackToTheCartsFolder) {
  const std::string home = fresh_folder("paths_home");
  std::snprintf(cconfig.home, sizeof cconfig.home, "%s", home.c_str());
  char path[1024];
  std::snprintf(path, sizeof path, "%s/no_such_folder/", home.c_str());
  init_path(path, "carts/", "root_path");
  EXPECT_EQ(std::string(path), home + "/carts/");

  std::snprintf(path, sizeof path, "%s/", home.c_str());
  init_path(path, "carts/", "root_path");
  EXPECT_EQ(std::string(path), home + "/");

  path[0] = 0;
  init_path(path, "cdata/", "cdata_path");
  EXPECT_EQ(std::string(path), home + "/cdata/");
}

TEST(Paths, UntitledNameSkipsNamesThatExist) {
  std::memset(&pstate, 0, sizeof pstate);
  const std::string root = fresh_folder("untitled") + "/";
  std::snprintf(pstate.root_path, sizeof pstate.root_path, "%s", root.c_str());
  set_untitled_filename();
  EXPECT_EQ(std::string(pstate.cart_filename), root + "untitled.kn");
  write_file(root + "untitled.kn", "");
  for (int i = 1; i <= 9; i++) write_file(root + "untitled_" + std::to_string(i) + ".kn", "");
  set_untitled_filename();
  EXPECT_EQ(std::string(pstate.cart_filename), root + "untitled_10.kn");
}

}  // namespace
