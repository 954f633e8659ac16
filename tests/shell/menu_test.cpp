// The pause menu: its pages and their order, opening on the pause button,
// the selection, the volume bar, the cart's items and the actions, and the
// press that closes it staying away from the cart.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "console/app.h"
#include "console/button.h"
#include "console/mem.h"
#include "console/run.h"
#include "console/shell_hooks.h"
#include "engine/brel.h"
#include "engine/config.h"
#include "engine/gfx.h"
#include "engine/input.h"
#include "engine/pod.h"
#include "engine/video.h"
#include "shell/menu.h"
#include "shell/vistra.h"
#include "tests/shell/shell_support.h"

namespace {

constexpr int LEFT = 0, RIGHT = 1, UP = 2, DOWN = 3, O = 4, X = 5, PAUSE = 6;

std::vector<std::string> names() {
  std::vector<std::string> out;
  for (int32_t i = 0; i < paused_menu_items; i++) out.push_back(paused_menu_item[i].name);
  return out;
}

// A cart running with the menu machinery as the update drives it.
struct menu_machine : shell_machine {
  menu_machine() {
    pstate.machine_state = MACHINE_RUNNING;
    pstate.running_is_cart = 1;
    reset_run_chain();
    cconfig.sound_volume = 256;
    app.last_volume = 256;
  }
  ~menu_machine() {
    brel_screen_mode = 1;
    reset_run_chain();
    cconfig.sound_volume = 256;
  }
};

// One paused step with player 0's buttons held (bits), as the update's
// paused branch runs it.
void paused_step(int32_t held) {
  pstate.button_state.forced[0] = held;
  update_buttons();
  process_paused_keypresses();
}

// A press and its release, one step each.
void press(int button) {
  paused_step(1 << button);
  paused_step(0);
}

// The running step's menu check with the pause button held this step.
void pause_held_step() {
  pstate.button_state.forced[0] = 1 << PAUSE;
  read_buttons();
  update_paused_menu();
}

void release_all() {
  pstate.button_state.forced[0] = 0;
  read_buttons();
}

TEST(PauseMenu, PagesListTheirEntriesInOrder) {
  menu_machine machine;
  std::strcpy(pstate.menu_item[1], "first item");
  std::strcpy(pstate.menu_item[3], "a label longer than sixteen");
  build_paused_menu();
  EXPECT_EQ(names(), (std::vector<std::string>{"continue", "first item", "a label longer t", "options",
                                               "reset cart", "quit"}));
  EXPECT_EQ(paused_menu_item[2].action, MENU_CART_ITEM + 3);

  // A run-chain entry stands between "reset cart" and "quit"; started with
  // the run option, "shutdown" follows "quit".
  pstate.menu_item[1][0] = pstate.menu_item[3][0] = 0;
  add_run_chain_item("menu.kn", "back to menu", 0);
  app.run = 1;
  build_paused_menu();
  EXPECT_EQ(names(), (std::vector<std::string>{"continue", "options", "reset cart", "back to menu", "quit",
                                               "shutdown"}));

  pstate.paused_menu_state = MENU_PAGE_OPTIONS;
  app.last_volume = 100;
  brel_screen_mode = 0;  // windowed
  build_paused_menu();
  const std::string bar = std::string("volume: ") + "\x10\x10\x10" + "-----";
  EXPECT_EQ(names(), (std::vector<std::string>{"sound:on", bar, "fullscreen:off", "controls", "back"}))
      << "the keys are set in config.txt, not here";
  cconfig.sound_volume = 0;
  build_paused_menu();
  EXPECT_EQ(names()[0], "sound:off");
  EXPECT_EQ(names()[1], std::string("volume: ") + "\x12\x12\x12" + "-----") << "cells of a muted bar";
  pstate.paused_menu_state = MENU_PAGE_KEYCONFIG;
  EXPECT_EQ(build_paused_menu(), 0) << "the key configuration has no entries";
}

TEST(PauseMenu, PauseOpensTheMenuUnlessTheCartSwallowsThePress) {
  menu_machine machine;
  kirna_poke(&pstate, pstate.ram_cart, 0x5F30, 1);
  pause_held_step();
  EXPECT_EQ(pstate.paused_menu_state, MENU_CLOSED) << "the first press is swallowed";
  EXPECT_EQ(kirna_peek(&pstate, pstate.ram_cart, 0x5F30), 0);
  pause_held_step();
  EXPECT_EQ(pstate.paused_menu_state, MENU_CLOSED) << "a press held on is no second press";
  release_all();
  pause_held_step();
  EXPECT_EQ(pstate.paused_menu_state, MENU_PAGE_MAIN);
  EXPECT_EQ(pstate.paused_menu_selected, 0);
  EXPECT_EQ(block_brelkey[41], 1) << "Escape waits for its release";
  EXPECT_EQ(pstate.button_state.blocked[0][PAUSE], 1);

  // Only the cart opens it: a console command does not.
  set_paused_menu_state(MENU_CLOSED);
  pstate.running_is_cart = 0;
  release_all();
  pause_held_step();
  EXPECT_EQ(pstate.paused_menu_state, MENU_CLOSED);
  block_brelkey[41] = 0;
}

TEST(PauseMenu, SelectionWrapsBothWays) {
  menu_machine machine;
  set_paused_menu_state(MENU_PAGE_MAIN);
  build_paused_menu();
  press(UP);
  EXPECT_EQ(pstate.paused_menu_selected, paused_menu_items - 1) << "up from the first selects the last";
  press(DOWN);
  EXPECT_EQ(pstate.paused_menu_selected, 0);
  press(DOWN);
  EXPECT_EQ(pstate.paused_menu_selected, 1);
}

TEST(PauseMenu, VolumeBarStepsByThirtyTwoWithinItsLimits) {
  menu_machine machine;
  set_paused_menu_state(MENU_PAGE_OPTIONS);
  build_paused_menu();
  pstate.paused_menu_selected = 1;
  app.last_volume = 8;
  press(LEFT);
  EXPECT_EQ(app.last_volume, 8) << "no lower than 8";
  press(RIGHT);
  EXPECT_EQ(app.last_volume, 40);
  EXPECT_EQ(cconfig.sound_volume, 40);
  EXPECT_EQ(names()[1], std::string("volume: ") + "\x10" + "-------") << "one filled cell";
  app.last_volume = 250;
  press(RIGHT);
  EXPECT_EQ(app.last_volume, 256) << "no higher than 256";
  EXPECT_EQ(pstate.paused_menu_state, MENU_PAGE_OPTIONS) << "the page stays";
}

TEST(PauseMenu, ActionsOfTheEntries) {
  struct {
    const char *why;
    int32_t page, entry, button;
    int32_t state_after, glitch, quit;
  } const cases[] = {
      {"continue closes", MENU_PAGE_MAIN, 0, O, MENU_CLOSED, 0, 0},
      {"options opens its page", MENU_PAGE_MAIN, 1, X, MENU_PAGE_OPTIONS, 0, 0},
      {"reset cart closes and starts the glitch", MENU_PAGE_MAIN, 2, O, MENU_CLOSED, 1, 0},
      {"quit ends the player", MENU_PAGE_MAIN, 3, PAUSE, MENU_PAGE_MAIN, 0, 1},
      {"controls opens its page", MENU_PAGE_OPTIONS, 3, O, MENU_PAGE_CONTROLS, 0, 0},
      {"back returns to the main page", MENU_PAGE_OPTIONS, 4, O, MENU_PAGE_MAIN, 0, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.why);
    menu_machine machine;
    brel_quit = 0;
    set_paused_menu_state(c.page);
    build_paused_menu();
    pstate.paused_menu_selected = c.entry;
    press(c.button);
    EXPECT_EQ(pstate.paused_menu_state, c.state_after);
    EXPECT_EQ(pstate.reset_glitch_frames, c.glitch);
    EXPECT_EQ(brel_quit, c.quit);
    brel_quit = 0;
  }
  // Sound toggles and the page shows it; the last volume comes back.
  menu_machine machine;
  set_paused_menu_state(MENU_PAGE_OPTIONS);
  build_paused_menu();
  app.last_volume = 96;
  cconfig.sound_volume = 96;
  press(O);
  EXPECT_EQ(cconfig.sound_volume, 0);
  EXPECT_EQ(names()[0], "sound:off");
  press(O);
  EXPECT_EQ(cconfig.sound_volume, 96);
  EXPECT_EQ(names()[0], "sound:on");
}

// A cart item hands the cart 1 for left, 2 for right and 'p' for O, X or
// pause, and closes the menu. A direction and a choosing button in one step
// end with 'p': the choice is made after the direction.
TEST(PauseMenu, CartItemsHandTheirCodeBackToTheCart) {
  struct {
    const char *why;
    int32_t held, code;
  } const cases[] = {
      {"X", 1 << X, 'p'},
      {"left", 1 << LEFT, 1},
      {"right", 1 << RIGHT, 2},
      {"left and O", (1 << LEFT) | (1 << O), 'p'},
      {"right and X", (1 << RIGHT) | (1 << X), 'p'},
      {"left and pause", (1 << LEFT) | (1 << PAUSE), 'p'},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.why);
    menu_machine machine;
    std::strcpy(pstate.menu_item[2], "difficulty");
    set_paused_menu_state(MENU_PAGE_MAIN);
    build_paused_menu();
    pstate.paused_menu_selected = 1;
    paused_step(c.held);
    EXPECT_EQ(pstate.menu_item_selected[2], c.code);
    EXPECT_EQ(pstate.menu_item_fired, 1);
    EXPECT_EQ(pstate.paused_menu_state, MENU_CLOSED);
    for (int b = 0; b < 8; b++) {
      if (!(c.held & (1 << b))) continue;
      EXPECT_EQ(pstate.button_state.blocked[0][b], 1) << "button " << b << " held until released";
    }
  }
}

