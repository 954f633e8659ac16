// The event pass and the input devices (pacing and quit events so far).
#include "engine/input.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>

#include "engine/brel.h"
#include "engine/config.h"
#include "engine/log.h"
#include "engine/sdl2.h"

int brel_handle_system_messages() {
  int32_t sleep = brel_is_app_active() ? cconfig.foreground_sleep_ms : cconfig.background_sleep_ms;
  if (sleep > 200) sleep = 200;
  if (sleep > 0) SDL_Delay(sleep);
  if (!SDL_WasInit(SDL_INIT_EVENTS)) return 0;
  SDL_Event event;
  while (SDL_PollEvent(&event)) {
    if (event.type == SDL_QUIT) {
      brel_exit();
      std::exit(0);
    }
    if (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_CLOSE) {
      brel_quit = 1;
      brel_debugf("window closed (%d)\n", event.window.event);
    }
  }
  return 0;
}

int brel_keys_init() { return 0; }
int brel_keys_exit() { return 0; }

int brel_mouse_init() { return 0; }

void brel_get_mouse(int32_t *x, int32_t *y, int32_t *buttons) {
  if (x) *x = 0;
  if (y) *y = 0;
  if (buttons) *buttons = 0;
}

int brel_joystick_init() { return 0; }
int brel_joystick_exit() { return 0; }
