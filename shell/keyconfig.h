// Key configuration and the controls page. The key-configuration screen asks
// for the 13 keyboard bindings of pstate.button_keys one after the other; the
// controls page of the pause menu shows the controller picture with the
// current keys.
//
// Main thread only.
#pragma once

#include <cstdint>

struct cbitmap;

// Capture progress: the binding asked for next (13: done).
extern int32_t keyconfig_key_index;
// One capture step: once every key has been released, each key down takes
// the next binding (Backspace or Delete: the built-in keys), in scancode
// order; after the 13th the typed keys are dropped.
void keyconfig_update();
// Escape while asking restores the bindings and leaves the key-configuration
// screen; once done, any key leaves it. The player's keys never reach it: in
// the stopped console a game button ends the player, as without the screen.
void keyconfig_keypress(int32_t key);
// Unfinished: the bindings go back to the copy taken at the start.
void keyconfig_close();
void keyconfig_draw(cbitmap *page);
void draw_paused_controls_menu(cbitmap *page);
// The text of controls-page line 0..3 for the current bindings.
void controls_line(int line, char *out);

// ---- The shell's side of the hooks ----------------------------------------------
// What it does is said at its hook (console/shell_hooks.h).

void shell_keyconfig_init();
