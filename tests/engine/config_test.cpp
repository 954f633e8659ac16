// "config.txt": the reader, the writer's template, the write-back rule, and
// the option passes around the file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "engine/app.h"
#include "engine/brel.h"
#include "engine/config.h"
#include "engine/disk.h"
#include "engine/log.h"
#include "engine/video.h"
#include "fake_app.h"
#include "tests/folder_swap.h"
#include "tests/unwritten_fifo.h"

namespace {

std::vector<std::string> hook_lines;
std::string hook_output;

int record_line(const char *line) {
  hook_lines.push_back(line);
  return 0;
}

int write_app_lines(cbuffer *file) {
  brel_fwrite(hook_output.data(), 1, static_cast<int32_t>(hook_output.size()), file);
  return 0;
}

void write_text(const std::string &path, const std::string &text) {
  std::ofstream(path, std::ios::binary) << text;
}

class Config : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_reset();
    brel_screen_mode = 1;  // as a process starts, whatever mode an earlier test set
    hook_lines.clear();
    hook_output.clear();
    home = scratch.path;
    brel_set_load_config_func(record_line);
    brel_set_save_config_func(nullptr);
  }
  void TearDown() override {
    brel_set_load_config_func(nullptr);
    brel_set_save_config_func(nullptr);
    brel_config_default();
  }
  // The reader alone over a file in a fresh application-data folder.
  void load(const std::string &text) {
    brel_config_default();
    snprintf(cconfig.home, sizeof cconfig.home, "%s", home.c_str());
    write_text(config_path(), text);
    brel_config_load();
  }
  std::string config_path() const { return home + "/config.txt"; }
  temp_folder scratch;
  std::string home;
};

#define FIELD(f) [] { return cconfig.f; }

struct line_case {
  const char *file;
  int (*field)();
  int expected;
};

TEST_F(Config, ReaderLinesAgainstFields) {
  const line_case cases[] = {
      {"window_size 320 240\nvideo_mode 640 480\n", FIELD(window_size.w), 640},
      {"window_size 320 240\nvideo_mode 640 480\n", FIELD(screen_size.h), 480},
      {"screen_size 128 96\n", FIELD(screen_size.h), 96},
      {"window_size 300\n", FIELD(window_size.w), 300},
      {"window_size 300\n", FIELD(window_size.h), 0},
      {"windowed 1 // 1 to start up in windowed mode\n", FIELD(windowed), 1},
      {"windowed 1\r\n", FIELD(windowed), 1},
      {"window_position 10 20\n", FIELD(window_position.y), 20},
      {"window_position 7\n", FIELD(window_position.y), -1},
      {"frameless 1\nshow_fps 1\n", FIELD(show_fps), 1},
      {"fullscreen_method 2\n", FIELD(fullscreen_method), 2},
      {"rmb_key 226\n", FIELD(rmb_key), 226},
      {"rmb_key226\n", FIELD(rmb_key), 26},  // read from the second character after the key
      {"sessions 5\n", FIELD(sessions), 5},
      {"sessions5\n", FIELD(sessions), 0},
      {"sessions\n", FIELD(sessions), 0},
      // A key alone reads nothing, whatever the line before left behind.
      {"zzzzzzzzz42\nsessions", FIELD(sessions), 0},
      {"sound_volume 999\n", FIELD(sound_volume), 256},
      {"sound_volume -5\n", FIELD(sound_volume), 0},
      {"sound_volume abc\n", FIELD(sound_volume), 256},
      {"music_volume 100\n", FIELD(music_volume), 100},
      {"mix_buffer_size 100\n", FIELD(mix_buffer_size), 1024},
      {"mix_buffer_size 512\n", FIELD(mix_buffer_size), 512},
      {"mix_buffer_size 8192\n", FIELD(mix_buffer_size), 8192},
      {"mix_buffer_size 8193\n", FIELD(mix_buffer_size), 1024},
      {"foreground_sleep_ms 500\n", FIELD(foreground_sleep_ms), 200},
      {"background_sleep_ms -1\n", FIELD(background_sleep_ms), 0},
      {"background_sleep_ms 99999999999\n", FIELD(background_sleep_ms), 200},
      {"windib 3\nopengl_blit 1\nlarge_window 1\n", FIELD(windib), 3},
      {"timeout 5\n", FIELD(timeout), 30},     // an option only
      {"  windowed 1\n", FIELD(windowed), 0},  // keys begin the line
  };
  for (const line_case &c : cases) {
    SCOPED_TRACE(c.file);
    load(c.file);
    EXPECT_EQ(c.field(), c.expected);
  }
}

TEST_F(Config, DesktopPathIsNormalised) {
  load("desktop_path  D:\\pics\\\\shots \n");
  EXPECT_STREQ(cconfig.desktop_path, "D:/pics/shots/");
  load("desktop_path /x\ndesktop_path\n");
  EXPECT_STREQ(cconfig.desktop_path, "") << "a key alone clears it";
}

