// Platform start-up and shut-down, and the fatal-error exit.
#include "engine/sdl2.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/brel.h"
#include "engine/config.h"
#include "engine/input.h"
#include "engine/log.h"
#include "engine/video.h"

namespace {

constexpr uint32_t INIT_EVERYTHING = SDL_INIT_TIMER | SDL_INIT_AUDIO | SDL_INIT_VIDEO | SDL_INIT_JOYSTICK |
                                     SDL_INIT_HAPTIC | SDL_INIT_GAMECONTROLLER | SDL_INIT_EVENTS |
                                     SDL_INIT_SENSOR;
static_assert(INIT_EVERYTHING == 0xF231, "every SDL subsystem");

// Prints and clears SDL's pending error text, if any.
void check_sdl_error() {
  const char *error = SDL_GetError();
  if (error && *error) {
    std::printf("SDL Error: %s\n", error);
    std::fflush(stdout);
    SDL_ClearError();
  }
}

// SDL falls back to a driver that shows nothing when it finds no display.
// Only headless mode runs without one, unless such a driver was asked for by
// name in SDL_VIDEODRIVER (as tests of the window layer do).
void require_display() {
  const char *driver = SDL_GetCurrentVideoDriver();
  const char *wanted = SDL_getenv("SDL_VIDEODRIVER");
  bool shows_nothing = !driver || std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0;
  if (!shows_nothing || (wanted && driver && SDL_strcasecmp(wanted, driver) == 0)) return;
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
  SDL_SetError("No display available");
  brel_fatal_error("Unable to initialize SDL");
}

}  // namespace

int brel_system_init() {
  uint32_t flags = INIT_EVERYTHING;
  if (cconfig.headless) {
    brel_debug(" running in headless mode\n");
    flags = 0;
  }
  if (cconfig.framebuffer) {
    brel_debug(" running in framebuffer mode\n");
    if (!cconfig.headless) flags = INIT_EVERYTHING & ~SDL_INIT_VIDEO;
  }
  SDL_SetHint("SDL_VIDEO_ALLOW_SCREENSAVER", "1");
  SDL_SetHint("SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS", "1");
  if (SDL_Init(flags) < 0) brel_fatal_error("Unable to initialize SDL");
  if (flags & SDL_INIT_VIDEO) require_display();

  SDL_version compiled, linked;
  SDL_VERSION(&compiled);
  SDL_GetVersion(&linked);
  brel_debugf("Compiled against SDL version: %d.%d.%d\n", compiled.major, compiled.minor, compiled.patch);
  brel_debugf("Linked against SDL version:   %d.%d.%d\n", linked.major, linked.minor, linked.patch);
  if (cconfig.headless) return 0;
  // SDL turns SIGINT and SIGTERM into its quit event; a closed terminal's
  // hang-up ends the run the same way, its settings and cart data written.
  brel_quit_on_hangup();

  const char *driver = SDL_GetCurrentVideoDriver();
  if (cconfig.log_system_info) {
    log_system_info();
  } else {
    brel_debugf("Current video driver: %s\n", driver ? driver : "(null)");
  }

#if defined(__APPLE__)
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_GL_SetAttribute(SDL_GL_ACCELERATED_VISUAL, 1);
  SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
#else
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 2);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 0);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_ES);
#endif

#if defined(__linux__)
  // Under X11 the picture goes through the window surface at integer scale.
  if (driver && std::strcmp(driver, "x11") == 0) {
    cconfig.software_blit = 1;
    cconfig.pixel_perfect = 1;
  }
#endif
  return 0;
}

int brel_system_exit() {
#if defined(__arm__)
  SDL_VideoQuit();
#endif
  return 0;
}

void brel_fatal_error(const char *text) {
  check_sdl_error();
  std::printf("\n\n** FATAL ERROR: %s\n\n", text);
  std::fflush(stdout);
  brel_debugf("\n\n** FATAL ERROR: %s\n\n", text);
  brel_exit();
  std::exit(1);
}
