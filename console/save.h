// Saving the working cart back to a file (the format by the file's name),
// the backup folder, the quick save and the quick reload, and the test that
// tells whether the working cart's file changed behind the player's back.
//
// Every writer replaces the file whole (written beside it, then renamed over
// it), so a save that fails leaves the old file as it was and says so.
// Main thread only.
#pragma once

#include <cstdint>

// One console line of the save commands (in exec mode every console line
// reaches standard output, so whoever started the player learns whether a
// save was made).
void save_says(const char *text);

// Compressed code a PNG or ROM cart holds (the code area of a cart image).
constexpr int32_t SAVE_CODE_AREA = 15616;

// Saves the working cart under path completed by inject_kn_extention: ".png"
// as a PNG cart and ".rom" as a ROM image, each with its "#include" lines
// flattened into the code; anything else as a text cart with the code as it
// stands. An existing file of that name is first copied into the backup
// folder with a time stamp: for the user's save, one other than
// cart_filename; for a running program's, any but a file the program itself
// saved in this run and still as it saved it (its cart_filename, the -x
// cart, included). A running program's save whose backup fails is refused,
// so that no file is replaced unbacked, and so is its 65th save in a run
// under a name that held nothing. Any save over what save_name_not_a_file
// names is refused before any backup. Prints the warnings on the console.
// 0 saved (cart_filename and cart_hash then name the file); non-zero not:
// SAVE_BACKUPS_SPENT, SAVE_NOT_BACKED_UP, SAVE_NEW_FILES_SPENT or
// SAVE_NOT_A_FILE for a save refused (the file left as it was), 1 for any
// other failure.
int save_working_cart(const char *path);
constexpr int SAVE_NOT_BACKED_UP = 2;    // the backup could not be made
constexpr int SAVE_BACKUPS_SPENT = 3;    // the running program made its 64 backups of this run
constexpr int SAVE_NOT_A_FILE = 4;       // the name is a folder's, a FIFO's, ..
constexpr int SAVE_NEW_FILES_SPENT = 5;  // the running program made its 64 new files of this run
// The console line of a save that failed with this result: "save failed",
// with the reason when it is one of the four above.
const char *save_failed_text(int result);
// 1 when a save to name (completed already) can never be made, whatever
// the answer to the overwrite question: the name is taken by a folder, a
// FIFO, a device or a socket, for a running program's save also through a
// link (the writers replace a link itself, never what it points at).
int save_name_not_a_file(const char *name);

// Puts a copy into the application data's "backup/" folder, named by the
// base name and extension of name ("untitled.kn" for an empty one), after a
// "YYYYMMDD_hhmmss_" stamp when stamped is set. A backup never replaces a
// file: when the name is taken, "_2", "_3", .. goes before the extension.
// copy 1 copies the bytes of the file name (a file over 1 MiB is refused);
// copy 0 writes the working cart in the format name's extension gives. A
// running program (running_is_cart) makes at most 64 backups a run; past
// that each is refused. 0 written; 1 not (nothing is left behind).
int save_backup_ex(const char *name, int copy, int stamped);
int save_backup(const char *name, int copy);
// 1 while a program runs that has made its 64 backups of this run.
int program_backups_spent();
// Forgets the backups the running program made, the files it saved and
// how many of them were new; the runner calls it when a program starts
// after a console command (or first), as it resets the program's other
// limits.
void reset_backup_count();
// Writes the working cart unstamped as "last_run.kn" into the backup folder.
void save_backup_on_run();

// Saves the working cart under cart_filename, with the outcome on the
// console (to_console) or as a status message.
void do_quick_save(int to_console);
// 1 when cart_filename holds a cart whose hash differs from the working
// cart's, from cart_hash and from loaded_cart_hash: the file was changed by
// another program since it was loaded or saved.
int detect_external_changes();
// Installs cart_filename's cart again when it holds external changes.
void do_quick_load();

// The player keeps no editor changes: nothing is ever unsaved, and nothing
// asks before a shutdown or reboot.
int detect_unsaved_changes();
int unsaved_changes_confirmation(const char *prompt);

// Saves the working cart to the clipboard as the "[cart]" text of its PNG
// cart (the PNG and hex files are kept in the application data). 0 done; 1
// failed.
int save_working_cart_to_clipboard();