TEST(PauseMenu, ThePressThatClosesTheMenuDoesNotReachTheCart) {
  menu_machine machine;
  set_paused_menu_state(MENU_PAGE_MAIN);
  build_paused_menu();
  paused_step(1 << O);  // O on "continue", still held
  ASSERT_EQ(pstate.paused_menu_state, MENU_CLOSED);
  // Running steps with O still held: the cart sees no press.
  pstate.button_state.forced[0] = 1 << O;
  for (int i = 0; i < 3; i++) {
    update_buttons();
    EXPECT_EQ(pstate.button_state.btnp[0][O], 0);
    EXPECT_EQ(pstate.button_state.button_held[0][O], 0);
  }
  pstate.button_state.forced[0] = 0;
  update_buttons();
  pstate.button_state.forced[0] = 1 << O;
  update_buttons();
  EXPECT_EQ(pstate.button_state.btnp[0][O], 1) << "a new press after the release counts";
}

TEST(PauseMenu, DrawnOverThePictureWithThePointerAtTheSelection) {
  menu_machine machine;
  cbitmap *page = brel_create_bitmap(128, 128, 8);
  set_paused_menu_state(MENU_PAGE_MAIN);
  build_paused_menu();  // 4 entries: h = 40, half = 20
  pstate.paused_menu_selected = 2;
  draw_paused_menu(page);
  EXPECT_EQ(page->rows[44][24], 7) << "outline's top-left corner";
  EXPECT_EQ(page->rows[83][103], 7) << "outline's bottom-right corner";
  // Entry 2 at y = 70 - 20 + 16 = 66: the pointer's tip at (25, 65).
  EXPECT_EQ(page->rows[65][25], 7);
  EXPECT_EQ(page->rows[57][25], 0) << "no pointer at entry 1";
  bool text = false;
  for (int32_t x = 35; x < 60; x++) text |= page->rows[68][x] == 7;
  EXPECT_TRUE(text) << "the selected entry's text";
  brel_destroy_bitmap(page);
}

