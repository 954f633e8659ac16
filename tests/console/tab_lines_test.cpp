// Code tabs as the runner sees them: compiled lines mapped back to a tab and
// a line in it, and the include helpers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "console/include.h"
#include "console/mem.h"
#include "engine/mem.h"
#include "engine/paths.h"
#include "storage/cart.h"
#include "tests/console/run_support.h"
#include "tests/temp_folder.h"

namespace {

std::string lines(int n) {
  std::string text;
  for (int i = 1; i <= n; i++) text += "x" + std::to_string(i) + "=1" + (i < n ? "\n" : "");
  return text;
}

// The bytes as the file NAME in the folder; its path.
std::string write_file(const temp_folder &folder, const std::string &name, const std::string &bytes) {
  const std::string path = folder / name;
  FILE *f = std::fopen(path.c_str(), "wb");
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  return path;
}

std::string buffer_text(cbuffer *b) {
  std::string out = b ? std::string(reinterpret_cast<char *>(b->data), size_t(b->length)) : "(null)";
  brel_destroy_buffer(b);
  return out;
}

}  // namespace

TEST(TabLines, CompiledLinesMapToTabAndLine) {
  runner_machine m;
  // Tab 0 has 10 lines; tab 1 has 4; tab 2 is empty; tab 3 has 2.
  m.set_tabs({lines(10), lines(4), "", lines(2)});
  // clang-format off
  struct {
    int compiled;
    int line, tab;
  } cases[] = {
      {3, 1, 0},   // the program's first line
      {12, 10, 0}, // tab 0's last line
      {13, 11, 0}, // the separator line counts to the tab before it
      {14, 1, 1},  {16, 3, 1}, {17, 4, 1}, {18, 5, 1},
      {19, 1, 2},  // the empty tab 2 holds a line and its separator
      {21, 1, 3},  {22, 2, 3},
      {2, 0, 0},   // the prelude's lines give 0 and below
      {1000, 0, 0},  // past the last tab
  };
  // clang-format on
  for (const auto &c : cases) {
    SCOPED_TRACE(c.compiled);
    int tab = -1;
    const int line = find_tab_line(c.compiled, &tab);
    if (c.compiled > 2) EXPECT_EQ(line, c.line);
    else EXPECT_LE(line, 0);
    EXPECT_EQ(tab, c.tab);
  }
  EXPECT_EQ(find_tab_line(14, nullptr), 1);
}

TEST(TabLines, VisibleTabsReachTheLastUsedOrCurrentTab) {
  runner_machine m;
  struct {
    const char *name;
    std::vector<std::string> tabs;
    int current;
    int visible;
  } const cases[] = {
      {"only tab 0", {"a=1"}, 0, 1},
      {"tab 5 used, current 2", {"a=1", "", "", "", "", "b=2"}, 2, 6},
      {"all empty, current 3", {}, 3, 4},
      {"a line break is text", {"", "\n"}, 0, 2},
      {"current past the last used", {"a=1", "b=2"}, 9, 10},
      {"tab 15 used", {"", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "z=0"}, 0, 16},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    m.set_tabs(c.tabs);
    pstate.current_code_tab = c.current;
    EXPECT_EQ(count_visible_tabs(), c.visible);
  }
}

TEST(TabLines, ParserMessagesNameTabLines) {
  runner_machine m;
  m.start_cart({lines(10), "x=1\nfunction f()\nif x then\n  y=(1\nend"});
  EXPECT_EQ(console_text(),
            "14:syntax error line 4 (tab 1)\n"
            "7:  y=(1\n"
            "6:unclosed (");
}

TEST(Includes, SpecNamesFileAndTab) {
  fresh_machine m;
  std::snprintf(pstate.root_path, sizeof pstate.root_path, "/carts/");
  std::snprintf(pstate.cart_filename, sizeof pstate.cart_filename, "/carts/games/main.kn");
  struct {
    const char *spec;
    const char *path;
    int tab;
    const char *name;
  } cases[] = {
      {"  lib.lua ", "/carts/games/lib.lua", -1, "lib.lua"},
      {"/shared/util.kn:1a", "/carts/shared/util.kn", 0x1a, "/shared/util.kn"},
      {"other.kn:", "/carts/games/other.kn:", -1, "other.kn:"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.spec);
    char path[BREL_PATH_MAX], name[256];
    int32_t tab = 7;
    EXPECT_EQ(get_include_filename(c.spec, path, &tab, name), 0);
    EXPECT_STREQ(path, c.path);
    EXPECT_EQ(tab, c.tab);
    EXPECT_STREQ(name, c.name);
  }
}

