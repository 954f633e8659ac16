// Buttons and input.
#include "console/button.h"

#include <cstring>

#include "console/mem.h"
#include "engine/brel.h"
#include "engine/input.h"
#include "engine/maths.h"

namespace {

// When a built-in key counts.
enum key_rule : uint8_t {
  KEY_ALWAYS,
  KEY_WITHOUT_CTRL,    // only while no ctrl or GUI key is held
  KEY_WHILE_CART_RUNS  // only while the cart runs with the pause menu closed
};

struct key_binding {
  int16_t scancode;  // 0 ends the list
  key_rule rule;
};

struct button_binding {
  int8_t slot;  // its pstate.button_keys slot; -1: no keys at all
  key_binding keys[5];
};

// The built-in keys of players 0 and 1 (SDL scancodes).
constexpr button_binding bindings[2][KIRNA_BUTTONS] = {
    {
        {0, {{80, KEY_ALWAYS}, {92, KEY_ALWAYS}}},  // left: LEFT, keypad 4
        {1, {{79, KEY_ALWAYS}, {94, KEY_ALWAYS}}},  // right: RIGHT, keypad 6
        {2, {{82, KEY_ALWAYS}, {96, KEY_ALWAYS}}},  // up: UP, keypad 8
        {3, {{81, KEY_ALWAYS}, {93, KEY_ALWAYS}}},  // down: DOWN, keypad 5
        // O: Z, C, N, keypad 1, INSERT
        {4, {{29, KEY_ALWAYS}, {6, KEY_ALWAYS}, {17, KEY_ALWAYS}, {89, KEY_ALWAYS}, {73, KEY_ALWAYS}}},
        // X: X, V, M, keypad 2, DELETE
        {5, {{27, KEY_ALWAYS}, {25, KEY_ALWAYS}, {16, KEY_WITHOUT_CTRL}, {90, KEY_ALWAYS}, {76, KEY_ALWAYS}}},
        {12, {{19, KEY_ALWAYS}, {40, KEY_ALWAYS}, {41, KEY_WHILE_CART_RUNS}}},  // pause: P, RETURN, ESCAPE
        {-1, {}},
    },
    {
        {6, {{22, KEY_ALWAYS}}},                                        // left: S
        {7, {{9, KEY_ALWAYS}}},                                         // right: F
        {8, {{8, KEY_ALWAYS}}},                                         // up: E
        {9, {{7, KEY_ALWAYS}}},                                         // down: D
        {10, {{225, KEY_ALWAYS}, {43, KEY_ALWAYS}, {26, KEY_ALWAYS}}},  // O: LSHIFT, TAB, W
        {11, {{4, KEY_ALWAYS}, {20, KEY_ALWAYS}}},                      // X: A, Q
        {-1, {}},
        {-1, {}},
    },
};

// The mouse button bit that stands for each button of player 0 (-1: none).
constexpr int8_t mouse_bit[KIRNA_BUTTONS] = {-1, -1, -1, -1, 1, 0, 2, -1};

// Controller mask bits.
constexpr uint32_t PAD_A = 1u << 0, PAD_B = 1u << 1, PAD_X = 1u << 2, PAD_Y = 1u << 3, PAD_START = 1u << 6;
constexpr int PAD_DPAD_BIT[4] = {13, 14, 11, 12};  // left, right, up, down

bool out_of_range(int32_t button, int32_t player) {
  return uint32_t(button) >= KIRNA_BUTTONS || uint32_t(player) >= KIRNA_PLAYERS;
}

int32_t peek_register(int32_t address) { return kirna_peek(&pstate, pstate.ram_cart, address); }

bool rule_holds(key_rule rule) {
  switch (rule) {
    case KEY_WITHOUT_CTRL: return brel_get_key_state(BREL_KEY_CTRL) == 0;
    case KEY_WHILE_CART_RUNS:
      return pstate.machine_state == MACHINE_RUNNING && pstate.running_is_cart &&
             pstate.paused_menu_state == MENU_CLOSED;
    default: return true;
  }
}

// player_key with the mouse's button bits given (0 while the mouse does not
// act as buttons).
int32_t key_down(int32_t button, int32_t player, int32_t mouse_buttons) {
  int32_t down = 0;
  if (player < 2) {
    const button_binding &b = bindings[player][button];
    if (b.slot >= 0) {
      if (const int32_t remapped = pstate.button_keys[b.slot]) {
        down |= brel_get_key_state(remapped);
      } else {
        for (const key_binding &k : b.keys) {
          if (!k.scancode) break;
          if (rule_holds(k.rule)) down |= brel_get_key_state(k.scancode);
        }
      }
    }
  }
  const int32_t forced = pstate.button_state.forced[player];
  if (forced != -1 && (forced >> button) & 1) down |= 1;
  if (player == 0 && mouse_bit[button] >= 0 && (mouse_buttons >> mouse_bit[button]) & 1) down |= 1;
  return down;
}

// The mouse buttons when RAM 0x5F2D turns the mouse into buttons, else 0.
int32_t mouse_as_buttons(int32_t mouse_buttons) {
  return (peek_register(0x5F2D) & 3) == 3 ? mouse_buttons : 0;
}

// The countdown of a new press: the repeat delay at the step rate, plus one
// for the step of the press itself.
int32_t first_repeat_countdown() { return get_btnp_update_fps() * get_repeat_delay() / 30 + 1; }

}  // namespace

