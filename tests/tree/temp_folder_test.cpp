// The test programs' temporary folders (tests/temp_folder.h and .cpp): a
// folder goes with all it holds, whatever rights a test took away inside it,
// and never through a link, so that what a link points at stays; it lives in
// the folder the run gives ($TMPDIR); a temporary file leaves no name; and a
// test that leaves anything in its program's folder fails.
#include <dirent.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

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

// Takes away, while it lives, this thread's rights to read or search any
// folder whatever its mode (root's), so that a folder of mode 0 is closed to
// it as to any other user. Capabilities are a thread's own.
class without_folder_rights {
  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct was_[2] = {};

 public:
  without_folder_rights() {
    syscall(SYS_capget, &header_, was_);
    __user_cap_data_struct less[2] = {was_[0], was_[1]};
    less[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    syscall(SYS_capset, &header_, less);
  }
  ~without_folder_rights() { syscall(SYS_capset, &header_, was_); }
};

mode_t mode_of(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// A folder whose mode shuts its owner out is opened for removal, while
// another thread keeps swapping a link to a file outside in for it: the
// file's mode stays as it was, however the swaps fall.
TEST(TempFolder, GivesAFolderItsRightsBackNeverThroughALink) {
  const temp_folder folder;
  std::ofstream(folder / "outside.txt") << "outside";
  ASSERT_EQ(chmod((folder / "outside.txt").c_str(), 0600), 0);
  ASSERT_EQ(mkdir((folder / "shut").c_str(), 0700), 0);
  const int shut = open((folder / "shut").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(shut, 0);
  ASSERT_EQ(symlink((folder / "outside.txt").c_str(), (folder / "link").c_str()), 0);
  const int at = open(folder.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(at, 0);
  if (renameat2(at, "shut", at, "link", RENAME_EXCHANGE) != 0) GTEST_SKIP() << "no RENAME_EXCHANGE here";
  std::atomic<bool> done{false};
  std::thread swapper([&] {
    while (!done) renameat2(at, "shut", at, "link", RENAME_EXCHANGE);
  });
  int tries = 0;
  {
    const without_folder_rights closed;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (; std::chrono::steady_clock::now() < until && mode_of(folder / "outside.txt") == 0600; tries++) {
      fchmod(shut, 0);
      const int fd = temp_folder_detail::open_folder(at, "shut");
      if (fd >= 0) close(fd);
    }
  }
  done = true;
  swapper.join();
  EXPECT_EQ(mode_of(folder / "outside.txt"), 0600u) << "changed through the link after " << tries << " tries";
  // Left alone, the shut folder opens and is its owner's again.
  struct stat st;
  if (fstatat(at, "shut", &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode))
    renameat2(at, "shut", at, "link", RENAME_EXCHANGE);
  fchmod(shut, 0);
  {
    const without_folder_rights closed;
    const int fd = temp_folder_detail::open_folder(at, "shut");
    EXPECT_GE(fd, 0) << "the shut folder did not open";
    if (fd >= 0) close(fd);
  }
  EXPECT_EQ(mode_of(folder / "shut"), 0700u);
  close(shut);
  close(at);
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
