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

#include "tests/temp_folder.h"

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

// The path an include line names and whether it is quoted ("x") rather than
// angle-bracketed (<x>); an empty path when the line is no include. Spaces
// may stand around the '#'.
struct Included {
  std::string path;
  bool quoted = false;
};

Included included_path(const std::string &line) {
  size_t i = line.find_first_not_of(" \t");
  if (i == std::string::npos || line[i] != '#') return {};
  i = line.find_first_not_of(" \t", i + 1);
  if (i == std::string::npos || line.compare(i, 7, "include") != 0) return {};
  i = line.find_first_not_of(" \t", i + 7);
  if (i == std::string::npos || (line[i] != '"' && line[i] != '<')) return {};
  const bool quoted = line[i] == '"';
  const size_t close = line.find(quoted ? '"' : '>', i + 1);
  if (close == std::string::npos) return {};
  return {line.substr(i + 1, close - i - 1), quoted};
}

// The tree folder (its first path component under root) of the header that
// an include in the file `from` reaches, or "" when it reaches none of the
// tree's folders. A quoted name is looked for beside the including file
// first, as the compiler does, and so is any name that begins with "./" or
// "../"; everything else is found from the tree's root, the one include
// directory the libraries share.
std::string included_folder(const fs::path &root, const fs::path &from, const Included &inc) {
  if (inc.path.empty()) return "";
  const fs::path named(inc.path);
  const fs::path beside = (from.parent_path() / named).lexically_normal();
  const bool relative = inc.path.rfind("./", 0) == 0 || inc.path.rfind("../", 0) == 0;
  std::error_code error;
  const fs::path target =
      relative || (inc.quoted && fs::exists(beside, error)) ? beside : (root / named).lexically_normal();
  const fs::path inside = target.lexically_relative(root.lexically_normal());
  if (inside.empty() || *inside.begin() == "..") return "";
  return inside.begin()->string();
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
        const std::string folder_named = included_folder(root, entry.path(), included_path(text));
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
  const temp_folder temp;
  const fs::path root = temp.path;
  for (const auto &[folder, rank] : kRank) fs::create_directories(root / folder);
  fs::create_directories(root / "console" / "deep");
  std::ofstream(root / "engine" / "a.cpp") << "#include \"engine/b.h\"\n#include \"lang/lua.h\"\n";
  std::ofstream(root / "console" / "c.cpp") << "#include \"storage/cart.h\"\n#include \"sound/audio.h\"\n";
  std::ofstream(root / "storage" / "d.cpp") << "  #  include \"console/mem.h\"\n";
  // Relative and angle-bracketed names of the tree's own headers count too;
  // those that stay level or go down, and the system's headers, do not.
  std::ofstream(root / "lang" / "e.cpp") << "#include \"../shell/start.h\"\n#include \"../engine/brel.h\"\n"
                                            "#include <vector>\n#include <SDL.h>\n#include \"lex.h\"\n";
  std::ofstream(root / "sound" / "f.cpp") << "#include <console/mem.h>\n#include <storage/cart.h>\n";
  std::ofstream(root / "console" / "deep" / "g.h")
      << "#include \"../../shell/menu.h\"\n#include \"../mem.h\"\n";
  // A name found beside the including file is that file, whatever folder of
  // the root it would also name.
  fs::create_directories(root / "storage" / "shell");
  std::ofstream(root / "storage" / "shell" / "x.h") << "";
  std::ofstream(root / "storage" / "h.cpp") << "#include \"shell/x.h\"\n";
  const auto bad = upward_includes(root);
  std::vector<std::string> found;
  for (const auto &e : bad) found.push_back(e.file + ":" + std::to_string(e.line));
  std::sort(found.begin(), found.end());
  const std::vector<std::string> expected = {"console/deep/g.h:1", "engine/a.cpp:2", "lang/e.cpp:1",
                                             "sound/f.cpp:1", "storage/d.cpp:1"};
  EXPECT_EQ(found, expected);
}
