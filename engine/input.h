// The event pass, the key state, the mouse and the game controllers.
// Only the pass's pacing sleep and the quit events are built so far: keys,
// text input, the pointer and controllers read as idle.
#pragma once

#include <cstdint>

// The event pass, run at the start of every main-loop pass: sleeps the
// foreground or background time (0..200 ms), then handles the system's
// events. The system's quit event shuts the engine down and ends the process.
// Returns 0.
int brel_handle_system_messages();

int brel_keys_init();
int brel_keys_exit();

int brel_mouse_init();
// Pointer position in back-page pixels and the button mask (bit 0 left,
// bit 1 right, bit 2 middle); each out-parameter may be NULL.
void brel_get_mouse(int32_t *x, int32_t *y, int32_t *buttons);

int brel_joystick_init();
int brel_joystick_exit();
