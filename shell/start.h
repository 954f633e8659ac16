// The player's application functions: start-up in its fixed order, the exec
// and export paths, and shut-down. The record `app` is in console/app.h; the
// console and cart storage reach the shell through their hook records
// (console/shell_hooks.h, storage/hooks.h), which start-up fills in with the
// shell_ functions that each shell file declares in its header.
//
// Main thread only.
#pragma once

#include <cstdint>

struct cbuffer;
struct cpod;

// ---- The application functions -------------------------------------------------
// main puts them into the engine's application record (engine/app.h), with
// brel_main_update (shell/update.h) and brel_main_draw (shell/screen.h).

// Start-up: fills the hook records, brings up the engine and the machine,
// and in exec mode loads the cart to run.
int brel_main_init(int argc, char **argv);
// Saves cart data, closes the option streams and shuts the engine down.
int brel_main_exit();

// ---- Start-up and shut-down ------------------------------------------------------

// Fills the console's and storage's hook records with the shell's functions
// (brel_main_init does this first).
void install_shell_hooks();

// What data.pod's memory budget had left when start-up's reads of it ended
// (data.pod, then its graphics and font pods), or -1 while none is kept (no
// data.pod was read from a file), and what could still be credited to it.
// The pods read later from its items (an install's carts, the exporter's
// runtimes) resume both (cpod_budget_scope::resumed), each destroyed before
// the next is read.
extern int64_t data_pod_budget_left;
extern int64_t data_pod_credit_left;
// The pod an in-memory file (an item of a pod) holds, read from its start
// (left there again) as cpod_read_nested reads it, the item's bytes back in
// the budget open, whole: NULL when it holds none or the read stops short
// of its end, at an object it could not make (one past the budget, or a
// broken one), which would leave the player running on part of its
// graphics or font, or an export without some of its players.
cpod *read_whole_pod(cbuffer *item);
// The embedded cart title (item 4 of the system graphics), or "".
const char *get_embedded_cart_title();
// The process's exit status once the main loop has ended or the window's
// quit has shut the engine down: 1 when standard output could not be
// written (said on standard error), and in exec mode when the program was
// refused or ended in an error or cart data could not be written; else 0.
int kirna_exit_status();
// Sixteen empty code tabs for the working cart; the view shows tab 0.
void create_code_tabs();
void destroy_code_tabs();
// The application record's defaults (start-up sets them on a zeroed app).
void set_default_app_config();
// Prints "a b -> rest\n": the rest of a from the first match of b ignoring
// ASCII case, or NULL when there is none.
void test_strstr(const char *a, const char *b);
// A post-mix test hook: prints "post mix len: n samples\n" and zeroes the
// samples 0, 2, 4, .. below n.
void blah(int16_t *samples, int32_t n);
// Empty in the player: it has no file-system view, file test or importer.
void open_filesystem();
void do_file_test();
void do_import();
// The export option: exports the loaded cart with the option's text as the
// export command (shell/export_b.h), root_path "./". Its status: 0
// exported, 1 not.
int do_export();
// Takes the absolute forms of the folders a cart's name is judged against
// (engine/folders.h): root_path and the application data's "bbs/". Start-up
// does this once both are chosen.
void take_chosen_folders();
// cart_filename := the first of root_path + "untitled.kn", "untitled_1.kn"
// .. "untitled_1000.kn" that does not exist (the last when all do).
void set_untitled_filename();

// ---- The shell's side of the hooks ----------------------------------------------
// What each does is said at its hook (console/shell_hooks.h).

void shell_init_editor_state();
void shell_clear_sheet_backup_flag();
int32_t shell_frame_step_mode();
int32_t shell_rec_frames();
void shell_reset_vistra_animation();
