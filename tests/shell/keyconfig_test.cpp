// Key configuration: capturing the 13 bindings from the key state, Delete
// for the built-in keys, cancelling, the stopped console's keys staying the
// console's; the controls page's key lines.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "console/app.h"
#include "console/button.h"
#include "console/mem.h"
#include "console/shell_hooks.h"
#include "engine/brel.h"
#include "engine/config.h"
#include "engine/input.h"
#include "shell/keyconfig.h"
#include "shell/update.h"
#include "tests/shell/shell_support.h"

namespace {

constexpr int KEY_A = 4, KEY_B = 5, KEY_C = 6, KEY_ESCAPE = 41, KEY_DELETE = 76, KEY_F1 = 58, KEY_LEFT = 80;

// One capture step with the keys given down (every other key up).
void step(std::initializer_list<int> down) {
  std::memset(brelkey, 0, sizeof brelkey);
  std::memset(block_brelkey, 0, sizeof block_brelkey);
  for (int k : down) brelkey[k] = 1;
  keyconfig_update();
}

// Presses a key: released first, so the capture is ready, then down.
void press(std::initializer_list<int> keys) {
  step({});
  step(keys);
}

struct keyconfig_machine : shell_machine {
  keyconfig_machine() {
    std::memset(brelkey, 0, sizeof brelkey);
    pstate.button_keys[0] = 99;  // a binding from before
    keyconfig_init();
  }
  ~keyconfig_machine() { std::memset(brelkey, 0, sizeof brelkey); }
};

TEST(KeyConfig, KeysFillTheBindingsInOrder) {
  keyconfig_machine machine;
  step({KEY_A});
  EXPECT_EQ(keyconfig_key_index, 0) << "nothing is taken until every key was seen released";
  press({KEY_A});
  EXPECT_EQ(pstate.button_keys[0], KEY_A);
  step({KEY_A});
  EXPECT_EQ(keyconfig_key_index, 1) << "a key held on takes no second binding";
  press({KEY_DELETE});
  EXPECT_EQ(pstate.button_keys[1], 0) << "Delete: the built-in keys";
  EXPECT_EQ(keyconfig_key_index, 2);
  press({KEY_B, KEY_C});
  EXPECT_EQ(pstate.button_keys[2], KEY_B) << "two keys at once fill two rows";
  EXPECT_EQ(pstate.button_keys[3], KEY_C);
  EXPECT_EQ(keyconfig_key_index, 4);
  press({KEY_ESCAPE});
  EXPECT_EQ(pstate.button_keys[4], KEY_ESCAPE) << "Escape is bound as any key that is down";
  EXPECT_EQ(keyconfig_key_index, 5);
}

TEST(KeyConfig, CloseRestoresTheBindingsUnlessFinished) {
  {
    keyconfig_machine machine;
    press({KEY_A});
    keyconfig_close();
    EXPECT_EQ(pstate.button_keys[0], 99) << "unfinished: the bindings from before";
  }
  keyconfig_machine machine;
  for (int i = 0; i < 13; i++) press({KEY_A + i});
  EXPECT_EQ(keyconfig_key_index, 13);
  keyconfig_close();
  EXPECT_EQ(pstate.button_keys[12], KEY_A + 12) << "finished: closing keeps them";

  // Any key after the last binding leaves the screen.
  pstate.special_mode = SPECIAL_KEYCONFIG;
  keyconfig_keypress('z');
  EXPECT_EQ(pstate.special_mode, SPECIAL_NONE);
  EXPECT_EQ(pstate.draw_state.cursor_y, 120);
}

TEST(KeyConfig, EscapeInTheConsoleCancelsWhileAsking) {
  keyconfig_machine machine;
  pstate.special_mode = SPECIAL_KEYCONFIG;
  press({KEY_A});
  keyconfig_keypress('a');
  EXPECT_EQ(pstate.special_mode, SPECIAL_KEYCONFIG) << "other keys are being bound";
  keyconfig_keypress(27);
  EXPECT_EQ(pstate.special_mode, SPECIAL_NONE);
  EXPECT_EQ(pstate.button_keys[0], 99);
}

// The screen up in the stopped console takes no typed key: Escape does not
// leave it, and a game button ends the player as it does without it.
TEST(KeyConfig, TheStoppedConsoleKeepsItsKeys) {
  keyconfig_machine machine;
  clock_override clock(1000);
  std::memset(pstate.button_keys, 0, sizeof pstate.button_keys);
  pstate.machine_state = MACHINE_STOPPED;
  pstate.special_mode = SPECIAL_KEYCONFIG;
  brel_quit = 0;
  brel_queue_key(27);
  brel_main_update();
  EXPECT_EQ(pstate.special_mode, SPECIAL_KEYCONFIG);
  EXPECT_EQ(brel_quit, 0);
  brelkey[KEY_LEFT] = 1;
  fake_now += 34;
  brel_main_update();
  EXPECT_EQ(brel_quit, 1) << "player 1's left";
  brel_quit = 0;
  while (brel_keypressed()) brel_readkey();
}

TEST(ControlsPage, KeyLinesShowRemappedKeys) {
  keyconfig_machine machine;
  std::memset(pstate.button_keys, 0, sizeof pstate.button_keys);
  struct {
    const char *why;
    int slot, key;
    int line;
    const char *want;
  } const cases[] = {
      {"built-in", -1, 0, 0, "cursors"},
      {"built-in O and X", -1, 0, 1, "z x/c v"},
      {"one remapped direction", 1, KEY_B, 0, "  b    "},
      {"a long key name is glyph 16", 4, KEY_F1, 1, "\x10      "},
      {"player 2", 11, KEY_C, 3, "  c    "},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.why);
    std::memset(pstate.button_keys, 0, sizeof pstate.button_keys);
    if (c.slot >= 0) pstate.button_keys[c.slot] = c.key;
    char line[16];
    controls_line(c.line, line);
    EXPECT_STREQ(line, c.want);
  }
  // The arrows bound by hand are still "cursors".
  const int arrows[4] = {80, 79, 82, 81};
  for (int i = 0; i < 4; i++) pstate.button_keys[i] = arrows[i];
  char line[16];
  controls_line(0, line);
  EXPECT_STREQ(line, "cursors");
}

}  // namespace
