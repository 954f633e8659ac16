// One presentation of a 128 x 128 8-bit page into a 1024 x 768 window on the
// software path (the path taken under X11), needs a display:
//   xvfb-run -a -s "-screen 0 1280x1024x24" build/release/bench/bench_present
// Prints the whole presentation (palette conversion, scaling into the window
// surface, the surface update), the scaling step alone, and what the
// presentations allocated.
#include <stdlib.h>

#include <SDL.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <vector>

#include "engine/app.h"
#include "engine/brel.h"
#include "engine/gfx.h"
#include "engine/video.h"

namespace {

// SDL's own allocations, counted through its memory hooks.
std::atomic<long> sdl_allocations{0};
SDL_malloc_func real_malloc;
SDL_calloc_func real_calloc;
SDL_realloc_func real_realloc;
SDL_free_func real_free;

void install_counting_allocator() {
  SDL_GetMemoryFunctions(&real_malloc, &real_calloc, &real_realloc, &real_free);
  SDL_SetMemoryFunctions(
      [](size_t n) {
        sdl_allocations++;
        return real_malloc(n);
      },
      [](size_t n, size_t size) {
        sdl_allocations++;
        return real_calloc(n, size);
      },
      [](void *p, size_t n) {
        sdl_allocations++;
        return real_realloc(p, n);
      },
      [](void *p) { real_free(p); });
}

template <typename F>
double time_us(int n, F f) {
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < n; i++) f(i);
  auto end = std::chrono::steady_clock::now();
  return std::chrono::duration<double, std::micro>(end - start).count() / n;
}

int bench_init(int, char **) {
  brel_set_application_title("kirna-bench");
  brel_init();
  brel_set_window_size(1024, 768);
  cconfig.windowed = 1;
  brel_set_screen(128, 128, 8, BREL_SCREEN_CONFIGURED);
  return 0;
}

int bench_update() {
  brel_quit = 1;
  if (!sdl_window || !brel_back_page) {
    std::printf("no window\n");
    return 0;
  }
  for (int i = 0; i < 128 * 128; i++) brel_back_page->pixels[i] = static_cast<uint8_t>(i % 16);
  const int n = 2000;
  time_us(100, [](int) { brel_blit_back_page(); });  // warm-up
  int items = brel_items_created;
  long allocations = sdl_allocations;
  double whole = time_us(n, [](int i) {
    brel_back_page->pixels[i & 0x3FFF] ^= 1;
    brel_blit_back_page();
  });
  int items_after = brel_items_created;
  long allocations_after = sdl_allocations;

  std::vector<uint32_t> page(128 * 128, 0xFF102030);
  std::vector<uint8_t> surface(1024 * 768 * 4);
  struct brel_rect rect = brel_dest_rect_for(1024, 768, 128, 128, 1, 1, {0, 0, 0, 0});
  double scale = time_us(n, [&](int) {
    brel_scale_to_surface(page.data(), 128, 128, surface.data(), 1024 * 4, 1024, 768, rect);
  });

  std::printf("presentation of a 128x128 8-bit page into a 1024x768 window, software path (%s), %d frames\n",
              cconfig.software_blit ? "software_blit" : "renderer", n);
  std::printf("  whole presentation: %8.3f ms\n", whole / 1000);
  std::printf("  scaling step alone: %8.3f ms\n", scale / 1000);
  std::printf("  engine objects made during the run: %d\n", items_after - items);
  std::printf("  SDL allocations during the run: %ld\n", allocations_after - allocations);
  return 0;
}

int bench_draw() { return 0; }
int bench_exit() { return 0; }

}  // namespace

int main() {
  char home[] = "/tmp/kirna_bench_XXXXXX";
  if (!mkdtemp(home)) return 1;
  install_counting_allocator();
  brel_app = {bench_init, bench_update, bench_draw, bench_exit};
  char a0[] = "kirna", a1[] = "-home", a3[] = "-foreground_sleep_ms", a4[] = "0";
  char *argv[] = {a0, a1, home, a3, a4, nullptr};
  return brel_main(5, argv);
}
