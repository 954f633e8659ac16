// Pending commands, status messages, the reset glitch, the reboot and the
// config command.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "console/app.h"
#include "console/button.h"
#include "console/mem.h"
#include "console/run.h"
#include "console/shell_hooks.h"
#include "console/working.h"
#include "engine/brel.h"
#include "engine/clock.h"
#include "engine/config.h"
#include "engine/ctext.h"
#include "engine/gfx.h"
#include "engine/input.h"
#include "engine/maths.h"
#include "lang/lua.h"
#include "shell/command.h"
#include "shell/menu.h"
#include "shell/update.h"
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
      {"volume 4294967304", {"set volume: 256"}},  // past 32 bits: held, not wrapped to 8
      {"volume -4294967040", {"set volume: 8"}},
      {"volume", {"config volume [val]", "val: 8 quiet .. 256 loud", "current volume: 0"}},
      {"gif_len 500", {"set gif_len: 120"}},
      {"gif_len 4294967297", {"set gif_len: 120"}},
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

// ---- Restarts keep the cart data just written -------------------------------------

// One pass of the player, a console frame later.
void pass() {
  fake_now += 34;
  brel_main_update();
}

// The pause menu opened on the running cart, "reset cart" chosen with O.
void choose_reset_cart() {
  set_paused_menu_state(MENU_PAGE_MAIN);
  build_paused_menu();
  for (int32_t i = 0; i < paused_menu_items; i++)
    if (!std::strcmp(paused_menu_item[i].name, "reset cart")) pstate.paused_menu_selected = i;
  pstate.button_state.forced[0] = 1 << 4;
  update_buttons();
  process_paused_keypresses();
}

void press_ctrl_r() {
  constexpr int KEY_LCTRL = 224;
  brelkey[KEY_LCTRL] = 1;
  brel_queue_key('r');
  process_running_keypresses();
  brelkey[KEY_LCTRL] = 0;
}

struct restart_road {
  const char *why;
  const char *in_program;  // the program's own way
  void (*by_player)();     // or the player's
  bool reboot;             // the machine starts over: the cart is then run again by hand
};
const restart_road *road = nullptr;
std::string counter_cart;

// The cart installed and run, as a start with its file name does; the
// runner saved its cart data a moment ago, and so will not again here.
void start_counter() {
  ASSERT_EQ(load_working_cart(counter_cart.c_str()), 0);
  pstate.pending_command = COMMAND_RUN;
  pstate.last_cart_data_save = brel_get_time() + 3600000;
  pass();
}

void take_the_road() {
  start_counter();
  pass();
  pass();
  if (road->by_player) road->by_player();
  for (int i = 0; i < 40 && pstate.machine_state != MACHINE_BOOTING; i++) pass();
  if (road->reboot) {
    ASSERT_EQ(pstate.machine_state, MACHINE_BOOTING);
    start_counter();
  }
}

// A cart that counts its starts in cart data word 0 restarts itself (or is
// restarted) in its second frame, long before the runner's once-a-second
// save: every road writes the word first, so the program that starts next
// reads 1 and goes on running.
TEST(Restart, CartDataWrittenJustBeforeIsReadBackAfter) {
  const restart_road roads[] = {
      {"run()", "run()", nullptr, false},
      {"extcmd(\"reset\")", "extcmd(\"reset\")", nullptr, false},
      {"the run chain's way back", "extcmd(\"breadcrumb\")", nullptr, false},
      {"the pause menu's reset cart", "", choose_reset_cart, false},
      {"ctrl+r", "", press_ctrl_r, false},
      {"reboot()", "reboot()", nullptr, true},
  };
  for (const restart_road &r : roads) {
    SCOPED_TRACE(r.why);
    road = &r;
    shell_machine machine;
    clock_override clock(1000);
    const std::string dir = fresh_folder("restarts");
    std::snprintf(pstate.cdata_path, sizeof pstate.cdata_path, "%s/", dir.c_str());
    counter_cart = dir + "/counter.kn";
    write_file(counter_cart, std::string("kirna cartridge // www.kirna.example\nversion 35\n__lua__\n") +
                                 "cartdata(\"restarts\") n=dget(0) printh(\"start \"..n) dset(0,n+1) f=0\n"
                                 "function _update() f+=1 if f==2 and n==0 then " +
                                 r.in_program + " end end\n");
    reset_run_chain();
    add_run_chain_item(counter_cart.c_str(), "back", 0);
    // The console commands, reboot() among them, are a cart's in exec mode.
    pstate.exec_mode = r.reboot;
    // The last reset was asked for long ago, by the test clock (ctrl+r) and
    // by the engine's (extcmd).
    app.last_reset_request = -(1 << 30);
    std::vector<std::string> starts;
    for (const std::string &line : stdout_lines_of(take_the_road))
      if (line.rfind("start ", 0) == 0) starts.push_back(line);
    EXPECT_EQ(starts, (std::vector<std::string>{"start 0", "start 1"}));
    EXPECT_EQ(read_file(dir + "/restarts.knd.txt").substr(0, 8), "00010000");
    reset_run_chain();
    brel_quit = 0;
  }
  road = nullptr;
}

}  // namespace
