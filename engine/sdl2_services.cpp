// Platform services any layer may use without the engine's lifecycle: the
// millisecond clock, the process-CPU stopwatch, threads, the focus flag and
// key names.
#include <SDL.h>
#include <time.h>

#include <cstdio>
#include <cstring>

#include "engine/config.h"
#include "engine/mem.h"
#include "engine/sdl2.h"
#include "engine/video.h"

int brel_system_active = 1;
// The application window: made and destroyed by the window layer.
SDL_Window *sdl_window = nullptr;

namespace {
timespec timer_stamp;
char key_name_buffer[256];
}  // namespace

int32_t brel_get_time() { return static_cast<int32_t>(SDL_GetTicks()); }

void brel_delay(int32_t ms) { SDL_Delay(ms > 0 ? static_cast<uint32_t>(ms) : 0); }

void brel_timer_start() { clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &timer_stamp); }

int32_t brel_timer_end() {
  timespec now;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  int64_t ns = (static_cast<int64_t>(now.tv_sec) - timer_stamp.tv_sec) * 1000000000 + (now.tv_nsec - timer_stamp.tv_nsec);
  return static_cast<int32_t>(static_cast<uint32_t>(ns));
}

cthread *brel_create_thread(brel_thread_func function) {
  cthread *thread = static_cast<cthread *>(brel_calloc(sizeof(cthread)));
  if (thread) thread->thread = SDL_CreateThread(function, "brel_thread", nullptr);
  return thread;
}

void brel_destroy_thread(cthread *thread) {
  if (!thread) return;
  if (thread->thread) SDL_DetachThread(thread->thread);
  brel_free(thread);
}

int brel_is_app_active() {
  return cconfig.framebuffer || brel_system_active || (sdl_window && SDL_GetKeyboardFocus() == sdl_window);
}

const char *brel_get_key_name(int scancode) {
  std::strcpy(key_name_buffer, "?");
  if (scancode < 0 || scancode >= SDL_NUM_SCANCODES) return key_name_buffer;
  const char *name = SDL_GetScancodeName(static_cast<SDL_Scancode>(scancode));
  if (name) std::snprintf(key_name_buffer, sizeof key_name_buffer, "%s", name);
  for (char *c = key_name_buffer; *c; c++)
    if (*c >= 'a' && *c <= 'z') *c = static_cast<char>(*c - 'a' + 'A');
  return key_name_buffer;
}
