// The libraries form a stack: each folder may include only its own headers and
// those of the folders below it. An include that reaches up the stack would
// make a lower library need a higher one to link.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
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

std::vector<Edge> upward_includes(const fs::path &root) {
  std::vector<Edge> bad;
  const std::regex include_line(R"(^\s*#\s*include\s*"([a-z_]+)/[^"]+")");
  for (const auto &[folder, rank] : kRank) {
    for (const auto &entry : fs::recursive_directory_iterator(root / folder)) {
      const auto ext = entry.path().extension();
      if (ext != ".cpp" && ext != ".h" && ext != ".c") continue;
      std::ifstream in(entry.path());
      std::string text;
      int number = 0;
      while (std::getline(in, text)) {
        ++number;
        std::smatch m;
        if (!std::regex_search(text, m, include_line)) continue;
        auto target = kRank.find(m[1].str());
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
