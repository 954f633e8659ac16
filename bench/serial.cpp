// Serial channels: host cost of one cart call serial(0x808, addr, 4096) a
// frame, through the script API, while the audio thread drains the queue
// (the queue then has room) and while it is full (the bytes are dropped);
// the mixer's drain of one device buffer; a frame of 4 KiB on a GPIO
// channel with its replay at the frame's end.
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

#include "console/api.h"
#include "console/mem.h"
#include "console/serial.h"
#include "engine/config.h"
#include "engine/gfx.h"
#include "lang/lauxlib.h"
#include "storage/cart.h"

namespace {

// Microseconds per call of f, the best of five runs of n calls; before
// every call `prepare` runs outside the timing.
double us_per_call(int n, const std::function<void()> &f, const std::function<void()> &prepare) {
  double best = 1e30;
  for (int run = 0; run < 5; run++) {
    double total = 0;
    for (int i = 0; i < n; i++) {
      prepare();
      auto start = std::chrono::steady_clock::now();
      f();
      total += std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    }
    best = std::min(best, total / n);
  }
  return best;
}

// Drains the whole PCM queue, as the audio thread does over a few buffers.
void drain() {
  static std::vector<int16_t> buffer(4 * SERIAL_SOUND_BUFFER_BYTES);
  mix_serial_sound_buffer(buffer.data(), int(buffer.size()), int(buffer.size()) * 2);
}

}  // namespace

int main() {
  pstate.ram_cart = brel_create_kirna_cart();
  for (cbitmap *&page : pstate.display_page) page = brel_create_bitmap(128, 128, 8);
  pstate.draw_target = pstate.display_page[0];
  reset_registers_for_program();
  cconfig.sound_volume = 256;
  for (int a = 0x8000; a < 0x9000; a++) kirna_poke(&pstate, pstate.ram_cart, a, a & 255);

  lua_State *L = luaL_newstate();
  add_c_functions(L);
  if (luaL_loadstring(L,
                      "function frame() serial(0x808, 0x8000, 4096) end "
                      "function gpio() serial(4, 0x8000, 4096) end") != LUA_OK ||
      lua_pcall(L, 0, 0, 0) != LUA_OK) {
    std::fprintf(stderr, "bench_serial: %s\n", lua_tostring(L, -1));
    return 1;
  }
  auto call = [L](const char *name) {
    return [L, name] {
      lua_reset_cpu_cycles();
      lua_set_cpu_cycles_slice_max(0x3FFFFFFF);
      lua_cpu_prepare_for_resume();
      lua_getglobal(L, name);
      if (lua_pcall(L, 0, 0, 0) != LUA_OK) {
        std::fprintf(stderr, "bench_serial: %s\n", lua_tostring(L, -1));
        lua_pop(L, 1);
      }
    };
  };
  const int n = 20000;
  std::printf("%-52s %10s\n", "serial call", "us/call");
  const double room = us_per_call(n, call("frame"), drain);
  std::printf("%-52s %10.2f\n", "serial(0x808, a, 4096), queue drained before", room);
  const double full = us_per_call(n, call("frame"), [] {});
  std::printf("%-52s %10.2f\n", "serial(0x808, a, 4096), queue full", full);
  std::printf("target: under 20 us a call\n\n");

  // One 1024-sample device buffer takes 256 queued bytes.
  std::vector<int16_t> device(1024);
  auto fill = [] {
    serial_init_runtime();
    write_to_serial_channel(0x808, 0x8000, 2048 * 8);
  };
  const double mix = us_per_call(
      n, [&device] { mix_serial_sound_buffer(device.data(), int(device.size()), int(device.size()) * 2); },
      fill);
  std::printf("%-52s %10.2f\n", "mixer: 1024 samples from the queue", mix);
  const double gpio = us_per_call(
      n,
      [&call] {
        call("gpio")();
        serial_end_frame();
      },
      [] {});
  std::printf("%-52s %10.2f\n", "serial(4, a, 4096) and the frame's replay", gpio);
  lua_close(L);
  return 0;
}
