// The per-pass update: the frame accumulator, the draw-skip rule, console
// steps under an injected clock, typed keys, volume keys and exec mode's end.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "console/app.h"
#include "console/mem.h"
#include "console/run.h"
#include "console/shell_hooks.h"
#include "engine/brel.h"
#include "engine/config.h"
#include "engine/ctext.h"
#include "engine/gfx.h"
#include "engine/input.h"
#include "shell/gif.h"
#include "shell/menu.h"
#include "shell/start.h"
#include "shell/update.h"
#include "storage/cart.h"
#include "tests/shell/shell_support.h"
#include "tests/temp_folder.h"

namespace {

constexpr int KEY_LCTRL = 224, KEY_M = 16, KEY_MINUS = 45, KEY_EQUALS = 46;

TEST(FrameAccumulator, AddsElapsedTimeAtTheRateAndCapsThePass) {
  struct {
    const char *why;
    int32_t acc, elapsed, rate, fps, glitch, want;
  } const cases[] = {
      {"first pass at 30 counts as 32 s: one step", 0, 72000000, 30, 30, 0, 0x1FFFF},
      {"first pass at 60: two steps", 0, 72000000, 60, 60, 0, 0x20000},
      {"first pass at 15: one step", 0, 72000000, 15, 15, 0, 0x1FFFF},
      {"16 ms at 30 fps", 0, 16, 30, 30, 0, 31440},
      {"16 ms at 60 fps", 1000, 16, 60, 60, 0, 1000 + 62880},
      {"the division truncates before the multiplication", 0, 1, 30, 30, 0, 65 * 30},
      {"paused: 30 whatever the cart's rate", 0, 16, 30, 60, 0, 31440},
      {"a clock that went back gives 0", 100, -50, 30, 30, 0, 0},
      {"the glitch test takes one step a pass", 0, 500, 30, 30, 1, 0x10000},
      {"a long stall at 30 leaves one step", 0x18000, 500, 30, 30, 0, 0x1FFFF},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(frame_accumulator_after(c.acc, c.elapsed, c.rate, c.fps, c.glitch), c.want);
  }
}

TEST(DrawSkip, LimitFollowsTheSleepPerPass) {
  const int32_t cases[][2] = {{-5, 10000}, {0, 10000}, {1, 100}, {3, 33}, {10, 10}, {50, 2}, {200, 2}};
  for (const auto &c : cases) EXPECT_EQ(draw_skip_limit(c[0]), c[1]) << "sleep " << c[0];
}

TEST(DrawSkip, SkipsUpToTheLimitThenDrawsOnce) {
  shell_machine machine;
  cconfig.foreground_sleep_ms = 10;
  cconfig.background_sleep_ms = 10;
  pstate.machine_state = MACHINE_RUNNING;
  pstate.frame_accumulator = 0;
  std::string pattern;
  for (int i = 0; i < 22; i++) pattern += pass_draws(0, 0) ? 'D' : '.';
  EXPECT_EQ(pattern, "..........D..........D");

  pstate.frame_accumulator = 0x10000;
  EXPECT_TRUE(pass_draws(0, 0));
  // Half a step draws when the pointer moves while no program runs.
  pstate.frame_accumulator = 0x8000;
  EXPECT_FALSE(pass_draws(5, 5));  // a program runs
  pstate.machine_state = MACHINE_STOPPED;
  EXPECT_TRUE(pass_draws(6, 5));
  EXPECT_FALSE(pass_draws(6, 5));  // it did not move this time
  cconfig.foreground_sleep_ms = 1;
  cconfig.background_sleep_ms = 10;
}

// Passes without a frame step are counted into the slot being filled, and
// the monitor's sample keeps the count when it is completed.
TEST(DrawSkip, SkippedPassesReachTheMonitorsSample) {
  shell_machine machine;
  cconfig.foreground_sleep_ms = 10;
  cconfig.background_sleep_ms = 10;
  pstate.machine_state = MACHINE_RUNNING;
  pstate.frame_accumulator = 0;
  resource_ring[resource_ring_index] = resource_sample{};
  for (int i = 0; i < 3; i++) ASSERT_FALSE(pass_draws(0, 0));
  const int32_t slot = resource_ring_index;
  record_resource_data();
  EXPECT_EQ(resource_ring[slot].skipped, 3);
  EXPECT_EQ(resource_ring[resource_ring_index].skipped, 0) << "the next slot starts from none";
  cconfig.foreground_sleep_ms = 1;
}

TEST(FrameClock, BootStepsFollowTheInjectedClock) {
  shell_machine machine;
  clock_override clock(1000);
  brel_quit = 0;
  brel_main_update();
  EXPECT_EQ(pstate.boot_step, -14);  // the first pass is capped at one step
  EXPECT_EQ(pstate.frame_accumulator, 0xFFFF);
  int32_t most = 0;
  for (int i = 0; i < 60; i++) {
    fake_now += 16;
    const int32_t before = pstate.boot_step;
    brel_main_update();
    most = std::max(most, pstate.boot_step - before);
  }
  // (0xFFFF + 60 x 31440) / 0x10000 further steps, never two in a pass.
  EXPECT_EQ(pstate.boot_step, -14 + 29);
  EXPECT_EQ(most, 1);
  EXPECT_EQ(brel_quit, 0);
}

// The GIF recorder's source frame, and the ring it fills, for one test.
struct gif_source {
  gif_source() { app.gif_frame = brel_create_bitmap(128, 128, 8); }
  ~gif_source() {
    free_video_ring();
    brel_destroy_bitmap(app.gif_frame);
    app.gif_frame = nullptr;
  }
};

// The recording runs at 30 frames a second: at 60 one frame every second
// step, at 30 one a step, at 15 two. The step that opens the pause menu
// records one whatever the cart's rate, as the menu's own steps do; at 60
// it is here a step that would otherwise record none.
TEST(GifFrames, ThirtyASecondAndOneInTheStepThatOpensThePauseMenu) {
  struct {
    int32_t fps;
    int32_t running;  // frames of the running step before the menu opens
  } const cases[] = {{60, 1}, {30, 1}, {15, 2}};
  constexpr int KEY_P = 19;
  for (const auto &c : cases) {
    SCOPED_TRACE("at " + std::to_string(c.fps));
    shell_machine machine;
    gif_source source;
    clock_override clock(1000);
    app.gif_len = 16;
    std::snprintf(pstate.code_tab[0]->text, 0x10002, "%s", "while true do flip() end");
    pstate.pending_command = COMMAND_RUN;
    brel_main_update();  // the run starts with one step at 30
    ASSERT_EQ(pstate.machine_state, MACHINE_RUNNING);
    pstate.fps = pstate.target_fps = c.fps;
    pstate.frame_accumulator = 0;
    reset_video();
    // Each pass a little over one step.
    const int32_t step_ms = 1000 / c.fps + 1;
    const auto one_step = [&] {
      const int32_t before = pstate.boot_step;
      fake_now += step_ms;
      brel_main_update();
      return pstate.boot_step - before;
    };
    ASSERT_EQ(one_step(), 1);
    EXPECT_EQ(video_clip_index(), c.running);
    brelkey[KEY_P] = 1;
    const int32_t steps = one_step();
    brelkey[KEY_P] = 0;
    ASSERT_EQ(steps, 1);
    ASSERT_EQ(pstate.paused_menu_state, MENU_PAGE_MAIN);
    EXPECT_EQ(video_clip_index(), c.running + 1) << "the step that opens the menu";
    fake_now += 34;
    brel_main_update();
    EXPECT_EQ(video_clip_index(), c.running + 2) << "a step of the open menu";
  }
}

void type_keys() {
  for (int key : {int('A'), int('z'), 127, 200, 153}) brel_queue_key(key);
  process_running_keypresses();
}

TEST(TypedKeys, ReachTheCartAsConsoleCharacters) {
  shell_machine machine;
  type_keys();
  ASSERT_EQ(pstate.typed_key_count, 4);
  const uint8_t want[] = {128, 'z', 8, 153};
  EXPECT_EQ(std::memcmp(pstate.typed_key_queue, want, 4), 0);

  // With ctrl, letters come as code + 95; ctrl+o toggles the monitor.
  pstate.typed_key_count = 0;
  brelkey[KEY_LCTRL] = 1;
  brel_queue_key('a');
  brel_queue_key('o');
  process_running_keypresses();
  brelkey[KEY_LCTRL] = 0;
  ASSERT_EQ(pstate.typed_key_count, 2);
  EXPECT_EQ(pstate.typed_key_queue[0], 192);
  EXPECT_EQ(app.perf_monitor, 1);

  // The queue holds 256; the pause menu takes plain keys for itself.
  pstate.typed_key_count = 256;
  brel_queue_key('x');
  process_running_keypresses();
  EXPECT_EQ(pstate.typed_key_count, 256);
  pstate.typed_key_count = 0;
  pstate.paused_menu_state = MENU_PAGE_MAIN;
  brel_queue_key('x');
  process_running_keypresses();
  EXPECT_EQ(pstate.typed_key_count, 0);
}

TEST(TypedKeys, CtrlRStartsTheResetGlitchAtMostTwiceASecond) {
  shell_machine machine;
  clock_override clock(10000);
  brelkey[KEY_LCTRL] = 1;
  brel_queue_key('r');
  process_running_keypresses();
  EXPECT_EQ(pstate.reset_glitch_frames, 1);
  pstate.reset_glitch_frames = 0;
  fake_now += 400;
  brel_queue_key('r');
  process_running_keypresses();
  EXPECT_EQ(pstate.reset_glitch_frames, 0);
  fake_now += 200;
  brel_queue_key('r');
  process_running_keypresses();
  EXPECT_EQ(pstate.reset_glitch_frames, 1);

  // The cart's file changed behind the player's back: ctrl+r installs it
  // before the restart.
  const temp_folder temp;
  const std::string path = temp / "cart";
  kirna_cart *changed = brel_create_kirna_cart();
  std::strcpy(changed->code, "print('changed')");
  ASSERT_EQ(brel_save_kirna_cart(changed, path.c_str()), 0);
  brel_destroy_kirna_cart(changed);
  std::snprintf(pstate.cart_filename, sizeof pstate.cart_filename, "%s", path.c_str());
  pstate.reset_glitch_frames = 0;
  fake_now += 600;
  brel_queue_key('r');
  process_running_keypresses();
  EXPECT_EQ(pstate.reset_glitch_frames, 1);
  ASSERT_NE(pitem[0], nullptr);
  EXPECT_STREQ(pitem[0]->code, "print('changed')");
  brelkey[KEY_LCTRL] = 0;
}

// One update pass with ctrl and a newly pressed key.
void press_with_ctrl(int key) {
  brelkey[KEY_LCTRL] = 1;
  brelkey[key] = 3;
  brel_main_update();
  brelkey[KEY_LCTRL] = 0;
  brelkey[key] = 0;
}

TEST(VolumeKeys, StepByThirtyTwoWithABarAndMuteToggles) {
  shell_machine machine;
  clock_override clock(1000);
  pstate.machine_state = MACHINE_STOPPED;
  cconfig.sound_volume = 0;
  app.last_volume = 0;
  press_with_ctrl(KEY_MINUS);
  EXPECT_EQ(app.last_volume, 0);
  press_with_ctrl(KEY_EQUALS);
  EXPECT_EQ(app.last_volume, 32);
  EXPECT_EQ(cconfig.sound_volume, 32);
  EXPECT_STREQ(app.status_message.text, " volume:   \x10-------   (ctrl-/+)");
  EXPECT_EQ(app.status_message.start, 0);  // shown at once, no slide
  EXPECT_EQ(app.status_message.end, 2900);

  press_with_ctrl(KEY_M);
  EXPECT_EQ(cconfig.sound_volume, 0);
  EXPECT_STREQ(app.status_message.text, "sound off (ctrl-m)");
  press_with_ctrl(KEY_M);
  EXPECT_EQ(cconfig.sound_volume, 32);
  EXPECT_STREQ(app.status_message.text, "sound on (ctrl-m)");
  cconfig.sound_volume = 256;
}

// While the options page is open, ctrl+m and ctrl+-/= change what it shows.
TEST(VolumeKeys, TheOptionsPageFollowsTheKeys) {
  shell_machine machine;
  clock_override clock(1000);
  pstate.machine_state = MACHINE_RUNNING;
  pstate.running_is_cart = 1;
  cconfig.sound_volume = 256;
  app.last_volume = 256;
  set_paused_menu_state(MENU_PAGE_OPTIONS);
  build_paused_menu();
  const char filled = char(16), muted = char(18);
  const struct {
    int key;
    const char *sound;
    std::string bar;
  } steps[] = {
      {KEY_M, "sound:off", "volume: " + std::string(8, muted)},
      {KEY_M, "sound:on", "volume: " + std::string(8, filled)},
      {KEY_MINUS, "sound:on", "volume: " + std::string(7, filled) + "-"},
      {KEY_MINUS, "sound:on", "volume: " + std::string(6, filled) + "--"},
      {KEY_EQUALS, "sound:on", "volume: " + std::string(7, filled) + "-"},
  };
  for (const auto &step : steps) {
    press_with_ctrl(step.key);
    ASSERT_EQ(pstate.paused_menu_state, MENU_PAGE_OPTIONS);
    EXPECT_STREQ(paused_menu_item[0].name, step.sound) << "after key " << step.key;
    EXPECT_EQ(paused_menu_item[1].name, step.bar) << "after key " << step.key;
  }
  set_paused_menu_state(MENU_CLOSED);
  cconfig.sound_volume = 256;
}

// The controls page only shows the buttons: a button pressed there to see it
// light chooses none of the options page's entries, which stay in the table
// unseen (down and O would be "back"). The pause button closes the page.
TEST(PausedPass, TheControlsPageAnswersOnlyThePauseButton) {
  shell_machine machine;
  clock_override clock(1000);
  pstate.machine_state = MACHINE_RUNNING;
  pstate.running_is_cart = 1;
  cconfig.sound_volume = 256;
  set_paused_menu_state(MENU_PAGE_OPTIONS);
  build_paused_menu();
  pstate.paused_menu_selected = 3;  // "controls"
  set_paused_menu_state(MENU_PAGE_CONTROLS);
  // One paused step a pass, with the key of one button held or none.
  const auto pass_holding = [](int scancode) {
    if (scancode) brelkey[scancode] = 1;
    fake_now += 40;
    brel_main_update();
    if (scancode) brelkey[scancode] = 0;
    fake_now += 40;
    brel_main_update();
  };
  constexpr int KEY_DOWN = 81, KEY_UP = 82, KEY_Z = 29, KEY_P = 19;
  for (int scancode : {KEY_DOWN, KEY_Z, KEY_UP, KEY_UP, KEY_Z}) {
    pass_holding(scancode);
    ASSERT_EQ(pstate.paused_menu_state, MENU_PAGE_CONTROLS) << "after scancode " << scancode;
  }
  EXPECT_EQ(pstate.paused_menu_selected, 3);
  EXPECT_EQ(cconfig.sound_volume, 256);
  pass_holding(KEY_P);
  EXPECT_EQ(pstate.paused_menu_state, MENU_CLOSED);
}

// The automated reset-glitch test ("-glitch_test 1"): one step a pass, a
// glitch eleven passes after each restart, a screenshot on the desktop at
// each restart, and the end of the process at the 48th restart.
TEST(GlitchTest, RestartsTheCartOverAndOverThenEndsThePlayer) {
  shell_machine machine;
  clock_override clock(1000);
  const std::string desktop = fresh_folder("glitch_desktop");
  std::snprintf(cconfig.desktop_path, sizeof cconfig.desktop_path, "%s/", desktop.c_str());
  std::snprintf(pstate.code_tab[0]->text, 0x10002, "%s", "function _update() end");
  pstate.glitch_test = 1;
  pstate.pending_command = COMMAND_RUN;
  brel_main_update();
  ASSERT_EQ(pstate.machine_state, MACHINE_RUNNING);
  EXPECT_EQ(app.glitch_test_restarts, 1);

  int32_t passes = 0;
  while (pstate.reset_glitch_frames == 0 && passes < 100) {
    const int32_t steps = pstate.boot_step;
    brel_main_update();
    EXPECT_EQ(pstate.boot_step - steps, 1) << "pass " << passes;
    passes++;
  }
  EXPECT_EQ(passes, 11);
  while (app.glitch_test_restarts == 1 && passes < 100) {
    brel_main_update();
    passes++;
  }
  EXPECT_EQ(app.glitch_test_restarts, 2);
  EXPECT_EQ(pstate.machine_state, MACHINE_RUNNING);
  std::vector<std::string> shots;
  for (const auto &entry : std::filesystem::directory_iterator(desktop))
    shots.push_back(entry.path().filename().string());
  std::sort(shots.begin(), shots.end());
  EXPECT_EQ(shots, (std::vector<std::string>{"kirna_0.png", "kirna_1.png"}));

  EXPECT_EXIT(
      {
        for (int i = 0; i < 100000; i++) brel_main_update();
        std::exit(3);
      },
      testing::ExitedWithCode(0), "");
  cconfig.desktop_path[0] = 0;
}

TEST(ExecMode, EndsOnceNoProgramRuns) {
  shell_machine machine;
  pstate.exec_mode = 1;
  pstate.machine_state = MACHINE_STOPPED;
  brel_quit = 0;
  stdout_lines_of([] { brel_main_update(); });
  EXPECT_EQ(brel_quit, 1);
  brel_quit = 0;
}

// An exec run has no screen: the save reports and the overwrite question of
// a running cart reach standard output.
TEST(ExecMode, ARunningCartsConsoleLinesReachStandardOutput) {
  shell_machine machine;
  clock_override clock(1000);
  std::filesystem::create_directories(pstate.root_path);
  std::snprintf(pstate.code_tab[0]->text, 0x10002, "%s", "save('twice') save('twice') printh('done')");
  pstate.exec_mode = 1;
  pstate.pending_command = COMMAND_RUN;
  brel_quit = 0;
  const std::vector<std::string> lines = stdout_lines_of([] {
    for (int pass = 0; pass < 30 && !brel_quit; pass++) {
      fake_now += 34;
      brel_main_update();
    }
  });
  EXPECT_EQ(lines,
            (std::vector<std::string>{"saved twice.kn", "file already exists", "overwrite? [y/n]", "done"}));
  brel_quit = 0;
}

// A program that opens the pause menu or its controls page and flips: a
// windowed run waits on the menu, an exec run goes straight on to its end,
// and so does a headless run that is no exec run.
TEST(ExecMode, ThePauseMenuNeverHoldsTheProgram) {
  for (const int mode : {0, 1, 2}) {
    const int exec = mode == 1;
    SCOPED_TRACE(mode == 0 ? "windowed" : mode == 1 ? "exec mode" : "headless");
    shell_machine machine;
    cconfig.headless = mode != 0;
    clock_override clock(1000);
    std::snprintf(pstate.code_tab[0]->text, 0x10002, "%s",
                  "extcmd(\"pause\") flip() poke(0x4300, 7) extcmd(\"controls\") flip() poke(0x4301, 9)");
    pstate.exec_mode = exec;
    pstate.pending_command = COMMAND_RUN;
    brel_quit = 0;
    stdout_lines_of([] {
      for (int pass = 0; pass < 30 && !brel_quit; pass++) {
        fake_now += 34;
        brel_main_update();
      }
    });
    if (mode != 0) {
      EXPECT_EQ(pstate.ram[0x4300], 7);
      EXPECT_EQ(pstate.ram[0x4301], 9);
      EXPECT_EQ(brel_quit, exec) << "an exec run ends with its program";
    } else {
      EXPECT_EQ(pstate.ram[0x4300], 0) << "the menu holds the program";
      EXPECT_EQ(pstate.paused_menu_state, MENU_PAGE_MAIN);
      EXPECT_EQ(brel_quit, 0);
    }
    brel_quit = 0;
    cconfig.headless = 0;
  }
}

TEST(ExecMode, ExitStatusSaysWhetherTheProgramFailed) {
  struct {
    run_result_code result;
    int status;
  } const cases[] = {{RUN_ENDED, 0},         {RUN_STOPPED, 0},         {RUN_RUNNING, 0},
                     {RUN_REFUSED, 1},       {RUN_SYNTAX_ERROR, 1},    {RUN_RUNTIME_ERROR, 1},
                     {RUN_OUT_OF_MEMORY, 1}, {RUN_HOST_ALLOC_ERROR, 1}};
  for (const auto &c : cases) {
    pstate.exec_mode = 1;
    pstate.run_result = c.result;
    EXPECT_EQ(kirna_exit_status(), c.status) << c.result;
    pstate.exec_mode = 0;
    EXPECT_EQ(kirna_exit_status(), 0) << c.result;
  }
  // Cart data that could not be written fails a run that otherwise ended well.
  pstate.run_result = RUN_ENDED;
  pstate.cdata_save_failed = 1;
  pstate.exec_mode = 1;
  EXPECT_EQ(kirna_exit_status(), 1);
  pstate.exec_mode = 0;
  EXPECT_EQ(kirna_exit_status(), 0);
  pstate.cdata_save_failed = 0;
  pstate.run_result = RUN_NONE;
}

}  // namespace
