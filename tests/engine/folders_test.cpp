// Where a name lies: the chosen folders compared in absolute form.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "engine/folders.h"
#include "tests/temp_folder.h"

namespace {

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
