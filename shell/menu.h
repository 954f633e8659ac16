// The pause menu: its item table, built per page (main, options), opened by
// player 0's pause button while the cart runs, driven by player 0's buttons
// (never the pointer) at 30 steps a second, and drawn over the frozen
// picture. Its page is pstate.paused_menu_state (paused_menu_page,
// console/mem.h); the key-configuration and controls pages are drawn by
// shell/keyconfig.cpp.
//
// Main thread only.
#pragma once

#include <cstdint>

struct cbitmap;

// What choosing an entry does.
enum paused_menu_action : int32_t {
  MENU_CONTINUE = 0,     // "continue", "skip": close
  MENU_RESET = 1,        // "reset cart": close, the reset glitch restarts the cart
  MENU_FAVOURITE = 2,    // the running cart's favourite mark (with its heart); not built here
  MENU_BREADCRUMB = 5,   // the run chain's label: back to the cart that loaded this one
  MENU_QUIT = 6,         // "quit", "shutdown"
  MENU_UPDATE_CART = 7,  // the newer cart version the update check found
  MENU_OPTIONS = 8,
  MENU_SOUND = 9,
  MENU_FULLSCREEN = 10,
  MENU_BACK = 11,
  MENU_CONTROLS = 13,
  MENU_VOLUME = 19,      // left and right change the volume
  MENU_CART_ITEM = 256,  // + 1..5: the cart's menuitem entries
};

constexpr int KIRNA_PAUSED_MENU_ITEMS = 16;
struct paused_menu_entry {
  char name[17];  // at most 16 characters, NUL-padded
  int32_t action;
};
// The entries of the page shown, built by build_paused_menu.
extern paused_menu_entry paused_menu_item[KIRNA_PAUSED_MENU_ITEMS];
extern int32_t paused_menu_items;

// Stores the page; closing an open menu empties the typed-key queue.
void set_paused_menu_state(int32_t state);
// Appends an entry (the name cut at 16 characters); NULL when the table is full.
paused_menu_entry *add_paused_menu_item(const char *name, int32_t action);
// One paused step of the main or options page: player 0's buttons move the
// selection, change a cart item or the volume, and choose, in that order (a
// direction and O, X or pause in one step on a cart item end with 'p').
void process_paused_keypresses();
// The menu's page over the back page (the key configuration and the
// controls page included).
void draw_paused_menu(cbitmap *page);
// A way into the menu for a cart that never reaches the pause check: counts
// the steps while player 0's pause key or pad button is held, and after more
// than 5 of them over more than 500 ms opens the main page (when closed) and
// blocks Escape. Nothing in the player calls it.
void update_emergency_paused_menu();

// ---- The shell's side of the hooks ----------------------------------------------
// What each does is said at its hook (console/shell_hooks.h).

void shell_update_paused_menu();
int32_t shell_build_paused_menu();
void shell_close_paused_menu();
