// The host CPU cost of a cart that spends its whole budget every frame: the
// runner compiles the cart and runs slices of 0x800000 / fps cycles, as the
// shell's frame steps would, for 20 seconds of console time at 30 and at 60
// frames per second. Prints the host CPU time per second of console time
// and its share of one core (the goal: under 5%).
//   bench_runner [seconds [cart]]   (cart: one of the names below; default all)
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "console/mem.h"
#include "console/run.h"
#include "engine/ctext.h"
#include "engine/gfx.h"
#include "lang/lua.h"
#include "storage/cart.h"

namespace {

struct bench_cart {
  const char *name;
  const char *code;
};

// Never flips: every slice ends at its budget.
const bench_cart carts[] = {
    {"arith", "x=0 y=1 while true do x=(x+y*3)%1000 y=(y*7+x)\\5 end"},
    {"calls+tables",
     "function f(a,b) return a*b+1 end\n"
     "t={}\n"
     "while true do\n"
     "  for i=1,100 do t[i]=f(i,i%3) end\n"
     "  local s=0 for k,v in pairs(t) do s=s+v end\n"
     "  local text=\"s\"..s\n"
     "end"},
    {"strings+gc",
     "parts={}\n"
     "while true do\n"
     "  for i=1,50 do parts[i]=\"item\"..i..\":\"..(i*i) end\n"
     "  local joined=\"\" for v in all(parts) do joined=joined..v end\n"
     "end"},
};

double cpu_seconds() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

void set_up_machine() {
  std::memset(&pstate, 0, sizeof pstate);
  pstate.ram_cart = brel_create_kirna_cart();
  for (cbitmap *&page : pstate.display_page) page = brel_create_bitmap(128, 128, 8);
  pstate.draw_target = pstate.display_page[0];
  pitem[0] = brel_create_kirna_cart();
  for (ctext *&tab : pstate.code_tab) tab = brel_create_ctext(nullptr, 0x10000);
  reset_lua_machine();
  reset_runtime_state();
}

void tear_down_machine() {
  if (L0_cart) lua_close(L0_cart);
  L0_cart = L0_command = L0 = nullptr;
  for (ctext *&tab : pstate.code_tab) brel_destroy_ctext(tab);
  for (cbitmap *&page : pstate.display_page) brel_destroy_bitmap(page);
  brel_destroy_kirna_cart(pitem[0]);
  pitem[0] = nullptr;
  brel_destroy_kirna_cart(pstate.ram_cart);
  std::memset(&pstate, 0, sizeof pstate);
}

}  // namespace

int main(int argc, char **argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 20;
  const char *only = argc > 2 ? argv[2] : nullptr;
  std::printf("host CPU per second of console time, a cart spending its whole budget (%d s each)\n", seconds);
  std::printf("%-14s %4s %10s %8s %12s\n", "cart", "fps", "ms/s", "core", "cycles/slice");
  for (const bench_cart &cart : carts) {
    if (only && std::strcmp(only, cart.name) != 0) continue;
    for (int fps : {30, 60}) {
      set_up_machine();
      std::snprintf(pstate.code_tab[0]->text, 0x10001, "%s", cart.code);
      run_cart();
      if (pstate.machine_state != MACHINE_RUNNING) {
        std::printf("%-14s: did not compile\n", cart.name);
        return 1;
      }
      pstate.fps = pstate.target_fps = fps;
      run_slice();  // the first slice runs the prelude
      const int slices = fps * seconds;
      int64_t cycles = 0;
      const double t0 = cpu_seconds();
      for (int i = 0; i < slices && pstate.machine_state == MACHINE_RUNNING; i++) {
        run_slice();
        cycles += cpu_cycles_slice;
      }
      const double spent = cpu_seconds() - t0;
      if (pstate.machine_state != MACHINE_RUNNING) {
        std::printf("%-14s: stopped (%s)\n", cart.name, pstate.error_text);
        return 1;
      }
      const double per_second = spent / seconds;
      std::printf("%-14s %4d %10.2f %7.2f%% %12lld\n", cart.name, fps, per_second * 1000.0,
                  per_second * 100.0, static_cast<long long>(cycles / slices));
      tear_down_machine();
    }
  }
  return 0;
}
