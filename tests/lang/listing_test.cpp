// Listing oracle: for programs in the subset the dialect shares with the
// reference language, our compiled code must equal the reference compiler's
// ("luac5.2 -l -p") instruction for instruction.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/lang/compile_support.h"
#include "tests/lang/test_support.h"

namespace {

std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// Addresses differ between the two programs; so does the chunk name shown.
std::string normalise(const std::string& s) {
  std::string out = std::regex_replace(s, std::regex("0x[0-9a-fA-F]+"), "ADDR");
  return std::regex_replace(out, std::regex("<[^<>:]*:(\\d+),(\\d+)>"), "<F:$1,$2>");
}

std::vector<std::string> lua_files(const std::string& dir) {
  std::vector<std::string> files;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n.size() > 4 && n.substr(n.size() - 4) == ".lua" && n != "shim.lua") files.push_back(dir + "/" + n);
    }
    closedir(d);
  }
  std::sort(files.begin(), files.end());
  return files;
}

TEST(ListingOracle, CorpusMatchesReferenceCompiler) {
  if (access("/usr/bin/luac5.2", X_OK) != 0) GTEST_SKIP() << "luac5.2 is not installed";
  std::vector<std::string> files = lua_files(std::string(KIRNA_TEST_DIR) + "/listing");
  ASSERT_GE(files.size(), 6u);
  // The benchmark programs are in the common subset too.
  for (const std::string& f : lua_files(std::string(KIRNA_SOURCE_DIR) + "/bench/lua")) files.push_back(f);
  for (const std::string& path : files) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    TestState s;
    std::string error;
    Proto* p = compile(s.L, ss.str(), &error);
    ASSERT_NE(p, nullptr) << path << ": " << error;
    std::string want = normalise(run("/usr/bin/luac5.2 -l -p '" + path + "'"));
    std::string got = normalise(listing(p));
    ASSERT_FALSE(want.empty()) << path;
    EXPECT_EQ(got, want) << path;
  }
}

}  // namespace
