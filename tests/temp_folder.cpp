// Part of every test program: while its tests run, TMPDIR names a folder of
// the program's own inside the one the run gives it (./test gives one in the
// build folder), so that whatever a test leaves there is seen. A test that
// leaves anything fails and says what; what it left then goes, and the
// program's folder goes when the program ends.
#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "tests/temp_folder.h"

namespace {

// Set while a program's folder is TMPDIR: a child that runs the program
// again (a death test's) keeps its parent's folder.
const char kOwnerVariable[] = "KIRNA_TEST_TEMP_OWNER";

std::vector<std::string> entries_of(const std::string &folder) {
  std::vector<std::string> names;
  if (DIR *dir = opendir(folder.c_str())) {
    while (const dirent *entry = readdir(dir))
      if (std::strcmp(entry->d_name, ".") && std::strcmp(entry->d_name, "..")) names.push_back(entry->d_name);
    closedir(dir);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Looks into the folder after each test of the process that made it.
class leftovers_check : public testing::EmptyTestEventListener {
 public:
  leftovers_check(const std::string &folder, pid_t owner) : folder_(folder), owner_(owner) {}

 private:
  void OnTestEnd(const testing::TestInfo &) override {
    if (getpid() != owner_) return;
    const std::vector<std::string> left = entries_of(folder_);
    if (left.empty()) return;
    std::string names;
    for (const std::string &name : left) {
      names += " " + name;
      remove_tree(folder_ + "/" + name);
    }
    ADD_FAILURE() << "the test left these in its temporary folder " << folder_ << ":" << names;
  }
  const std::string folder_;
  const pid_t owner_;
};

class program_temp_folder : public testing::Environment {
  std::string folder_;
  pid_t owner_ = 0;

  void SetUp() override {
    if (owner_) {
      // A repeated run (--gtest_repeat): the folder again, the check as it is.
      mkdir(folder_.c_str(), 0700);
      return;
    }
    if (std::getenv(kOwnerVariable)) return;
    folder_ = temp_root() + "/kirna_tests_XXXXXX";
    if (!mkdtemp(folder_.data())) {
      std::perror(("cannot make " + folder_).c_str());
      std::exit(1);
    }
    owner_ = getpid();
    setenv("TMPDIR", folder_.c_str(), 1);
    setenv(kOwnerVariable, std::to_string(owner_).c_str(), 1);
    // Appended now, after the flags chose the result printer, the check
    // comes before the printer at each test's end: the printer then reports
    // the test failed.
    testing::UnitTest::GetInstance()->listeners().Append(new leftovers_check(folder_, owner_));
  }

  void TearDown() override {
    if (owner_ && getpid() == owner_) remove_tree(folder_);
  }
};

[[maybe_unused]] testing::Environment *const environment =
    testing::AddGlobalTestEnvironment(new program_temp_folder);

}  // namespace
