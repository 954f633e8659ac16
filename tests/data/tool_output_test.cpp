// Where the tools' outputs land (tools/out_file.h, which every tool writes
// through): into the device that was opened whatever its name leads to
// later, never through a link swapped in after the walk to it, and into
// folders that the writer may not list or that are "/".
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "tests/temp_folder.h"
#include "tools/datasrc.h"
#include "tools/out_file.h"

namespace {

std::string read(const std::string &path) {
  std::string bytes, err;
  return datasrc::read_file(path, bytes, err) ? bytes : "(" + err + ")";
}

// The name out_file's hook swaps, and the link it then holds.
std::string swapped_name, swapped_target;

void swap_the_name() {
  if (unlink(swapped_name.c_str()) != 0 || symlink(swapped_target.c_str(), swapped_name.c_str()) != 0)
    std::perror("swap");
  out_file::write_hook = nullptr;
}

// A user swaps the output's name, a link to /dev/null when the tool opens
// it, for a link to another's file (root's) before anything is written:
// the bytes go where the open led, and that file is neither written into
// in place nor replaced.
TEST(ToolOutput, WhatIsWrittenIntoIsWhatWasOpened) {
  const temp_folder temp;
  const std::string others = temp / "others", out = temp / "out.wav";
  {
    FILE *f = std::fopen(others.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("root's own file, its tail after the first bytes", f);
    std::fclose(f);
  }
  ASSERT_EQ(symlink("/dev/null", out.c_str()), 0);
  swapped_name = out;
  swapped_target = others;
  out_file::write_hook = swap_the_name;
  const std::string why = out_file::write(out, "NEW", 3);
  out_file::write_hook = nullptr;
  EXPECT_EQ(why, "");
  EXPECT_EQ(read(others), "root's own file, its tail after the first bytes");
  EXPECT_EQ(std::filesystem::read_symlink(out), others) << "the name was not swapped";
}

void swap_the_walked_name() {
  if (unlink(swapped_name.c_str()) != 0 || symlink(swapped_target.c_str(), swapped_name.c_str()) != 0)
    std::perror("swap");
  out_file::walked_hook = nullptr;
}

// A user swaps the output's name, a file when the walk looked at it, for a
// link to a pipe (a device alike) before the output is opened: the open
// follows no link, so the pipe, which another program reads, gets nothing.
TEST(ToolOutput, ANameSwappedForALinkAfterTheWalkIsNotFollowed) {
  const temp_folder temp;
  const std::string pipe = temp / "pipe", out = temp / "out.wav";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  // The reader: a writer's open of the pipe then succeeds at once.
  const int reader = open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  {
    FILE *f = std::fopen(out.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
  }
  swapped_name = out;
  swapped_target = pipe;
  out_file::walked_hook = swap_the_walked_name;
  const std::string why = out_file::write(out, "root's bytes", 12);
  out_file::walked_hook = nullptr;
  char got[16];
  const ssize_t n = ::read(reader, got, sizeof got);
  close(reader);
  EXPECT_LE(n, 0) << "the pipe got " << n << " bytes";
  EXPECT_NE(why, "") << "written";
  EXPECT_EQ(std::filesystem::read_symlink(out), pipe) << "the name was not swapped";
}

// Runs what in a child process that enters folder (as its "/" when
// as_root_folder) and then, when uid is not its own, becomes uid (its group
// too, no other groups): 0 when what returns true, 1 when false, -1 when
// the child could not set itself up so.
int in_child(const std::string &folder, bool as_root_folder, uid_t uid, const std::function<bool()> &what) {
  const pid_t child = fork();
  if (child == 0) {
    if (as_root_folder ? chroot(folder.c_str()) != 0 || chdir("/") != 0 : chdir(folder.c_str()) != 0)
      _exit(255);
    if (uid != geteuid() && (setgroups(0, nullptr) != 0 || setgid(gid_t(uid)) != 0 || setuid(uid) != 0))
      _exit(255);
    _exit(what() ? 0 : 1);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status) == 255 ? -1 : WEXITSTATUS(status);
}

// out_file::write(path) writes, or says why not.
std::function<bool()> writes(const std::string &path) {
  return [path] {
    const std::string why = out_file::write(path, "new", 3);
    if (!why.empty()) std::fprintf(stderr, "%s: %s\n", path.c_str(), why.c_str());
    return why.empty();
  };
}

// A folder the writer may enter and write in but not list (a drop box)
// takes an output named by a path through it, and one through a link that
// leads into it. Run as root, the writer is uid 65534 (root lists any
// folder); where a child cannot become that user the test is skipped and
// says so.
TEST(ToolOutput, AFolderThatCannotBeListedTakesTheOutput) {
  const temp_folder temp;
  const std::string above = temp / "above", folder = above + "/drop";
  ASSERT_EQ(mkdir(above.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  ASSERT_EQ(chmod(folder.c_str(), 0333), 0);
  ASSERT_EQ(symlink("drop/out.wav", (above + "/link.wav").c_str()), 0);
  const uid_t user = geteuid() == 0 ? 65534 : geteuid();
  // The link leads to the file the first row makes: a link to nothing is
  // refused.
  const int by_path = in_child(above, false, user, writes("drop/out.wav"));
  const int by_link = by_path == 0 ? in_child(above, false, user, writes("link.wav")) : -1;
  ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
  if (by_path < 0) GTEST_SKIP() << "a child cannot become uid " << user << " here";
  EXPECT_EQ(by_path, 0) << "by a path through the folder";
  EXPECT_EQ(by_link, 0) << "through a link into the folder";
  EXPECT_EQ(read(folder + "/out.wav"), "new");
  struct stat st {};
  EXPECT_EQ(lstat((above + "/link.wav").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link stays";
}

// An output directly under "/" is written in "/". Where a child may take
// the test's folder for its "/" (chroot) it is written there; where it may
// not, the test is skipped and says so.
TEST(ToolOutput, AnOutputDirectlyUnderTheRootFolderIsWrittenThere) {
  const temp_folder temp;
  const int written = in_child(temp.path, true, geteuid(), writes("/out.wav"));
  if (written < 0) GTEST_SKIP() << "a child may not chroot here";
  EXPECT_EQ(written, 0);
  EXPECT_EQ(read(temp / "out.wav"), "new");
}

}  // namespace
