// The video front end: back page, window pseudo-bitmap, palette, window size
// and mode, and the frame-rate measurement. The SDL2 half is sdl2_video.cpp.
#include "engine/video.h"

#include <cstring>

#include "engine/brel.h"
#include "engine/clock.h"
#include "engine/config.h"
#include "engine/gfx.h"
#include "engine/input.h"
#include "engine/log.h"

// Holds the video state that the rest of the engine reads, and passes start-up, exit and flips on
// to the platform half unless the run is headless. brel_video_init must come first, because it
// makes the palettes that brel_set_palette copies into. The back page stays null until a screen is
// set, and brel_video_exit releases it with the palettes and the mouse bitmap. Frame timing is
// separate: a start stamp and an end stamp yield the rate that brel_get_fps returns.
int brel_video_inited = 0;
int brel_screen_mode = 1;
cbitmap *brel_back_page = nullptr;
cpalette *brel_palette = nullptr;
cpalette *brel_black_palette = nullptr;
int32_t desktop_w = 0, desktop_h = 0;

namespace {

int32_t frame_start_t = 0;
int32_t smoothed_fps = 60 << 16;  // 16.16

}  // namespace

// The window pseudo-bitmap: sizes and clip only, never pixels.
cbitmap brel_screen_actual{};
cbitmap *brel_screen = &brel_screen_actual;

int brel_video_init() {
  if (brel_video_inited) return 0;
  brel_video_inited = 1;
  brel_palette = brel_create_palette();
  brel_black_palette = brel_create_palette();
  // A grey ramp: entry i gets i in all three channels, so an 8-bit page is visible before a
  // palette is set.
  for (int i = 0; i < 256; i++)
    brel_palette->rgb[i * 3] = brel_palette->rgb[i * 3 + 1] = brel_palette->rgb[i * 3 + 2] =
        static_cast<uint8_t>(i);
  if (!cconfig.headless) return brel_video_init_plat();
  return 0;
}

int brel_video_exit() {
  if (!brel_video_inited) return 0;
  brel_video_inited = 0;
  brel_destroy_bitmap(brel_back_page);
  brel_back_page = nullptr;
  brel_destroy_bitmap(fattened_back_page);
  fattened_back_page = nullptr;
  brel_destroy_bitmap(brel_mouse_bmp);
  // The current pointer may alias the bitmap just destroyed, so it is compared before
  // brel_mouse_bmp is cleared; a different current bitmap is left alone.
  if (brel_current_mouse_bmp == brel_mouse_bmp) brel_current_mouse_bmp = nullptr;
  brel_mouse_bmp = nullptr;
  brel_destroy_palette(brel_palette);
  brel_destroy_palette(brel_black_palette);
  brel_palette = brel_black_palette = nullptr;
  if (!cconfig.headless) return brel_video_exit_plat();
  return 0;
}

int brel_get_windowed() { return brel_screen_mode == 0; }

void brel_set_palette(const cpalette *pal) {
  if (!pal || !brel_palette || pal == brel_palette) return;
  std::memcpy(brel_palette->rgb, pal->rgb, sizeof brel_palette->rgb);
}

void brel_blit_back_page() {
  if (brel_back_page)
    brel_blit(brel_back_page, brel_screen, 0, 0, 0, 0, brel_screen->width, brel_screen->height);
}

void brel_flip_screen() {
  if (!cconfig.headless) brel_flip_screen_plat();
}

int32_t brel_get_desktop_width() { return desktop_w; }
int32_t brel_get_desktop_height() { return desktop_h; }
int32_t brel_get_window_width() { return brel_screen_mode ? desktop_w : brel_screen->width; }
int32_t brel_get_window_height() { return brel_screen_mode ? desktop_h : brel_screen->height; }

void brel_register_frame_start_for_fps() { frame_start_t = brel_get_time(); }

void brel_register_frame_end_for_fps() {
  int32_t d = brel_get_time() - frame_start_t;
  // Restamping means that a second end without a new start measures from here.
  frame_start_t = brel_get_time();
  smoothed_fps = brel_fps_for_frame_ms(d) << 16;
}

// Integer division: 16 ms gives 62. 2500 ms is cut to 1000 and gives 1, while zero or a negative
// time gives 1000.
int32_t brel_fps_for_frame_ms(int32_t d) { return d >= 1 ? 1000 / (d < 1000 ? d : 1000) : 1000; }

int brel_get_fps() { return smoothed_fps >> 16; }
