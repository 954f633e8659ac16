// Code tabs: joining the sixteen tabs into the working cart's code, cutting
// the code back into tabs, and flattening (refusing) includes.
#include "console/include.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/ctext.h"
#include "storage/cart.h"
#include "tests/console/machine_support.h"

namespace {

// The machine is a member, so it is ready before the constructor body fills pstate and goes away
// only after the destructor body has freed the tabs.
struct tabs_and_cart {
  fresh_machine machine;
  tabs_and_cart() {
    for (ctext *&tab : pstate.code_tab) tab = brel_create_ctext(nullptr, 1000);
    pitem[0] = brel_create_kirna_cart();
  }
  ~tabs_and_cart() {
    for (ctext *&tab : pstate.code_tab) {
      brel_destroy_ctext(tab);
      // pstate is global and outlives the fixture, so a pointer left here would dangle into the
      // next test.
      tab = nullptr;
    }
  }
  // Copies without a bounds check, so the text must fit the tab's buffer.
  void set_tab(int i, const char *text) { std::strcpy(pstate.code_tab[i]->text, text); }
};

TEST(CodeTabs, MergeJoinsTheTabsInUse) {
  tabs_and_cart t;
  t.set_tab(0, "a");
  merge_code_from_tabs();
  EXPECT_STREQ(pitem[0]->code, "a");  // no separator after the only tab
  pstate.current_code_tab = 2;        // tabs 1 and 2 empty, 2 current
  merge_code_from_tabs();
  // The merge runs to the last tab that has text or is current: tabs 0 to 2 give two separators,
  // with nothing between or after them.
  EXPECT_STREQ(pitem[0]->code, "a\n-->8\n\n-->8\n");
  pstate.current_code_tab = 0;
  t.set_tab(15, "z");
  merge_code_from_tabs();
  std::string expected = "a";
  for (int i = 1; i < 15; i++) expected += "\n-->8\n";
  EXPECT_EQ(std::string(pitem[0]->code), expected + "\n-->8\nz");
}

TEST(CodeTabs, SplitCutsAtMostFifteenTimes) {
  tabs_and_cart t;
  std::string code = "t0";
  for (int i = 1; i < 21; i++) code += "\n-->8\nt" + std::to_string(i);
  std::strcpy(pitem[0]->code, code.c_str());
  // Stale text, to show that a split replaces what a tab held.
  t.set_tab(3, "old text");
  split_code_to_tabs();
  for (int i = 0; i < 15; i++) EXPECT_EQ(std::string(pstate.code_tab[i]->text), "t" + std::to_string(i));
  // Twenty separators make 21 pieces; after fifteen cuts the last tab keeps the rest, separators
  // included, which is why merging restores the code exactly.
  EXPECT_EQ(std::string(pstate.code_tab[15]->text),
            "t15\n-->8\nt16\n-->8\nt17\n-->8\nt18\n-->8\nt19\n-->8\nt20");
  merge_code_from_tabs();
  EXPECT_EQ(std::string(pitem[0]->code), code);

  std::strcpy(pitem[0]->code, "only");
  split_code_to_tabs();
  EXPECT_STREQ(pstate.code_tab[0]->text, "only");
  // Tab 1 held "t1" from the split above, so this shows that unused tabs are emptied.
  EXPECT_STREQ(pstate.code_tab[1]->text, "");
}

// Uses the bare machine instead of tabs_and_cart, so no tabs are created and both calls must leave
// the code alone.
TEST(CodeTabs, NothingHappensWithoutTabs) {
  fresh_machine machine;
  pitem[0] = brel_create_kirna_cart();
  std::strcpy(pitem[0]->code, "x\n-->8\n");
  split_code_to_tabs();
  merge_code_from_tabs();
  EXPECT_STREQ(pitem[0]->code, "x\n-->8\n");
}

// A directive counts after leading blanks, but not inside a long string, comment or quotes, nor as
// part of a longer word.
TEST(Includes, OnlyRealIncludeLinesAreRefused) {
  fresh_machine machine;
  std::vector<char> target(FLATTEN_BUFFER_SIZE);
  const struct {
    const char *code;
    int result;
  } cases[] = {
      {"", 0},
      {"a=1\nb=2\n", 0},
      {"#include x.lua", 1},
      {"a=1\n \t#include x.lua\nb=2", 1},
      {"s=[[\n#include x\n]]", 0},
      {"--[[\n#include x\n]]", 0},
      {"print(\"#include x\")", 0},
      {"#includes", 0},
  };
  for (const auto &c : cases) {
    // The list is shared by all cases, so an earlier refusal would otherwise show up in a later
    // one.
    printed_lines.clear();
    EXPECT_EQ(kirna_flatten_includes(c.code, target.data()), c.result) << c.code;
    if (c.result == 0) {
      EXPECT_STREQ(target.data(), c.code);
      EXPECT_TRUE(printed_lines.empty());
    } else {
      EXPECT_EQ(printed_lines, std::vector<std::string>{"can not #include"});
    }
  }
  kirna_flatten_includes("a=1\n#include y\nb", target.data());
  EXPECT_STREQ(target.data(), "a=1\n");  // the lines before it
}

}  // namespace
