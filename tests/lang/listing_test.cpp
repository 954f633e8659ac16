// Listing oracle: for programs in the subset the dialect shares with the
// reference language, our compiled code must equal the reference compiler's
// ("luac5.2 -l -p") instruction for instruction.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/lang/compile_support.h"
#include "tests/lang/test_support.h"
#include "tests/temp_folder.h"

namespace {

std::string run(const std::string &cmd) {
  std::string out;
  FILE *p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// Addresses differ between the two programs; so does the chunk name shown
// in each function's header ("main <name:0,0>"). Returns the lines.
std::vector<std::string> normalise(const std::string &s) {
  std::vector<std::string> lines;
  std::istringstream in(s);
  std::string line;
  while (std::getline(in, line)) {
    std::string out;
    for (size_t i = 0; i < line.size();) {
      if (line.compare(i, 2, "0x") == 0 && i + 2 < line.size() && isxdigit((unsigned char)line[i + 2])) {
        out += "ADDR";
        for (i += 2; i < line.size() && isxdigit((unsigned char)line[i]); i++) {}
      } else {
        out += line[i++];
      }
    }
    size_t open = out.find(" <");
    size_t colon = out.find(':', open == std::string::npos ? 0 : open);
    if ((out.rfind("main <", 0) == 0 || out.rfind("function <", 0) == 0) && colon != std::string::npos)
      out = out.substr(0, open + 2) + "F" + out.substr(colon);
    lines.push_back(out);
  }
  return lines;
}

std::vector<std::string> lua_files(const std::string &dir) {
  std::vector<std::string> files;
  if (DIR *d = opendir(dir.c_str())) {
    while (dirent *e = readdir(d)) {
      std::string n = e->d_name;
      if (n.size() > 4 && n.substr(n.size() - 4) == ".lua" && n != "shim.lua") files.push_back(dir + "/" + n);
    }
    closedir(d);
  }
  std::sort(files.begin(), files.end());
  return files;
}

// The reference listing shows a SETLIST's batch number from EXTRAARG as the
// raw instruction word, whose opcode bits differ from ours: keep the number.
void batch_number_only(std::vector<std::string> *lines) {
  for (std::string &l : *lines) {
    size_t op = l.find("SETLIST");
    size_t semi = l.rfind("; ");
    if (op == std::string::npos || semi == std::string::npos || l.compare(semi - 3, 3, " 0\t") != 0) continue;
    l = l.substr(0, semi + 2) + std::to_string(std::stol(l.substr(semi + 2)) >> 6);
  }
}

// Our full listing (constants, locals and upvalues too) against the
// reference compiler's "-l -l" for the program in `path`.
void expect_same_listing(const std::string &path, const std::string &text) {
  TestState s;
  std::string error;
  Proto *p = compile(s.L, text, &error);
  ASSERT_NE(p, nullptr) << path << ": " << error;
  std::vector<std::string> want = normalise(run("/usr/bin/luac5.2 -l -l -p '" + path + "'"));
  batch_number_only(&want);
  std::vector<std::string> got = normalise(listing(p, true));
  ASSERT_FALSE(want.empty()) << path;
  for (size_t i = 0; i < want.size() && i < got.size(); i++)
    ASSERT_EQ(got[i], want[i]) << path << ", listing line " << i + 1;
  EXPECT_EQ(got.size(), want.size()) << path;
}

TEST(ListingOracle, CorpusMatchesReferenceCompiler) {
  if (access("/usr/bin/luac5.2", X_OK) != 0) GTEST_SKIP() << "luac5.2 is not installed";
  std::vector<std::string> files = lua_files(std::string(KIRNA_TEST_DIR) + "/listing");
  ASSERT_GE(files.size(), 6u);
  // The benchmark programs are in the common subset too.
  for (const std::string &f : lua_files(std::string(KIRNA_SOURCE_DIR) + "/bench/lua")) files.push_back(f);
  for (const std::string &path : files) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    expect_same_listing(path, ss.str());
  }
}

// Programs too large to keep as files: many constants (operands that no
// longer fit a constant field go through registers, and from constant
// 262144 on LOADKX takes the index), long list constructors (SETLIST
// batches, with EXTRAARG from batch 512 on), many locals and upvalues.
TEST(ListingOracle, GeneratedProgramsAtTheEncodingLimits) {
  if (access("/usr/bin/luac5.2", X_OK) != 0) GTEST_SKIP() << "luac5.2 is not installed";
  std::vector<std::pair<std::string, std::string>> cases;
  std::string consts = "local x = ...\nlocal t = {}\n";
  for (int i = 0; i < 300; i++) consts += "t.k" + std::to_string(i) + " = x + " + std::to_string(i) + "\n";
  consts += "t[x] = x == 'k299' or x < 7 and x .. 'tail'\nreturn t.k0, -x, x + 299, x * 1000\n";
  cases.push_back({"constants", consts});
  std::string loadkx = "local t = {";
  for (int i = 0; i < 262150; i++) loadkx += "'" + std::to_string(i) + "',";
  loadkx += "}\nlocal a = 'tail' return a, 'x' .. a\n";
  cases.push_back({"loadkx", loadkx});
  std::string setlist = "local f = ...\nlocal t = {";
  for (int i = 0; i < 25700; i++) setlist += "1,";
  setlist += "f()}\nlocal u = {f(), f(), ...}\n";
  cases.push_back({"setlist", setlist});
  std::string locals = "local a0";
  for (int i = 1; i < 199; i++) locals += ", a" + std::to_string(i);
  locals += " = 1\nlocal function f()\n  return a0";
  for (int i = 1; i < 199; i++) locals += " + a" + std::to_string(i);
  locals += "\nend\nreturn f\n";
  cases.push_back({"locals", locals});
  const temp_folder dir;
  for (auto &c : cases) {
    std::string path = dir / (c.first + ".lua");
    std::ofstream(path, std::ios::binary) << c.second;
    expect_same_listing(path, c.second);
  }
}

}  // namespace
