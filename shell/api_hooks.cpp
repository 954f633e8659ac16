// The shell's side of the script API's capture, label, key-configuration and
// installer calls (console/shell_hooks.h).
#include "engine/paths.h"
#include "shell/start.h"

// Output files go to the application-data folder.
char *shell_prefix_with_file_output_path(const char *name, char *out) {
  return brel_prefix_with_appdata_path(name, out);
}

// The player keeps no cart label, has no key-configuration screen and installs
// no carts: each call does nothing (a label reports 0).
int32_t shell_set_cart_label(cbitmap *) { return 0; }
void shell_keyconfig_init() {}
void shell_install_demo_carts() {}
void shell_install_preloaded_bbs_carts() {}
