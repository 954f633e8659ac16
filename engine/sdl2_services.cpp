// Platform services any layer may use without the engine's lifecycle: the
// millisecond clock, the process-CPU stopwatch, threads, the focus flag and
// key names.
#include <SDL.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "engine/config.h"
#include "engine/log.h"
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
  int64_t ns = (static_cast<int64_t>(now.tv_sec) - timer_stamp.tv_sec) * 1000000000 +
               (now.tv_nsec - timer_stamp.tv_nsec);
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

// ---- Clipboard ----------------------------------------------------------------

char *brel_get_clipboard_text() {
  char *text = SDL_WasInit(SDL_INIT_VIDEO) ? SDL_GetClipboardText() : nullptr;
  const size_t n = text ? std::strlen(text) : 0;
  char *copy = static_cast<char *>(brel_malloc(uint32_t(n + 1)));
  if (copy) {
    if (n) std::memcpy(copy, text, n);
    copy[n] = 0;
  }
  if (text) SDL_free(text);
  return copy;
}

void brel_set_clipboard_text(const char *text) {
  if (text && SDL_WasInit(SDL_INIT_VIDEO)) SDL_SetClipboardText(text);
}

int brel_set_clipboard_text_preemptive(const char *) { return 0; }

int brel_load_clipboard_from_file(const char *path) {
  FILE *f = path ? std::fopen(path, "rb") : nullptr;
  if (!f) return 1;
  constexpr size_t LIMIT = 1 << 20;
  char *text = static_cast<char *>(brel_malloc(uint32_t(LIMIT + 1)));
  size_t n = text ? std::fread(text, 1, LIMIT, f) : 0;
  std::fclose(f);
  if (!text) return 1;
  text[n] = 0;
  brel_set_clipboard_text(text);
  brel_free(text);
  return 0;
}

// ---- External programs ----------------------------------------------------------

namespace {
// The last time an opener was started; -1 before the first.
int32_t last_launch = -1;
}  // namespace

void brel_launch_html(const char *path) {
  if (!path || !path[0]) return;
  // A headless run has no desktop to open anything on.
  if (cconfig.headless) {
    brel_debugf("launch: [%s] not started: headless\n", path);
    return;
  }
  // A program asking over and over starts at most one opener a second.
  const int32_t now = brel_get_time();
  if (last_launch >= 0 && now - last_launch < 1000) {
    brel_debugf("launch: [%s] not started: one a second\n", path);
    return;
  }
  last_launch = now;
#if defined(__APPLE__)
  const char *opener = "open";
#else
  const char *opener = "xdg-open";
#endif
  // A path starting with '-' would read as an option of the opener.
  std::string target = path[0] == '-' ? std::string("./") + path : std::string(path);
  brel_debugf("launch: [%s %s]\n", opener, target.c_str());
  // The opener runs in a grandchild, so nothing is left to reap.
  const pid_t child = fork();
  if (child < 0) return;
  if (child == 0) {
    if (fork() == 0) {
      char *const argv[] = {const_cast<char *>(opener), target.data(), nullptr};
      execvp(opener, argv);
    }
    _exit(0);
  }
  waitpid(child, nullptr, 0);
}
