// The event pass, the key state and key queue, the mouse and the game
// controllers. Everything here runs on the main thread.
#pragma once

#include <cstdint>

#include "engine/config.h"

union SDL_Event;
struct cbitmap;

// ---- The event pass ---------------------------------------------------------

// Run at the start of every main-loop pass: sleeps the foreground or
// background time (0..200 ms), rebuilds the key state from the system's
// keyboard snapshot with the engine's own auto-repeat, handles every pending
// event and completes the key queue. The system's quit event, Alt+F4 and
// Ctrl+Q (Linux) shut the engine down and end the process with the
// application's exit status (brel_exit_status). Returns 0.
int brel_handle_system_messages();
// From here on a hang-up (SIGHUP: the terminal the player was started from
// closed) ends a run with a window as the system's quit event does, which
// SIGINT and SIGTERM bring: the next event pass shuts the engine down and
// ends the process. A hang-up ignored from the start stays ignored.
void brel_quit_on_hangup();

// The pass's steps, each taking the time in milliseconds; the pass above runs
// them in this order with the system's clock.
// Key state from a keyboard snapshot (n entries, SDL scancode order) and the
// modifier mask: auto-repeat pulses and unblocking included.
void brel_keys_snapshot(const uint8_t *state, int n, uint32_t mod, int32_t now);
// Clears the pass's notes (character queued, button went down, emulated text).
void brel_input_pass_begin();
// One event of the system's queue.
void brel_input_event(const SDL_Event *event, int32_t now);
// Queues -1 for a pass with a press but no character, then the emulated text.
void brel_input_pass_end();

// ---- Key state and key queue ------------------------------------------------

// Key codes are SDL scancodes 0..511; 500 and 501 hold the left and right GUI
// (Command) keys, taken from the modifier state.
constexpr int BREL_KEYS = 512;
constexpr int BREL_KEY_QUEUE = 32;

// Pseudo-keys: the first of a list of keys that reads non-zero answers.
constexpr int BREL_KEY_SHIFT = -6;  // either Shift
constexpr int BREL_KEY_CTRL = -5;   // either Ctrl, or either GUI key
constexpr int BREL_KEY_ALT = -4;    // either Alt
constexpr int BREL_KEY_GUI = -3;    // either GUI key
constexpr int BREL_KEY_EXTRA = -2;  // codes 502 and 503 (never set by the pass)

// 0 up, 1 held, 3 an auto-repeat pulse for one pass.
extern uint8_t brelkey[BREL_KEYS];
// brelkey of the previous pass, for recognising new presses.
extern uint8_t last_brelkey[BREL_KEYS];
// 1: the key reads up until it has been seen released once.
extern uint8_t block_brelkey[BREL_KEYS];
// Typed characters, oldest first; -1 for a pass with a press but no character.
extern int32_t brelkey_buffer[BREL_KEY_QUEUE];
extern int32_t brelkey_buffer_pos;

int brel_keys_init();
int brel_keys_exit();
// 0 (up or blocked), 1 (held) or 3 (a new press in this pass, or a repeat
// pulse). Negative codes are the pseudo-keys above; other codes outside
// 0..511 read 0.
int brel_get_key_state(int code);
// Lowest code with a non-zero state, Caps Lock (57) skipped; 0 when none.
int brel_get_any_key_down();
// 1 when the key queue holds an entry.
int brel_keypressed();
// The oldest queue entry, removed. Blocks (running input passes) while the
// queue is empty: callers that must not block test brel_keypressed first.
int brel_readkey();
// Appends a value to the key queue; dropped when the queue is full.
void brel_queue_key(int32_t value);

// ---- Mouse ------------------------------------------------------------------

// Virtual pointer position in window pixels while the pointer is locked.
extern int32_t virtual_mx, virtual_my;

int brel_mouse_init();
// Pointer position in back-page pixels and the button mask (bit 0 left,
// bit 1 right, bit 2 middle); each out-parameter may be NULL. Without a back
// page all three read 0; without a window they are left as they were. The
// position is not clamped: the bars around the picture map outside the page.
void brel_get_mouse(int32_t *x, int32_t *y, int32_t *buttons);
// Page position minus brel_last_mouse_x/y.
void brel_get_mouse_deltas(int32_t *dx, int32_t *dy);
// Makes brel_get_mouse report window position (x, y) until the real pointer
// has left both its x and its y of the moment of the call.
void brel_set_mouse(int32_t x, int32_t y);
// Locks (non-zero) or frees (0) the pointer. While locked the event pass turns
// motion into relative deltas and keeps the system pointer in the window.
void brel_lock_mouse_cursor(int flag);
// Maps a window position through the destination rectangle (x, y, w, h) to
// page pixels, truncating toward zero and unclamped. A rectangle without area
// leaves the window position as it is.
void brel_map_mouse(int32_t mx, int32_t my, struct brel_rect rect, int32_t page_w, int32_t page_h, int32_t *x,
                    int32_t *y);

// The software mouse cursor: a 33 x 33 crosshair with its hot spot at (16, 16).
extern cbitmap *brel_mouse_bmp;
extern cbitmap *brel_current_mouse_bmp;
extern int32_t brel_mouse_focus_x, brel_mouse_focus_y;
void brel_create_mouse_bmp();
void brel_set_mouse_bmp(cbitmap *bmp);
void brel_set_mouse_focus(int32_t x, int32_t y);
void brel_show_mouse();
void brel_hide_mouse();
// Draws the current cursor picture at the pointer (hot spot subtracted).
void brel_draw_mouse_cursor(cbitmap *dst);

// ---- Game controllers -------------------------------------------------------

constexpr int BREL_JOYSTICK_SLOTS = 8;

int brel_joystick_init();
int brel_joystick_exit();
// Opens SDL device index `device` (0..7) into the slot of that number, as a
// game controller when SDL can map it, else as a raw joystick.
void connect_joystick(int device);
int brel_count_joysticks();
int brel_count_joystick_buttons(int index);
// Axes 0 and 1 (-32768..32767) and the button mask of slot `index`; each
// out-parameter may be NULL and reads 0 unless the slot holds a pad. An axis
// reads 0 until it has once rested within +-16383, a button counts only after
// it has once been seen released.
void brel_get_joystick(int index, int32_t *x, int32_t *y, uint32_t *buttons);
void brel_get_joystick_axes(int index, int x_axis, int y_axis, int32_t *x, int32_t *y);
// Registers the mapping strings of the program folder's and then the
// application-data folder's "sdl_controllers.txt" (the latter is created when
// missing).
void add_sdl_controllers();
// Registers every mapping line of a text: blank lines and lines starting with
// "/" (after trimming) are skipped. Returns the number of lines handed to SDL.
int brel_add_controller_mappings(const char *text);
// Moves the used slots down, in their order, and clears the rest.
void repack_metacon();
// Closes the slot that holds the pad with SDL instance id `id`; returns the
// slot, or -1 when none matches. The slots are packed either way.
int brel_disconnect_joystick(int32_t id);
// Prints the used slots on standard output.
void debug_metacon_state();
