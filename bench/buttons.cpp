// Buttons: host time of one frame step of the button sampler (64 buttons from
// the keys, the eight controller slots and the mouse), without a pad and with
// one virtual pad connected, and of btn/btnp calls from cart code.
#include <SDL.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "console/api.h"
#include "console/button.h"
#include "console/mem.h"
#include "engine/config.h"
#include "engine/input.h"
#include "engine/paths.h"
#include "lang/lauxlib.h"
#include "storage/cart.h"

namespace {

// Microseconds per call of f, the best of five runs of n calls.
double us_per_call(int n, const std::function<void()> &f) {
  double best = 1e30;
  for (int run = 0; run < 5; run++) {
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < n; i++) f();
    auto end = std::chrono::steady_clock::now();
    best = std::min(best, std::chrono::duration<double, std::micro>(end - start).count() / n);
  }
  return best;
}

}  // namespace

int main() {
  pstate.ram_cart = brel_create_kirna_cart();
  reset_registers_for_program();
  pstate.machine_state = MACHINE_RUNNING;
  pstate.running_is_cart = 1;
  pstate.target_fps = 30;
  brelkey[29] = last_brelkey[29] = 1;  // Z held: the repeat runs

  std::printf("%-40s %10s\n", "operation", "us/call");
  std::printf("%-40s %10.3f\n", "update_buttons, no controllers", us_per_call(100000, update_buttons));

  // The controller start-up creates its mapping file in the application-data
  // folder: a scratch folder here, removed afterwards.
  char home[] = "/tmp/kirna_bench_XXXXXX";
  if (mkdtemp(home) && SDL_InitSubSystem(SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER) == 0) {
    std::snprintf(cconfig.home, sizeof cconfig.home, "%s", home);
    const int device = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, SDL_CONTROLLER_AXIS_MAX,
                                                 SDL_CONTROLLER_BUTTON_MAX, 0);
    brel_joystick_init();
    if (device >= 0 && brel_count_joysticks() > 0) {
      std::printf("%-40s %10.3f\n", "update_buttons, one controller", us_per_call(100000, update_buttons));
    }
    brel_joystick_exit();
    SDL_QuitSubSystem(SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER);
    char mapping[BREL_PATH_MAX];
    brel_remove(brel_prefix_with_appdata_path("sdl_controllers.txt", mapping));
    rmdir(home);
  }

  lua_State *L = luaL_newstate();
  add_c_functions(L);
  if (luaL_loadstring(L, "function frame() for i = 1, 1000 do btn(4) btnp(i & 7, 1) end end") != LUA_OK ||
      lua_pcall(L, 0, 0, 0) != LUA_OK) {
    std::fprintf(stderr, "bench_buttons: %s\n", lua_tostring(L, -1));
    return 1;
  }
  const double per_frame = us_per_call(200, [L] {
    lua_reset_cpu_cycles();
    lua_set_cpu_cycles_slice_max(0x3FFFFFFF);
    lua_cpu_prepare_for_resume();
    lua_getglobal(L, "frame");
    if (lua_pcall(L, 0, 0, 0) != LUA_OK) lua_pop(L, 1);
  });
  std::printf("%-40s %10.3f\n", "btn + btnp from cart code (per pair)", per_frame / 1000);
  lua_close(L);
  return 0;
}
