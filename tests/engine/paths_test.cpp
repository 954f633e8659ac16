// The engine's folders.
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/brel.h"
#include "engine/config.h"
#include "engine/paths.h"
#include "fake_app.h"

namespace {

bool is_dir(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Keeps HOME, the settings and the title as they were.
class Paths : public ::testing::Test {
 protected:
  void SetUp() override {
    const char *home = std::getenv("HOME");
    had_home = home != nullptr;
    if (home) saved_home = home;
    brel_config_default();
    brel_set_application_title("kirna");
    temp = scratch.path;
  }
  void TearDown() override {
    if (had_home) setenv("HOME", saved_home.c_str(), 1);
    else unsetenv("HOME");
    brel_config_default();
  }
  bool had_home = false;
  temp_folder scratch;
  std::string saved_home, temp;
  char out[BREL_PATH_MAX];
};

TEST_F(Paths, HomeSettingIsTheApplicationDataFolder) {
  std::string home = temp + "/x";
  snprintf(cconfig.home, sizeof cconfig.home, "%s", home.c_str());
  EXPECT_EQ(std::string(brel_prefix_with_appdata_path("log.txt", out)), home + "/log.txt");
  EXPECT_TRUE(is_dir(home));

  snprintf(cconfig.home, sizeof cconfig.home, "%s/", home.c_str());
  EXPECT_EQ(std::string(brel_prefix_with_appdata_path("log.txt", out)), home + "/log.txt")
      << "no doubled slash";
}

TEST_F(Paths, WithoutHomeSettingDataLiesUnderHome) {
  setenv("HOME", temp.c_str(), 1);
  snprintf(cconfig.home, sizeof cconfig.home, " %s", "/ignored");  // a value beginning with a blank is unset
  EXPECT_EQ(std::string(brel_prefix_with_appdata_path("config.txt", out)),
            temp + "/.tarvos/kirna/config.txt");
  EXPECT_TRUE(is_dir(temp + "/.tarvos/kirna"));

  unsetenv("HOME");
  EXPECT_STREQ(brel_prefix_with_appdata_path("config.txt", out), "config.txt");
  setenv("HOME", "", 1);
  EXPECT_STREQ(brel_prefix_with_appdata_path("config.txt", out), "config.txt");
}

TEST_F(Paths, DesktopFolder) {
  std::string usb = temp + "/media/usb/";
  mkdir((temp + "/media").c_str(), 0755);
  snprintf(cconfig.desktop_path, sizeof cconfig.desktop_path, "%s", usb.c_str());
  // Named alone, the folder is not made.
  EXPECT_EQ(brel_desktop_folder(out), 0);
  EXPECT_EQ(std::string(out), usb);
  EXPECT_FALSE(is_dir(usb));
  EXPECT_EQ(std::string(brel_prefix_with_desktop_path("s.png", out)), usb + "s.png");
  EXPECT_TRUE(is_dir(usb));

  cconfig.desktop_path[0] = 0;
  setenv("HOME", temp.c_str(), 1);
  EXPECT_EQ(std::string(brel_prefix_with_desktop_path("s.png", out)), temp + "/Desktop/s.png");
  EXPECT_EQ(brel_desktop_folder(out), 0);
  EXPECT_EQ(std::string(out), temp + "/Desktop/");
  EXPECT_FALSE(is_dir(temp + "/Desktop")) << "not created";

  // Made for a file about to be written there; a file in its place stays.
  EXPECT_EQ(brel_make_desktop_folder(), 0);
  EXPECT_TRUE(is_dir(temp + "/Desktop"));
  setenv("HOME", (temp + "/media").c_str(), 1);
  FILE *f = std::fopen((temp + "/media/Desktop").c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  EXPECT_EQ(brel_make_desktop_folder(), 1);
  struct stat st;
  EXPECT_TRUE(stat((temp + "/media/Desktop").c_str(), &st) == 0 && S_ISREG(st.st_mode));
  unsetenv("HOME");
  EXPECT_EQ(brel_make_desktop_folder(), 0) << "no desktop: names stand alone";
  EXPECT_EQ(brel_desktop_folder(out), 0);
  EXPECT_STREQ(out, "");
}

TEST_F(Paths, ProgramAndCurrentFolders) {
  char exe[512] = {};
  ASSERT_GT(readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
  std::string folder(exe);
  folder = folder.substr(0, folder.rfind('/') + 1);
  EXPECT_EQ(std::string(brel_prefix_with_program_path("data.pod", out)), folder + "data.pod");

  char cwd[BREL_PATH_MAX];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_EQ(std::string(brel_prefix_with_current_path("a.kn", out)), std::string(cwd) + "/a.kn");
}

// A path that does not fit comes out empty, never cut into the name of
// another file: a home too long itself, a home that fits but leaves no room
// for the name, a desktop and a HOME likewise; a path of 1023 characters
// fits.
TEST_F(Paths, OverlongPathsAreRefused) {
  const std::string name = "log.txt";
  const std::string fits = "/" + std::string(BREL_PATH_MAX - 3 - name.size(), 'd');  // + "/" + name: 1023
  snprintf(cconfig.home, sizeof cconfig.home, "%s", fits.c_str());
  EXPECT_EQ(std::string(brel_prefix_with_appdata_path(name.c_str(), out)), fits + "/" + name);
  snprintf(cconfig.home, sizeof cconfig.home, "%s", (fits + "d").c_str());
  EXPECT_STREQ(brel_prefix_with_appdata_path(name.c_str(), out), "");
  snprintf(cconfig.home, sizeof cconfig.home, "%s", (temp + "/" + std::string(1200, 'd')).c_str());
  EXPECT_STREQ(brel_prefix_with_appdata_path(name.c_str(), out), "");
  cconfig.home[0] = 0;

  snprintf(cconfig.desktop_path, sizeof cconfig.desktop_path, "%s", (fits + "d").c_str());
  EXPECT_STREQ(brel_prefix_with_desktop_path(name.c_str(), out), "");
  // A desktop folder that does not fit is no missing desktop: it is refused.
  snprintf(cconfig.desktop_path, sizeof cconfig.desktop_path, "/%s",
           std::string(BREL_PATH_MAX - 2, 'd').c_str());
  EXPECT_EQ(brel_desktop_folder(out), 1);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(brel_make_desktop_folder(), 1);
  cconfig.desktop_path[0] = 0;

  const std::string long_home = temp + "/" + std::string(BREL_PATH_MAX - temp.size() - 8, 'h');
  setenv("HOME", long_home.c_str(), 1);
  EXPECT_STREQ(brel_prefix_with_appdata_path("config.txt", out), "");
  EXPECT_STREQ(brel_prefix_with_desktop_path(name.c_str(), out), "");
  EXPECT_EQ(brel_desktop_folder(out), 1);
  EXPECT_EQ(brel_make_desktop_folder(), 1);
}

// A folder the player keeps files in is taken only when it belongs to the
// running user or root and not every user may write in it; a link at its
// name must be theirs too. One not taken names nothing: no path in it, for
// the application data and for the desktop, and nothing is made in it. A
// folder the owner's private group may write in, and one not made yet,
// are taken. The rows of another user's folders and links (uid 4242) need
// root to give them away, and the group's row a user whose primary group is
// its own (root's gid 0 is): each is skipped, and named, otherwise.
TEST_F(Paths, FoldersOfAnotherUserOrOpenToEveryUserAreNotTaken) {
  const bool root = geteuid() == 0;
  const passwd *me = getpwuid(geteuid());
  const group *mine = getgrgid(getegid());
  bool private_group =
      root || (me && mine && me->pw_gid == getegid() && me->pw_name == std::string(mine->gr_name));
  for (char **member = mine ? mine->gr_mem : nullptr; member && *member; member++)
    private_group = private_group && *member == std::string(me->pw_name);
  constexpr uid_t STRANGER = 4242;
  const auto folder = [&](const std::string &name, mode_t mode, bool theirs) {
    const std::string path = temp + "/" + name;
    return mkdir(path.c_str(), 0755) == 0 && chmod(path.c_str(), mode) == 0 &&
           (!theirs || chown(path.c_str(), STRANGER, STRANGER) == 0);
  };
  const auto link = [&](const std::string &target, const std::string &name, bool theirs) {
    const std::string path = temp + "/" + name;
    return symlink((temp + "/" + target).c_str(), path.c_str()) == 0 &&
           (!theirs || lchown(path.c_str(), STRANGER, STRANGER) == 0);
  };
  const struct {
    const char *name;
    std::function<bool()> make;
    const char *why;  // nullptr: taken
    bool needs_root;  // run only as root (the group row: unless the group is private)
  } cases[] = {
      {"own", [&] { return folder("own", 0755, false); }, nullptr, false},
      {"group", [&] { return folder("group", 0775, false); }, nullptr, !private_group},
      {"missing", [] { return true; }, nullptr, false},
      {"open", [&] { return folder("open", 0777, false); }, "every user may write in it", false},
      {"sticky", [&] { return folder("sticky", 01777, false); }, "every user may write in it", false},
      {"theirs", [&] { return folder("theirs", 0755, true); }, "it belongs to uid 4242", true},
      {"own_link", [&] { return folder("target1", 0755, false) && link("target1", "own_link", false); },
       nullptr, false},
      {"their_link", [&] { return folder("target2", 0755, false) && link("target2", "their_link", true); },
       "it is a link of uid 4242", true},
      {"link_to_open",
       [&] { return folder("target3", 0777, false) && link("target3", "link_to_open", false); },
       "every user may write in it", false},
  };
  std::vector<std::string> skipped;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_root && !root) {
      skipped.push_back(c.name);
      continue;
    }
    ASSERT_TRUE(c.make());
    const std::string path = temp + "/" + c.name;
    snprintf(cconfig.home, sizeof cconfig.home, "%s", path.c_str());
    EXPECT_EQ(brel_appdata_refusal(cconfig.home, "kirna"), c.why ? c.why : "");
    EXPECT_EQ(brel_appdata_refused(), c.why != nullptr);
    EXPECT_EQ(std::string(brel_prefix_with_appdata_path("log.txt", out)), c.why ? "" : path + "/log.txt");
    snprintf(cconfig.desktop_path, sizeof cconfig.desktop_path, "%s/", path.c_str());
    testing::internal::CaptureStderr();
    EXPECT_EQ(brel_desktop_folder(out), c.why ? 2 : 0);
    EXPECT_EQ(std::string(out), c.why ? "" : path + "/");
    EXPECT_EQ(std::string(brel_prefix_with_desktop_path("s.png", out)), c.why ? "" : path + "/s.png");
    EXPECT_EQ(brel_make_desktop_folder(), c.why ? 2 : 0);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said, c.why ? "the desktop folder " + path + " is not taken: " + c.why +
                                "; nothing is written there\n"
                          : "")
        << "said once";
    cconfig.home[0] = cconfig.desktop_path[0] = 0;
  }
  EXPECT_TRUE(is_dir(temp + "/missing")) << "a folder not made yet is made, and taken";

  // A folder below HOME needs HOME, and every folder between, taken: none
  // is made in a folder that is not, and the one that is not is named (as
  // the system resolves its path).
  char resolved[PATH_MAX];
  ASSERT_NE(realpath(temp.c_str(), resolved), nullptr);
  const std::string real = resolved;
  ASSERT_TRUE(folder("home_open", 0777, false));
  setenv("HOME", (temp + "/home_open").c_str(), 1);
  EXPECT_STREQ(brel_prefix_with_appdata_path("config.txt", out), "");
  EXPECT_EQ(brel_appdata_refusal(nullptr, "kirna"), "every user may write in " + real + "/home_open");
  testing::internal::CaptureStderr();
  EXPECT_EQ(brel_make_desktop_folder(), 2);
  testing::internal::GetCapturedStderr();
  EXPECT_FALSE(is_dir(temp + "/home_open/.tarvos"));
  EXPECT_FALSE(is_dir(temp + "/home_open/Desktop"));
  if (root) {
    ASSERT_TRUE(folder("home", 0755, false) && mkdir((temp + "/home/.tarvos").c_str(), 0755) == 0 &&
                lchown((temp + "/home/.tarvos").c_str(), STRANGER, STRANGER) == 0);
    setenv("HOME", (temp + "/home").c_str(), 1);
    EXPECT_STREQ(brel_prefix_with_appdata_path("config.txt", out), "");
    EXPECT_EQ(brel_appdata_refusal(nullptr, "kirna"), real + "/home/.tarvos belongs to uid 4242");
    EXPECT_FALSE(is_dir(temp + "/home/.tarvos/kirna"));
  } else {
    skipped.push_back("a folder of another user's between HOME and the application data");
  }
  for (const std::string &name : skipped)
    std::printf("row skipped, it needs root (or a private group): %s\n", name.c_str());
}

// HOME a sticky folder every user may write in (as /tmp): only an entry's
// owner may rename or remove it there, so the user's own .tarvos below it
// is the player's, and is made there; the desktop too.
TEST_F(Paths, AHomeInAStickyFolderKeepsItsFiles) {
  const std::string sticky = temp + "/sticky";
  ASSERT_EQ(mkdir(sticky.c_str(), 0700), 0);
  ASSERT_EQ(chmod(sticky.c_str(), 01777), 0);
  setenv("HOME", sticky.c_str(), 1);
  EXPECT_EQ(std::string(brel_prefix_with_appdata_path("config.txt", out)),
            sticky + "/.tarvos/kirna/config.txt");
  EXPECT_TRUE(is_dir(sticky + "/.tarvos/kirna"));
  EXPECT_EQ(brel_appdata_refusal(nullptr, "kirna"), "");
  EXPECT_EQ(brel_make_desktop_folder(), 0);
  EXPECT_EQ(std::string(brel_prefix_with_desktop_path("s.png", out)), sticky + "/Desktop/s.png");
  EXPECT_TRUE(is_dir(sticky + "/Desktop"));
  // The sticky folder itself is not the player's: any user may add names.
  EXPECT_EQ(brel_appdata_refusal(sticky.c_str(), "kirna"), "every user may write in it");
}

// Each folder a path in the application data holds is made, and judged
// once made: one not taken is said once, and names no file.
TEST_F(Paths, AFolderInsideTheHomeNotTakenNamesNothing) {
  const std::string home = temp + "/home";
  snprintf(cconfig.home, sizeof cconfig.home, "%s", home.c_str());
  ASSERT_EQ(std::string(brel_prefix_with_appdata_path("bbs/labels/1.png", out)), home + "/bbs/labels/1.png");
  EXPECT_TRUE(is_dir(home + "/bbs/labels"));
  EXPECT_FALSE(brel_last_path_refused());
  ASSERT_EQ(mkdir((home + "/cdata").c_str(), 0700), 0);
  ASSERT_EQ(chmod((home + "/cdata").c_str(), 0777), 0);
  testing::internal::CaptureStderr();
  EXPECT_STREQ(brel_prefix_with_appdata_path("cdata/game.knd.txt", out), "");
  EXPECT_TRUE(brel_last_path_refused());
  EXPECT_STREQ(brel_prefix_with_appdata_path("cdata/", out), "");
  EXPECT_EQ(
      testing::internal::GetCapturedStderr(),
      "the folder " + home + "/cdata is not taken: every user may write in it; nothing is written there\n");
  EXPECT_EQ(std::string(brel_prefix_with_appdata_path("config.txt", out)), home + "/config.txt");
  EXPECT_FALSE(brel_last_path_refused());
}

}  // namespace
