// The start-up module's helpers that the player's start never calls, and the
// untitled cart's name.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "console/mem.h"
#include "shell/start.h"
#include "tests/shell/shell_support.h"

namespace {

TEST(StartHelpers, CaseInsensitiveSearchIsPrinted) {
  const struct {
    const char *a, *b, *line;
  } cases[] = {
      {"Hello World", "WORLD", "Hello World WORLD -> World"},
      {"abc", "x", "abc x -> NULL"},
      {"abc", "", "abc  -> abc"},
  };
  for (const auto &c : cases) {
    static const char *a, *b;
    a = c.a, b = c.b;
    EXPECT_EQ(stdout_lines_of([] { test_strstr(a, b); }), std::vector<std::string>{c.line});
  }
}

TEST(StartHelpers, PostMixHookZeroesEverySecondSample) {
  static int16_t samples[] = {1, 2, 3, 4, 5, 6};
  EXPECT_EQ(stdout_lines_of([] { blah(samples, 5); }), std::vector<std::string>{"post mix len: 5 samples"});
  EXPECT_EQ(std::vector<int16_t>(samples, samples + 6), (std::vector<int16_t>{0, 2, 0, 4, 0, 6}));
}

// A root folder so long that the untitled name does not fit gives no name
// (a save asks for one), never a cut one, which would name another file.
TEST(UntitledName, ARootTooLongForTheNameGivesNone) {
  std::memset(&pstate, 0, sizeof pstate);
  for (const size_t length : {sizeof pstate.cart_filename - 12, sizeof pstate.cart_filename - 11}) {
    const std::string root = "/" + std::string(length - 2, 'r') + "/";
    std::snprintf(pstate.root_path, sizeof pstate.root_path, "%s", root.c_str());
    set_untitled_filename();
    EXPECT_EQ(std::string(pstate.cart_filename), length == 1012 ? root + "untitled.kn" : "") << length;
  }
  std::memset(&pstate, 0, sizeof pstate);
}

}  // namespace