TEST_F(Config, OtherLinesReachTheApplicationAndOnlyKeyLinesAreLogged) {
  snprintf(cconfig.home, sizeof cconfig.home, "%s", home.c_str());
  brel_log_open();
  load("// comment\n\nwindowed 1\nvolume 128\ntimeout 9\n");
  brel_log_close();
  EXPECT_EQ(hook_lines, (std::vector<std::string>{"// comment", "", "volume 128", "timeout 9"}));

  std::string log = read_file(home + "/log.txt");
  EXPECT_NE(log.find("Found config.txt\n"), std::string::npos) << log;
  EXPECT_NE(log.find("01 windowed 1\n"), std::string::npos) << log;
  EXPECT_NE(log.find("02 volume 128\n"), std::string::npos) << log;
  EXPECT_NE(log.find("03 timeout 9\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("comment"), std::string::npos) << log;
}

TEST_F(Config, LongLinesContinueAsTheNextLine) {
  std::string tail = "windowed 1";
  load(std::string(254, '#') + tail + "\n");
  ASSERT_EQ(hook_lines.size(), 1u);
  EXPECT_EQ(hook_lines[0].size(), 254u);
  EXPECT_EQ(cconfig.windowed, 1) << "the rest of the line is read as a line of its own";
}

TEST_F(Config, PathAndDigestOfTheFileRead) {
  load("windowed 1\n");
  EXPECT_EQ(std::string(cconfig.config_path), config_path());
  EXPECT_EQ(std::strlen(cconfig.config_sha1), 40u);

  brel_config_default();
  snprintf(cconfig.home, sizeof cconfig.home, "%s/empty", home.c_str());
  cconfig.sound_volume = 999;
  brel_config_load();
  EXPECT_STREQ(cconfig.config_path, "");
  EXPECT_STREQ(cconfig.config_sha1, "");
  EXPECT_EQ(cconfig.sound_volume, 999) << "no file: no clamps";
}

TEST_F(Config, AFileOnTheVirtualDiskIsReadWithoutADigest) {
  // The virtual disk lasts as long as the process: this runs in a child.
  EXPECT_EXIT(
      {
        cbuffer *v = brel_fopen_vdisk("config.txt", "w");
        const char text[] = "show_fps 1\r\nvolume 3";
        brel_fwrite(text, 1, sizeof text - 1, v);
        brel_config_default();
        snprintf(cconfig.home, sizeof cconfig.home, "%s", home.c_str());
        brel_config_load();
        bool ok = cconfig.show_fps == 1 && hook_lines == std::vector<std::string>{"volume 3"} &&
                  std::string(cconfig.config_path) == config_path() && cconfig.config_sha1[0] == 0 &&
                  brel_fopen_vdisk("config.txt", "r") == v;
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// ---- Whole runs: options, the writer and the write-back rule ----

TEST_F(Config, FreshFileMatchesTheTemplate) {
  brel_set_load_config_func(nullptr);
  ASSERT_EQ(run_main({"-home", home, "-x"}), 0);
  EXPECT_EQ(read_file(config_path()), read_file(std::string(KIRNA_TEST_DIR) + "/config_template.txt"));
}

TEST_F(Config, OptionsWinOverTheFileAndTheFileKeepsItsOwnValues) {
  write_text(config_path(),
             "foreground_sleep_ms 7\nsound_volume 100\nwindow_position 5 6\nsessions 41\nvolume 3\n");
  hook_output = "volume 3\n";
  brel_set_save_config_func(write_app_lines);
  int sleep_during = -1, sleep_read = -1, sound_during = -1;
  fake.on_update = [&](int) {
    sleep_during = cconfig.foreground_sleep_ms;
    sleep_read = cconfig0.foreground_sleep_ms;
    sound_during = cconfig.sound_volume;
  };
  ASSERT_EQ(run_main({"-home", home, "-x", "-foreground_sleep_ms", "0", "-sound", "50", "-window_x", "9"}),
            0);
  EXPECT_EQ(sleep_during, 0) << "the option wins";
  EXPECT_EQ(sleep_read, 7) << "the snapshot keeps the file's value";
  EXPECT_EQ(sound_during, 50);

  // Sleep times go back as read; volumes, position and the run count as they are now.
  const std::string saved = read_file(config_path());
  EXPECT_NE(saved.find("\nforeground_sleep_ms 7 //"), std::string::npos) << saved;
  EXPECT_NE(saved.find("\nsound_volume 50 //"), std::string::npos) << saved;
  EXPECT_NE(saved.find("\nwindow_position 9 6 //"), std::string::npos) << saved;
  EXPECT_NE(saved.find("\nsessions 42 //"), std::string::npos) << saved;
  const std::string end = "\n\n// :: \n\nvolume 3\n";
  EXPECT_EQ(saved.substr(saved.size() - end.size()), end) << "the application's lines follow";

  // The written file reads back to the same engine values.
  engine_config written = cconfig;
  hook_lines.clear();
  load(saved);
  EXPECT_EQ(cconfig.foreground_sleep_ms, 7);
  EXPECT_EQ(cconfig.sound_volume, written.sound_volume);
  EXPECT_EQ(cconfig.window_position.x, 9);
  EXPECT_EQ(cconfig.sessions, 42);
  EXPECT_EQ(cconfig.mix_buffer_size, written.mix_buffer_size);
  EXPECT_STREQ(cconfig.desktop_path, "");
  EXPECT_EQ(hook_lines.back(), "volume 3");
}

// The keys written back as read keep the file's value, or the default where
// the file has none (or there is no file yet): an option given for one run
// is in effect for that run and is never written back as the file's value.
TEST_F(Config, OptionsGivenForOneRunAreNotWrittenBackWhereTheFileHasNoValue) {
  brel_config_default();
  const engine_config defaults = cconfig;
  const struct {
    const char *why;
    const char *file;  // nullptr: none
  } cases[] = {{"no file yet", nullptr}, {"a file without those keys", "sessions 3\n"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.why);
    std::remove(config_path().c_str());
    if (c.file) write_text(config_path(), c.file);
    int show_fps = -1, sleep = -1;
    fake_reset();
    fake.on_update = [&](int) {
      show_fps = cconfig.show_fps;
      sleep = cconfig.foreground_sleep_ms;
    };
    ASSERT_EQ(run_main({"-home", home, "-x", "-show_fps", "1", "-foreground_sleep_ms", "20", "-frameless",
                        "1", "-desktop", home + "/elsewhere"}),
              0);
    EXPECT_EQ(show_fps, 1) << "the options are in effect for the run";
    EXPECT_EQ(sleep, 20);
    const std::string saved = read_file(config_path());
    for (const std::string &line :
         {std::string("\nshow_fps 0 //"),
          "\nforeground_sleep_ms " + std::to_string(defaults.foreground_sleep_ms) + " //",
          std::string("\nframeless 0 //"), std::string("\ndesktop_path \n")})
      EXPECT_NE(saved.find(line), std::string::npos) << line << " in\n" << saved;
  }
}

TEST_F(Config, AFileEditedDuringTheRunIsLeftAlone) {
  write_text(config_path(), "sessions 3\n");
  const std::string edited = "sessions 100\n// mine\n";
  fake.on_update = [&](int) { write_text(config_path(), edited); };
  ASSERT_EQ(run_main({"-home", home, "-x"}), 0);
  EXPECT_EQ(read_file(config_path()), edited);
}

TEST_F(Config, AFileDeletedDuringTheRunIsWrittenAfresh) {
  write_text(config_path(), "sessions 3\n");
  fake.on_update = [&](int) { std::remove(config_path().c_str()); };
  ASSERT_EQ(run_main({"-home", home, "-x"}), 0);
  EXPECT_NE(read_file(config_path()).find("\nsessions 4 //"), std::string::npos);
}

TEST_F(Config, AnUnchangedFileIsRewritten) {
  write_text(config_path(), "sessions 3\n");
  ASSERT_EQ(run_main({"-home", home, "-x"}), 0);
  EXPECT_NE(read_file(config_path()).find("\nsessions 4 //"), std::string::npos);
}

// The player run once over the home folder given (-x), as the user uid
// (group uid, no other groups): in a child when that is not who runs the
// test. The child keeps the right to look through folders, and no other
// right, so that the test's temporary folders (root's own, closed to
// others) need not be opened. The player's status, or -1 when the child
// could not become that user.
// Becomes uid (and its group) keeping only CAP_DAC_READ_SEARCH; false when
// the process may not (a sandbox that withholds the capability).
bool become(uid_t uid) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  data[0].effective = data[0].permitted = 1u << CAP_DAC_READ_SEARCH;
  return prctl(PR_SET_KEEPCAPS, 1) == 0 && setgroups(0, nullptr) == 0 && setgid(gid_t(uid)) == 0 &&
         setuid(uid) == 0 && syscall(SYS_capset, &header, data) == 0;
}

// Becomes uid (and its group) with no capability left at all.
bool become_without_rights(uid_t uid) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct none[2]{};
  return setgroups(0, nullptr) == 0 && setgid(gid_t(uid)) == 0 && setuid(uid) == 0 &&
         syscall(SYS_capset, &header, none) == 0;
}

// Whether a child can become uid as how makes it.
bool can_become(uid_t uid, bool (*how)(uid_t) = become) {
  const pid_t child = fork();
  if (child == 0) _exit(how(uid) ? 0 : 1);
  int status = 0;
  return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

int run_player_as(uid_t uid, const std::string &home) {
  if (uid == geteuid()) return run_main({"-home", home, "-x"});
  const pid_t child = fork();
  if (child == 0) {
    if (!become(uid)) _exit(255);
    _exit(run_main({"-home", home, "-x"}) & 0x7F);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status) == 255 ? -1 : WEXITSTATUS(status);
}

// As run_player_as, but the child keeps no right at all, so that a file's
// permissions hold for it as for any user: it enters home before it
// becomes uid (the test's folders above it may be closed to uid) and names
// it ".".
int run_player_without_rights_as(uid_t uid, const std::string &home) {
  if (uid == geteuid()) return run_main({"-home", home, "-x"});
  const pid_t child = fork();
  if (child == 0) {
    if (chdir(home.c_str()) != 0 || !become_without_rights(uid)) _exit(255);
    _exit(run_main({"-home", ".", "-x"}) & 0x7F);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status) == 255 ? -1 : WEXITSTATUS(status);
}

// A config.txt that is there but cannot be read is the user's: the defaults
// the player ran with are never written over it. Root reads a mode-000
// file, so run as root the rows run as uid 65534 (without any right), in a
// home of that user's; where a child cannot become that user, or the user
// the suite runs as reads the file anyway, that row is skipped and named.
TEST_F(Config, AFileThatCannotBeReadIsLeftAlone) {
  uid_t reader = geteuid();
  if (reader == 0 && can_become(65534, become_without_rights)) reader = 65534;
  home = scratch.path + "/home";
  const gid_t group = reader == geteuid() ? gid_t(-1) : gid_t(reader);
  ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
  ASSERT_EQ(chown(home.c_str(), reader, group), 0);
  const std::string target = home + "/elsewhere.txt";
  const struct {
    const char *what;
    std::function<void()> make;
  } cases[] = {
      {"a link that leads nowhere", [&] { ASSERT_EQ(symlink(target.c_str(), config_path().c_str()), 0); }},
      {"a link to itself", [&] { ASSERT_EQ(symlink("config.txt", config_path().c_str()), 0); }},
      {"a file without read permission",
       [&] {
         write_text(config_path(), "sessions 3\n");
         ASSERT_EQ(chown(config_path().c_str(), reader, group), 0);
         ASSERT_EQ(chmod(config_path().c_str(), 0), 0);
       }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.what) + ", as uid " + std::to_string(reader));
    c.make();
    if (reader == geteuid() && access(config_path().c_str(), R_OK) == 0) {
      std::printf("row skipped, uid %u reads the file%s: %s\n", unsigned(reader),
                  reader == 0 ? " and a child cannot become uid 65534" : "", c.what);
    } else {
      struct stat before {};
      ASSERT_EQ(lstat(config_path().c_str(), &before), 0);
      std::remove((home + "/log.txt").c_str());
      ASSERT_EQ(run_player_without_rights_as(reader, home), 0);
      struct stat after {};
      ASSERT_EQ(lstat(config_path().c_str(), &after), 0);
      EXPECT_EQ(after.st_ino, before.st_ino) << "config.txt was replaced";
      EXPECT_EQ(after.st_mode, before.st_mode);
      EXPECT_FALSE(std::filesystem::exists(target));
      const std::string log = read_file(home + "/log.txt");
      EXPECT_NE(log.find("config.txt left alone: "), std::string::npos) << "the log says why:\n" << log;
    }
    std::remove(config_path().c_str());
  }
  // Once it is gone, the next exit writes it afresh.
  ASSERT_EQ(run_player_without_rights_as(reader, home), 0);
  EXPECT_NE(read_file(config_path()).find("\nsessions "), std::string::npos);
}

// A config.txt that is a symbolic link (into a folder of dotfiles, say) is
// read, and written where the link leads, and the link stays, when every
// link on the way is the running user's own or root's. A link another user
// planted, at config.txt or at a folder on the way, is never followed, nor
// is one that leads nowhere: nothing is read through it, everything stays
// as it was and the log says why. Run as
// root, the rows run again as a user who is not root (uid 65534), for whom
// the user's own links and root's differ; run as another user, the rows
// that need root to give a link away are skipped and named.
TEST_F(Config, ALinkedFileIsWrittenThroughOnlyTheLinksOfTheUserOrRoot) {
  constexpr uid_t STRANGER = 4242;  // neither root nor a user the tests run as
  std::vector<uid_t> writers = {geteuid()};
  if (geteuid() == 0 && can_become(65534)) writers.push_back(65534);
  else if (geteuid() == 0)
    std::printf("rows as uid 65534 skipped: a child cannot become it with CAP_DAC_READ_SEARCH\n");
  enum owner { OWN, ROOT, THEIRS };
  std::vector<std::string> skipped;
  int rows = 0;
  for (const uid_t writer : writers) {
    // A home of the writer's own for each writer, in the test's folder.
    const std::string leaf = "as-" + std::to_string(writer);
    home = scratch.path + "/" + leaf;
    const std::string dots = home + "/dotfiles", file = dots + "/kirna.txt";
    ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dots.c_str(), 0755), 0);
    ASSERT_EQ(chown(home.c_str(), writer, gid_t(writer)), 0);
    ASSERT_EQ(chown(dots.c_str(), writer, gid_t(writer)), 0);
    const auto link = [writer](const std::string &target, const std::string &at, owner by) {
      const uid_t uid = by == OWN ? writer : by == ROOT ? 0 : STRANGER;
      return symlink(target.c_str(), at.c_str()) == 0 &&
             (uid == geteuid() || lchown(at.c_str(), uid, gid_t(-1)) == 0);
    };
    const struct {
      const char *why;
      std::function<bool()> make;  // false: the row cannot be made here
      const char *refusal;         // the reason logged; nullptr where the file is written
    } cases[] = {
        {"a link of the user's own", [&] { return link("dotfiles/kirna.txt", config_path(), OWN); }, nullptr},
        {"a link of root's", [&] { return link("dotfiles/kirna.txt", config_path(), ROOT); }, nullptr},
        {"two links, through a linked folder",
         [&] {
           return link(dots, home + "/linked", OWN) && link(home + "/hop", config_path(), OWN) &&
                  link("linked/./kirna.txt", home + "/hop", OWN);
         },
         nullptr},
        {"a link out of the home folder and back",
         [&] { return link("../" + leaf + "/dotfiles/kirna.txt", config_path(), OWN); }, nullptr},
        {"a link of another user's", [&] { return link("dotfiles/kirna.txt", config_path(), THEIRS); },
         "a link of another user's: "},
        {"a folder linked by another user on the way",
         [&] { return link(dots, home + "/linked", THEIRS) && link("linked/kirna.txt", config_path(), OWN); },
         "a link of another user's: "},
        {"a link that leads nowhere", [&] { return link("dotfiles/none.txt", config_path(), OWN); },
         "a link that leads nowhere"},
    };
    for (const auto &c : cases) {
      const std::string row = std::string(c.why) + ", as uid " + std::to_string(writer);
      SCOPED_TRACE(row);
      rows++;
      write_text(file, "sessions 3\n");
      ASSERT_EQ(chown(file.c_str(), writer, gid_t(writer)), 0);
      ASSERT_EQ(chmod(file.c_str(), 0600), 0);
      std::remove((home + "/log.txt").c_str());
      if (!c.make()) {
        skipped.push_back(row);
      } else {
        ASSERT_EQ(run_player_as(writer, home), 0);
        struct stat st;
        ASSERT_EQ(lstat(config_path().c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link is kept";
        const std::string log = read_file(home + "/log.txt");
        // The start reads the file through the same links alone.
        EXPECT_EQ(log.find("01 sessions 3\n") != std::string::npos, !c.refusal) << log;
        if (c.refusal) {
          EXPECT_NE(log.find("** could not read config " + config_path() + ": " + c.refusal),
                    std::string::npos)
              << log;
        }
        if (!c.refusal) {
          EXPECT_NE(read_file(file).find("\nsessions 4 //"), std::string::npos);
          ASSERT_EQ(stat(file.c_str(), &st), 0);
          EXPECT_EQ(st.st_mode & 07777, 0600u) << "the file keeps its mode";
        } else {
          EXPECT_EQ(read_file(file), "sessions 3\n");
          EXPECT_NE(log.find(config_path() + " left alone: " + c.refusal), std::string::npos) << log;
        }
      }
      for (const char *name : {"/config.txt", "/hop", "/linked"}) std::remove((home + name).c_str());
    }
  }
  if (!skipped.empty()) {
    std::string names;
    for (const std::string &row : skipped) names += "\n  " + row;
    std::printf("rows that need root, skipped as uid %u:%s\n", unsigned(geteuid()), names.c_str());
  }
  EXPECT_LT(skipped.size(), size_t(rows)) << "no row ran";
}

// The exit writes config.txt only where the start's open would have read
// it. A name followed by anything, be it only the '/' that ends a link's
// text, must be a folder, as the system's walk requires, wherever the '/'
// comes from: a file named as a folder (in the link at config.txt or in one
// it leads through) is left alone and the log says why. Each row is first
// checked against the system's own open.
TEST_F(Config, TheExitWritesOnlyWhereTheStartsOpenWouldRead) {
  const std::string dots = home + "/dotfiles", file = dots + "/kirna.txt";
  ASSERT_EQ(mkdir(dots.c_str(), 0755), 0);
  const char *not_a_folder = "kirna.txt: Not a directory";
  const struct {
    const char *why;
    std::vector<std::pair<std::string, std::string>> links;  // name in home, text
    const char *home_as;                                     // what follows home in the -home given
    const char *refusal;  // the end of the reason logged; nullptr where the file is written
  } cases[] = {
      {"a '/' after the file", {{"config.txt", "dotfiles/kirna.txt/"}}, "", not_a_folder},
      {"\"/.\" after the file", {{"config.txt", "dotfiles/kirna.txt/."}}, "", not_a_folder},
      {"\"//\" after the file", {{"config.txt", "dotfiles/kirna.txt//"}}, "", not_a_folder},
      {"\"/..\" after the file", {{"config.txt", "dotfiles/kirna.txt/.."}}, "", not_a_folder},
      {"the file's name again past \"/..\"",
       {{"config.txt", "dotfiles/kirna.txt/../kirna.txt"}},
       "",
       not_a_folder},
      {"a '/' after the file named from the root", {{"config.txt", file + "/"}}, "", not_a_folder},
      {"a '/' after a link to the file",
       {{"config.txt", "hop/"}, {"hop", "dotfiles/kirna.txt"}},
       "",
       not_a_folder},
      {"a '/' that ends the text of a link on the way",
       {{"config.txt", "hop"}, {"hop", "dotfiles/kirna.txt/"}},
       "",
       not_a_folder},
      {"a '/' after a chain of two links",
       {{"config.txt", "hop/"}, {"hop", "hop2"}, {"hop2", "dotfiles/kirna.txt"}},
       "",
       not_a_folder},
      {"a '/' after a file that is not there",
       {{"config.txt", "dotfiles/none.txt/"}},
       "",
       "a link that leads nowhere"},
      {"\"//\" and \"/./\" between folders", {{"config.txt", "dotfiles//./kirna.txt"}}, "", nullptr},
      {"a '/' after a link to a folder",
       {{"config.txt", "hop/kirna.txt"}, {"hop", "dotfiles/"}},
       "",
       nullptr},
      {"a home named with a '/' after it", {{"config.txt", "dotfiles/kirna.txt"}}, "/", nullptr},
      {"a home named with \"/.\" after it", {{"config.txt", "dotfiles/kirna.txt"}}, "/.", nullptr},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.why);
    write_text(file, "sessions 3\n");
    std::remove((home + "/log.txt").c_str());
    for (const auto &[name, text] : c.links) ASSERT_EQ(symlink(text.c_str(), (home + "/" + name).c_str()), 0);
    const std::string named = home + c.home_as;
    const int fd = open((named + "/config.txt").c_str(), O_RDONLY);
    EXPECT_EQ(fd >= 0, !c.refusal) << "the system's open takes the row otherwise";
    if (fd >= 0) close(fd);

    ASSERT_EQ(run_main({"-home", named, "-x"}), 0);
    struct stat st;
    ASSERT_EQ(lstat(config_path().c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link is kept";
    if (!c.refusal) {
      EXPECT_NE(read_file(file).find("\nsessions 4 //"), std::string::npos);
    } else {
      EXPECT_EQ(read_file(file), "sessions 3\n");
      const std::string log = read_file(home + "/log.txt");
      const size_t at = log.find(config_path() + " left alone: ");
      const std::string line = at == std::string::npos ? "" : log.substr(at, log.find('\n', at) - at);
      EXPECT_EQ(line.substr(line.size() - std::min(line.size(), std::strlen(c.refusal))), c.refusal) << log;
    }
    EXPECT_FALSE(std::filesystem::exists(dots + "/none.txt"));
    for (const auto &link : c.links) std::remove((home + "/" + link.first).c_str());
  }
}

// The walk to config.txt looks at each name on its way, then enters the
// folder or reads the link it found. A name swapped between the two, by a
// user who may write in its folder, is judged as what is there then: a
// folder swapped for a link is never entered, a link of the user's swapped
// for another user's is never followed. The file is left alone, and so is
// the one the swapped-in link leads to (it holds the same bytes, which the
// check for the user's edits cannot tell from the file read); the log says
// why. Run as another user than root, the row that needs root to give a
// link away is skipped and named.
std::function<void(const char *)> on_walk_look;

TEST_F(Config, ANameOfTheWalkSwappedAfterItsLookIsJudgedAsItIsThen) {
  const std::string dots = home + "/dotfiles", other = home + "/other";
  const struct {
    const char *why;
    std::string looked_at;  // the swap is made right after the look at this
    std::function<bool()> swap;
    std::string refusal;  // the reason logged
  } cases[] = {
      {"a folder on the way swapped for a link", dots,
       [&] {
         return std::rename(dots.c_str(), (dots + ".aside").c_str()) == 0 &&
                symlink("other", dots.c_str()) == 0;
       },
       dots + ": "},
      {"the user's link swapped for another user's", config_path(),
       [&] {
         const std::string planted = home + "/planted";
         return symlink("other/kirna.txt", planted.c_str()) == 0 &&
                lchown(planted.c_str(), 4242, gid_t(-1)) == 0 &&
                std::rename(planted.c_str(), config_path().c_str()) == 0;
       },
       "a link of another user's: " + config_path()},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.why);
    for (const std::string &folder : {dots, dots + ".aside", other}) remove_tree(folder);
    std::remove(config_path().c_str());
    std::remove((home + "/log.txt").c_str());
    ASSERT_EQ(mkdir(dots.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(other.c_str(), 0755), 0);
    write_text(dots + "/kirna.txt", "sessions 3\n");
    write_text(other + "/kirna.txt", "sessions 3\n");
    ASSERT_EQ(symlink("dotfiles/kirna.txt", config_path().c_str()), 0);
    enum { WAITING, SWAPPED, FAILED } state = WAITING;
    on_walk_look = [&](const char *path) {
      if (state == WAITING && path == c.looked_at) state = c.swap() ? SWAPPED : FAILED;
    };
    brel_config_walk_hook = [](const char *path) { on_walk_look(path); };
    const int result = run_main({"-home", home, "-x"});
    brel_config_walk_hook = nullptr;
    on_walk_look = nullptr;
    ASSERT_EQ(result, 0);
    ASSERT_NE(state, WAITING) << "the walk never looked at " << c.looked_at;
    if (state == FAILED && geteuid() != 0) {
      std::printf("row that needs root, skipped as uid %u: %s\n", unsigned(geteuid()), c.why);
      continue;
    }
    ASSERT_EQ(state, SWAPPED);
    EXPECT_EQ(read_file(other + "/kirna.txt"), "sessions 3\n") << "the walk went through the swapped-in link";
    const bool moved = std::filesystem::is_directory(dots + ".aside");
    EXPECT_EQ(read_file((moved ? dots + ".aside" : dots) + "/kirna.txt"), "sessions 3\n");
    const std::string log = read_file(home + "/log.txt");
    EXPECT_NE(log.find(config_path() + " left alone: " + c.refusal), std::string::npos) << log;
  }
}

// The home folder is swapped for a link to another folder (root's) while
// the player, run as root, writes config.txt at exit (as a user who may
// write in the folder the home is in could): the file is written in the
// folder opened first, with the owner of the file that folder held (a
// file of another user's in root's home), and the other folder's
// config.txt stays as it was, with no temporary file beside it. Run as
// another user than root, the owners are not checked (only root can give
// a file away) and the row is named.
TEST_F(Config, AHomeSwappedForALinkAtExitLeavesTheOtherFolderAlone) {
  const bool root = geteuid() == 0;
  constexpr uid_t USER = 65534;
  const std::string folder = home + "/d", other = home + "/other";
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(other.c_str(), 0755), 0);
  write_text(other + "/config.txt", "sessions 9\n");
  ASSERT_EQ(chmod((other + "/config.txt").c_str(), 0600), 0);
  write_text(folder + "/config.txt", "sessions 3\n");
  if (root) {
    ASSERT_EQ(chown((folder + "/config.txt").c_str(), USER, USER), 0);
  }
  folder_swap swap(folder, other);
  ASSERT_EQ(run_main({"-home", folder, "-x"}), 0);
  ASSERT_TRUE(swap.swapped());
  struct stat st;
  EXPECT_EQ(read_file(other + "/config.txt"), "sessions 9\n");
  ASSERT_EQ(stat((other + "/config.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, geteuid());
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  std::vector<std::string> names;
  for (const auto &entry : std::filesystem::directory_iterator(other))
    names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"config.txt"}) << "no temporary file in the other folder";
  EXPECT_NE(read_file(swap.aside() + "/config.txt").find("\nsessions 4 //"), std::string::npos);
  ASSERT_EQ(stat((swap.aside() + "/config.txt").c_str(), &st), 0);
  if (root) EXPECT_EQ(st.st_uid, USER) << "the owner of the file replaced";
  else std::printf("row that needs root, skipped as uid %u: the owner handed on\n", unsigned(geteuid()));
}

// A config.txt that cannot be written at exit (here a full disk, as a
// file-size limit shows it) stays as it was read, not cut short.
TEST_F(Config, AFailedWriteLeavesTheOldFileWhole) {
  const std::string old = "sessions 3\n// " + std::string(200, 'k') + "\n";
  write_text(config_path(), old);
  struct rlimit was;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &was), 0);
  void (*signal_was)(int) = std::signal(SIGXFSZ, SIG_IGN);
  fake.on_update = [&](int) {
    struct rlimit small = was;
    small.rlim_cur = 64;
    setrlimit(RLIMIT_FSIZE, &small);
  };
  const int result = run_main({"-home", home, "-x"});
  setrlimit(RLIMIT_FSIZE, &was);
  std::signal(SIGXFSZ, signal_was);
  ASSERT_EQ(result, 0);
  EXPECT_EQ(read_file(config_path()), old);
  for (const auto &entry : std::filesystem::directory_iterator(home))
    EXPECT_EQ(entry.path().filename().string().rfind("config.txt.", 0), std::string::npos)
        << "no temporary file is left: " << entry.path();
}

// ---- Files that are too long or never end ----

constexpr size_t READ_LIMIT = 64 << 10;  // bytes of "config.txt" the reader takes

// Comment lines of exactly n bytes in all.
std::string filler(size_t n) {
  std::string text;
  while (text.size() < n) {
    const size_t line = std::min<size_t>(80, n - text.size());
    text += line == 1 ? std::string("\n") : "/" + std::string(line - 2, 'x') + "\n";
  }
  return text;
}

TEST_F(Config, ReadingEndsAtTheLimitAndALongerFileIsLeftAlone) {
  struct {
    const char *why;
    size_t filler;
    const char *key_line;  // after the filler
    int show_fps;          // the value read; 0 when the line is not taken
    bool read_whole;
  } cases[] = {
      {"the file ends right at the limit", READ_LIMIT - 11, "show_fps 1\n", 1, true},
      {"the file ends at the limit without a line end", READ_LIMIT - 10, "show_fps 1", 1, true},
      {"the key line lies just past the limit", READ_LIMIT, "show_fps 1\n", 0, false},
      {"the limit cuts the key line's value", READ_LIMIT - 10, "show_fps 12\n", 0, false},
      {"only the key line's end lies past the limit", READ_LIMIT - 10, "show_fps 1\n", 1, false},
      {"only the key line's CR LF lies past the limit", READ_LIMIT - 10, "show_fps 1\r\n", 1, false},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.why);
    const std::string text = filler(c.filler) + c.key_line;
    write_text(config_path(), text);
    std::remove((home + "/log.txt").c_str());
    brel_set_load_config_func(nullptr);
    int show_fps = -1;
    fake_reset();
    fake.on_update = [&](int) { show_fps = cconfig0.show_fps; };
    ASSERT_EQ(run_main({"-home", home, "-x"}), 0);
    EXPECT_EQ(show_fps, c.show_fps);
    // The filler's lines are comments and blanks, which are not logged.
    const std::string log = read_file(home + "/log.txt");
    EXPECT_EQ(log.find(" 01 show_fps 1\n") != std::string::npos, c.show_fps == 1) << log;
    EXPECT_EQ(log.find(" 01 "), log.find(" 01 show_fps 1\n")) << "a line the limit cuts is not logged";
    const std::string after = read_file(config_path());
    if (c.read_whole)
      EXPECT_NE(after.find("\nsessions 1 //"), std::string::npos) << "an unchanged file is rewritten";
    else EXPECT_EQ(after, text) << "a file longer than the reader takes is never written over";
  }
}

TEST_F(Config, ADeviceThatNeverEndsIsReadUpToTheLimit) {
  for (const char *device : {"/dev/zero", "/dev/full"}) {
    SCOPED_TRACE(device);
    std::remove(config_path().c_str());
    ASSERT_EQ(symlink(device, config_path().c_str()), 0);
    // A reader that never stops is ended by the alarm.
    EXPECT_EXIT(
        {
          alarm(60);
          brel_config_default();
          snprintf(cconfig.home, sizeof cconfig.home, "%s", home.c_str());
          brel_config_load();
          brel_config_save();
          // Every line of 254 NUL bytes reads as an empty line.
          const bool bounded = hook_lines.size() == (READ_LIMIT + 253) / 254 && hook_lines.back().empty();
          std::exit(bounded && cconfig.config_sha1[0] == 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

// A FIFO that nothing writes to is read as an empty file, without waiting
// for a writer, and is never written over; so is a folder.
TEST_F(Config, AFifoOrFolderIsReadWithoutWaitingAndLeftAlone) {
  unwritten_fifo fifo(config_path());
  ASSERT_TRUE(fifo.made());
  EXPECT_TRUE(fifo.returns_without_waiting([&] {
    brel_config_default();
    snprintf(cconfig.home, sizeof cconfig.home, "%s", home.c_str());
    brel_config_load();
    brel_config_save();
  }));
  EXPECT_STREQ(cconfig.config_path, config_path().c_str());
  EXPECT_STREQ(cconfig.config_sha1, "");
  struct stat st {};
  ASSERT_EQ(lstat(config_path().c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the FIFO was replaced";

  std::remove(config_path().c_str());
  ASSERT_EQ(mkdir(config_path().c_str(), 0755), 0);
  brel_config_load();
  brel_config_save();
  ASSERT_EQ(lstat(config_path().c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  rmdir(config_path().c_str());
}

// The peak resident size (KiB) of a child that reads and writes back the
// "config.txt" in home.
long peak_kib_reading(const std::string &home) {
  const pid_t child = fork();
  if (child == 0) {
    brel_config_default();
    snprintf(cconfig.home, sizeof cconfig.home, "%s", home.c_str());
    brel_config_load();
    brel_config_save();
    _exit(0);
  }
  int status = 0;
  struct rusage usage {};
  if (child < 0 || wait4(child, &status, 0, &usage) != child || !WIFEXITED(status)) return -1;
  return usage.ru_maxrss;
}

TEST_F(Config, AHugeFileIsNotHeldInMemory) {
  // 50 MB of comment lines, written a block at a time; both files are made
  // before either child starts, so that the children begin alike.
  const temp_folder small_dir;
  const std::string small_home = small_dir.path;
  write_text(small_home + "/config.txt", "show_fps 1\n");
  {
    std::ofstream out(config_path(), std::ios::binary);
    const std::string block = filler(1 << 20);
    for (int i = 0; i < 50; i++) out << block;
  }
  const long small = peak_kib_reading(small_home);
  const long huge = peak_kib_reading(home);
  ASSERT_GT(small, 0);
  ASSERT_GT(huge, 0);
  std::remove(config_path().c_str());
  EXPECT_LT(huge - small, 4 << 10) << "a 50 MB file grew the peak by " << (huge - small) << " KiB";
}

}  // namespace
