// GIF capture: host time of recording one frame into the ring while a clip
// is full (the steady state of a long recording), and of writing a
// 10-second clip (300 frames of a busy, changing picture) at the default
// scale of 3 and at 1. Screenshots at the default scale for comparison.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>

#include "console/app.h"
#include "console/mem.h"
#include "console/shell_hooks.h"
#include "engine/config.h"
#include "engine/gfx.h"
#include "engine/video.h"
#include "shell/gif.h"
#include "shell/start.h"

namespace {

double ms_of(const std::function<void()> &f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// A picture that changes everywhere from frame to frame, with some
// extended colours: the GIF encoder's worst case besides noise.
void draw_frame(cbitmap *b, int32_t t) {
  for (int32_t y = 0; y < 128; y++)
    for (int32_t x = 0; x < 128; x++) {
      const int32_t v = ((x + t) / 8 + (y - t) / 8 + (x * y + t) % 3) & 31;
      b->rows[y][x] = uint8_t(v < 16 ? v : v + 112);
    }
}

}  // namespace

int main() {
  install_shell_hooks();
  char folder[] = "/tmp/kirna_bench_capture_XXXXXX";
  if (!mkdtemp(folder)) return 1;
  std::snprintf(cconfig.desktop_path, sizeof cconfig.desktop_path, "%s/", folder);
  brel_palette = brel_create_palette();
  for (int i = 0; i < 768; i++) brel_palette->rgb[i] = uint8_t(i * 37);
  app.gif_len = 16;
  app.gif_scale = 3;
  app.screenshot_scale = 3;

  cbitmap *frame = brel_create_bitmap(128, 128, 8);
  constexpr int32_t frames = 3000;
  // Fill the ring first: the steady state rotates it at every frame.
  for (int32_t t = 0; t < 480; t++) record_video_frame(frame);
  double record_ms = 0;
  for (int32_t t = 0; t < frames; t++) {
    draw_frame(frame, t);
    record_ms += ms_of([&] { record_video_frame(frame); });
  }
  std::printf("record one frame (ring full):     %8.4f ms\n", record_ms / frames);

  app.gif_len = 10;
  reset_video();
  for (int32_t t = 0; t < 301; t++) {
    draw_frame(frame, t);
    record_video_frame(frame);
  }
  std::printf("10-second clip:                    %d frames\n", video_clip_index());
  for (int32_t scale : {3, 1}) {
    int32_t result = 0;
    const double ms = ms_of([&] { result = save_gif(scale, 0); });
    std::printf("write it as a GIF at scale %d:      %8.1f ms (%s)\n", scale, ms,
                result == 0 ? "written" : "FAILED");
  }
  int32_t result = 0;
  const double ms = ms_of([&] { result = save_png_screenshot(frame, 0, 0); });
  std::printf("PNG screenshot at scale 3:         %8.1f ms (%s)\n", ms, result == 0 ? "written" : "FAILED");

  free_video_ring();
  brel_destroy_bitmap(frame);
  brel_destroy_palette(brel_palette);
  brel_palette = nullptr;
  std::filesystem::remove_all(folder);
  return 0;
}
