// Buttons and input: eight players with eight buttons each (0 left, 1 right,
// 2 up, 3 down, 4 O, 5 X, 6 pause, 7 no source), sampled from the keyboard,
// the game controllers and the mouse into pstate.button_state once per frame
// step; the pressed-this-step state (btnp) with its auto-repeat; and the
// block that keeps buttons held when a program, menu or screen takes over
// input from counting until they are released.
//
// Between steps the arrays are stable, so every btn and btnp of one frame
// sees the same values. Main thread only.
#pragma once

#include <cstdint>

// ---- Sources ----------------------------------------------------------------

// Non-zero when a key of the button is down (player 0 and 1 only; a non-zero
// pstate.button_keys slot replaces every key of its button), its forced bit
// is set, or (player 0, buttons 4-6, RAM 0x5F2D bits 0 and 1 both set) the
// mouse button standing for it is down: O right, X left, pause middle.
int32_t player_key(int32_t button, int32_t player);
// 0..255 from controller player - joystick_index (0 for a missing one); a
// value above 128 counts as held.
int32_t player_button(int32_t button, int32_t player);
// The same for a controller reading: stick x, y in -32768..32767 and the
// button mask in game-controller order (bit 0 A, 1 B, 2 X, 3 Y, 6 start,
// 11-14 d-pad up, down, left, right). Inside the rest circle the d-pad
// decides, outside it the stick alone.
int32_t controller_value(int32_t button, int32_t x, int32_t y, uint32_t mask);

// One reading of the devices the buttons take besides the keys: the mouse
// buttons and the controller that serves each player (zero when none).
struct input_devices {
  int32_t mouse_buttons;  // bit 0 left, 1 right, 2 middle
  struct {
    int32_t x, y;
    uint32_t buttons;
  } pad[8];
};
void read_input_devices(input_devices *devices);

// ---- Frame steps --------------------------------------------------------------

// Samples all 64 buttons: button_held from the keys and the devices, blocked
// buttons released or kept, repeat countdowns armed on new presses, and the
// mouse wheel and relative motion taken over from the engine (and cleared
// there). In the automated glitch test buttons 0-5 read at random instead.
void read_buttons();
// read_buttons with the devices given.
void read_buttons_from(const input_devices &devices);
// One frame step: btnp from the sample and the repeat countdowns, then the
// countdowns advance. A running cart with the pause menu closed samples first
// (btnp of this step's sample); otherwise the sample is taken last and btnp
// comes from the previous one.
void update_buttons();
// Blocks every button (all but left and right while a cart's pause-menu item
// has just fired) until it is seen released, and clears it.
void block_buttons();

// ---- The shell's screens --------------------------------------------------------

// btnp-style test that ignores blocking: held and (newly, or on a repeat
// tick). 0 for a button or player above 7.
int32_t button_pressed(int32_t button, int32_t player);
// The same, but only while the controller itself shows the button.
int32_t button_pressed_nok(int32_t button, int32_t player);
// 1 when the scancode is one of player 0's remapped direction, O or X keys.
int32_t is_key_bound(int32_t scancode);

// ---- Repeat timing ----------------------------------------------------------------

// The repeat delay in steps at 30 fps: RAM 0x5F5C (0 meaning 15), 15 while
// the pause menu is open. 255 turns the repeat off.
int32_t get_repeat_delay();
// The repeat interval: RAM 0x5F5D (0 meaning 4), 4 while the pause menu is open.
int32_t get_repeat_delay_2();
// Steps per second the timing scales to: 30 while the engine is paused or the
// pause menu open, else target_fps (30 when below 1).
int32_t get_btnp_update_fps();
