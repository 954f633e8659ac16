// The test programs' temporary folders (tests/temp_folder.h and .cpp): a
// folder goes with all it holds, whatever rights a test took away inside it,
// and never through a link, so that what a link points at stays; it lives in
// the folder the run gives ($TMPDIR); a temporary file leaves no name; and a
// test that leaves anything in its program's folder fails.
#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/temp_folder.h"

namespace {

bool exists(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

bool is_empty(const std::string &folder) {
  DIR *dir = opendir(folder.c_str());
  if (!dir) return false;
  int entries = 0;
  while (readdir(dir)) entries++;
  closedir(dir);
  return entries == 2;  // "." and ".."
}

std::string read(const std::string &path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(TempFolder, GoesWithAllItHoldsButNothingALinkPointsAt) {
  const temp_folder outside("outside");
  std::ofstream(outside / "kept.txt") << "kept";
  ASSERT_EQ(mkdir((outside / "dir").c_str(), 0700), 0);
  std::ofstream(outside / "dir/inner.txt") << "inner";
  std::string path;
  {
    const temp_folder folder;
    path = folder.path;
    ASSERT_EQ(mkdir((folder / "sub").c_str(), 0700), 0);
    std::ofstream(folder / "sub/file.txt") << "x";
    ASSERT_EQ(symlink((outside / "kept.txt").c_str(), (folder / "file_link").c_str()), 0);
    ASSERT_EQ(symlink((outside / "dir").c_str(), (folder / "folder_link").c_str()), 0);
    ASSERT_EQ(symlink(outside.path.c_str(), (folder / "sub/up").c_str()), 0);
    // Folders a test took its own rights away from.
    for (const char *name : {"locked", "read_only"}) {
      ASSERT_EQ(mkdir((folder / name).c_str(), 0700), 0);
      std::ofstream(folder / name + "/f") << "y";
    }
    ASSERT_EQ(chmod((folder / "locked").c_str(), 0), 0);
    ASSERT_EQ(chmod((folder / "read_only").c_str(), 0500), 0);
  }
  EXPECT_FALSE(exists(path));
  EXPECT_EQ(read(outside / "kept.txt"), "kept");
  EXPECT_EQ(read(outside / "dir/inner.txt"), "inner");
  // A link given as the tree to remove goes as the link.
  const temp_folder links;
  ASSERT_EQ(symlink((outside / "dir").c_str(), (links / "link").c_str()), 0);
  remove_tree(links / "link");
  EXPECT_FALSE(exists(links / "link"));
  EXPECT_EQ(read(outside / "dir/inner.txt"), "inner");
}

TEST(TempFolder, LivesInTheFolderTheRunGives) {
  const temp_folder given("given");
  const std::string was = temp_root();
  setenv("TMPDIR", (given.path + "/").c_str(), 1);
  {
    const temp_folder folder("probe");
    EXPECT_EQ(folder.path.rfind(given.path + "/probe_", 0), 0u) << folder.path;
    // A temporary file has no name there, open or closed.
    FILE *file = temp_file();
    ASSERT_NE(file, nullptr);
    std::fputs("abc", file);
    std::rewind(file);
    char text[4] = {};
    EXPECT_EQ(std::fread(text, 1, 3, file), 3u);
    EXPECT_STREQ(text, "abc");
    std::fclose(file);
  }
  setenv("TMPDIR", was.c_str(), 1);
  EXPECT_TRUE(is_empty(given.path)) << "something was left in " << given.path;
}

// Leaves a file in its program's temporary folder when asked to (by the
// test below, which runs it in a program of its own).
TEST(TempFolder, LeavesAFileWhenAsked) {
  if (!std::getenv("KIRNA_LEAVE_A_FILE")) GTEST_SKIP() << "run by TempFolder.ATestThatLeavesAFileFails";
  std::ofstream(temp_root() + "/left_behind.txt") << "left";
}

TEST(TempFolder, ATestThatLeavesAFileFails) {
  const temp_folder given("given");
  const std::string command = "env -u KIRNA_TEST_TEMP_OWNER KIRNA_LEAVE_A_FILE=1 TMPDIR='" + given.path +
                              "' /proc/" + std::to_string(getpid()) +
                              "/exe --gtest_filter=TempFolder.LeavesAFileWhenAsked 2>&1";
  FILE *run = popen(command.c_str(), "r");
  ASSERT_NE(run, nullptr);
  std::string output;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, run)) > 0;) output.append(buffer, n);
  const int status = pclose(run);
  ASSERT_TRUE(WIFEXITED(status)) << output;
  EXPECT_EQ(WEXITSTATUS(status), 1) << output;
  EXPECT_NE(output.find("the test left these in its temporary folder " + given.path + "/kirna_tests_"),
            std::string::npos)
      << output;
  EXPECT_NE(output.find(": left_behind.txt\n"), std::string::npos) << output;
  EXPECT_NE(output.find("[  FAILED  ] TempFolder.LeavesAFileWhenAsked"), std::string::npos) << output;
  EXPECT_TRUE(is_empty(given.path)) << "the program left its folder in " << given.path;
}

}  // namespace
