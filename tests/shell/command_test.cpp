// Pending commands, status messages, the reset glitch, the reboot and the
// config command.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "console/app.h"
#include "console/mem.h"
#include "console/run.h"
#include "console/shell_hooks.h"
#include "engine/config.h"
#include "engine/ctext.h"
#include "engine/gfx.h"
#include "engine/maths.h"
#include "lang/lua.h"
#include "shell/command.h"
#include "storage/cart.h"
#include "tests/shell/shell_support.h"

namespace {

void set_code(const char *code) { std::snprintf(pstate.code_tab[0]->text, 0x10002, "%s", code); }

// The first row of the bottom band that holds the bar's colour 8, or 128.
int32_t status_bar_top(cbitmap *target) {
  for (int32_t y = 100; y < 128; y++)
    if (target->rows[y][127] == 8) return y;
  return 128;
}

TEST(StatusMessage, SlidesInStaysAndSlidesOutOverFourHundredMsMore) {
  shell_machine machine;
  clock_override clock(10000);
  EXPECT_EQ(show_message("hello", 1000), 11400);
  cbitmap *target = brel_create_bitmap(128, 128, 8);
  // clang-format off
  struct {
    int32_t at;
    int32_t top;
  } const cases[] = {
      {10000, 128},  // offset 10: below the picture
      {10100, 126},  // halfway in
      {10200, 121}, {11000, 121},
      {11300, 126},  // halfway out
      {11400, 128},  // ended
  };
  // clang-format on
  for (const auto &c : cases) {
    SCOPED_TRACE(c.at);
    brel_clear_bitmap(target);
    fake_now = c.at;
    draw_status_message(target);
    EXPECT_EQ(status_bar_top(target), c.top);
  }
  brel_destroy_bitmap(target);
}

TEST(StatusMessage, HoverLineShowsWhenNoMessageDoes) {
  shell_machine machine;
  clock_override clock(5000);
  show_message("busy", 100);
  show_message_hover("item %d", 3, 0);
  EXPECT_STREQ(app.hover_text, "");
  fake_now = 5495;
  show_message_hover("item %d", 3, 0);
  EXPECT_STREQ(app.hover_text, "item 3");
  fake_now = 6000;
  cbitmap *target = brel_create_bitmap(128, 128, 8);
  draw_status_message(target);
  EXPECT_EQ(status_bar_top(target), 121);
  brel_destroy_bitmap(target);
}

TEST(PendingCommand, RunWinsOverAResetInProgress) {
  shell_machine machine;
  set_code("a=1");
  pstate.reset_glitch_frames = 1;
  pstate.pending_command = COMMAND_RUN;
  process_command();
  EXPECT_EQ(pstate.reset_glitch_frames, 0);
  EXPECT_EQ(pstate.pending_command, COMMAND_NONE);
  EXPECT_EQ(pstate.machine_state, MACHINE_RUNNING);
  EXPECT_EQ(pstate.run_result, RUN_RUNNING);
}

TEST(PendingCommand, StopSuspendsTheProgramAndRecordsTheStop) {
  shell_machine machine;
  set_code("function _update() end");
  pstate.pending_command = COMMAND_RUN;
  process_command();
  ASSERT_EQ(pstate.machine_state, MACHINE_RUNNING);
  pstate.pending_command = COMMAND_STOP;
  process_command();
  EXPECT_EQ(pstate.machine_state, MACHINE_STOPPED);
  EXPECT_EQ(pstate.run_result, RUN_STOPPED);
}

// The new state is recognised by what it holds, not by its address (a new
// state may well reuse the old one's block).
TEST(PendingCommand, ResetReplacesTheScriptMachine) {
  shell_machine machine;
  ASSERT_NE(L0_cart, nullptr);
  lua_pushboolean(L0_cart, 1);
  lua_setglobal(L0_cart, "set_before_the_reset");
  lua_pushboolean(L0_cart, 1);
  lua_setglobal(L0_cart, "cls");  // a cart may overwrite an API function
  pstate.pending_command = COMMAND_RESET;
  process_command();
  EXPECT_EQ(pstate.pending_command, COMMAND_NONE);
  ASSERT_NE(L0_cart, nullptr);
  EXPECT_EQ(L0, L0_cart);
  EXPECT_NE(L0_command, nullptr);
  lua_getglobal(L0_cart, "set_before_the_reset");
  EXPECT_EQ(lua_type(L0_cart, -1), LUA_TNIL) << "the old globals are gone";
  lua_getglobal(L0_cart, "cls");
  EXPECT_EQ(lua_type(L0_cart, -1), LUA_TFUNCTION) << "the console API is registered afresh";
  lua_pop(L0_cart, 2);  // the command thread below them stays
}

TEST(ResetGlitch, LastsTheSameTimeAtEitherRateAndRestartsWithTheParameter) {
  for (int32_t fps : {30, 60}) {
    SCOPED_TRACE(fps);
    shell_machine machine;
    pstate.fps = fps;
    std::strcpy(pstate.run_param, "again");
    pstate.reset_glitch_frames = 1;
    int32_t steps = 0;
    while (pstate.pending_command == COMMAND_NONE && steps < 100) {
      update_reset_glitch();
      steps++;
    }
    EXPECT_EQ(steps, fps == 60 ? 12 : 6);
    EXPECT_EQ(pstate.reset_glitch_frames, 0);
    EXPECT_STREQ(pstate.next_run_param, "again");
  }
}

TEST(ResetGlitch, ScramblesMemoryOnceAndKeepsThePersistByte) {
  shell_machine machine;
  kirna_poke(&pstate, pstate.ram_cart, 0x5F2E, 0xA5);
  brel_srand(1);
  pstate.reset_glitch_frames = 1;
  std::vector<uint8_t> before(0x3000);
  for (int32_t a = 0; a < 0x3000; a++) before[size_t(a)] = uint8_t(kirna_peek(&pstate, pstate.ram_cart, a));
  update_reset_glitch();  // step 2 scrambles
  int changed = 0;
  for (int32_t a = 0; a < 0x3000; a++)
    changed += kirna_peek(&pstate, pstate.ram_cart, a) != before[size_t(a)];
  EXPECT_GT(changed, 10);
  EXPECT_EQ(kirna_peek(&pstate, pstate.ram_cart, 0x5F2E), 0xA5);
  for (int32_t a = 0; a < 0x3000; a++) before[size_t(a)] = uint8_t(kirna_peek(&pstate, pstate.ram_cart, a));
  update_reset_glitch();  // later steps leave memory alone
  for (int32_t a = 0; a < 0x3000; a++)
    ASSERT_EQ(kirna_peek(&pstate, pstate.ram_cart, a), before[size_t(a)]) << a;
}

TEST(Reboot, RebuildsTheMachineAndBootsAgain) {
  shell_machine machine;
  set_code("a={} for i=1,100 do a[i]={} end");
  pstate.pending_command = COMMAND_RUN;
  process_command();
  run_slice();
  // Marks in everything the reboot must make anew: the working cart, the
  // console memory and the program's globals. (The new objects may well sit
  // at the old addresses: the allocator hands freed blocks out again.)
  std::snprintf(pitem[0]->code, 16, "%s", "old code");
  pitem[0]->sprite_flags[3] = 0x5A;
  kirna_poke(&pstate, pstate.ram_cart, 0x4300, 0xA5);
  lua_getglobal(L0_cart, "a");
  ASSERT_TRUE(lua_istable(L0_cart, -1));
  lua_pop(L0_cart, 1);
  const int32_t memory_before = pstate.lua_memory;
  std::strcpy(pstate.current_dir, "games/");
  pstate.exec_mode = 1;
  pstate.pending_command = COMMAND_REBOOT;
  process_command();
  EXPECT_EQ(pstate.machine_state, MACHINE_BOOTING);
  EXPECT_EQ(pstate.boot_step, -15);
  ASSERT_NE(pitem[0], nullptr);
  EXPECT_STREQ(pitem[0]->code, "");
  EXPECT_EQ(pitem[0]->sprite_flags[3], 0);
  ASSERT_NE(pstate.ram_cart, nullptr);
  EXPECT_EQ(kirna_peek(&pstate, pstate.ram_cart, 0x4300), 0);
  ASSERT_NE(pstate.code_tab[0], nullptr);
  EXPECT_STREQ(pstate.code_tab[0]->text, "");
  EXPECT_EQ(pstate.code_tab_view, pstate.code_tab[0]);
  EXPECT_STREQ(pstate.current_dir, "");
  EXPECT_NE(std::string(pstate.cart_filename).find("untitled.kn"), std::string::npos);
  EXPECT_EQ(pstate.exec_mode, 1);  // not part of the rebuilt machine
  // A new script state: the program's globals and their memory are gone, and
  // the heap count still matches the live state.
  ASSERT_NE(L0_cart, nullptr);
  lua_getglobal(L0_cart, "a");
  EXPECT_TRUE(lua_isnil(L0_cart, -1));
  lua_pop(L0_cart, 1);
  EXPECT_GT(pstate.lua_memory, 0);
  EXPECT_LT(pstate.lua_memory, memory_before);
  lua_close(L0_cart);
  L0_cart = L0 = L0_command = nullptr;
  EXPECT_EQ(pstate.lua_memory, 0);
}

struct config_case {
  const char *arg;
  std::vector<std::string> printed;
};

TEST(ConfigCommand, SettingsAreClampedAndReported) {
  const config_case cases[] = {
      {"volume 2", {"set volume: 8"}},
      {"volume 999", {"set volume: 256"}},
      {"volume", {"config volume [val]", "val: 8 quiet .. 256 loud", "current volume: 0"}},
      {"gif_len 500", {"set gif_len: 120"}},
      {"gif_len", {"config gif_len [seconds]", "current gif_len: 16"}},
      {"gif_reset_mode 7", {"set gif_reset_mode: 1"}},
      {"sfx_filters 3", {"set sfx_filters: 1"}},
      {"gif_scale 0", {"set gif_scale: 1"}},
      {"screenshot_scale", {"config screenshot_scale [size]", "current screenshot_scale: 3"}},
      {"tab_width 9", {"set tab_width: 8"}},
      {"theme blue", {"set theme to blue"}},
      {"themeclassic", {"set theme to classic"}},
      {"theme pink", {"config theme [value]", "", "available themes:", "auto", "blue", "classic", ""}},
      {"vistra_filter on", {"filter on"}},
      {"filter",
       {"config [setting]", "", "available settings:", "volume", "theme", "gif_len", "gif_reset_mode",
        "gif_scale", "screenshot_scale", "vistra_filter", "tab_width", "enable_gpio", ""}},
  };
  for (const config_case &c : cases) {
    SCOPED_TRACE(c.arg);
    shell_machine machine;
    app.gif_len = 16;
    app.screenshot_scale = 3;
    pstate.exec_mode = 1;
    pstate.machine_state = MACHINE_STOPPED;
    static const char *arg;
    arg = c.arg;
    EXPECT_EQ(stdout_lines_of([] { run_config(arg); }), c.printed);
  }
}

TEST(ConfigCommand, FieldsAndTabStopsFollowTheSettings) {
  shell_machine machine;
  pstate.exec_mode = 1;
  cconfig.sound_volume = 256;
  stdout_lines_of([] {
    run_config("volume 2");
    run_config("tab_width 9");
    run_config("theme classic");
    run_config("vistra_filter 1");
  });
  EXPECT_EQ(app.last_volume, 8);
  EXPECT_EQ(cconfig.sound_volume, 8);
  EXPECT_EQ(app.tab_width, 8);
  EXPECT_EQ(pstate.code_tab[5]->tab_width, 16);
  EXPECT_EQ(app.gui_theme, 3);
  EXPECT_EQ(app.vistra_filter, 1);
  cconfig.sound_volume = 256;
}

}  // namespace
