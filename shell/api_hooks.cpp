// The shell's side of the script API's calls (console/shell_hooks.h) that the
// shell does not carry out yet.
#include <cstdio>

#include "console/shell_hooks.h"
#include "engine/paths.h"

struct cbitmap;

// Until the output folders are built, output goes to the application-data
// folder.
char *prefix_with_file_output_path(const char *name, char *out) { return brel_prefix_with_appdata_path(name, out); }

// Labels, key configuration and the installers are not built yet: each does
// nothing.
int32_t set_cart_label(cbitmap *) { return 0; }
void keyconfig_init() {}
void install_demo_carts() {}
void install_preloaded_bbs_carts() {}
