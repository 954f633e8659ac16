// The engine's lifecycle and main loop, driven through a recording application.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "engine/audio.h"
#include "engine/brel.h"
#include "engine/clock.h"
#include "engine/config.h"
#include "engine/synth.h"
#include "engine/video.h"
#include "fake_app.h"
#include "tests/engine/text_match.h"

namespace {

using calls = std::vector<std::string>;

// Headless run with its log in a fresh folder; extra options appended.
struct run_result {
  calls order;
  std::string log;
};

run_result run_headless(const std::vector<std::string> &extra = {}) {
  const temp_folder home;
  std::vector<std::string> args = {"-home", home.path, "-x", "-foreground_sleep_ms", "0"};
  args.insert(args.end(), extra.begin(), extra.end());
  EXPECT_EQ(run_main(args), 0);
  return {fake.calls, read_file(home / "log.txt")};
}

// Stamps become "[T] " and SDL versions "V", so the log can be compared whole.
std::string normalise_log(const std::string &log) {
  return replace_matches(replace_matches(log, "\\[[0-9]{6}\\] ", "[T] "), "[0-9]+\\.[0-9]+\\.[0-9]+", "V");
}

int count_lines(const std::string &text, const std::string &line) {
  int n = 0;
  for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) n++;
  return n;
}

class Lifecycle : public ::testing::Test {
 protected:
  void SetUp() override { fake_reset(); }
};

TEST_F(Lifecycle, LogHoldsTheInitAndExitBlocksStampedAndNested) {
  run_result run = run_headless();
  EXPECT_EQ(normalise_log(run.log),
            "[T] brel_init\n"
            "[T]   platform: Linux\n"
            "[T]   brel_system_init\n"
            "[T]    running in headless mode\n"
            "[T]   Compiled against SDL version: V\n"
            "[T]   Linked against SDL version:   V\n"
            "[T]   brel_reset_timer\n"
            "[T]   brel_gui_init\n"
            "[T]   brel_keys_init\n"
            "[T]   brel_text_init\n"
            "[T]   brel_video_init\n"
            "[T]   brel_mouse_init\n"
            "[T]   brel_joystick_init\n"
            "[T]   searching for joysticks\n"
            "[T]     found 0 joysticks\n"
            "[T]   ok\n"
            "[T] ok\n"
            "[T] brel_exit\n"
            "[T]   cmusic_stop\n"
            "[T]   brel_main_exit\n"
            "[T]   brel_config_save\n"
            "[T]   brel_sound_exit\n"
            "[T]   brel_video_exit\n"
            "[T]   brel_joystick_exit\n"
            "[T]   brel_system_exit\n"
            "[T]   brel_items_created: 0\n"
            "[T] ok\n");
  EXPECT_FALSE(brel_inited);
  EXPECT_EQ(brel_state.log[0], nullptr) << "the log is closed at exit";
}

TEST_F(Lifecycle, PassesRunUntilQuitAndTheQuittingPassCompletes) {
  fake.quit_after = 3;
  EXPECT_EQ(run_headless().order,
            (calls{"init", "update", "draw", "update", "draw", "update", "draw", "exit"}));
}

TEST_F(Lifecycle, SkipFrameOnlyCountsFromUpdate) {
  fake.quit_after = 4;
  fake.on_update = [](int update) {
    if (update % 2 == 0) brel_skip_frame();
  };
  // A skip asked for while drawing is cleared before the next update.
  fake.on_draw = [] { brel_skip_frame(); };
  EXPECT_EQ(run_headless().order,
            (calls{"init", "update", "draw", "update", "update", "draw", "update", "exit"}));
}

TEST_F(Lifecycle, TheTestClockMovesOnByItsStepAtEachPassAndNoOtherwise) {
  // Each pass's update reads the clock twice, with a real 5 ms between: the
  // test clock stands still within a pass and moves on by exactly its step
  // from one pass to the next, however long a pass takes.
  std::vector<int32_t> seen;
  const auto run = [&](const std::vector<std::string> &extra) {
    fake_reset();
    fake.quit_after = 4;
    fake.on_update = [&](int) {
      seen.push_back(brel_get_time());
      for (const auto start = std::chrono::steady_clock::now();
           std::chrono::steady_clock::now() - start < std::chrono::milliseconds(5);)
        std::this_thread::yield();
      seen.push_back(brel_get_time());
    };
    run_headless(extra);
  };
  run({"-test_clock", "34"});
  ASSERT_EQ(seen.size(), 8u);
  for (size_t i = 0; i < seen.size(); i += 2) {
    EXPECT_EQ(seen[i + 1], seen[i]) << "pass " << i / 2;
    if (i > 0) {
      EXPECT_EQ(seen[i] - seen[i - 2], 34) << "pass " << i / 2;
    }
  }
  // Without it the clock is the system's: it moves within a pass.
  seen.clear();
  run({});
  ASSERT_EQ(seen.size(), 8u);
  EXPECT_GE(seen[1] - seen[0], 5);
}

TEST_F(Lifecycle, SkippedPassesNeverTakeTheFrameEndStamp) {
  // Only the first pass is drawn, and it lasts 20 ms: the frame rate reads at
  // most 50. A frame-end stamp in any of the quick skipped passes after it
  // would read a rate near 1000.
  fake.quit_after = 40;
  int fps = 0;
  fake.on_update = [&](int update) {
    if (update == 1) {
      // 20 ms on the engine's own clock, however busy the machine.
      for (const int32_t start = brel_get_time(); brel_get_time() - start < 20;) std::this_thread::yield();
      return;
    }
    brel_skip_frame();
    fps = brel_get_fps();
  };
  run_result run = run_headless();
  EXPECT_EQ(std::count(run.order.begin(), run.order.end(), "draw"), 1);
  EXPECT_GE(fps, 1);
  EXPECT_LE(fps, 50);
}

