// Whether a folder is the player's: the judging of one folder or link, and
// the walk that judges every folder on the way; and where a name lies, the
// chosen folders compared in absolute form.
#include "engine/folders.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/temp_folder.h"

namespace {

// ---- Judging, with a user database of the test's own ----

brel_folder_facts f(uid_t uid, gid_t gid, mode_t mode, const std::string &acl = "", int acl_error = 0) {
  brel_folder_facts facts;
  facts.uid = uid;
  facts.gid = gid;
  facts.mode = mode;
  facts.acl = acl;
  facts.acl_error = acl_error;
  return facts;
}

// ann (1000) and dee (1003) have private groups, dee's naming dee as its
// member; bob's primary group is the shared "users"; cid's group of its
// name has a second member; eve's group has no entry, uid 1004 none at
// all; fay's primary group has another name.
struct account {
  uid_t uid;
  const char *name;
  gid_t primary;
};
struct group_row {
  gid_t gid;
  const char *name;
  std::vector<std::string> members;
};
const account accounts[] = {{1000, "ann", 1000}, {1001, "bob", 100},  {1002, "cid", 1002},
                            {1003, "dee", 1003}, {1005, "eve", 1005}, {1006, "fay", 1006}};
const group_row groups[] = {{1000, "ann", {}},
                            {100, "users", {"ann", "bob"}},
                            {1002, "cid", {"cid", "ann"}},
                            {1003, "dee", {"dee"}},
                            {1006, "staff", {}}};

bool test_user(uid_t uid, std::string *name, gid_t *group) {
  for (const account &a : accounts)
    if (a.uid == uid) {
      *name = a.name;
      *group = a.primary;
      return true;
    }
  return false;
}

bool test_group(gid_t gid, std::string *name, std::vector<std::string> *members) {
  for (const group_row &g : groups)
    if (g.gid == gid) {
      *name = g.name;
      *members = g.members;
      return true;
    }
  return false;
}

const brel_account_lookups test_accounts = {test_user, test_group};

// An access ACL in its binary form: version 2, then tag, permissions, id.
enum : uint16_t { USER_OBJ = 1, USER = 2, GROUP_OBJ = 4, GROUP = 8, MASK = 0x10, OTHER = 0x20 };
struct acl_row {
  uint16_t tag, perm;
  uint32_t id;
};
std::string acl(const std::vector<acl_row> &rows, uint32_t version = 2) {
  std::string bytes;
  const auto put = [&](uint32_t value, int width) {
    for (int i = 0; i < width; i++) bytes.push_back(char(value >> (8 * i) & 0xff));
  };
  put(version, 4);
  for (const acl_row &r : rows) {
    put(r.tag, 2);
    put(r.perm, 2);
    put(r.id, 4);
  }
  return bytes;
}
// The entries every ACL holds around the named ones: the owner rwx, the
// owning group r-x, others r-x, and the mask given.
std::string acl_with(std::vector<acl_row> named, uint16_t mask) {
  std::vector<acl_row> rows = {{USER_OBJ, 7, UINT32_MAX}};
  rows.insert(rows.end(), named.begin(), named.end());
  rows.insert(rows.end(), {{GROUP_OBJ, 5, UINT32_MAX}, {MASK, mask, UINT32_MAX}, {OTHER, 5, UINT32_MAX}});
  return acl(rows);
}

TEST(JudgeFolder, EachWayAnotherUserCouldChangeAFolderIsNamed) {
  const struct {
    const char *name;
    uid_t user;  // the running user
    brel_folder_facts facts;
    bool above;
    const char *why;  // with the folder shown as "F"; "" when taken
  } cases[] = {
      // Owner.
      {"own", 1000, f(1000, 1000, S_IFDIR | 0755), false, ""},
      {"root's", 1000, f(0, 0, S_IFDIR | 0755), false, ""},
      {"another user's", 1000, f(1001, 100, S_IFDIR | 0755), false, "F belongs to uid 1001"},
      {"another user's, above", 1000, f(1001, 100, S_IFDIR | 0755), true, "F belongs to uid 1001"},
      // Every user.
      {"every user writes", 1000, f(1000, 1000, S_IFDIR | 0777), false, "every user may write in F"},
      {"every user writes, above", 1000, f(0, 0, S_IFDIR | 0757), true, "every user may write in F"},
      {"sticky, chosen", 1000, f(0, 0, S_IFDIR | 01777), false, "every user may write in F"},
      {"sticky, above", 1000, f(0, 0, S_IFDIR | 01777), true, ""},
      {"sticky of another user's, above", 1000, f(1001, 100, S_IFDIR | 01777), true, "F belongs to uid 1001"},
      {"sticky, group shared, above", 1000, f(0, 100, S_IFDIR | 01775), true, ""},
      {"sticky, group shared, chosen", 1000, f(0, 100, S_IFDIR | 01775), false, "group 100 may write in F"},
      // The owning group.
      {"private group", 1000, f(1000, 1000, S_IFDIR | 0775), false, ""},
      {"private group naming its owner", 1003, f(1003, 1003, S_IFDIR | 0775), false, ""},
      {"shared group", 1000, f(1000, 100, S_IFDIR | 0775), false, "group 100 may write in F"},
      {"shared group, above", 1000, f(1000, 100, S_IFDIR | 0775), true, "group 100 may write in F"},
      {"another user's private group", 1000, f(1000, 1003, S_IFDIR | 0775), false,
       "group 1003 may write in F"},
      {"own name, another member", 1002, f(1002, 1002, S_IFDIR | 0775), false, "group 1002 may write in F"},
      {"primary group of another name", 1006, f(1006, 1006, S_IFDIR | 0775), false,
       "group 1006 may write in F"},
      {"group without an entry", 1005, f(1005, 1005, S_IFDIR | 0775), false, "group 1005 may write in F"},
      {"owner without an entry", 1004, f(1004, 1004, S_IFDIR | 0775), false, "group 1004 may write in F"},
      {"root's, gid 0", 1000, f(0, 0, S_IFDIR | 0775), false, ""},
      {"root's, another group", 1000, f(0, 100, S_IFDIR | 0775), false, "group 100 may write in F"},
      {"shared group reads only", 1000, f(1000, 100, S_IFDIR | 0755), false, ""},
      // Access ACLs: an entry and the mask both give write.
      {"ACL: another user", 1000, f(1000, 1000, S_IFDIR | 0775, acl_with({{USER, 7, 1001}}, 7)), false,
       "uid 1001 may write in F by an access ACL"},
      {"ACL: another user, masked", 1000, f(1000, 1000, S_IFDIR | 0775, acl_with({{USER, 7, 1001}}, 5)),
       false, ""},
      {"ACL: the user and root", 1000,
       f(1000, 1000, S_IFDIR | 0775, acl_with({{USER, 7, 1000}, {USER, 7, 0}}, 7)), false, ""},
      {"ACL: the running user in root's", 1000, f(0, 0, S_IFDIR | 0775, acl_with({{USER, 7, 1000}}, 7)),
       false, ""},
      {"ACL: a shared group", 1000, f(1000, 1000, S_IFDIR | 0775, acl_with({{GROUP, 7, 100}}, 7)), false,
       "group 100 may write in F by an access ACL"},
      {"ACL: the owner's private group", 1000, f(1000, 1000, S_IFDIR | 0775, acl_with({{GROUP, 7, 1000}}, 7)),
       false, ""},
      // The mode's group bits show the mask: the owning group of a shared
      // gid only reads, as its own entry says.
      {"ACL: the owning group only reads", 1000, f(1000, 100, S_IFDIR | 0775, acl_with({{USER, 7, 1000}}, 7)),
       false, ""},
      {"ACL: the owning group writes",
       1000,
       {1000, 100, S_IFDIR | 0775,
        acl({{USER_OBJ, 7, UINT32_MAX},
             {GROUP_OBJ, 7, UINT32_MAX},
             {MASK, 7, UINT32_MAX},
             {OTHER, 5, UINT32_MAX}})},
       false,
       "group 100 may write in F"},
      {"ACL: another user, sticky above", 1000, f(0, 0, S_IFDIR | 01775, acl_with({{USER, 7, 1001}}, 7)),
       true, ""},
      {"ACL of another version", 1000, f(1000, 1000, S_IFDIR | 0775, acl({{USER_OBJ, 7, UINT32_MAX}}, 1)),
       false, "F has an access ACL that cannot be read"},
      {"ACL cut short", 1000, f(1000, 1000, S_IFDIR | 0775, acl({{USER_OBJ, 7, UINT32_MAX}}).substr(0, 9)),
       false, "F has an access ACL that cannot be read"},
      {"ACL that could not be read", 1000, f(1000, 1000, S_IFDIR | 0775, "", EACCES), false,
       "F has an access ACL that cannot be read"},
      // Links: the owner alone counts (a link's mode is always 0777).
      {"own link", 1000, f(1000, 1000, S_IFLNK | 0777), true, ""},
      {"root's link", 1000, f(0, 0, S_IFLNK | 0777), false, ""},
      {"another user's link", 1000, f(1001, 100, S_IFLNK | 0777), true, "F is a link of uid 1001"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(brel_judge_folder(c.facts, c.above, c.user, "F", test_accounts), c.why) << c.name;
}

// ---- The walk, on real folders ----

// The walk's folders, under a temporary folder named as the system
// resolves it (the messages name a folder so).
class Walk : public ::testing::Test {
 protected:
  void SetUp() override {
    char real[PATH_MAX];
    ASSERT_NE(realpath(scratch.path.c_str(), real), nullptr);
    temp = real;
  }
  // A folder below temp, with mode; owned by owner unless that is -1.
  bool folder(const std::string &name, mode_t mode, uid_t owner = uid_t(-1)) {
    const std::string path = temp + "/" + name;
    return mkdir(path.c_str(), 0700) == 0 && chmod(path.c_str(), mode) == 0 &&
           (owner == uid_t(-1) || chown(path.c_str(), owner, owner) == 0);
  }
  bool link(const std::string &target, const std::string &name, uid_t owner = uid_t(-1)) {
    const std::string path = temp + "/" + name;
    return symlink(target.c_str(), path.c_str()) == 0 &&
           (owner == uid_t(-1) || lchown(path.c_str(), owner, owner) == 0);
  }
  std::string why(const std::string &name) { return brel_folder_refusal((temp + "/" + name).c_str()); }
  temp_folder scratch;
  std::string temp;
};

// Every folder on the way from "/" is judged, and through links and ".."
// as the system goes: a folder every user may write in passes only as a
// sticky folder above the one chosen. A folder not there yet is taken, and
// judged once there.
TEST_F(Walk, EveryFolderOnTheWayIsJudged) {
  ASSERT_TRUE(folder("own", 0755) && folder("own/deeper", 0700) && folder("open", 0777) &&
              folder("open/mine", 0755) && folder("sticky", 01777) && folder("sticky/mine", 0755) &&
              link(temp + "/sticky/mine", "to_mine") && link("open/mine", "to_open") &&
              link("../sticky", "own/up"));
  const struct {
    const char *path;
    std::string why;
  } cases[] = {
      {"own/deeper", ""},
      {"own/deeper/", ""},
      {"open", "every user may write in it"},
      {"open/mine", "every user may write in " + temp + "/open"},
      {"sticky/mine", ""},
      {"sticky", "every user may write in it"},
      {"sticky/mine/..", "every user may write in it"},
      {"sticky/mine/../mine/.", ""},
      {"to_mine", ""},
      {"to_open", "every user may write in " + temp + "/open"},
      {"own/up/mine", ""},
      {"own/up", "every user may write in it"},
      {"missing/deeper", ""},
      {"open/missing", "every user may write in " + temp + "/open"},
  };
  for (const auto &c : cases) EXPECT_EQ(why(c.path), c.why) << c.path;

  // Named from the current folder.
  char here[PATH_MAX];
  ASSERT_NE(getcwd(here, sizeof here), nullptr);
  ASSERT_EQ(chdir((temp + "/open").c_str()), 0);
  EXPECT_EQ(brel_folder_refusal("mine"), "every user may write in " + temp + "/open");
  EXPECT_EQ(brel_folder_refusal(""), "every user may write in it");
  ASSERT_EQ(chdir(here), 0);

  // Not there yet, then made as every user may write in it.
  EXPECT_TRUE(brel_folder_taken((temp + "/later").c_str()));
  ASSERT_TRUE(folder("later", 0777));
  EXPECT_EQ(why("later"), "every user may write in it") << "judged again once made";
}

// A folder inside a taken one that is not taken is said once, by its path.
TEST_F(Walk, AnInnerFolderNotTakenIsSaidOnce) {
  ASSERT_TRUE(folder("home", 0755) && folder("home/cdata", 0777));
  testing::internal::CaptureStderr();
  EXPECT_TRUE(brel_inner_folder_taken((temp + "/home").c_str()));
  EXPECT_FALSE(brel_inner_folder_taken((temp + "/home/cdata/").c_str()));
  EXPECT_FALSE(brel_inner_folder_taken((temp + "/home/cdata/").c_str()));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "the folder " + temp +
                "/home/cdata is not taken: every user may write in it; nothing is written there\n");
}

// An access ACL read from the folder itself: a named user who may write,
// with the mask, makes it not taken. Set through its attribute, as the
// tools that set ACLs do.
TEST_F(Walk, AnAccessAclThatLetsAnotherUserWriteIsRead) {
  ASSERT_TRUE(folder("acl", 0755) && folder("masked", 0755));
  const std::string writes = acl_with({{USER, 7, 4242}}, 7), masked = acl_with({{USER, 7, 4242}}, 5);
  if (setxattr((temp + "/acl").c_str(), "system.posix_acl_access", writes.data(), writes.size(), 0) != 0) {
    ASSERT_TRUE(errno == ENOTSUP || errno == EOPNOTSUPP) << std::strerror(errno);
    GTEST_SKIP() << "this file system keeps no access ACLs";
  }
  ASSERT_EQ(setxattr((temp + "/masked").c_str(), "system.posix_acl_access", masked.data(), masked.size(), 0),
            0);
  EXPECT_EQ(why("acl"), "uid 4242 may write in it by an access ACL");
  EXPECT_EQ(why("masked"), "");
}

// Another user's folders and links, as root gives them away (to uid 4242,
// whose group is no one's private group): refused anywhere on the way, in
// a sticky folder too; root's own folder that group may write in too.
TEST_F(Walk, AnotherUsersFoldersAndLinksOnTheWayAreRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "giving folders to another user needs root";
  ASSERT_TRUE(folder("theirs", 0755, 4242) && folder("theirs/mine", 0755, 0) && folder("own", 0755) &&
              link(temp + "/own", "their_link", 4242) && link(temp + "/own", "own/own_link") &&
              folder("sticky", 01777) && folder("sticky/theirs", 0755, 4242) && folder("group", 0775) &&
              chown((temp + "/group").c_str(), 0, 4242) == 0);
  const struct {
    const char *path;
    std::string why;
  } cases[] = {
      {"theirs/mine", temp + "/theirs belongs to uid 4242"},
      {"their_link", "it is a link of uid 4242"},
      {"their_link/.", "it is a link of uid 4242"},
      {"their_link/deeper", temp + "/their_link is a link of uid 4242"},
      {"own/own_link", ""},
      {"sticky/theirs", "it belongs to uid 4242"},
      {"sticky/theirs/deeper", temp + "/sticky/theirs belongs to uid 4242"},
      {"group", "group 4242 may write in it"},
  };
  for (const auto &c : cases) EXPECT_EQ(why(c.path), c.why) << c.path;
}

// ---- Where a name lies ----

// A scratch folder holding real/ (carts/ with deep/, a link out/ leading
// out of it and a link dangling.kn leading nowhere; bbs/carts/), elsewhere/
// and link -> real; the current folder is its here/, as when the player
// starts there.
class ChosenFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(getcwd(saved_cwd, sizeof saved_cwd), nullptr);
    for (const char *folder :
         {"/here", "/real", "/real/carts", "/real/carts/deep", "/real/bbs", "/real/bbs/carts", "/elsewhere"})
      ASSERT_EQ(mkdir((t + folder).c_str(), 0755), 0) << folder;
    ASSERT_EQ(symlink("real", (t + "/link").c_str()), 0);
    ASSERT_EQ(symlink("../../elsewhere", (t + "/real/carts/out").c_str()), 0);
    ASSERT_EQ(symlink((t + "/nowhere/g.kn").c_str(), (t + "/real/carts/dangling.kn").c_str()), 0);
    ASSERT_EQ(chdir((t + "/here").c_str()), 0);
    char real[PATH_MAX];
    ASSERT_NE(realpath(t.c_str(), real), nullptr);
    real_t = real;
  }
  void TearDown() override {
    ASSERT_EQ(chdir(saved_cwd), 0);
    for (int which = 0; which < BREL_CHOSEN_FOLDERS; which++)
      brel_take_chosen_folder(brel_chosen_folder(which), nullptr);
  }
  char saved_cwd[PATH_MAX];
  temp_folder scratch;
  const std::string t = scratch.path;
  std::string real_t;  // t as the system resolves it
};