// ---- Sources ------------------------------------------------------------------

int32_t player_key(int32_t button, int32_t player) {
  if (out_of_range(button, player)) return 0;
  int32_t mouse = 0;
  if (player == 0) brel_get_mouse(nullptr, nullptr, &mouse);
  return key_down(button, player, mouse_as_buttons(mouse));
}

int32_t player_button(int32_t button, int32_t player) {
  if (out_of_range(button, player)) return 0;
  int32_t x = 0, y = 0;
  uint32_t mask = 0;
  brel_get_joystick(player - pstate.joystick_index, &x, &y, &mask);
  return controller_value(button, x, y, mask);
}

int32_t controller_value(int32_t button, int32_t x, int32_t y, uint32_t mask) {
  switch (button) {
    case 4: return mask & (PAD_A | PAD_Y) ? 255 : 0;
    case 5: return mask & (PAD_B | PAD_X) ? 255 : 0;
    case 6: return mask & PAD_START ? 255 : 0;
    case 0:
    case 1:
    case 2:
    case 3: break;
    default: return 0;
  }
  // The rest circle has a radius of about 16384.
  const int64_t reach = int64_t(y / 2) * y + int64_t(x / 2) * x;
  if (reach <= 0x8000000) return mask & (1u << PAD_DPAD_BIT[button]) ? 255 : 0;
  const int64_t axis = button < 2 ? x : y;
  const int64_t value = (button & 1 ? axis : -axis) / 128;
  return value < 0 ? 0 : value > 255 ? 255 : int32_t(value);
}

void read_input_devices(input_devices *devices) {
  *devices = input_devices{};
  brel_get_mouse(nullptr, nullptr, &devices->mouse_buttons);
  for (int p = 0; p < KIRNA_PLAYERS; p++)
    brel_get_joystick(p - pstate.joystick_index, &devices->pad[p].x, &devices->pad[p].y,
                      &devices->pad[p].buttons);
}

// ---- Frame steps ------------------------------------------------------------------

void read_buttons() {
  input_devices devices;
  read_input_devices(&devices);
  read_buttons_from(devices);
}