// A favourite entry carries a heart: the sprite for a favourite cart, its
// edge in colour 13 otherwise; choosing the entry toggles the mark.
TEST(PauseMenu, TheFavouriteEntryShowsItsHeart) {
  menu_machine machine;
  std::snprintf(pstate.running_filename, sizeof pstate.running_filename, "%s", "/home/u/carts/jump.kn");
  const cbitmap *heart = static_cast<const cbitmap *>(cpod_get_item(pstate.system_gfx, 188, CPOD_BITMAP));
  ASSERT_NE(heart, nullptr);
  set_paused_menu_state(MENU_PAGE_MAIN);
  paused_menu_items = 0;
  add_paused_menu_item("favourite", MENU_FAVOURITE);
  add_paused_menu_item("continue", MENU_CONTINUE);
  pstate.paused_menu_selected = 1;
  // Two entries: h = 24, half = 12, entry 0 at y = 58, its heart at (74, 57).
  auto opaque = [heart](int32_t x, int32_t y) {
    return x >= 0 && y >= 0 && x < heart->width && y < heart->height && heart->rows[y][x];
  };
  for (const bool favourite : {false, true}) {
    SCOPED_TRACE(favourite ? "a favourite" : "not a favourite");
    cbitmap *page = brel_create_bitmap(128, 128, 8);
    cbitmap *plain = brel_create_bitmap(128, 128, 8);
    draw_paused_menu(page);
    const paused_menu_entry saved = paused_menu_item[0];
    paused_menu_item[0].action = MENU_CONTINUE;
    draw_paused_menu(plain);
    paused_menu_item[0] = saved;
    int edge = 0;
    for (int32_t y = 0; y < heart->height; y++)
      for (int32_t x = 0; x < heart->width; x++) {
        const uint8_t got = page->rows[57 + y][74 + x], under = plain->rows[57 + y][74 + x];
        const bool inner = opaque(x - 1, y) && opaque(x + 1, y) && opaque(x, y - 1) && opaque(x, y + 1);
        uint8_t want = under;
        if (opaque(x, y)) want = favourite ? heart->rows[y][x] : inner ? under : 13;
        edge += opaque(x, y) && !inner;
        ASSERT_EQ(got, want) << x << "," << y;
      }
    EXPECT_GT(edge, 4);
    brel_destroy_bitmap(page);
    brel_destroy_bitmap(plain);
    if (!favourite) {
      pstate.paused_menu_selected = 0;
      press(O);
      pstate.paused_menu_selected = 1;
      ASSERT_EQ(is_favourite(pstate.running_cart_id, pstate.running_filename), 1);
    }
  }
  set_paused_menu_state(MENU_PAGE_MAIN);
  pstate.paused_menu_selected = 0;
  press(O);
  EXPECT_EQ(is_favourite(pstate.running_cart_id, pstate.running_filename), 0) << "chosen again: no longer";
}