TEST_F(ChosenFolders, ANameLiesInAFolderOnlyWhereItsAbsoluteFormDoes) {
  struct holds_case {
    const char *why;
    std::string folder, name;
    bool held;
    std::string rest;
  };
  const holds_case cases[] = {
      // Relative folders, taken against the current folder (here/, which
      // holds neither carts/ nor bbs/ yet).
      {"a relative folder holds a relative name in it", "carts/", "carts/deep/g.kn", true, "deep/g.kn"},
      {"and the same name made absolute", "carts/", t + "/here/carts/deep/g.kn", true, "deep/g.kn"},
      {"named with . and doubled /", "carts/", "./carts//deep/./g.kn", true, "deep/g.kn"},
      {"back into it with ..", "carts/", "bbs/../carts/g.kn", true, "g.kn"},
      {"the folder itself", "carts", "carts/", true, ""},
      {"not the library's own carts folder", "carts/", "bbs/carts/g.kn", false, ""},
      {"not a folder elsewhere of the same name", "carts/", t + "/real/carts/g.kn", false, ""},
      {"not a folder whose name begins alike", "carts/", "carts2/g.kn", false, ""},
      {"not out of it with ..", "carts/", "carts/../g.kn", false, ""},
      {"a cart whose name holds the folder's", "bbs", "hobbs.kn", false, ""},
      {"a folder whose name ends in it", "bbs/", "../mybbs/g.kn", false, ""},
      // A folder that is none holds nothing.
      {"an empty folder, a bare name", "", "g.kn", false, ""},
      {"an empty folder, an absolute name", "", t + "/here/g.kn", false, ""},
      {"an empty name", "carts/", "", false, ""},
      {"the top holds every name", "/", t + "/x", true, (t + "/x").substr(1)},
      // Links: on the folder's way, on the name's, inside the folder.
      {"a folder through a link, the name by its real path", t + "/link/carts/", t + "/real/carts/deep/g.kn",
       true, "deep/g.kn"},
      {"the name through a link", t + "/real/carts/", t + "/link/carts/g.kn", true, "g.kn"},
      {"a folder linked inside it leads out, as named", t + "/real/carts/", t + "/real/carts/out/g.kn", true,
       "out/g.kn"},
      {"a dangling link at the name is not followed", t + "/link/carts/", t + "/real/carts/dangling.kn", true,
       "dangling.kn"},
      {"a name the link leads to is not the library's", t + "/real/bbs/", t + "/real/carts/out/g.kn", false,
       ""},
  };
  for (const holds_case &c : cases) {
    SCOPED_TRACE(c.why);
    brel_take_chosen_folder(BREL_ROOT_FOLDER, c.folder.c_str());
    std::string rest = "(untouched)";
    EXPECT_EQ(brel_chosen_folder_holds(BREL_ROOT_FOLDER, c.name.c_str(), &rest), c.held);
    EXPECT_EQ(rest, c.held ? c.rest : std::string("(untouched)"));
  }
}

