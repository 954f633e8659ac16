// The engine's global records and titles. Kept apart from the lifecycle so
// that programs using only the engine's services (tools, tests of the lower
// layers) link without an application.
#include <cstdio>
#include <cstring>

#include "engine/brel.h"
#include "engine/clock.h"
#include "engine/config.h"
#include "engine/video.h"

engine_state brel_state;
engine_config cconfig;
engine_config cconfig0;

int brel_inited = 0;
int brel_console = 0;
int brel_processing_gui = 0;
int brel_last_mouse_x = 0, brel_last_mouse_y = 0;
int brel_argc = 0;
char **brel_argv = nullptr;
char brel_argv0[512];
int brel_start_time = 0;
int brel_items_created = 0;
int brel_quit = 0;
char app_title_pending[256] = "brel";

namespace {
// Copies at most size - 1 characters; longer texts are cut.
void copy_text(char *dst, size_t size, const char *src) { std::snprintf(dst, size, "%s", src); }
}  // namespace

void brel_set_application_title(const char *name) {
  copy_text(brel_state.app_title, sizeof brel_state.app_title, name);
  copy_text(app_title_pending, sizeof app_title_pending, name);
}

void brel_set_window_title(const char *text) {
  if (!text) {
    brel_state.window_title = nullptr;
    return;
  }
  copy_text(brel_state.window_title_text, sizeof brel_state.window_title_text, text);
  brel_state.window_title = brel_state.window_title_text;
  update_sdl_window_title(brel_state.window_title);
}

int brel_console_program() {
  brel_console = 1;
  return 0;
}

void brel_set_argv0(const char *path) { copy_text(brel_argv0, sizeof brel_argv0, path); }

int brel_reset_timer() {
  brel_start_time = brel_get_time();
  return brel_start_time;
}

int brel_get_elapsed_time() {
  int elapsed = brel_get_time() - brel_start_time;
  if (elapsed < 0) {
    brel_start_time = brel_get_time();
    return 0;
  }
  return elapsed;
}

void brel_set_paused(int flag) { brel_state.paused = flag; }
