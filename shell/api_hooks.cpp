// The shell's side of the script API's calls (console/shell_hooks.h) that the
// shell does not carry out yet.
#include <cstdio>

#include "console/shell_hooks.h"
#include "engine/paths.h"

struct cbitmap;

// Until the output folders are built, output goes to the application-data
// folder.
char *prefix_with_file_output_path(const char *name, char *out) { return brel_prefix_with_appdata_path(name, out); }

// Capture, pause menu, key configuration, installers and listings are not
// built yet: each does nothing (and a capture reports that it wrote nothing).
int32_t set_cart_label(cbitmap *) { return 0; }
int32_t save_png_screenshot(cbitmap *, int32_t, int32_t) { return 1; }
void reset_video() {}
int32_t save_gif(int32_t, int32_t) { return 9; }
int32_t get_current_gif_len() { return 0; }
void set_rec_frames(int32_t) {}
void open_paused_menu(int32_t, int32_t) {}
void close_paused_menu() {}
void keyconfig_init() {}
void install_demo_carts() {}
void install_preloaded_bbs_carts() {}
void kirna_list_files(const char *) {}
void leave_kiosk_mode() {}