// A relative folder is taken against the current folder of the start, not
// against the one a name is later judged in; and each folder keeps its own.
TEST_F(ChosenFolders, FormsAreTakenOnceEachFolderItsOwn) {
  brel_take_chosen_folder(BREL_ROOT_FOLDER, "carts/");
  brel_take_chosen_folder(BREL_LIBRARY_FOLDER, "bbs/");
  ASSERT_EQ(chdir((t + "/real").c_str()), 0);
  EXPECT_FALSE(brel_chosen_folder_holds(BREL_ROOT_FOLDER, "carts/g.kn"));
  EXPECT_TRUE(brel_chosen_folder_holds(BREL_ROOT_FOLDER, (t + "/here/carts/g.kn").c_str()));
  EXPECT_FALSE(brel_chosen_folder_holds(BREL_LIBRARY_FOLDER, (t + "/here/carts/g.kn").c_str()));
  EXPECT_TRUE(brel_chosen_folder_holds(BREL_LIBRARY_FOLDER, "../here/bbs/carts/g.kn"));
}

TEST_F(ChosenFolders, ResolvedFormsFollowLinksOnlyWhereThereIsSomething) {
  const struct {
    std::string path, form;
  } cases[] = {
      {"", ""},
      {t + "/link/carts", real_t + "/real/carts"},
      {t + "/link/carts/", real_t + "/real/carts"},
      {"../link/bbs/carts/new-2.kn", real_t + "/real/bbs/carts/new-2.kn"},
      {t + "/link/carts/../bbs/not/made/x", real_t + "/real/bbs/not/made/x"},
      {t + "/real/carts/out/g.kn", real_t + "/elsewhere/g.kn"},
      {t + "/link/carts/dangling.kn", real_t + "/real/carts/dangling.kn"},
      {"/", "/"},
  };
  for (const auto &c : cases) EXPECT_EQ(brel_resolved_form(c.path.c_str()), c.form) << c.path;
}

}  // namespace
