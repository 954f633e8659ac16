// The libraries form a stack: each folder may include only its own headers and
// those of the folders below it. An include that reaches up the stack would
// make a lower library need a higher one to link.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Rank of each source folder; a folder may include folders of lower rank.
// storage, sound and console share a floor but run one way among themselves.
const std::map<std::string, int> kRank = {
    {"engine", 0}, {"lang", 1}, {"storage", 2}, {"sound", 3}, {"console", 4}, {"shell", 5},
};

struct Edge {
  std::string file;
  int line;
  std::string target;
};

// The folder of a quoted include ("folder/file.h"), or "" when the line is
// no such include. Spaces may stand around the '#'.
std::string included_folder(const std::string &line) {
  size_t i = line.find_first_not_of(" \t");
  if (i == std::string::npos || line[i] != '#') return "";
  i = line.find_first_not_of(" \t", i + 1);
  if (i == std::string::npos || line.compare(i, 7, "include") != 0) return "";
  i = line.find_first_not_of(" \t", i + 7);
  if (i == std::string::npos || line[i] != '"') return "";
  const size_t slash = line.find('/', i + 1);
  const size_t close = line.find('"', i + 1);
  if (slash == std::string::npos || close == std::string::npos || slash > close) return "";
  return line.substr(i + 1, slash - i - 1);
}

std::vector<Edge> upward_includes(const fs::path &root) {
  std::vector<Edge> bad;
  for (const auto &[folder, rank] : kRank) {
    for (const auto &entry : fs::recursive_directory_iterator(root / folder)) {
      const auto ext = entry.path().extension();
      if (ext != ".cpp" && ext != ".h" && ext != ".c") continue;
      std::ifstream in(entry.path());
      std::string text;
      int number = 0;
      while (std::getline(in, text)) {
        ++number;
        const std::string folder_named = included_folder(text);
        if (folder_named.empty()) continue;
        auto target = kRank.find(folder_named);
        if (target != kRank.end() && target->second > rank)
          bad.push_back({fs::relative(entry.path(), root).string(), number, text});
      }
    }
  }
  return bad;
}

}  // namespace

TEST(Layering, NoSourceIncludesAFolderAboveItsOwn) {
  const auto bad = upward_includes(KIRNA_SOURCE_DIR);
  for (const auto &e : bad) ADD_FAILURE() << e.file << ":" << e.line << ": " << e.target;
  EXPECT_TRUE(bad.empty());
}

TEST(Layering, TheCheckSeesAnUpwardInclude) {
  const fs::path root = fs::temp_directory_path() / ("kirna_layering_" + std::to_string(::getpid()));
  fs::remove_all(root);
  for (const auto &[folder, rank] : kRank) fs::create_directories(root / folder);
  std::ofstream(root / "engine" / "a.cpp") << "#include \"engine/b.h\"\n#include \"lang/lua.h\"\n";
  std::ofstream(root / "console" / "c.cpp") << "#include \"storage/cart.h\"\n#include \"sound/audio.h\"\n";
  std::ofstream(root / "storage" / "d.cpp") << "  #  include \"console/mem.h\"\n";
  const auto bad = upward_includes(root);
  fs::remove_all(root);
  ASSERT_EQ(bad.size(), 2u);
  std::vector<std::string> files = {bad[0].file, bad[1].file};
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files[0], "engine/a.cpp");
  EXPECT_EQ(files[1], "storage/d.cpp");
}
