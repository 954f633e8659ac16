// The player's application functions: what the engine runs.
#include "console/mem.h"
#include "console/shell_hooks.h"
#include "engine/app.h"
#include "engine/brel.h"

// The player's lines of "config.txt": none yet.
int kirna_load_config(const char *line) {
  (void)line;
  return 0;
}

int kirna_save_config(cbuffer *file) {
  (void)file;
  return 0;
}

int brel_main_init(int argc, char **argv) {
  (void)argc;
  (void)argv;
  brel_set_application_title("kirna");
  brel_set_load_config_func(kirna_load_config);
  brel_set_save_config_func(kirna_save_config);
  brel_init();
  return 0;
}

// Nothing plays yet: the player ends after its first pass.
int brel_main_update() {
  brel_quit = 1;
  return 0;
}

int brel_main_draw() { return 0; }

int brel_main_exit() {
  brel_exit();
  return 0;
}

// ---- Calls of the console machine (console/shell_hooks.h) -------------------
// Empty until the console text and the screen composition are built.

void kirna_print(const char *text) { (void)text; }
void kirna_print_2(const char *format, int32_t a, int32_t b) {
  (void)format;
  (void)a;
  (void)b;
}
void kirna_print_col(const char *text, int32_t colour) {
  (void)text;
  (void)colour;
}
void activate_extpal_glitch() {}

// ---- Calls of cart storage (console/shell_hooks.h) --------------------------
// The status bar and the editors' backups are not built yet.

int32_t show_message(const char *text, int32_t ms) {
  (void)text;
  (void)ms;
  return 0;
}

// The player has no editor views: of the editor state only the current code
// tab matters.
void init_editor_state() { pstate.current_code_tab = 0; }

void clear_sheet_backup_flag() {}
