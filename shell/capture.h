// Screenshots and cart labels, and the names of capture files. A capture goes
// to the desktop or to the cart's output folder, named after the embedded
// cart's title and numbered, or by the name a cart set with
// extcmd("set_filename"); it never replaces a file the player did not write.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <string>

struct cbitmap;

// The embedded cart's title with every character but letters, digits, space,
// '-' and '_' made a space (at most 64); "kirna" for an empty title.
std::string get_output_file_name_base();
// The path of the next capture with the extension (".png", ".gif"): the
// capture name when a cart set one and no file is there or the one there is
// a capture this run wrote, else the first such name_N; without a capture
// name the first free base_N; on the desktop (made when missing) or in the cart's output
// folder. Empty when no path fits.
std::string capture_path(const char *extension, int32_t to_output_folder);
// Records a capture file this run wrote: a capture under a set name may
// replace it later (as long as it stays as written), and no other file.
void capture_written(const std::string &path);
// A 32-bit opaque copy of an 8-bit bitmap through the current palette,
// enlarged s times (nearest neighbour); NULL for a bad source or scale.
cbitmap *scaled_rgba(const cbitmap *source, int32_t s);
// The activity log: the player keeps none, so both do nothing.
void log_activity();
void flush_activity_log_buffer();

// ---- The shell's side of the hooks ----------------------------------------------
// What each does is said at its hook (console/shell_hooks.h).

int32_t shell_set_cart_label(cbitmap *screen);
int32_t shell_save_png_screenshot(cbitmap *screen, int32_t scale, int32_t to_output_folder);