TEST_F(Lifecycle, RestartRunsTheEngineAgainAndCountsASecondRun) {
  fake.quit_after = 2;
  std::vector<int> sessions;
  fake.on_update = [&](int update) {
    sessions.push_back(cconfig.sessions);
    if (update == 1) brel_restart();
  };
  run_result run = run_headless();
  EXPECT_EQ(run.order, (calls{"init", "update", "exit", "init", "draw", "update", "draw", "exit"}));
  EXPECT_EQ(sessions, (std::vector<int>{1, 2})) << "the count written at the first exit is read and raised";
  EXPECT_EQ(count_lines(run.log, "brel_init\n"), 1) << "the second start empties the log";
}

// The engine reaches the sound layer only through its hooks: the music fade
// advances in every pass before the update and in every event-only pass, and
// shut-down stops the music at once before the application's exit.
TEST_F(Lifecycle, TheSoundLayerIsCalledThroughItsHooksInLoopOrder) {
  const brel_sound_hooks saved = brel_sound_layer;
  brel_sound_layer.update_music_fading = [] {
    fake.calls.push_back("fade");
    return 0;
  };
  brel_sound_layer.stop_music = [](int fade_ms) { fake.calls.push_back("stop " + std::to_string(fade_ms)); };
  fake.quit_after = 2;
  fake.on_update = [](int update) {
    if (update == 1) brel_handle_messages();
  };
  run_result run = run_headless();
  brel_sound_layer = saved;
  EXPECT_EQ(run.order,
            (calls{"init", "fade", "update", "fade", "draw", "fade", "update", "draw", "stop 0", "exit"}));
}

// A program that fills in no application still gets a whole, bounded run:
// the engine starts, one pass runs, and the engine shuts down.
TEST_F(Lifecycle, WithoutAnApplicationOnePassRunsAndTheEngineShutsDown) {
  const brel_app_hooks recorder = brel_app;
  brel_app = engine_default_app;
  run_result run = run_headless();
  brel_app = recorder;
  EXPECT_TRUE(run.order.empty());
  EXPECT_EQ(count_lines(run.log, "brel_init\n"), 1);
  EXPECT_EQ(count_lines(run.log, "brel_exit\n"), 1);
  EXPECT_FALSE(brel_inited);
}

TEST_F(Lifecycle, PixelPerfectOffAsksForTheRpiDriverUnlessOneIsChosen) {
  const char *was = std::getenv("SDL_VIDEODRIVER");
  const std::string saved = was ? was : "";
  const struct {
    const char *preset;  // SDL_VIDEODRIVER before the run, or none
    const char *after;
  } cases[] = {{"dummy", "dummy"}, {nullptr, "rpi"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.preset ? c.preset : "unset");
    fake_reset();
    if (c.preset) setenv("SDL_VIDEODRIVER", c.preset, 1);
    else unsetenv("SDL_VIDEODRIVER");
    run_result run = run_headless({"-pixel_perfect", "0"});
    const char *now = std::getenv("SDL_VIDEODRIVER");
    EXPECT_STREQ(now ? now : "", c.after);
    EXPECT_NE(run.log.find("  forcing driver to rpi for pixel_perfect:0\n"), std::string::npos) << run.log;
  }
  if (was) setenv("SDL_VIDEODRIVER", saved.c_str(), 1);
  else unsetenv("SDL_VIDEODRIVER");
}

TEST_F(Lifecycle, ExitRunsOnceWhenCalledAgainOrFromTheApplicationsExit) {
  fake.on_exit = [] { brel_exit(); };
  run_result run = run_headless();
  EXPECT_EQ(brel_exit(), 0);
  EXPECT_EQ(count_lines(run.log, "brel_exit\n"), 1);
  EXPECT_EQ(std::count(run.order.begin(), run.order.end(), "exit"), 1);
}

TEST_F(Lifecycle, InitWhileRunningDoesNothing) {
  int sessions = -1;
  fake.on_update = [&](int) {
    brel_init();
    sessions = cconfig.sessions;
  };
  run_result run = run_headless();
  EXPECT_EQ(count_lines(run.log, "brel_init\n"), 1);
  EXPECT_EQ(sessions, 1);
}

TEST_F(Lifecycle, ExitLogsTheLiveObjectCount) {
  csound *kept = nullptr;
  fake.on_update = [&](int) {
    kept = brel_create_sound(100, 16);
    brel_destroy_synth(brel_create_synth(10));
  };
  run_result run = run_headless();
  EXPECT_NE(run.log.find("  brel_items_created: 1\n"), std::string::npos) << run.log;
  brel_destroy_sound(kept);
}

TEST_F(Lifecycle, PerfTimingReportsEveryNPassesSkippedOnesIncluded) {
  fake.quit_after = 6;
  fake.on_update = [](int update) {
    if (update == 2 || update >= 4) brel_skip_frame();
  };
  ::testing::internal::CaptureStdout();
  run_headless({"-perf_timing", "3"});
  std::string out = ::testing::internal::GetCapturedStdout();

  const std::vector<std::string> reports = line_groups(
      out, "^\\[brel\\]( *[0-9]+\\.[0-9]{3}\\[ *[0-9]+\\.[0-9]{3}\\]){4}   ([0-9]+)/([0-9]+)$", {2, 3}, "/");
  EXPECT_EQ(reports, (std::vector<std::string>{"2/3", "0/3"})) << out;
  // A stage without samples reports zeros.
  EXPECT_NE(out.find(" 0.000[ 0.000]  0.000[ 0.000]  0.000[ 0.000]   0/3"), std::string::npos) << out;
}

}  // namespace
