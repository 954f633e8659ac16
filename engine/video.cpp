// The video front end (window-less for now).
#include "engine/video.h"

#include "engine/config.h"
#include "engine/sdl2.h"

int brel_video_inited = 0;
int brel_screen_mode = 1;
cbitmap *brel_back_page = nullptr;
cbitmap brel_screen_actual = {};
cbitmap *brel_screen = &brel_screen_actual;
cpalette *brel_palette = nullptr;
cpalette *brel_black_palette = nullptr;

namespace {
int32_t frame_start_t = 0;
int32_t smoothed_fps = 60 << 16;  // 16.16
}  // namespace

int brel_video_init() {
  if (brel_video_inited) return 0;
  brel_video_inited = 1;
  brel_palette = brel_create_palette();
  brel_black_palette = brel_create_palette();
  if (brel_palette)
    for (int i = 0; i < 256; i++) brel_palette->rgb[3 * i] = brel_palette->rgb[3 * i + 1] = brel_palette->rgb[3 * i + 2] = i;
  return 0;
}

int brel_video_exit() {
  if (!brel_video_inited) return 0;
  brel_video_inited = 0;
  brel_destroy_bitmap(brel_back_page);
  brel_back_page = nullptr;
  brel_destroy_palette(brel_palette);
  brel_destroy_palette(brel_black_palette);
  brel_palette = brel_black_palette = nullptr;
  return 0;
}

void brel_blit_back_page() {
  if (brel_back_page)
    brel_blit(brel_back_page, brel_screen, 0, 0, 0, 0, brel_screen->width, brel_screen->height);
}

int brel_get_windowed() { return brel_screen_mode == 0; }

void update_sdl_window_title(const char *text) { (void)text; }

int brel_blit_to_video_plat(const cbitmap *page, cbitmap *screen, int32_t sx, int32_t sy, int32_t dx, int32_t dy) {
  (void)page;
  (void)screen;
  (void)sx;
  (void)sy;
  (void)dx;
  (void)dy;
  return 0;
}

int brel_get_pixel_perfect_plat() {
  if (!brel_back_page) return 0;
  if (cconfig.pixel_perfect >= 0) return cconfig.pixel_perfect;
  return 0;  // no window to measure
}

void brel_register_frame_start_for_fps() { frame_start_t = brel_get_time(); }

void brel_register_frame_end_for_fps() {
  int32_t d = brel_get_time() - frame_start_t;
  frame_start_t = brel_get_time();
  smoothed_fps = d >= 1 ? (1000 / (d < 1000 ? d : 1000)) << 16 : 1000 << 16;
}

int brel_get_fps() { return smoothed_fps >> 16; }
