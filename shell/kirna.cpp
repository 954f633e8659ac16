// The player's application functions: what the engine runs.
#include <algorithm>
#include <cstring>

#include "console/mem.h"
#include "console/shell_hooks.h"
#include "engine/app.h"
#include "engine/brel.h"
#include "engine/gfx.h"
#include "lang/hooks.h"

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

// ---- Console text: the print cursor's line advance and scrolling -----------

// A running cart that sets bit 6 of 0x5F36 keeps its cursor below the screen
// instead of scrolling.
static bool scrolling_held() {
  return pstate.running_is_cart && pstate.machine_state == 1 && (pstate.ram[0x5F36] & 64);
}

// Moves rows n..127 of the draw target up to 0..127-n and clears the rest.
static void scroll_draw_target(int32_t n) {
  cbitmap *target = pstate.draw_target;
  if (!target) return;
  const int32_t height = target->height, width = target->width;
  for (int32_t y = 0; y + n < height; y++) std::memcpy(target->rows[y], target->rows[y + n], size_t(width));
  for (int32_t y = std::max(height - n, 0); y < height; y++) std::memset(target->rows[y], 0, size_t(width));
}

void cursor_cr() {
  draw_state &ds = pstate.draw_state;
  ds.cursor_y += ds.line_height;
  if (ds.cursor_y <= ds.camera_y + 122) return;
  if (scrolling_held()) return;
  ds.cursor_y -= 6;
  scroll_draw_target(6);
  spend_cpu(0x10000);
}

void scroll_immediate_mode_screen(int32_t n) {
  if (n < 1 || scrolling_held()) return;
  pstate.draw_state.cursor_y -= n;
  scroll_draw_target(n);
  spend_cpu(0x10000);
}

// ---- Screen composition, pause menu and capture ------------------------------
// Empty until the screen composition, the pause menu and the capture are built.

int32_t kirna_shows_tv_frame() { return 0; }
void update_paused_menu() {}

// The pause menu is not built yet: the entries its main page would hold
// (continue, the cart's own items, options, reset cart, quit).
int32_t build_paused_menu() {
  int32_t count = 4;
  for (int i = 1; i <= 5; i++) count += pstate.menu_item[i][0] != 0;
  return count;
}
int32_t kirna_frame_step_mode() { return pstate.frame_step_mode; }
int32_t kirna_rec_frames() { return 0; }
void blit_kirna_back_page_to_kirna_screen(int32_t n) { (void)n; }
void record_video_frame(cbitmap *screen) { (void)screen; }

// ---- Calls of the program runner (console/shell_hooks.h) ---------------------
// The cart browser and the settings command are not built yet.

void reset_vistra_animation() {}
void run_config(const char *argument) { (void)argument; }
