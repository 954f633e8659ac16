// Host time per frame of draw-heavy carts: each scene is one frame's drawing
// written as cart code, compiled once and called as a function through the
// script API, the way a cart's _draw runs. Also the same work through the
// drawing core alone, to show what the script calls add.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "console/api.h"
#include "console/gfx.h"
#include "console/map.h"
#include "console/mem.h"
#include "console/print.h"
#include "engine/disk.h"
#include "engine/gfx.h"
#include "engine/pod.h"
#include "lang/lauxlib.h"
#include "storage/cart.h"

namespace {

// Milliseconds per call of f, the best of five runs of `frames` calls.
double ms_per_frame(int frames, const std::function<void()> &f) {
  double best = 1e30;
  for (int run = 0; run < 5; run++) {
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < frames; i++) f();
    auto end = std::chrono::steady_clock::now();
    best = std::min(best, std::chrono::duration<double, std::milli>(end - start).count() / frames);
  }
  return best;
}

// The console font from data.pod beside the build (glyphs stay blank
// without it: the print figures then undercount).
bool load_font() {
  cpod *outer = brel_load_pod(KIRNA_BINARY_DIR "/data.pod");
  if (!outer) return false;
  cbuffer *f = static_cast<cbuffer *>(cpod_get_item(outer, 2, CPOD_FILE));
  if (f) {
    brel_fseek(f, 0, SEEK_SET);
    pstate.system_font = brel_load_pod_file(nullptr, f);
  }
  brel_destroy_pod(outer);
  init_bitwise_font();
  return pstate.system_font != nullptr;
}

struct scene {
  const char *name;
  const char *code;  // the body of one frame's draw function
  std::function<void()> core;
  double target_ms;
};

}  // namespace

int main() {
  pstate.ram_cart = brel_create_kirna_cart();
  for (cbitmap *&page : pstate.display_page) page = brel_create_bitmap(128, 128, 8);
  pstate.draw_target = pstate.display_page[0];
  pstate.running_is_cart = 1;
  reset_registers_for_program();
  const bool font = load_font();
  // A sheet and a map with something in every cell.
  for (int y = 0; y < 128; y++)
    for (int x = 0; x < 128; x++) pstate.ram_cart->gfx_bitmap->rows[y][x] = uint8_t((x ^ y) & 15);
  for (int y = 0; y < 64; y++)
    for (int x = 0; x < 128; x++) map_putpixel(x, y, 1 + (x + y) % 255);

  const std::string line32 = "the quick brown fox jumps over t";
  const scene scenes[] = {
      {"100 full-screen rectfill", "for i = 1, 100 do rectfill(0, 0, 127, 127, i) end",
       [] {
         for (int i = 1; i <= 100; i++) draw_rectfill(pstate.draw_target, 0, 0, 127, 127, i & 15);
       },
       2.0},
      {"100 circfill of radius 64", "for i = 1, 100 do circfill(64, 64, 64, i) end",
       [] {
         for (int i = 1; i <= 100; i++) draw_filloval(pstate.draw_target, 0, 0, 128, 128, i & 15);
       },
       5.0},
      {"256 8x8 spr", "for i = 0, 255 do spr(i, i % 16 * 8, i \\ 16 * 8) end",
       [] {
         cbitmap *scratch = brel_create_bitmap(8, 8, 8);
         for (int i = 0; i < 256; i++) {
           std::memset(scratch->pixels, 16, 64);
           kirna_blit(pstate.ram_cart->current_gfx_bitmap, scratch, (i % 16) * 8, (i / 16) * 8, 0, 0, 8, 8, 0,
                      0, pstate.draw_state.draw_pal);
           kirna_draw_sprite(scratch, pstate.draw_target, 0, 0, (i % 16) * 8, (i / 16) * 8, 8, 8);
         }
         brel_destroy_bitmap(scratch);
       },
       1.0},
      {"full-screen map", "map(0, 0, 0, 0, 16, 16)",
       [] {
         for (int r = 0; r < 16; r++)
           for (int c = 0; c < 16; c++) {
             const int t = map_getpixel(c, r);
             kirna_draw_sprite_pal(pstate.ram_cart->current_gfx_bitmap, pstate.draw_target, (t % 16) * 8,
                                   (t / 16) * 8, c * 8, r * 8, 8, 8, pstate.draw_state.draw_pal);
           }
       },
       1.0},
      {"21 lines of printed text",
       "for i = 0, 20 do print('the quick brown fox jumps over t', 0, i * 6, 7) end",
       [&line32] {
         for (int i = 0; i <= 20; i++) {
           pstate.draw_state.cursor_x = pstate.draw_state.print_home_x = 0;
           pstate.draw_state.cursor_y = i * 6;
           kirna_print_text(pstate.draw_target, line32.data(), int32_t(line32.size()), 0, 7);
         }
       },
       1.0},
  };

  lua_State *L = luaL_newstate();
  add_c_functions(L);
  std::printf("host time per frame, best of 5 runs%s\n", font ? "" : " (no data.pod: glyphs are blank)");
  std::printf("%-28s %12s %12s %10s\n", "frame", "cart ms", "core ms", "target ms");
  for (const scene &s : scenes) {
    const std::string src = std::string("function frame() ") + s.code + " end";
    if (luaL_loadstring(L, src.c_str()) != LUA_OK || lua_pcall(L, 0, 0, 0) != LUA_OK) {
      std::fprintf(stderr, "bench_draw: %s: %s\n", s.name, lua_tostring(L, -1));
      return 1;
    }
    const double cart_ms = ms_per_frame(200, [L] {
      lua_reset_cpu_cycles();
      lua_set_cpu_cycles_slice_max(0x3FFFFFFF);
      lua_cpu_prepare_for_resume();
      lua_getglobal(L, "frame");
      if (lua_pcall(L, 0, 0, 0) != LUA_OK) {
        std::fprintf(stderr, "bench_draw: %s\n", lua_tostring(L, -1));
        lua_pop(L, 1);
      }
    });
    const double core_ms = ms_per_frame(200, s.core);
    std::printf("%-28s %12.3f %12.3f %10.1f\n", s.name, cart_ms, core_ms, s.target_ms);
  }
  lua_close(L);
  return 0;
}
