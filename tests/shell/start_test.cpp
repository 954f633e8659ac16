// The start-up module's helpers that the player's start never calls.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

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

}  // namespace