// A name or path that does not fit is refused, never cut to another file.
TEST(Includes, SpecTooLongForItsNameOrPathNamesNoFile) {
  fresh_machine m;
  const std::string long_folder = "/" + std::string(999, 'f') + "/";  // 1001 characters
  const std::string x22(22, 'x'), x255(255, 'x');
  struct {
    const char *why;
    std::string root, cart, spec;
    std::string path;  // empty: refused
  } cases[] = {
      {"path of exactly 1023 characters", long_folder, "/c.kn", "/" + x22, long_folder + x22},
      {"path one over", long_folder, "/c.kn", "/" + x22 + "x:2", ""},
      {"beside a cart in a long folder", "/", long_folder + "c.kn", std::string(30, 'x'), ""},
      {"name of 255 characters", "/", "/c.kn", x255 + "  ", "/" + x255},
      {"name of 256 characters", "/", "/c.kn", x255 + "x", ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.why);
    std::snprintf(pstate.root_path, sizeof pstate.root_path, "%s", c.root.c_str());
    std::snprintf(pstate.cart_filename, sizeof pstate.cart_filename, "%s", c.cart.c_str());
    char path[BREL_PATH_MAX], name[256];
    int32_t tab = 7;
    EXPECT_EQ(get_include_filename(c.spec.c_str(), path, &tab, name), c.path.empty() ? 1 : 0);
    EXPECT_EQ(path, c.path);
    if (c.path.empty()) {
      EXPECT_STREQ(name, "");
      EXPECT_EQ(tab, -1) << "the tab of a refused spec is not kept";
    }
  }
}

TEST(Includes, TabContentOfMergedCode) {
  const char *code = "zero\n-->8\none\ntwo\n-->8\n\n-->8\nlast";
  struct {
    int n;
    const char *text;
  } cases[] = {{0, "zero"}, {1, "one\ntwo"}, {2, ""}, {3, "last"}, {4, nullptr}, {-1, nullptr}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.n);
    int32_t length = -1;
    const char *p = find_tab_content(code, c.n, &length);
    if (!c.text) {
      EXPECT_EQ(p, nullptr);
      continue;
    }
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::string(p, size_t(length)), c.text);
  }
}

TEST(Includes, IncludedTextOfFilesAndCarts) {
  fresh_machine m;
  const temp_folder temp;
  // Plain text: carriage returns dropped; UTF-16 with a byte-order mark, a
  // code unit above one byte written as "_x" and its bytes in hex.
  const std::string plain = write_file(temp, "plain.txt", "a=1\r\nb=2");
  EXPECT_EQ(buffer_text(load_included_text(plain.c_str(), -1)), "a=1\nb=2\n");
  // clang-format off
  const std::string utf16 = write_file(temp, "wide.txt", std::string("\xFE\xFF" "\0a\0=" "\x26\x3A" "\0\n", 10));
  // clang-format on
  EXPECT_EQ(buffer_text(load_included_text(utf16.c_str(), -1)), "a=_x263a\n\n");
  const std::string cart = write_file(temp, "lib.kn",
                                      "kirna cartridge // www.kirna.example\nversion 35\n__lua__\n"
                                      "one\n-->8\ntwo\n-->8\nthree\n");
  EXPECT_EQ(buffer_text(load_included_text(cart.c_str(), 1)), "two\n");
  EXPECT_EQ(buffer_text(load_included_text(cart.c_str(), -1)), "one\ntwo\nthree\n");
  EXPECT_EQ(buffer_text(load_included_text(cart.c_str(), 5)), "(null)");
  EXPECT_EQ(console_text(), "6:could not find tab 5");
  EXPECT_EQ(buffer_text(load_included_text((temp / "no_such_file.lua").c_str(), -1)), "(null)");
}