void read_buttons_from(const input_devices &devices) {
  button_state &bs = pstate.button_state;
  std::memset(bs.button_held, 0, sizeof bs.button_held);
  if (pstate.glitch_test) {
    for (auto &player : bs.button_held)
      for (int b = 0; b < 6; b++) player[b] = int32_t(brel_random(2));
    return;
  }
  const int32_t mouse = mouse_as_buttons(devices.mouse_buttons);
  const int32_t countdown = first_repeat_countdown();
  for (int p = 0; p < KIRNA_PLAYERS; p++) {
    for (int b = 0; b < KIRNA_BUTTONS; b++) {
      const bool down = key_down(b, p, mouse) ||
                        controller_value(b, devices.pad[p].x, devices.pad[p].y, devices.pad[p].buttons) > 128;
      if (!down) {
        bs.blocked[p][b] = 0;
      } else if (!bs.blocked[p][b]) {
        bs.button_held[p][b] = 1;
        if (!bs.held_before[p][b]) bs.repeat_countdown[p][b] = countdown;
      }
    }
  }
  bs.mouse_wheel_x = brel_state.mouse_wheel.x;
  bs.mouse_wheel_y = brel_state.mouse_wheel.y;
  bs.mouse_rel_x = brel_state.mouse_delta.x;
  bs.mouse_rel_y = brel_state.mouse_delta.y;
  brel_state.mouse_wheel = {0, 0};
  brel_state.mouse_delta = {0, 0};
}

void update_buttons() {
  const bool sample_first = pstate.machine_state == MACHINE_RUNNING && pstate.running_is_cart &&
                            pstate.paused_menu_state == MENU_CLOSED;
  if (sample_first) read_buttons();
  button_state &bs = pstate.button_state;
  for (int p = 0; p < KIRNA_PLAYERS; p++) {
    for (int b = 0; b < KIRNA_BUTTONS; b++) {
      const int32_t held = bs.button_held[p][b];
      bs.btnp[p][b] = held && (!bs.held_before[p][b] || bs.repeat_countdown[p][b] == 1) && !bs.blocked[p][b];
      bs.held_before[p][b] = held;
    }
  }
  if (peek_register(0x5F5C) != 255) {
    const int32_t interval = get_btnp_update_fps() * get_repeat_delay_2() / 30;
    for (auto &player : bs.repeat_countdown)
      for (int32_t &countdown : player)
        if (countdown > 0 && --countdown == 0) countdown = interval;
  }
  if (!sample_first) read_buttons();
}

void block_buttons() {
  button_state &bs = pstate.button_state;
  // Left and right stay free while a cart's menu item has just fired: the
  // item was chosen with them.
  const int first = pstate.menu_item_fired ? 2 : 0;
  const int32_t countdown = first_repeat_countdown();
  for (int p = 0; p < KIRNA_PLAYERS; p++) {
    for (int b = first; b < KIRNA_BUTTONS; b++) {
      bs.blocked[p][b] = 1;
      bs.button_held[p][b] = 0;
      bs.repeat_countdown[p][b] = countdown;
    }
  }
}

// ---- The shell's screens ------------------------------------------------------------

int32_t button_pressed(int32_t button, int32_t player) {
  if (out_of_range(button, player)) return 0;
  const button_state &bs = pstate.button_state;
  return bs.button_held[player][button] &&
         (!bs.held_before[player][button] || bs.repeat_countdown[player][button] == 1);
}

int32_t button_pressed_nok(int32_t button, int32_t player) {
  return button_pressed(button, player) && player_button(button, player) > 128;
}

int32_t is_key_bound(int32_t scancode) {
  for (int slot = 0; slot < 6; slot++)
    if (pstate.button_keys[slot] && pstate.button_keys[slot] == scancode) return 1;
  return 0;
}

// ---- Repeat timing ------------------------------------------------------------------

int32_t get_repeat_delay() {
  if (pstate.paused_menu_state != MENU_CLOSED) return 15;
  const int32_t d = peek_register(0x5F5C);
  return d ? d : 15;
}

int32_t get_repeat_delay_2() {
  if (pstate.paused_menu_state != MENU_CLOSED) return 4;
  const int32_t i = peek_register(0x5F5D);
  return i ? i : 4;
}

int32_t get_btnp_update_fps() {
  if (brel_state.paused || pstate.paused_menu_state != MENU_CLOSED || pstate.target_fps < 1) return 30;
  return pstate.target_fps;
}