// Holding pause opens the menu once the hold has lasted more than five steps
// and more than half a second, whatever the cart does with its frames.
TEST(PauseMenu, AHeldPauseKeyOpensTheMenu) {
  constexpr int KEY_P = 19;
  const struct {
    int steps, ms_per_step;
    bool opens;
  } cases[] = {
      {5, 200, false}, {6, 50, false}, {6, 120, true}, {20, 10, false}, {20, 30, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.steps << " steps " << c.ms_per_step << " ms apart");
    menu_machine machine;
    clock_override clock(1000);
    block_brelkey[41] = 0;
    brelkey[KEY_P] = 1;
    for (int i = 0; i < c.steps; i++, fake_now += c.ms_per_step) update_emergency_paused_menu();
    brelkey[KEY_P] = 0;
    EXPECT_EQ(pstate.paused_menu_state, c.opens ? MENU_PAGE_MAIN : MENU_CLOSED);
    EXPECT_EQ(block_brelkey[41], c.opens ? 1 : 0) << "escape is blocked";
    update_emergency_paused_menu();
  }
  // A release starts the count again.
  menu_machine machine;
  clock_override clock(1000);
  for (int i = 0; i < 8; i++, fake_now += 200) {
    brelkey[KEY_P] = i != 4;
    update_emergency_paused_menu();
  }
  brelkey[KEY_P] = 0;
  EXPECT_EQ(pstate.paused_menu_state, MENU_CLOSED);
}

}  // namespace
