// The engine's command-line option pass.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/config.h"

namespace {

void run_pass(std::vector<std::string> args) {
  brel_config_default();
  args.insert(args.begin(), "kirna");
  std::vector<char *> argv;
  for (std::string &a : args) argv.push_back(a.data());
  brel_process_arguments(static_cast<int>(argv.size()), argv.data());
}

std::string shown(const std::vector<std::string> &args) {
  std::string text;
  for (const std::string &a : args) text += a + " ";
  return text;
}

#define FIELD(f) [] { return cconfig.f; }

struct option_case {
  std::vector<std::string> args;
  int (*field)();
  int expected;
};

TEST(Options, ValuesAndMatchingRules) {
  const option_case cases[] = {
      {{"-sound_volume", "64"}, FIELD(sound_volume), 64},
      {{"-sound", "64"}, FIELD(sound_volume), 64},
      {{"-soundx", "7"}, FIELD(sound_volume), 7},  // names match by prefix
      {{"-music", "9"}, FIELD(music_volume), 9},
      {{"-software_blitter", "1"}, FIELD(software_blit), 1},
      {{"-width", "320", "-height", "200"}, FIELD(window_size.w), 320},
      {{"-width", "320", "-height", "200"}, FIELD(window_size.h), 200},
      {{"-width", "abc"}, FIELD(window_size.w), 0},  // not a number reads 0
      {{"-window_y", "5"}, FIELD(window_position.y), 5},
      // -1 is taken for an option that matches nothing: window_x stays
      // pending until window_y replaces it.
      {{"-window_x", "-1", "-window_y", "5"}, FIELD(window_position.x), -1},
      {{"-window_x", "-1", "-window_y", "5"}, FIELD(window_position.y), 5},
      {{"-preblit_scale", "-3", "2"}, FIELD(preblit_scale), 2},
      {{"-headless", "5"}, FIELD(headless), 1},
      {{"-headless", "5"}, FIELD(window_size.w), 0},  // the 5 is nobody's value
      {{"-x", "cart.kn"}, FIELD(headless), 1},
      {{"-xyz"}, FIELD(headless), 1},  // any option beginning with x
      {{"-exec", "cart.kn"}, FIELD(headless), 1},
      {{"-export", "game.bin"}, FIELD(headless), 1},
      {{"-framebuffer"}, FIELD(framebuffer), 1},
      {{"-timeout", "0"}, FIELD(timeout), 1},
      {{"-timeout", "999"}, FIELD(timeout), 240},
      {{"-preblit_scale", "12"}, FIELD(preblit_scale), 8},
      {{"-perf_timing", "60"}, FIELD(perf_timing), 60},
      {{"-deferred_dealloc", "1"}, FIELD(deferred_dealloc), 1},
      {{"-display", "2"}, FIELD(display), 2},
      {{"-background_sleep_ms", "500"}, FIELD(background_sleep_ms), 500},  // options are not clamped
      {{"-sound_volume", "999"}, FIELD(sound_volume), 999},
      {{"-windowed", " 3"}, FIELD(windowed), 3},
      {{"-windowed", "99999999999"}, FIELD(windowed), 2147483647},
      {{"17", "-mix_buffer_size"}, FIELD(mix_buffer_size), 1024},  // a value needs a pending option
      {{"-draw_rect", "10,20"}, FIELD(draw_rect.y), 20},
      {{"-draw_rect", "10,20"}, FIELD(draw_rect.w), 4096},
      {{"-draw_rect", "1,2,3,4"}, FIELD(draw_rect.h), 4},
      // The rest of a redirection or pipeline is never read.
      {{"-headless", ">", "-framebuffer"}, FIELD(framebuffer), 0},
      {{"-display", "|", "9"}, FIELD(display), -1},
      {{"-display", "&", "3"}, FIELD(display), -1},
  };
  for (const option_case &c : cases) {
    SCOPED_TRACE(shown(c.args));
    run_pass(c.args);
    EXPECT_EQ(c.field(), c.expected);
  }
}

// The pass read without acting: each option the engine knows with its value,
// and those whose value never came, for the application to refuse.
TEST(Options, ReadingTellsWhichOptionLacksItsValue) {
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> read;  // "ARG NAME VALUE", "-" for none
  } cases[] = {
      {{"-home", "/tmp/h", "-x", "c.kn"}, {"-home home /tmp/h", "-x x -"}},
      {{"-x", "c.kn", "-home"}, {"-x x -", "-home home -"}},
      {{"-home", "-x", "c.kn"}, {"-home home -", "-x x -"}},
      // An option the engine does not know does not end the wait.
      {{"-home", "-run", "/tmp/h"}, {"-home home /tmp/h"}},
      {{"-width", "800", "-height"}, {"-width width 800", "-height height -"}},
      {{"-sound_volume", "3"}, {"-sound_volume sound 3"}},  // the last row that matches
      {{"-windowed", "|", "1"}, {"-windowed windowed -"}},
      {{"-run", "c.kn"}, {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(shown(c.args));
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), "kirna");
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    std::vector<std::string> read;
    brel_read_arguments(
        static_cast<int>(argv.size()), argv.data(),
        [](void *context, const char *arg, const char *name, bool takes_value, const char *value) {
          EXPECT_EQ(takes_value, std::strcmp(name, "x") != 0) << name;
          static_cast<std::vector<std::string> *>(context)->push_back(std::string(arg) + " " + name + " " +
                                                                      (value ? value : "-"));
        },
        &read);
    EXPECT_EQ(read, c.read);
  }
}

TEST(Options, TextOptionsAreCopiedWholeAndCut) {
  run_pass({"-home2", "/tmp/k", "-desktop", "D:\\pics\\\\x "});
  EXPECT_STREQ(cconfig.home, "/tmp/k");
  EXPECT_STREQ(cconfig.desktop_path, "D:\\pics\\\\x ") << "no normalisation";

  std::string long_home(3000, 'h');
  run_pass({"-home", long_home});
  EXPECT_EQ(std::string(cconfig.home), long_home.substr(0, sizeof cconfig.home - 1));
}

TEST(Options, NothingBesidesTheProgramNameChangesNothing) {
  brel_config_default();
  engine_config defaults = cconfig;
  char name[] = "kirna", width[] = "-width";
  char *argv[] = {name, width};
  brel_process_arguments(1, argv);
  EXPECT_EQ(std::memcmp(&defaults, &cconfig, sizeof cconfig), 0);
}

}  // namespace
