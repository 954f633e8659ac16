// Presentation of a 128 x 128 8-bit page into a 1024 x 768 window, needs a
// display:
//   xvfb-run -a -s "-screen 0 1280x1024x24" build/release/bench/bench_present
// On the software path (the path taken under X11): the whole presentation
// (palette conversion, scaling into the window surface, the surface update)
// when one pixel, every pixel or nothing changes from frame to frame, the
// whole scaling step alone, and what the presentations allocated. Then the
// same frames through the renderer path (streaming texture), with the name
// of the renderer SDL gave.
#include <stdlib.h>
#include <time.h>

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

double process_cpu_us() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec * 1e6 + t.tv_nsec / 1e3;
}

// One line: milliseconds per presentation, of the clock and of the process's
// CPU (the X server's work is not in it), when `change` alters the page
// before each.
template <typename F>
void print_presentations(const char *what, int n, F change) {
  time_us(50, [&](int i) {  // warm-up
    change(i);
    brel_blit_back_page();
  });
  const double cpu = process_cpu_us();
  const double wall = time_us(n, [&](int i) {
    change(i);
    brel_blit_back_page();
  });
  std::printf("  %-20s %8.3f ms, CPU %8.3f ms\n", what, wall / 1000, (process_cpu_us() - cpu) / n / 1000);
}

void print_frames(int n) {
  uint8_t *pixels = brel_back_page->pixels;
  for (int i = 0; i < 128 * 128; i++) pixels[i] = static_cast<uint8_t>(i % 16);
  print_presentations("one pixel changes:", n, [&](int i) { pixels[(i * 9973) & 0x3FFF] ^= 1; });
  print_presentations("every pixel changes:", n, [&](int) {
    for (int k = 0; k < 128 * 128; k++) pixels[k] ^= 1;
  });
  print_presentations("nothing changes:", n, [](int) {});
}

int bench_update() {
  brel_quit = 1;
  if (!sdl_window || !brel_back_page) {
    std::printf("no window\n");
    return 0;
  }
  const int n = 2000;
  std::printf("presentation of a 128x128 8-bit page into a 1024x768 window, %d frames each\n", n);
  std::printf("software path (%s):\n", cconfig.software_blit ? "software_blit" : "renderer");
  // The first presentations make the window surface and the page's copies.
  brel_blit_back_page();
  brel_blit_back_page();
  int items = brel_items_created;
  long allocations = sdl_allocations;
  print_frames(n);
  int items_after = brel_items_created;
  long allocations_after = sdl_allocations;

  std::vector<uint32_t> page(128 * 128, 0xFF102030);
  std::vector<uint8_t> surface(1024 * 768 * 4);
  struct brel_rect rect = brel_dest_rect_for(1024, 768, 128, 128, 1, 1, {0, 0, 0, 0});
  double scale = time_us(n, [&](int) {
    brel_scale_to_surface(page.data(), 128, 128, surface.data(), 1024 * 4, 1024, 768, rect);
  });
  std::printf("  %-20s %8.3f ms\n", "scaling step alone:", scale / 1000);
  std::printf("  engine objects made during the frames: %d\n", items_after - items);
  std::printf("  SDL allocations during the frames: %ld\n", allocations_after - allocations);

  // The renderer path: a window with a renderer, as on drivers other than X11.
  cconfig.software_blit = 0;
  brel_set_screen(128, 128, 8, BREL_SCREEN_CONFIGURED);
  SDL_Renderer *renderer = sdl_window ? SDL_GetRenderer(sdl_window) : nullptr;
  SDL_RendererInfo info{};
  if (!renderer || SDL_GetRendererInfo(renderer, &info) != 0) {
    std::printf("renderer path: no renderer here\n");
    return 0;
  }
  std::printf("renderer path (%s):\n", info.name);
  print_frames(n / 4);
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
