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

// The embedded cart's title made a plain name (plain_capture_name, at most
// 64 bytes); "kirna" when nothing is left.
std::string get_output_file_name_base();

// A capture file open for writing.
struct capture_file {
  std::string path;
  int fd = -1;
  // Bytes the budget lets it hold; -1 without a budget.
  int64_t room = -1;
};
// Makes the file of the next capture with the extension (".png", ".gif") on
// the desktop (made when missing) or in the cart's output folder:
//  - with a capture name set, the name itself, else the first name_N; a
//    capture this run wrote under one of these and that is still as written
//    is opened and emptied to be replaced;
//  - without one, the first free base_N.
// Any directory entry, a link or a folder included, takes its name, and a
// new file is made only where none is (never through a link, never over a
// file). The numbers go on from the last capture made under the name while
// that capture is still there, rather than from 0 again. With a budget, a
// new file is made only while the budget has room for one more. fd -1 when
// no file could be had.
capture_file open_capture(const char *extension, int32_t to_output_folder, const capture_budget *budget);
// Writes n bytes to the capture; false when not all were written.
bool write_capture(const capture_file &file, const void *bytes, size_t n);
// Ends a capture that wrote `bytes` bytes (counted in the budget either
// way). Written: the file is closed and kept as this run's own, the one file
// a later capture under a set name may replace (and counted in the budget).
// Otherwise, or when the close fails, it is removed (while its name still
// holds it). Returns whether it was kept.
bool close_capture(capture_file &file, bool written, int64_t bytes, capture_budget *budget);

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
