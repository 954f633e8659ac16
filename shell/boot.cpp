// The booting state: boot_init enters it (start-up, reboot); the boot
// animation's steps, the head cart's boot and the embedded carts come with
// the boot sequence.
#include <ctime>

#include "console/app.h"
#include "console/math.h"
#include "console/mem.h"
#include "console/run.h"
#include "console/shell_hooks.h"
#include "engine/brel.h"
#include "engine/gfx.h"
#include "engine/input.h"
#include "engine/sdl2.h"
#include "shell/kirna.h"
#include "sound/audio.h"
#include "storage/kirna.h"

void boot_init() {
  pstate.boot_step = -15;
  pstate.machine_state = 2;
  reset_lua_machine();
  reset_runtime_state();
  kirna_print("");
  pstate.draw_state.pen_colour = 7;
  if (pstate.draw_target) brel_clear_bitmap(pstate.draw_target);
  if (pstate.kirna_screen) brel_clear_bitmap(pstate.kirna_screen);
  // An X in sprite 0 of the working cart.
  if (pitem[0] && pitem[0]->gfx_bitmap) {
    brel_line(pitem[0]->gfx_bitmap, 2, 2, 5, 5, 7);
    brel_line(pitem[0]->gfx_bitmap, 5, 2, 2, 5, 7);
  }
  kirna_srand(uint32_t(std::time(nullptr)) + uint32_t(brel_get_time()));
  brel_stop_all_sounds();
  cmusic_stop(nullptr, 0);
  pstate.extpal_glitch_end = 0;
  brel_state.audio_paused = 0;
  while (brel_keypressed()) brel_readkey();
}

// The animation is not built yet: the machine stays in the booting state.
void move_boot() {}
