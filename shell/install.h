// The installers of the console commands install_demos and install_games:
// carts that travel inside the data pod are copied into the user's folders.
// Item 3 of the data pod, when it holds a pod, holds the demo carts (item i
// is demo_fn[i]), written to root_path + "demos/"; item 6, when it holds a
// pod, holds the preloaded library carts (item k described by entry k of the
// tables, from 1), written to the cart cache and to root_path + "games/".
// The player's own data pod holds carts at those items, not pods, so both
// copy nothing there.
//
// Main thread only.
#pragma once

#include <cstdint>

extern const char *const demo_fn[];
// Entry 0 is empty; the tables end with a NULL lid.
extern const char *const bbsc_lid[];
extern const char *const game_name[];
extern const char *const game_fn[];

// The console's install_demo_carts (console/shell_hooks.h): "installing
// demo carts to /demos/", then each name as it is written; on a file that
// cannot be written "could not write to disk" and no more.
void shell_install_demo_carts();
// Each preloaded cart's display name as it is written; the same failure rule.
void copy_preloaded_bbs_carts();
// The console's install_preloaded_bbs_carts: the favourites written, the
// carts copied, the favourites file read again. The favourites are loaded
// first, so that the write never replaces the user's file with a list that
// was never read.
void shell_install_preloaded_bbs_carts();
