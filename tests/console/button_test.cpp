// Buttons: keys, controllers and the mouse into the button arrays, remapping,
// btnp with its auto-repeat at 30 and 60 steps per second, and blocking.
// Keys are injected through the engine's key state.
#include <SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "console/button.h"
#include "console/mem.h"
#include "engine/brel.h"
#include "engine/config.h"
#include "engine/input.h"
#include "engine/paths.h"
#include "tests/console/machine_support.h"
#include "tests/console/run_support.h"
#include "tests/temp_folder.h"

namespace {

// SDL's scancode for the left control key, used as an index into brelkey.
constexpr int CTRL = 224;

// A machine at a program start with no key down.
struct input_machine : fresh_machine {
  // The keys and brel_state are engine globals that outlast one machine, so a key or wheel
  // movement left by an earlier test could otherwise enter the first sample.
  input_machine() {
    brel_keys_init();
    brel_state.paused = 0;
    brel_state.mouse_wheel = {0, 0};
    brel_state.mouse_delta = {0, 0};
    pstate.target_fps = 30;
  }
  // Runs even when an ASSERT leaves the test early, so a key still held does not reach the next
  // test.
  ~input_machine() { brel_keys_init(); }
};

// Both arrays get the same value, so comparing them shows a steady key and no edge. The key stays
// down over any number of samples until it is released.
void hold(int scancode) { brelkey[scancode] = last_brelkey[scancode] = 1; }
void release(int scancode) { brelkey[scancode] = last_brelkey[scancode] = 0; }

button_state &bs() { return pstate.button_state; }

// The held buttons as "p<player>b<button>" words, in order.
std::string held_buttons() {
  // Players form the outer loop, so an expected string lists player 0's buttons first, each
  // player's in rising order. Nothing held gives an empty string.
  std::string out;
  for (int p = 0; p < KIRNA_PLAYERS; p++)
    for (int b = 0; b < KIRNA_BUTTONS; b++)
      if (bs().button_held[p][b])
        out += (out.empty() ? "" : " ") + ("p" + std::to_string(p) + "b" + std::to_string(b));
  return out;
}

// read_buttons with no device but the keys.
void sample(const input_devices &devices = input_devices{}) { read_buttons_from(devices); }

// ---- Keys ---------------------------------------------------------------------

TEST(ButtonKeys, EveryBuiltInKeyPressesItsOwnButtonOnly) {
  struct key_case {
    int scancode;
    const char *held;
  };
  const key_case cases[] = {
      {80, "p0b0"}, {92, "p0b0"}, {79, "p0b1"}, {94, "p0b1"},  {82, "p0b2"}, {96, "p0b2"}, {81, "p0b3"},
      {93, "p0b3"}, {29, "p0b4"}, {6, "p0b4"},  {17, "p0b4"},  {89, "p0b4"}, {73, "p0b4"}, {27, "p0b5"},
      {25, "p0b5"}, {16, "p0b5"}, {90, "p0b5"}, {76, "p0b5"},  {19, "p0b6"}, {40, "p0b6"}, {22, "p1b0"},
      {9, "p1b1"},  {8, "p1b2"},  {7, "p1b3"},  {225, "p1b4"}, {43, "p1b4"}, {26, "p1b4"}, {4, "p1b5"},
      {20, "p1b5"}, {44, ""},  // space is no button until it is bound
  };
  for (const key_case &c : cases) {
    // A new machine for each key, so no button can be left over from the previous case.
    input_machine m;
    hold(c.scancode);
    sample();
    EXPECT_EQ(held_buttons(), c.held) << "scancode " << c.scancode;
  }
}

TEST(ButtonKeys, TwoKeysOfOneButtonGiveOneHeldButton) {
  input_machine m;
  hold(29);
  hold(6);
  sample();
  EXPECT_EQ(held_buttons(), "p0b4");
  // Keys are merged, not added: two keys down still store 1.
  EXPECT_EQ(bs().button_held[0][4], 1);
}

// Slots run six to a player, with pause after them: slot 4 is button 4 of player 0, slot 11 = 6 +
// 5 is button 5 of player 1, and slot 12 is button 6 of player 0.
TEST(ButtonKeys, ARemappedSlotReplacesEveryKeyOfItsButton) {
  input_machine m;
  pstate.button_keys[4] = 44;   // O on space
  pstate.button_keys[12] = 45;  // pause on minus
  pstate.button_keys[11] = 4;   // player 1 X on A, as it was
  // The five built-in O keys, then the two pause keys. Each is released before the next, so a
  // failure names the one key that still works.
  for (int key : {29, 6, 17, 89, 73, 19, 40}) {
    hold(key);
    sample();
    EXPECT_EQ(held_buttons(), "") << "scancode " << key << " is inert once its button is bound elsewhere";
    release(key);
  }
  hold(44);
  hold(45);
  hold(4);
  sample();
  EXPECT_EQ(held_buttons(), "p0b4 p0b6 p1b5");

  // Key 44 sits in slot 4, key 45 in slot 12 and key 4 in slot 11, so only the first lies in the
  // range that is_key_bound counts.
  EXPECT_EQ(is_key_bound(44), 1);
  EXPECT_EQ(is_key_bound(45), 0) << "only slots 0-5 count";
  EXPECT_EQ(is_key_bound(4), 0) << "player 1's slots do not count";
  EXPECT_EQ(is_key_bound(0), 0) << "an unbound slot binds nothing";
}

TEST(ButtonKeys, MPressesXOnlyWithoutCtrl) {
  input_machine m;
  hold(16);
  hold(CTRL);
  sample();
  EXPECT_EQ(held_buttons(), "");
  release(CTRL);
  hold(500);  // a GUI key counts as ctrl
  sample();
  EXPECT_EQ(held_buttons(), "");
  release(500);
  sample();
  EXPECT_EQ(held_buttons(), "p0b5");
  // M is still down but ctrl silences it again, so the p0b5 below can come from key 27 alone.
  hold(CTRL);
  hold(27);
  sample();
  EXPECT_EQ(held_buttons(), "p0b5") << "the X key itself ignores ctrl";
}

TEST(ButtonKeys, EscapePausesOnlyWhileTheCartRunsWithTheMenuClosed) {
  struct state_case {
    int machine_state, running_is_cart, paused_menu_state;
    const char *held;
  };
  // The first row meets all three conditions and each later row breaks exactly one of them.
  const state_case cases[] = {
      {MACHINE_RUNNING, 1, MENU_CLOSED, "p0b6"}, {MACHINE_STOPPED, 1, MENU_CLOSED, ""},
      {MACHINE_RUNNING, 0, MENU_CLOSED, ""},     {MACHINE_RUNNING, 1, MENU_PAGE_MAIN, ""},
      {MACHINE_BOOTING, 1, MENU_CLOSED, ""},
  };
  for (const state_case &c : cases) {
    input_machine m;
    pstate.machine_state = c.machine_state;
    pstate.running_is_cart = c.running_is_cart;
    pstate.paused_menu_state = c.paused_menu_state;
    hold(41);
    sample();
    EXPECT_EQ(held_buttons(), c.held)
        << "machine " << c.machine_state << " cart " << c.running_is_cart << " menu " << c.paused_menu_state;
  }
}

TEST(ButtonKeys, ForcedBitsPressButtonsOfAnyPlayer) {
  input_machine m;
  // -1 has every bit set, so reading it as a mask would press every button; it has to be
  // recognised as a marker first.
  for (int32_t &f : bs().forced) f = -1;
  sample();
  EXPECT_EQ(held_buttons(), "") << "-1 forces nothing";
  // The index is the player and each bit a button: 1 << 3 | 1 << 7 is 0x88, buttons 3 and 7.
  bs().forced[5] = 1 << 3 | 1 << 7;
  sample();
  EXPECT_EQ(held_buttons(), "p5b3 p5b7");
}

// ---- Controllers and the mouse ----------------------------------------------------

TEST(ButtonControllers, StickAndDpadValues) {
  // Bit n stands for SDL game controller button n: START is button 6, hence 64, and the d-pad
  // takes bits 11 to 14.
  constexpr uint32_t A = 1, B = 2, X = 4, Y = 8, START = 64;
  constexpr uint32_t UP = 1 << 11, DOWN = 1 << 12, LEFT = 1 << 13, RIGHT = 1 << 14;
  struct pad_case {
    int32_t x, y;
    uint32_t mask;
    int32_t left, right, up, down, o, x_button, pause, none;
  };
  // A stick value is the distance along the axis divided by 128, cut to a whole number and held to
  // 255: 20000 / 128 = 156.25 gives 156, and 32768 / 128 = 256 gives 255. The edge of the rest
  // circle lies between 16383 and 16500. The last row sets all the other mask bits and expects no
  // button.
  const pad_case cases[] = {
      {-32768, 0, 0, 255, 0, 0, 0, 0, 0, 0, 0},              // fully left
      {32767, 0, 0, 0, 255, 0, 0, 0, 0, 0, 0},               // fully right: 255.99 cut
      {-16500, 0, 0, 128, 0, 0, 0, 0, 0, 0, 0},              // just outside the rest circle
      {0, -20000, RIGHT, 0, 0, 156, 0, 0, 0, 0, 0},          // outside: the stick alone decides
      {1000, 1000, RIGHT | UP, 0, 255, 255, 0, 0, 0, 0, 0},  // at rest: the d-pad decides
      {0, 0, LEFT | DOWN, 255, 0, 0, 255, 0, 0, 0, 0},
      {16383, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},  // inside the circle, no d-pad
      {0, 0, A, 0, 0, 0, 0, 255, 0, 0, 0},
      {0, 0, Y, 0, 0, 0, 0, 255, 0, 0, 0},
      {0, 0, B, 0, 0, 0, 0, 0, 255, 0, 0},
      {0, 0, X, 0, 0, 0, 0, 0, 255, 0, 0},
      {0, 0, START, 0, 0, 0, 0, 0, 0, 255, 0},
      {0, 0, 0xFFFFFFFF & ~(UP | DOWN | LEFT | RIGHT | A | B | X | Y | START), 0, 0, 0, 0, 0, 0, 0, 0},
  };
  for (const pad_case &c : cases) {
    const int32_t expected[8] = {c.left, c.right, c.up, c.down, c.o, c.x_button, c.pause, c.none};
    for (int b = 0; b < 8; b++)
      EXPECT_EQ(controller_value(b, c.x, c.y, c.mask), expected[b])
          << "button " << b << " at (" << c.x << ", " << c.y << ") mask " << std::hex << c.mask;
  }
}

// 16500 / 128 = 128.9 is cut to 128 and stays up, while 16512 / 128 = 129 is held. A digital
// button yields 255 and so passes the same threshold.
TEST(ButtonControllers, AValueAbove128CountsAsHeldForAnyPlayer) {
  input_machine m;
  input_devices devices{};
  devices.pad[0].x = -16500;  // left 128
  devices.pad[3].x = -16512;  // left 129
  devices.pad[7].buttons = 1 << 6;
  sample(devices);
  EXPECT_EQ(held_buttons(), "p3b0 p7b6") << "players 2-7 are reached through controllers";
}

TEST(ButtonControllers, MissingControllersReadZero) {
  input_machine m;
  // The controller number is the player minus joystick_index, so player 0 gets -3 here, which has
  // to read as 0.
  pstate.joystick_index = 3;
  input_devices devices;
  read_input_devices(&devices);
  // The OR of the three fields is 0 only when each of them is.
  for (int p = 0; p < 8; p++)
    EXPECT_EQ(devices.pad[p].x | devices.pad[p].y | int32_t(devices.pad[p].buttons), 0);
  EXPECT_EQ(player_button(0, 0), 0) << "player 0 would take controller -3";
  EXPECT_EQ(player_button(9, 0), 0);
  EXPECT_EQ(player_button(0, -1), 0);
}

// A virtual pad that SDL maps as a game controller, in the engine's slot 0.
struct virtual_pad {
  // The controller start-up writes its mapping file into the application
  // data folder: a scratch one here.
  temp_folder home;
  // Null when SDL could not open the device; the destructor then skips the close.
  SDL_Joystick *pad = nullptr;
  // The order matters: cconfig.home names the scratch folder before brel_joystick_init writes
  // there, and the pad is attached before that call so that the engine finds it at start-up.
  virtual_pad() {
    std::snprintf(cconfig.home, sizeof cconfig.home, "%s", home.path.c_str());
    EXPECT_EQ(SDL_InitSubSystem(SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
    const int device = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, SDL_CONTROLLER_AXIS_MAX,
                                                 SDL_CONTROLLER_BUTTON_MAX, 0);
    EXPECT_GE(device, 0) << SDL_GetError();
    pad = SDL_JoystickOpen(device);
    brel_joystick_init();
    set(-1, 0);  // everything seen at rest once: the engine counts nothing before that
  }
  // Undoes the set-up from the engine outwards: its controllers, this handle, the virtual device,
  // then SDL. cconfig.home is emptied because the home member is destroyed right after this body.
  ~virtual_pad() {
    brel_joystick_exit();
    if (pad) SDL_JoystickClose(pad);
    while (SDL_NumJoysticks() > 0) SDL_JoystickDetachVirtual(0);
    SDL_QuitSubSystem(SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER);
    cconfig.home[0] = 0;
  }
  // A button (or, with axis >= 0, the axis) takes the value; then the pad is
  // read once.
  void set(int button, int value, int axis = -1) {
    // A negative button or axis is skipped, and whatever earlier calls set stays as it was.
    if (axis >= 0) SDL_JoystickSetVirtualAxis(pad, axis, Sint16(value));
    if (button >= 0) SDL_JoystickSetVirtualButton(pad, button, Uint8(value));
    // SDL takes over the virtual values in its update calls; without them the read below could
    // still return the old state.
    SDL_JoystickUpdate();
    SDL_GameControllerUpdate();
    int32_t x, y;
    uint32_t buttons;
    // The outputs are dropped; the call is made for what the engine remembers from it.
    brel_get_joystick(0, &x, &y, &buttons);
  }
};

TEST(ButtonControllers, TheFirstControllerServesThePlayerAtJoystickIndex) {
  input_machine m;
  virtual_pad pad;
  ASSERT_EQ(brel_count_joysticks(), 1);
  pad.set(SDL_CONTROLLER_BUTTON_A, 1);
  pad.set(-1, -32768, SDL_CONTROLLER_AXIS_LEFTX);
  read_buttons();
  EXPECT_EQ(held_buttons(), "p0b0 p0b4");
  EXPECT_EQ(button_pressed_nok(4, 0), 1) << "the controller itself shows O";
  // Player 2 now takes controller 2 - 2 = 0, while player 0 would take -2 and reads 0.
  pstate.joystick_index = 2;
  read_buttons();
  EXPECT_EQ(held_buttons(), "p2b0 p2b4");
  EXPECT_EQ(player_button(4, 2), 255);
  EXPECT_EQ(player_button(4, 0), 0);
  // The stick is still fully left, so p2b0 remains while START replaces A.
  pad.set(SDL_CONTROLLER_BUTTON_A, 0);
  pad.set(SDL_CONTROLLER_BUTTON_START, 1);
  read_buttons();
  EXPECT_EQ(held_buttons(), "p2b0 p2b6");
}

TEST(ButtonMouse, MouseButtonsPressOXAndPauseWhileBothMouseBitsAreSet) {
  input_machine m;
  input_devices devices{};
  devices.mouse_buttons = 7;
  // Each of these lacks bit 0 or bit 1; 5 has bits 0 and 2, so bit 0 with some other bit is not
  // enough.
  for (int flags : {0, 1, 2, 5}) {
    kirna_poke(&pstate, pstate.ram_cart, 0x5F2D, flags);
    sample(devices);
    EXPECT_EQ(held_buttons(), "") << "0x5F2D = " << flags;
  }
  kirna_poke(&pstate, pstate.ram_cart, 0x5F2D, 3);
  // Mouse bit 0 is X, bit 1 is O and bit 2 is pause; the expected words follow button order, not
  // bit order.
  const struct {
    int32_t mouse;
    const char *held;
  } cases[] = {{1, "p0b5"}, {2, "p0b4"}, {4, "p0b6"}, {7, "p0b4 p0b5 p0b6"}, {0, ""}};
  for (const auto &c : cases) {
    devices.mouse_buttons = c.mouse;
    sample(devices);
    EXPECT_EQ(held_buttons(), c.held) << "mouse buttons " << c.mouse;
  }
}

TEST(ButtonMouse, WheelAndRelativeMotionMoveIntoTheMachine) {
  input_machine m;
  brel_state.mouse_wheel = {2, -3};
  brel_state.mouse_delta = {-7, 11};
  sample();
  EXPECT_EQ(bs().mouse_wheel_x, 2);
  EXPECT_EQ(bs().mouse_wheel_y, -3);
  EXPECT_EQ(bs().mouse_rel_x, -7);
  EXPECT_EQ(bs().mouse_rel_y, 11);
  EXPECT_EQ(brel_state.mouse_wheel.x | brel_state.mouse_wheel.y | brel_state.mouse_delta.x |
                brel_state.mouse_delta.y,
            0)
      << "taken over once";
  // With nothing pending, this sample overwrites the old motion with 0.
  sample();
  EXPECT_EQ(bs().mouse_wheel_x | bs().mouse_rel_y, 0);
}

TEST(ButtonMouse, GlitchTestReadsButtonsZeroToFiveAtRandom) {
  input_machine m;
  pstate.glitch_test = 1;
  hold(19);  // pause: not read in the test
  int pressed = 0;
  for (int round = 0; round < 8; round++) {
    sample();
    for (int p = 0; p < 8; p++) {
      for (int b = 0; b < 6; b++) {
        ASSERT_TRUE(bs().button_held[p][b] == 0 || bs().button_held[p][b] == 1);
        pressed += bs().button_held[p][b];
      }
      EXPECT_EQ(bs().button_held[p][6] | bs().button_held[p][7], 0);
    }
  }
  // 8 rounds of 8 players and 6 buttons are 384 draws, so the bounds are 96 and 288. Even odds
  // would give about 192 with a spread near 10.
  EXPECT_GT(pressed, 8 * 48 / 4);
  EXPECT_LT(pressed, 8 * 48 * 3 / 4);
}

// ---- btnp and the auto-repeat ------------------------------------------------------------

// The steps (from 0, the first with the key down) on which btnp(4) of player 0
// is set while Z is held for `steps` update_buttons calls.
std::vector<int> btnp_steps(int steps) {
  std::vector<int> out;
  hold(29);
  for (int step = 0; step < steps; step++) {
    update_buttons();
    if (bs().btnp[0][4]) out.push_back(step);
  }
  release(29);
  return out;
}

TEST(ButtonRepeat, FirstPressThenDelayThenInterval) {
  // delay and interval are the raw register values in thirtieths of a second; 0 takes the defaults
  // of 15 and 4, and a delay of 255 turns the repeat off.
  struct timing_case {
    int32_t fps, delay, interval;
    int steps;  // update_buttons calls with the key down
    std::vector<int> pressed;
  };
  // At 60 steps per second both times double: delay 5 and interval 1 become 10 and 2 steps, hence
  // 0, 10, 12, 14.
  const timing_case cases[] = {
      {30, 0, 0, 32, {0, 15, 19, 23, 27, 31}},  // the defaults: 15 steps, then every 4
      {60, 0, 0, 60, {0, 30, 38, 46, 54}},      // the same times at 60 steps per second
      {30, 15, 4, 32, {0, 15, 19, 23, 27, 31}},
      {30, 5, 2, 16, {0, 5, 7, 9, 11, 13, 15}},
      {60, 5, 1, 21, {0, 10, 12, 14, 16, 18, 20}},
      {30, 255, 0, 40, {0}},  // auto-repeat off
      {60, 255, 4, 70, {0}},
      {0, 0, 0, 20, {0, 15, 19}},  // a rate below 1 counts as 30
  };
  for (const timing_case &c : cases) {
    for (int running = 0; running < 2; running++) {
      input_machine m;
      pstate.target_fps = c.fps;
      pstate.machine_state = running ? MACHINE_RUNNING : MACHINE_STOPPED;
      pstate.running_is_cart = running;
      kirna_poke(&pstate, pstate.ram_cart, 0x5F5C, c.delay);
      kirna_poke(&pstate, pstate.ram_cart, 0x5F5D, c.interval);
      std::vector<int> expected = c.pressed;
      // Without a running cart the sample comes last: btnp shows it a step later.
      if (!running)
        for (int &s : expected) s++;
      // One more call when stopped, so that the last shifted step still fits: 31 becomes 32, which
      // needs 33 calls.
      const int steps = c.steps + !running;
      EXPECT_EQ(btnp_steps(steps), expected) << c.fps << " fps, delay " << c.delay << ", interval "
                                             << c.interval << (running ? ", running" : ", stopped");
    }
  }
}

TEST(ButtonRepeat, ThePauseMenuTimesAtThirtyStepsWhateverTheCartsRate) {
  input_machine m;
  pstate.target_fps = 60;
  pstate.machine_state = MACHINE_RUNNING;
  pstate.running_is_cart = 1;
  pstate.paused_menu_state = MENU_PAGE_MAIN;  // the sample comes last while the menu is open
  // Values the menu has to ignore: at 60 steps per second they would start the repeat after 6
  // steps, not 15.
  kirna_poke(&pstate, pstate.ram_cart, 0x5F5C, 3);
  kirna_poke(&pstate, pstate.ram_cart, 0x5F5D, 1);
  // The press shows at step 1, then 15 steps later at 16, then every 4. The 25 calls end at step
  // 24.
  EXPECT_EQ(btnp_steps(25), (std::vector<int>{1, 16, 20, 24}));
  EXPECT_EQ(get_repeat_delay(), 15);
  EXPECT_EQ(get_repeat_delay_2(), 4);
  EXPECT_EQ(get_btnp_update_fps(), 30);
  // Closing the menu brings the cart's registers back. The getters return them unscaled, without
  // the doubling for 60 steps.
  pstate.paused_menu_state = MENU_CLOSED;
  EXPECT_EQ(get_repeat_delay(), 3);
  EXPECT_EQ(get_repeat_delay_2(), 1);
  EXPECT_EQ(get_btnp_update_fps(), 60);
  brel_state.paused = 1;
  EXPECT_EQ(get_btnp_update_fps(), 30);
  brel_state.paused = 0;
}

TEST(ButtonRepeat, ButtonPressedFollowsTheSampleAndIgnoresBlocking) {
  input_machine m;
  hold(29);
  sample();
  EXPECT_EQ(button_pressed(4, 0), 1) << "a new press";
  // Blocking clears the held word, so the next line sets it by hand; button_pressed then reports
  // it although the button is still blocked.
  block_buttons();
  bs().button_held[0][4] = 1;  // as a menu would see it
  EXPECT_EQ(button_pressed(4, 0), 1);
  EXPECT_EQ(button_pressed(8, 0), 0);
  EXPECT_EQ(button_pressed(0, 8), 0);
  EXPECT_EQ(button_pressed(-1, 0), 0);
  EXPECT_EQ(button_pressed_nok(4, 0), 0) << "the keyboard alone never counts";
}

// The frames (counted by the cart from 0) on which btnp(4) holds in a cart's
// own update, with Z held from frame 5 on.
std::vector<std::string> cart_btnp_frames(const char *update) {
  runner_machine m;
  brel_keys_init();
  pstate.host_framerate_control = 0;
  // f is raised after the btnp check, so the first update counts as frame 0.
  m.start_cart({std::string("f = 0 function ") + update + "() if btnp(4) then printh(f) end f = f + 1 end"});
  for (int frame = 0; frame < 60 && pstate.machine_state == MACHINE_RUNNING; frame++) {
    // Pressed before the frame runs, so the update with f = 5 is the first to see it.
    if (frame == 5) hold(29);
    m.frame();
  }
  release(29);
  return m.output;
}

TEST(ButtonRepeat, ACartsUpdateSeesTheRepeatAtItsOwnRate) {
  using frames = std::vector<std::string>;
  // 5 + 15 = 20, then every 4 up to 56; 60 would be past the last frame. At 60 steps per second it
  // is 5 + 30 = 35, then every 8.
  EXPECT_EQ(cart_btnp_frames("_update"),
            (frames{"5", "20", "24", "28", "32", "36", "40", "44", "48", "52", "56"}));
  EXPECT_EQ(cart_btnp_frames("_update60"), (frames{"5", "35", "43", "51", "59"}));
}

TEST(ButtonRepeat, TimeAdvancesTwoTicksAFrameAtThirty) {
  runner_machine m;
  pstate.host_framerate_control = 0;
  m.start_cart({"function _update() printh(time()) end"});
  for (int frame = 0; frame < 3; frame++) m.frame();
  // A tick is 1/60 second, so these are 2/60, 4/60 and 6/60. The first update already sees two
  // ticks, so time moves before it runs.
  EXPECT_EQ(m.output, (std::vector<std::string>{"0.0333", "0.0667", "0.1"}));
}

// ---- Blocking ----------------------------------------------------------------------

TEST(ButtonBlocking, AHeldButtonStaysUpUntilReleasedAndPressedAgain) {
  input_machine m;
  pstate.machine_state = MACHINE_RUNNING;
  pstate.running_is_cart = 1;
  hold(29);
  hold(80);
  update_buttons();
  EXPECT_EQ(held_buttons(), "p0b0 p0b4");
  block_buttons();
  EXPECT_EQ(held_buttons(), "") << "blocking clears the held words";
  // 40 steps go well past the 15-step delay, so a repeat that slipped through the block would
  // show.
  for (int step = 0; step < 40; step++) {
    update_buttons();
    ASSERT_EQ(held_buttons(), "") << "step " << step;
    ASSERT_EQ(bs().btnp[0][4] | bs().btnp[0][0], 0) << "step " << step;
  }
  // One update has to see the key up to lift its block. Left is not released, so it stays blocked.
  release(29);
  update_buttons();
  EXPECT_EQ(held_buttons(), "");
  hold(29);
  update_buttons();
  EXPECT_EQ(held_buttons(), "p0b4") << "left is still held from before the block";
  EXPECT_EQ(bs().btnp[0][4], 1);
}

TEST(ButtonBlocking, AFiredMenuItemLeavesLeftAndRightFree) {
  input_machine m;
  pstate.machine_state = MACHINE_RUNNING;
  pstate.running_is_cart = 1;
  hold(80);
  hold(29);
  // While this flag is set, block_buttons passes over left, so key 80 is read again at the next
  // update and O is not.
  pstate.menu_item_fired = 1;
  block_buttons();
  update_buttons();
  EXPECT_EQ(held_buttons(), "p0b0");
  pstate.menu_item_fired = 0;
  block_buttons();
  update_buttons();
  EXPECT_EQ(held_buttons(), "");
}

TEST(ButtonRegisters, TheButtonRegistersShowTheSample) {
  input_machine m;
  hold(80);
  hold(27);
  bs().forced[3] = 1 << 2;
  bs().forced[6] = 1 << 1;
  sample();
  // One byte per player from 0x5F4C on, bit b for button b: left and X give 1 | 0x20 = 0x21.
  // Player 3 is at 0x5F4F with 1 << 2 = 4, player 6 at 0x5F52 with 1 << 1 = 2.
  EXPECT_EQ(kirna_peek(&pstate, pstate.ram_cart, 0x5F4C), 0x21);
  EXPECT_EQ(kirna_peek(&pstate, pstate.ram_cart, 0x5F4F), 0x04);
  EXPECT_EQ(kirna_peek(&pstate, pstate.ram_cart, 0x5F52), 0x02);
}

}  // namespace
