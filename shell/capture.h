// Screenshots and cart labels, and the capture files. A capture goes to the
// desktop or to the cart's output folder, named after the embedded cart's
// title and numbered, or by the name a cart set with extcmd("set_filename");
// it never replaces a file the player did not write, and is never written
// through a link.
//
// Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct cbitmap;
struct capture_budget;

// The embedded cart's title made a plain name (plain_capture_name), cut
// only where a numbered capture's file name would pass 255 bytes (at 245);
// "kirna" for an empty title.
std::string get_output_file_name_base();

// A capture being written. Its bytes go to a file of no name in the folder
// of the name it is to have (O_TMPFILE), or where the folder takes none to a
// new hidden file beside it (".kirna-capture-<random>.part", made with
// O_EXCL | O_NOFOLLOW, a name no capture and no set name can have), and that
// file is given the name only when whole and on the disk: a capture that
// fails or is refused, or a player killed while it writes the unnamed file,
// leaves every file as it was. A folder whose file system gives a file no
// name without the risk of replacing another (no rename that replaces
// nothing, no hard links) takes the hidden file's copy in a new file made at
// the free name (O_EXCL | O_NOFOLLOW): only there does a player killed while
// it copies leave part of a capture under its name.
struct capture_file {
  // The name the capture is to have, and the file being written.
  std::string path;
  int fd = -1;
  // Bytes the budget lets it hold; -1 without a budget.
  int64_t room = -1;
  // The hidden name the file has on its way to path; empty while it has none.
  std::string temp;
  // How path was named: folder + stem (+ "_number") + extension, the set
  // name it was made under (empty for a numbered capture), and whether it
  // replaces a capture of this run.
  std::string folder, stem, extension, set_name;
  int32_t number = 0;
  bool replaces = false;
  // A running program's capture (it has a budget), not the user's own.
  bool by_program = false;
  // The system's reason (an errno) the capture failed, when anything but
  // its budget failed it; 0 otherwise.
  int error = 0;
};
// Begins the next capture with the extension (".png", ".gif") on the desktop
// (made when missing, once the capture is to be written: a refused one makes
// nothing) or in the cart's output folder:
//  - with a capture name set, the name itself, else the first name_N; a
//    capture made under that same set name in this program run (capture_run)
//    and still as written (its bytes, mode and times) is replaced: a
//    program's only by a program's, the user's only by the user's. A set
//    name and a numbered name never replace each other, a program never
//    replaces a capture the user took with a key, and nothing replaces a
//    capture of an earlier program's run.
//  - without one, the first free base_N.
// Any directory entry, a link or a folder included, takes its name, and a
// new name is given only where none is (never through a link, never over a
// file). The search for a free number starts at 0 each time. With a budget
// (a program's capture), a new file is made only while the budget has room
// for one more. fd -1 when no capture can be made (error says why, unless
// the budget refused it).
capture_file open_capture(const char *extension, int32_t to_output_folder, const capture_budget *budget);
// Writes n bytes to the capture; false (error set) when not all were written.
bool write_capture(capture_file &file, const void *bytes, size_t n);
// Ends a capture that wrote `bytes` bytes (counted in the budget either way,
// a replaced file's bytes never given back, so that the old file and the new
// one beside it fit the budget together). Written: the whole file takes its
// name once on the disk (fsync), the name of the capture it replaces (when
// that is still as written: it is moved off the name and looked at, and
// goes only when it is that capture; any other file found there, moved onto
// the name at the last moment, is moved back) or a free name without
// replacing anything (when the name was taken meanwhile, the next free one),
// and is kept as this run's own (and counted in the budget). Otherwise, or
// when anything fails, the capture's file is dropped and every other file
// is as it was. Returns whether it was kept; when the naming failed, error
// says why.
bool close_capture(capture_file &file, bool written, int64_t bytes, capture_budget *budget);
// Notes in a program's budget why its capture failed (file.error, with the
// folder), or that nothing but the budget did.
void note_capture_failure(capture_budget *budget, const capture_file &file);
// No capture with the extension can be made under the budget: its bytes
// are spent, or its files are and the set name (if any) has no capture of
// its own in that folder that the budget counts already. Never with no
// budget. A capture refused here is not even encoded.
bool capture_budget_spent(const capture_budget *budget, const char *extension, int32_t to_output_folder);

// The calls captures make that not every file system has, each returning as
// the system call does (-1 and errno when it fails): a file of no name in a
// folder (O_TMPFILE, opened for reading and writing), a rename that replaces
// nothing (RENAME_NOREPLACE) and a hard link (linkat with the flags). And a
// moment: before_moving, when set, is called once a capture's earlier file
// at path was found as written, just before it is moved off the name to be
// replaced. Tests put stand-ins here to play a file system that lacks these
// calls, or another program acting at that moment.
struct capture_calls {
  int (*open_unnamed)(const char *folder);
  int (*rename_noreplace)(const char *from, const char *to);
  int (*link)(const char *from, const char *to, int flags);
  void (*before_moving)(const char *path);
};
extern capture_calls capture_system;

// A 32-bit opaque copy of an 8-bit bitmap through the current palette,
// enlarged s times (nearest neighbour); NULL for a bad source or scale.
cbitmap *scaled_rgba(const cbitmap *source, int32_t s);
// The activity log: the player keeps none, so both do nothing.
void log_activity();
void flush_activity_log_buffer();

// ---- The shell's side of the hooks ----------------------------------------------
// What each does is said at its hook (console/shell_hooks.h).

int32_t shell_set_cart_label(cbitmap *screen);
int32_t shell_save_png_screenshot(cbitmap *screen, int32_t scale, int32_t to_output_folder,
                                  capture_budget *budget);
