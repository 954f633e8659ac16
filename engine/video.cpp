// The video front end (window-less for now).
#include "engine/video.h"

#include "engine/sdl2.h"

int brel_video_inited = 0;
int brel_screen_mode = 1;

namespace {
int32_t frame_start_t = 0;
int32_t smoothed_fps = 60 << 16;  // 16.16
}  // namespace

int brel_video_init() {
  brel_video_inited = 1;
  return 0;
}

int brel_video_exit() {
  brel_video_inited = 0;
  return 0;
}

void brel_blit_back_page() {}

int brel_get_windowed() { return brel_screen_mode == 0; }

void update_sdl_window_title(const char *text) { (void)text; }

void brel_register_frame_start_for_fps() { frame_start_t = brel_get_time(); }

void brel_register_frame_end_for_fps() {
  int32_t d = brel_get_time() - frame_start_t;
  frame_start_t = brel_get_time();
  smoothed_fps = d >= 1 ? (1000 / (d < 1000 ? d : 1000)) << 16 : 1000 << 16;
}

int brel_get_fps() { return smoothed_fps >> 16; }
